/*
 * Registers a mapper that hands each target result and its operation name to OVSM_MapSmsError with
 * a null first argument.
 */
#include "mover/worker_streams.h"

#include "mover/block_stream.h"
#include "mover/target_client.h"

namespace orv {

namespace {

Status MapWithClientTexts(uint32_t result, const char* operation) {
  return OVSM_MapSmsError(nullptr, result, operation);
}

}  // namespace

void FDM_UseTargetClientTexts() { (void)FDM_SetSmsMapper(&MapWithClientTexts); }

}  // namespace orv
