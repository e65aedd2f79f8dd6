// Ending the process at once, when a part of it cannot go on (a task queue
// that cannot start). No exit handlers run.
#pragma once

namespace orv {

[[noreturn]] void PROC_Abort();

}  // namespace orv
