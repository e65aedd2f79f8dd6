/*
 * Joins a medium's tag and name, without a separator, into one fixed-size text.
 */
#include "mover/request_volume.h"

#include <cstring>

namespace orv {

void BS_MediaIdentityText(const MediaIdentity* identity, char (&text)[kIdentityTextSize]) {
  std::memset(text, 0, sizeof text);
  // Each length stops one short of its field, so zeros from the memset always end the text.
  const size_t tag = strnlen(identity->tag, kMediaTagSize - 1);
  const size_t name = strnlen(identity->name, kMediaNameSize - 1);
  std::memcpy(text, identity->tag, tag);
  std::memcpy(text + tag, identity->name, name);
}

}  // namespace orv
