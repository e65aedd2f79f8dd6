/*
 * Walks a status chain along its next links, testing each status's code space, alone or with its
 * code; a null chain (success) gives false.
 */
#include "runtime/status_spaces.h"

namespace orv {

bool STATUS_InCodeSpace(const StatusObject* chain, uint32_t code_space) {
  for (const StatusObject* s = chain; s != nullptr; s = s->next) {
    if (s->code_space == code_space) return true;
  }
  return false;
}

bool STATUS_HasForeignCode(const StatusObject* chain, StatusCode code, uint32_t code_space) {
  for (const StatusObject* s = chain; s != nullptr; s = s->next) {
    // Both must match in one status, since code spaces number independently.
    if (s->code_space == code_space && s->code == code) return true;
  }
  return false;
}

}  // namespace orv
