// The numbers orvqueue gives its jobs, as the job-queue service numbers the
// jobs it queues: one counter per installation, so that jobs queued in the
// same second still carry operation identifiers of their own.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/status.h"

namespace orv {

// The counter lives in the file "OrvJobNumber.txt" (decimal text) of the
// device lock directory (ORV_LOCKDIR, else the installation's locks/) and is
// read and advanced while the lock "OrvJobNumber" is held. Numbers run from
// 1 to 999999 and then start at 1 again; a counter that does not read as
// such a number starts again from `fallback` (taken into that range). 0 when
// the lock or the file cannot be used.
uint32_t NextJobNumber(const std::string& host_installation, uint32_t fallback);

// Whether the installation's lock directory is refused: LOCK-4 naming the
// directory and what is wrong with it when it is not the user's own or is
// open to others (none otherwise: one that cannot be made at all fails the
// job's first lock).
[[nodiscard]] Status CheckLockDirectory(const std::string& host_installation);

}  // namespace orv
