// The media identity a volume's header gives.
#pragma once

#include "foundation/media_identity.h"
#include "media/media_driver.h"

namespace orv {

// Tag and name from the volume's header text. A blank medium (0x140060) and
// an unformatted one (0x140061) get the tags "{BLANK}" and "{UNFMT}", any
// other failure "{UNKWN}"; the names are then empty. Returns the header
// read's status.
Status MUM_IdentityFromTapeHeader(MediaIdentity* identity, MdVolume* volume);

}  // namespace orv
