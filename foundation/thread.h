// Thread objects.
//
// Every thread of the programs starts through THREAD_Start (or THREAD_New),
// which makes the exit-handler lock first, so that the lock exists before a
// second thread runs. Threads run detached: closing or deleting a thread
// object neither waits for nor stops its thread, and a thread may delete the
// object that names it.
//
// A thread can suspend only itself; another thread resumes it. Suspending
// another thread is refused.
#pragma once

#include <cstdint>

#include "runtime/status.h"

namespace orv {

using ThreadFunction = void (*)(void* argument);

// The system's record of one thread.
struct ThreadRecord {
  uint32_t id;  // the thread's process-wide identifier
};

// Names a thread; `record` is null when there is none.
struct ThreadObject {
  ThreadRecord* record;
};

// The start record handed to THREAD_Entry; the new thread frees it.
struct ThreadStart {
  ThreadFunction function;
  void* argument;
};

// Starts function(argument) on a new thread and makes `object` name it. The
// stack size and the reserve value are accepted and not used. On failure the
// object names no thread and *status is 0x7C0000 | errno; otherwise *status
// is cleared.
void THREAD_Start(ThreadObject* object, ThreadFunction function, uint32_t stack_size,
                  uint32_t reserve, void* argument, Status* status);

// THREAD_Start on a new object. On failure returns null with *status set.
ThreadObject* THREAD_New(ThreadFunction function, uint32_t stack_size, uint32_t reserve,
                         void* argument, Status* status);

// The first code of every started thread: takes the function and argument
// out of the start record, frees it and calls function(argument).
void THREAD_Entry(void* start_record);

// Makes `object` name the calling thread (*status is cleared).
void THREAD_InitCurrent(ThreadObject* object, Status* status);

// A new object naming the calling thread.
ThreadObject* THREAD_NewCurrent(Status* status);

// When the object names the calling thread, suspends it until another
// thread resumes it and returns success. Any other thread is refused:
// 0x7C0000 | ENOTSUP.
Status THREAD_Suspend(ThreadObject* object);

// Resumes the thread when it has suspended itself. Returns success.
Status THREAD_Resume(ThreadObject* object);

// Suspends the calling thread until another thread resumes it.
void THREAD_SuspendSelf();

// 1 when the object names the calling thread, else 0.
int THREAD_IsCurrent(const ThreadObject* object);

// 1 when both objects name the same thread, else 0.
int THREAD_Equal(const ThreadObject* a, const ThreadObject* b);

// Frees the record; the object then names no thread. The thread runs on.
void THREAD_Close(ThreadObject* object);

// Closes and frees the object (null is ignored).
void THREAD_Delete(ThreadObject* object);

// Gives up the rest of the time slice.
void THREAD_Yield();

}  // namespace orv
