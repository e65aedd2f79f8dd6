// Statuses of the file-system helpers (internal to them).
#pragma once

#include <cstdint>

#include "runtime/status.h"

namespace orv {
struct PathName;
}

namespace orv::fs_internal {

// An operating-system failure: NT-errno (0x7C0000 | errno) with an empty
// format and a debug file.
Status OsFailure(uint32_t system_errno);

// An OVCLIB status with the path's text as its "%s" argument.
Status PathStatus(StatusCode code, PathName* path);

}  // namespace orv::fs_internal
