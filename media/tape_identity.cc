/*
 * Reads a volume's header into a media identity, and on failure turns the status code into a
 * placeholder tag while still returning that status.
 */
#include "media/tape_identity.h"

#include <cstring>

namespace orv {

Status MUM_IdentityFromTapeHeader(MediaIdentity* identity, MdVolume* volume) {
  MUM_ClearIdentity(identity);
  char header[kVolumeHeaderSize] = {};
  Status read = MD_ReadVolumeHeader(volume, header);
  if (read.ok()) {
    MUM_SetTagFromHeader(identity, header, 0);
    return read;
  }
  const char* tag = kTagUnknown;
  if (read.code() == kMdBlank) tag = kTagBlank;
  if (read.code() == kMdUnformatted) tag = kTagUnformatted;
  // The added 1 copies the terminating NUL.
  std::memcpy(identity->tag, tag, std::strlen(tag) + 1);
  return read;
}

}  // namespace orv
