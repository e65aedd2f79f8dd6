// Threads of the system.
//
// Every thread runs detached: nobody joins it, it ends when its function
// returns, and the object that names it may be dropped (even by the thread
// itself) while it runs. A thread is named by a small process-wide number,
// handed out when the thread starts (or, for a thread the layer did not
// start, such as the main thread, when it first asks for its own).
//
// Suspension exists only for the calling thread; stopping another thread at
// an arbitrary point is refused.
#pragma once

#include <cstdint>

namespace orv::platform {

using ThreadId = uint32_t;
using ThreadEntry = void (*)(void* argument);

// Starts a thread running entry(argument). Its number is stored in `id`
// before the thread runs. Returns false with errno set when no thread starts.
bool StartThread(ThreadEntry entry, void* argument, ThreadId* id);

// The calling thread's number (never 0).
ThreadId CurrentThreadId();

// Blocks the calling thread until another thread resumes it.
void SuspendSelf();

// Resumes the thread if it is suspended; does nothing otherwise.
void ResumeThread(ThreadId id);

// Refuses to suspend another thread: returns false with errno ENOTSUP.
bool SuspendOtherThread(ThreadId id);

}  // namespace orv::platform
