// Ending the process on a fatal status.
#pragma once

#include <cstdint>

#include "runtime/status.h"

namespace orv {

// Reports the status through the reporter and ends the process with the
// reporter's exit code (1 when that is still 0, so that a fatal end is never
// taken for success). A null status returns 0 and does nothing.
uint32_t EHMGR_Fatal(StatusReporter* reporter, Status status);

}  // namespace orv
