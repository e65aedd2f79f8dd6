// A program that must not outlive the process that started it.
//
// A worker serves the process that started it; once that process is gone
// nobody takes its results, and what it holds (a drive, a medium) is kept
// from the next job. The watch looks at the parent now and then and, when
// it has gone, sends the program its own stop signal (SIGTERM), so that it
// ends in order as it would when stopped.
#pragma once

namespace orv::platform {

// Notes the current parent and starts the watch. The program takes its stop
// signals first (signals.h). False with errno set when the watch cannot start.
bool StopWhenParentEnds();

}  // namespace orv::platform
