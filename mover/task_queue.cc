/*
 * Runs posted tasks on a fixed set of worker threads and can keep their results for a consumer.
 * TQ_Post appends a record to the pending list and releases work_signal once; a worker wakes,
 * passes the gate, takes the oldest record and runs it. If results are kept, the record goes to
 * the completed list, and completion_signal wakes TQ_GetResult to fetch it. Each list has its own
 * semaphore as a lock. TQ_Start must come first and TQ_Shutdown last, since that waits for the
 * workers and then destroys the semaphores and lists.
 */
#include "mover/task_queue.h"

#include <cstring>
#include <exception>

#include "foundation/thread.h"
#include "mover/mover_codes.h"
#include "mover/pointer_list.h"
#include "platform/files.h"
#include "runtime/memory.h"
#include "runtime/process_abort.h"

namespace orv {

namespace {

constexpr uint32_t kPointerRecord = sizeof(ThreadObject*);

// A semaphore used as a lock for one block.
class Locked {
 public:
  explicit Locked(SemaphoreObject* lock) : lock_(lock) {
    status_ = SEMA_Wait(lock_, kSemaWaitForever);
    held_ = status_.ok();
  }
  ~Locked() {
    if (held_) (void)SEMA_Release(lock_);
  }
  // The failure of the wait (null when the lock is held).
  Status take() { return std::move(status_); }
  bool ok() const { return held_; }

