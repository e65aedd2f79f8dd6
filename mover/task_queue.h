// The data mover's task queue: a small pool of worker threads.
//
// A producer posts tasks (a function and two arguments); the workers run
// them one at a time in posting order and put each finished task, with the
// status its function returned, on a completed list from which the producer
// collects results in finishing order. The block streams use one queue each,
// with one worker, to overlap media I/O with the transfer.
//
// A task function that throws ends only that task: "taskq.err" is written in
// the current directory, the task finishes with TQ-2 and the worker goes on.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/dyn_array.h"
#include "runtime/semaphore.h"
#include "runtime/status.h"

namespace orv {

// Arguments are pointer sized: tasks pass objects.
using TaskFunction = Status (*)(uintptr_t argument1, uintptr_t argument2);
using TaskErrorCallback = void (*)(Status status);

inline constexpr uint32_t kTaskPosted = 1;
inline constexpr uint32_t kTaskRunning = 2;
inline constexpr uint32_t kTaskFinished = 0;
inline constexpr uint32_t kTaskQueueMaxWorkers = 7;

struct TaskRecord {
  uint32_t state;
  uintptr_t argument1;
  uintptr_t argument2;
  TaskFunction function;
  StatusObject* status;  // what the function returned; null for success
};

struct TaskQueue {
  DynArray pending;
  DynArray completed;
  DynArray idle_workers;   // ThreadObject* records
  DynArray busy_workers;
  SemaphoreObject* pending_lock;
  SemaphoreObject* completed_lock;
  SemaphoreObject* idle_lock;
  SemaphoreObject* busy_lock;
  SemaphoreObject* work_signal;
  SemaphoreObject* gate;
  SemaphoreObject* completion_signal;
  SemaphoreObject* live_workers;
  SemaphoreObject* started;  // one unit per worker that holds its live unit
  std::atomic<uint32_t> stop;
  uint32_t keep_results;
  uint32_t worker_count;  // as asked
  std::atomic<uint32_t> alive;  // workers running now
  TaskErrorCallback error_callback;
};

// Sets up the queue and starts min(workers, 7) workers; returns once each
// started worker runs. A queue that cannot start ends the process.
void TQ_Start(TaskQueue* queue, uint32_t list_capacity, uint32_t workers, uint32_t keep_results,
              uint32_t stack_size, TaskErrorCallback error_callback);
Status TQ_Post(TaskQueue* queue, uintptr_t argument1, uintptr_t argument2, TaskFunction function);
// Waits for a finished task (time-out in milliseconds, 0 without limit) and
// hands out its arguments, function and status (the caller owns the status;
// the outputs are cleared first). TQ-1 on time-out; TQ-2 when no worker is
// alive to finish anything.
Status TQ_GetResult(TaskQueue* queue, uintptr_t* argument1, uintptr_t* argument2,
                    TaskFunction* function, Status* status, uint32_t timeout_ms);
void TQ_Shutdown(TaskQueue* queue);
void TQ_DrainCompleted(TaskQueue* queue);

uint32_t TQ_CompletedCount(const TaskQueue* queue);
uint32_t TQ_BusyCount(const TaskQueue* queue);
uint32_t TQ_PendingCount(const TaskQueue* queue);
void TQ_GetCounts(const TaskQueue* queue, uint32_t* completed, uint32_t* busy, uint32_t* pending);

struct ThreadObject;
// Move a worker between the idle and busy lists (busy-list lock first; the
// first lock is released before the second is taken).
void TQ_MarkBusy(TaskQueue* queue, ThreadObject* thread);
void TQ_MarkIdle(TaskQueue* queue, ThreadObject* thread);

void TQ_InitTask(TaskRecord* task, uintptr_t argument1, uintptr_t argument2,
                 TaskFunction function);
void TQ_FreeTaskStatus(TaskRecord* task);

}  // namespace orv
