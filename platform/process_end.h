// Ending the process at once.
#pragma once

namespace orv::platform {

// Ends the process with `code` without running static destructors or
// handlers registered with atexit: for fatal stops, where other threads may
// still be working with what those destructors would free.
[[noreturn]] void EndProcessNow(int code);

}  // namespace orv::platform
