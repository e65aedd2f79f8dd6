// Pieces of the request's volume handling that stand on their own.
#pragma once

#include <cstddef>

#include "foundation/media_identity.h"

namespace orv {

// Room for an identity text: the tag, the name and the terminator.
inline constexpr size_t kIdentityTextSize = kMediaTagSize + kMediaNameSize;

// The identity as the medium's header holds it: the tag followed directly by
// the name (each bounded by its field).
void BS_MediaIdentityText(const MediaIdentity* identity, char (&text)[kIdentityTextSize]);

}  // namespace orv