 private:
  SemaphoreObject* lock_;
  Status status_;
  // Kept apart from status_ because take() moves that out, and the destructor must still know that
  // a failed wait left nothing to release.
  bool held_ = false;
};

// Skips a null pointer, so TQ_Shutdown can run after TQ_Start made only some of the semaphores.
void DeleteSemaphore(SemaphoreObject*& object) {
  if (object == nullptr) return;
  object->operations->destroy(object);
  MEM_Free(object);
  object = nullptr;
}

void Release(SemaphoreObject* object) {
  if (object != nullptr) (void)SEMA_Release(object);
}

void WriteExceptionFile() {
  try {
    std::FILE* file = platform::OpenStream("taskq.err", "w");
    if (file == nullptr) return;
    std::fputs("Exception occurred in the taskq handler\n", file);
    platform::CloseStream(file);
  } catch (...) {
  }
}

// Runs one task; an exception ends the task (TQ-2), not the worker.
Status RunTask(TaskRecord* task) {
  // A task without a function counts as finished with a null status.
  if (task->function == nullptr) return nullptr;
  try {
    return task->function(task->argument1, task->argument2);
  } catch (...) {
    WriteExceptionFile();
    return STATUS_New(kTqTaskFailed, nullptr, "");
  }
}

void WorkerEnds(TaskQueue* queue) {
  // The last worker wakes a producer waiting for a result that cannot come.
  if (queue->alive.fetch_sub(1) == 1) Release(queue->completion_signal);
  // Must stay the last use of the queue: once TQ_Shutdown holds all the live units it destroys the
  // semaphores and lists.
  Release(queue->live_workers);
}

// A failed wait or append kept in `failure` ends the loop and goes to the error callback; a plain
// stop leaves it ok, so the callback is not called.
void WorkerThread(void* argument) {
  auto* queue = static_cast<TaskQueue*>(argument);
  ThreadObject* self = nullptr;
  try {
    Status failure;
    self = THREAD_NewCurrent(&failure);
    // Cleared because the loop below runs only while `failure` is ok; failing to make the thread
    // object does not end the worker.
    failure.reset();
    (void)SEMA_Wait(queue->live_workers, kSemaWaitForever);
    queue->alive.fetch_add(1);
    {
      Locked lock(queue->idle_lock);
      if (lock.ok()) (void)CL_Append(&queue->idle_workers, &self);
    }
    // Comes after `alive` is raised, so TQ_GetResult cannot mistake a queue that is still starting
    // for one whose workers have ended.
    Release(queue->started);

    while (queue->stop.load() == 0 && failure.ok()) {
      failure = SEMA_Wait(queue->work_signal, kSemaWaitForever);
      if (!failure.ok() || queue->stop.load() != 0) break;
      // Taken and given straight back: while the gate is held elsewhere, workers stop here before
      // picking up a task. Setting `stop` does not wake them from this wait, so the gate must be
      // free for TQ_Shutdown to finish.
      failure = SEMA_Wait(queue->gate, kSemaWaitForever);
      if (!failure.ok()) break;
      Release(queue->gate);
      // Done before the record leaves the pending list, so the busy list already shows this worker
      // when the task is no longer pending.
      TQ_MarkBusy(queue, self);

      TaskRecord task{};
      bool have_task = false;
      {
        Locked lock(queue->pending_lock);
        if (!lock.ok()) {
          failure = lock.take();
          break;
        }
        // Records are appended at the end and taken from index 0, so tasks are picked up in the
        // order posted. On an empty list the worker just goes idle again.
        if (queue->pending.count > 0) have_task = CL_RemoveAt(&queue->pending, 0, &task).ok();
      }
      if (have_task) {
        task.state = kTaskRunning;
        Status result = RunTask(&task);
        if (queue->stop.load() != 0) {
          // The queue is stopping: the task is dropped with its status.
          THREAD_Delete(self);
          WorkerEnds(queue);
          return;
        }
        task.state = kTaskFinished;
        // The record now owns the status as a raw pointer; TQ_FreeTaskStatus or TQ_GetResult must
        // take it over.
        task.status = result.release();
        if (queue->keep_results != 0) {
          Locked lock(queue->completed_lock);
          Status appended = lock.ok() ? CL_Append(&queue->completed, &task) : lock.take();
          if (!appended.ok()) {
            // The record did not reach the list, so its status is freed here; the failure then
            // ends this worker.
            TQ_FreeTaskStatus(&task);
            failure = std::move(appended);
          }
        } else {
          TQ_FreeTaskStatus(&task);
        }
        TQ_MarkIdle(queue, self);
        Release(queue->completion_signal);
      } else {
        TQ_MarkIdle(queue, self);
      }
    }
    if (!failure.ok() && queue->error_callback != nullptr) queue->error_callback(std::move(failure));
    THREAD_Delete(self);
    WorkerEnds(queue);
  } catch (...) {
    WriteExceptionFile();
    WorkerEnds(queue);
  }
}

}  // namespace

void TQ_InitTask(TaskRecord* task, uintptr_t argument1, uintptr_t argument2,
                 TaskFunction function) {
  std::memset(task, 0, sizeof(*task));
  task->state = kTaskPosted;
  task->argument1 = argument1;
  task->argument2 = argument2;
  task->function = function;
}

void TQ_FreeTaskStatus(TaskRecord* task) {
  STATUS_Free(task->status);
  task->status = nullptr;
}

// The inner block lets go of busy_lock before idle_lock is taken, so the two are never held
// together and cannot deadlock. In between, the worker is on both lists.
void TQ_MarkBusy(TaskQueue* queue, ThreadObject* thread) {
  {
    Locked lock(queue->busy_lock);
    if (lock.ok()) (void)CL_Append(&queue->busy_workers, &thread);
  }
  Locked lock(queue->idle_lock);
  if (lock.ok()) (void)PTRLIST_Remove(&queue->idle_workers, thread);
}

// Removes before it adds, so for a moment the worker is on neither list.
void TQ_MarkIdle(TaskQueue* queue, ThreadObject* thread) {
  {
    Locked lock(queue->busy_lock);
    if (lock.ok()) (void)PTRLIST_Remove(&queue->busy_workers, thread);
  }
  Locked lock(queue->idle_lock);
  if (lock.ok()) (void)CL_Append(&queue->idle_workers, &thread);
}

void TQ_Start(TaskQueue* queue, uint32_t list_capacity, uint32_t workers, uint32_t keep_results,
              uint32_t stack_size, TaskErrorCallback error_callback) {
  queue->stop.store(0);
  queue->alive.store(0);
  queue->keep_results = keep_results;
  queue->worker_count = workers;
  queue->error_callback = error_callback;
  CL_InitOfRecords(&queue->pending, list_capacity, list_capacity, sizeof(TaskRecord));
  CL_InitOfRecords(&queue->completed, list_capacity, list_capacity, sizeof(TaskRecord));
  CL_InitOfRecords(&queue->idle_workers, workers, workers, kPointerRecord);
  CL_InitOfRecords(&queue->busy_workers, workers, workers, kPointerRecord);

  Status failure;
  SemaphoreObject** made[] = {&queue->busy_lock,    &queue->idle_lock,
                              &queue->pending_lock, &queue->completed_lock,
                              &queue->work_signal,  &queue->gate,
                              &queue->completion_signal, &queue->live_workers,
                              &queue->started};
  // All slots are nulled before the first is made, so a failure halfway leaves null, not garbage,
  // for TQ_Shutdown.
  for (SemaphoreObject** slot : made) *slot = nullptr;
  for (SemaphoreObject** slot : made) {
    int32_t initial = 1;
    // One unit per worker: with 4 workers, TQ_Shutdown's fourth wait passes only when all four
    // have ended. Units of workers that were never started stay free and do not hold it up.
    if (slot == &queue->live_workers) initial = static_cast<int32_t>(workers);
    if (slot == &queue->started) initial = 0;
    *slot = SEMA_New(initial, &failure);
    if (!failure.ok()) break;
  }
  // Both signals were made with one unit; taking it leaves 0, so workers block until a post and a
  // consumer until a task ends.
  if (failure.ok()) {
    (void)SEMA_Wait(queue->work_signal, kSemaWaitForever);
    (void)SEMA_Wait(queue->completion_signal, kSemaWaitForever);
  }
  if (!failure.ok() && queue->error_callback != nullptr) {
    // The callback gets a new status with the same code, because `failure` itself is still tested
    // below.
    Status copy = STATUS_New(failure.code(), nullptr, "");
    queue->error_callback(std::move(copy));
  }
  const uint32_t to_start = workers < kTaskQueueMaxWorkers ? workers : kTaskQueueMaxWorkers;
  uint32_t started = 0;
  while (failure.ok() && started < to_start) {
    // Only a local handle, closed once the thread runs; the worker makes its own object with
    // THREAD_NewCurrent.
    ThreadObject thread{};
    THREAD_Start(&thread, &WorkerThread, stack_size, 0, queue, &failure);
    if (!failure.ok()) break;
    THREAD_Close(&thread);
    ++started;
    THREAD_Yield();
  }
  // Every started worker holds its live unit before the queue is used, so
  // that a shutdown right away waits for all of them.
  for (uint32_t i = 0; i < started; ++i) (void)SEMA_Wait(queue->started, kSemaWaitForever);
  if (!failure.ok()) {
    TQ_Shutdown(queue);
    PROC_Abort();
  }
}

Status TQ_Post(TaskQueue* queue, uintptr_t argument1, uintptr_t argument2, TaskFunction function) {
  TaskRecord task;
  TQ_InitTask(&task, argument1, argument2, function);
  {
    Locked lock(queue->pending_lock);
    if (!lock.ok()) return lock.take();
    Status appended = CL_Append(&queue->pending, &task);
    if (!appended.ok()) return appended;
  }
  // Released after the append, so the woken worker finds the task, and once per task, so as many
  // workers wake as there are tasks.
  return SEMA_Release(queue->work_signal);
}

// The returned status tells whether a result was fetched; the task's own status goes to *status. A
// timeout of 0 waits forever, and a wake without a result starts the full timeout again.
Status TQ_GetResult(TaskQueue* queue, uintptr_t* argument1, uintptr_t* argument2,
                    TaskFunction* function, Status* status, uint32_t timeout_ms) {
  *argument1 = 0;
  *argument2 = 0;
  *function = nullptr;
  status->reset();
  for (;;) {
    // Both tests are needed: results left by workers that have since ended can still be fetched.
    if (queue->alive.load() == 0 && queue->completed.count == 0) {
      return STATUS_New(kTqTaskFailed, nullptr, "");
    }
    Status waited = SEMA_Wait(queue->completion_signal,
                              timeout_ms == 0 ? kSemaWaitForever : static_cast<int32_t>(timeout_ms));
    if (waited.code() == kSemaTimedOut) return STATUS_New(kTqTimedOut, nullptr, "");
    if (!waited.ok()) return waited;
    if (queue->stop.load() != 0) return STATUS_New(kTqTaskFailed, nullptr, "");
    TaskRecord task{};
    bool have_task = false;
    {
      Locked lock(queue->completed_lock);
      if (!lock.ok()) return lock.take();
      if (queue->completed.count > 0) have_task = CL_RemoveAt(&queue->completed, 0, &task).ok();
    }
    if (have_task) {
      *argument1 = task.argument1;
      *argument2 = task.argument2;
      *function = task.function;
      // Ownership of the task's status passes to the caller.
      status->reset(task.status);
      return nullptr;
    }
    // Woken by the last worker's end: the loop's first test answers.
  }
}

void TQ_DrainCompleted(TaskQueue* queue) {
  Locked lock(queue->completed_lock);
  TaskRecord task{};
  while (queue->completed.count > 0 && CL_RemoveAt(&queue->completed, 0, &task).ok()) {
    TQ_FreeTaskStatus(&task);
  }
}

// Waits for running tasks to finish. It must not be called from a task of the same queue: that
// worker holds a live unit this wait needs.
void TQ_Shutdown(TaskQueue* queue) {
  // Set before the signals, so that a woken worker sees it and leaves instead of taking another
  // task.
  queue->stop.store(1);
  // No more than kTaskQueueMaxWorkers threads are started, so this is enough to wake each one.
  for (uint32_t i = 0; i < kTaskQueueMaxWorkers; ++i) Release(queue->work_signal);
  Release(queue->completion_signal);
  THREAD_Yield();
  if (queue->live_workers != nullptr) {
    for (uint32_t i = 0; i < queue->worker_count; ++i) {
      Status waited = SEMA_Wait(queue->live_workers, kSemaWaitForever);
      if (!waited.ok()) break;
    }
  }
  if (queue->completed_lock != nullptr) TQ_DrainCompleted(queue);
  // Tasks never picked up are dropped; what they would have returned is none.
  TaskRecord task{};
  // No lock is needed once the workers have ended.
  while (queue->pending.count > 0 && CL_RemoveAt(&queue->pending, 0, &task).ok()) {
    TQ_FreeTaskStatus(&task);
  }
  DeleteSemaphore(queue->busy_lock);
  DeleteSemaphore(queue->idle_lock);
  DeleteSemaphore(queue->pending_lock);
  DeleteSemaphore(queue->completed_lock);
  DeleteSemaphore(queue->work_signal);
  DeleteSemaphore(queue->gate);
  DeleteSemaphore(queue->completion_signal);
  DeleteSemaphore(queue->live_workers);
  DeleteSemaphore(queue->started);
  THREAD_Yield();
  queue->pending.operations->destruct(&queue->pending);
  queue->completed.operations->destruct(&queue->completed);
  queue->idle_workers.operations->destruct(&queue->idle_workers);
  queue->busy_workers.operations->destruct(&queue->busy_workers);
}

namespace {

// A list's count, read under the lock its workers change it under.
uint32_t CountUnder(SemaphoreObject* lock, const DynArray& list) {
  Locked held(lock);
  return list.count;
}

}  // namespace

uint32_t TQ_CompletedCount(const TaskQueue* queue) {
  return CountUnder(queue->completed_lock, queue->completed);
}
uint32_t TQ_BusyCount(const TaskQueue* queue) { return CountUnder(queue->busy_lock, queue->busy_workers); }
uint32_t TQ_PendingCount(const TaskQueue* queue) { return CountUnder(queue->pending_lock, queue->pending); }

// The three locks are taken in turn, so the figures can come from different moments while workers
// run.
void TQ_GetCounts(const TaskQueue* queue, uint32_t* completed, uint32_t* busy, uint32_t* pending) {
  *completed = TQ_CompletedCount(queue);
  *busy = TQ_BusyCount(queue);
  *pending = TQ_PendingCount(queue);
}

}  // namespace orv
