#include <cstring>
#include <vector>

#include "jobctl/held_by_set.h"
#include "jobctl/job_controller.h"
#include "jobctl/work_queues.h"
#include "jobctl/worker_handout.h"
#include "platform/clock.h"
#include "platform/test_failpoint.h"
#include "runtime/dyn_array.h"
#include "service/netipc_codes.h"
#include "service/transport_manager.h"

namespace orv {

namespace {

// How long stopped workers are given to close their connections.
inline constexpr uint32_t kStopWaitMs = 5000;
inline constexpr uint32_t kStopPollMs = 50;

// True once the worker's connection has closed (or it never had one).
// Messages that still arrive are read and dropped.
bool ConnectionClosed(WorkerRecord* worker) {
  if (worker->connection == nullptr) return true;
  for (;;) {
    int ready = 0;
    if (NETIPC_Poll(worker->connection, &ready)) return true;
    if (!ready) return false;
    uint8_t buffer[1416] = {};
    uint16_t length = 0;
    if (NETIPC_Receive(worker->connection, sizeof buffer, buffer, &length)) return true;
  }
}

}  // namespace

Status APBU_StopWorkers(JobController* controller) {
  DynArray* workers = controller->workers;
  if (workers != nullptr && workers->count > 0) {
    for (uint32_t i = 0; i < workers->count; ++i) {
      WorkerRecord* worker = nullptr;
      if (CL_Get(workers, i, &worker) || worker == nullptr || worker->connection == nullptr) {
        continue;
      }
      Status ignored = APBU_StopWorker(worker);
    }
    // A step ends early when a connection has something to read (a message
    // or its end); such a step counts the time it took.
    platform::Clock& clock = platform::CurrentClock();
    uint64_t waited = 0;
    while (waited < kStopWaitMs) {
      bool all_closed = true;
      std::vector<int> sockets;
      for (uint32_t i = 0; i < workers->count; ++i) {
        WorkerRecord* worker = nullptr;
        if (!CL_Get(workers, i, &worker) && worker != nullptr && !ConnectionClosed(worker)) {
          all_closed = false;
          NETIPC_AddSockets(worker->connection, &sockets);
        }
      }
      if (all_closed) break;
      const uint64_t step_started = clock.MonotonicMillis();
      waited += NETIPC_WaitAny(sockets, kStopPollMs) ? clock.MonotonicMillis() - step_started
                                                    : kStopPollMs;
    }
    // Tests hold the controller here, its workers told to stop and waited for.
    platform::FailpointPause("workers-stopped");
    while (workers->count > 0) APBU_RemoveWorker(controller, workers->count - 1);
  }
  APBU_DropPendingConnections(controller);
  return Status();
}

void APBU_ClearSchedulingState(JobController* controller) {
  controller->test_mode = 0;
  controller->idle_rounds = 0;
  controller->may_start_more = 0;
  controller->registration_pending = 0;
  controller->planning_complete = 0;
  controller->items_given_up = 0;
  controller->operations_written = 0;
  APBU_ForgetHeldBySet(controller);
  Status lost(controller->lost_workers);
  controller->lost_workers = nullptr;
  Status start_failure(controller->start_failure);
  controller->start_failure = nullptr;
}

}  // namespace orv
