// The process's stop signals (SIGINT and SIGTERM).
//
// They are blocked in the calling thread, and so in every thread it starts
// afterwards, and are taken by one signal thread (sigwait), which calls the
// installed handler with the signal's number (2 or 15). The handler runs on
// that thread and may block; signals that arrive meanwhile wait their turn.
// A program therefore takes the stop signals before it starts other threads.
// Should one arrive at a thread that started earlier, it is passed on to the
// signal thread.
#pragma once

namespace orv::platform {

inline constexpr int kSignalInterrupt = 2;
inline constexpr int kSignalTerminate = 15;

using StopSignalHandler = void (*)(int signal);

// Takes the stop signals for `handler`. The first call starts the signal
// thread; later calls replace the handler. False with errno set when the
// thread cannot start; the signals are then left as they were.
bool TakeStopSignals(StopSignalHandler handler);

// Whether a stop signal came to this process since the signal thread took
// them. Waits of this layer that could last for ever (a lock another process
// holds) give up once it did, so that a stopped program ends.
bool StopSignalCame();

}  // namespace orv::platform
