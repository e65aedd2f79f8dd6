#include "foundation/thread.h"

#include <utility>

#include "foundation/exit_handlers.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/thread.h"
#include "runtime/memory.h"
#include "runtime/process_hooks.h"

namespace orv {

void THREAD_Start(ThreadObject* object, ThreadFunction function, uint32_t stack_size,
                  uint32_t reserve, void* argument, Status* status) {
  object->record = nullptr;
  auto* start = static_cast<ThreadStart*>(MEM_Alloc(sizeof(ThreadStart)));
  start->function = function;
  start->argument = argument;
  auto* record = static_cast<ThreadRecord*>(MEM_Alloc(sizeof(ThreadRecord)));
  record->id = 0;
  platform::SetCurrentErrno(0);

  RTL_PrepareThreadStart();
  EXIT_CreateLock();

  // The object names the thread before it runs, so the thread may use or
  // even delete its own object from its first instruction on.
  object->record = record;
  if (!platform::StartThread(&THREAD_Entry, start, &record->id)) {
    object->record = nullptr;
    *status = STATUS_NewErrno(platform::CurrentErrno());
    MEM_Free(start);
    MEM_Free(record);
    return;
  }
  *status = Status();
}

ThreadObject* THREAD_New(ThreadFunction function, uint32_t stack_size, uint32_t reserve,
                         void* argument, Status* status) {
  auto* object = static_cast<ThreadObject*>(MEM_Alloc(sizeof(ThreadObject)));
  Status started;
  THREAD_Start(object, function, stack_size, reserve, argument, &started);
  // Once started, the object may already be gone (a thread may delete its
  // own), so only the status is looked at.
  const bool failed = !started.ok();
  *status = std::move(started);
  if (failed) {
    // No thread: callers that wait for the thread to clear its field must
    // not be left holding an object that names none.
    MEM_Free(object);
    return nullptr;
  }
  return object;
}

void THREAD_Entry(void* start_record) {
  auto* start = static_cast<ThreadStart*>(start_record);
  ThreadFunction function = start->function;
  void* argument = start->argument;
  MEM_Free(start);
  function(argument);
}

void THREAD_InitCurrent(ThreadObject* object, Status* status) {
  auto* record = static_cast<ThreadRecord*>(MEM_Alloc(sizeof(ThreadRecord)));
  record->id = platform::CurrentThreadId();
  object->record = record;
  *status = Status();
}

ThreadObject* THREAD_NewCurrent(Status* status) {
  auto* object = static_cast<ThreadObject*>(MEM_Alloc(sizeof(ThreadObject)));
  THREAD_InitCurrent(object, status);
  return object;
}

Status THREAD_Suspend(ThreadObject* object) {
  if (THREAD_IsCurrent(object) == 1) {
    platform::SuspendSelf();
    return Status();
  }
  (void)platform::SuspendOtherThread(object != nullptr && object->record != nullptr
                                         ? object->record->id
                                         : 0);
  return STATUS_NewErrno(platform::CurrentErrno());
}

Status THREAD_Resume(ThreadObject* object) {
  if (object != nullptr && object->record != nullptr) platform::ResumeThread(object->record->id);
  return Status();
}

void THREAD_SuspendSelf() { platform::SuspendSelf(); }

int THREAD_IsCurrent(const ThreadObject* object) {
  return object != nullptr && object->record != nullptr &&
                 object->record->id == platform::CurrentThreadId()
             ? 1
             : 0;
}

int THREAD_Equal(const ThreadObject* a, const ThreadObject* b) {
  return a != nullptr && b != nullptr && a->record != nullptr && b->record != nullptr &&
                 a->record->id == b->record->id
             ? 1
             : 0;
}

void THREAD_Close(ThreadObject* object) {
  MEM_Free(object->record);
  object->record = nullptr;
}

void THREAD_Delete(ThreadObject* object) {
  if (object == nullptr) return;
  THREAD_Close(object);
  MEM_Free(object);
}

void THREAD_Yield() { platform::CurrentClock().SleepMillis(0); }

}  // namespace orv
