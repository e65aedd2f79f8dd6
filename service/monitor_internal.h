// Pieces shared by the monitor server's files.
#pragma once

#include "runtime/semaphore.h"
#include "service/monitor_server.h"

namespace orv::monitor_internal {

// Holds a lock (a count-1 semaphore) for a scope.
class SemaphoreLock {
 public:
  explicit SemaphoreLock(SemaphoreObject* semaphore) : semaphore_(semaphore) {
    status_ = SEMA_Wait(semaphore_, kSemaWaitForever);
  }
  ~SemaphoreLock() {
    if (status_.ok()) (void)SEMA_Release(semaphore_);
  }
  SemaphoreLock(const SemaphoreLock&) = delete;
  SemaphoreLock& operator=(const SemaphoreLock&) = delete;
  bool held() const { return status_.ok(); }
  Status TakeFailure() { return std::move(status_); }

 private:
  SemaphoreObject* semaphore_;
  Status status_;
};

uint32_t SendTimeout();

// Closes and deletes the monitor at `index` (lock A held).
void DropMonitor(JobMonitorServer* server, size_t index);

// Reads what every monitor has sent without waiting and keeps its messages;
// drops the monitors that have gone or stalled (lock A held).
void ReadMonitors(JobMonitorServer* server);

}  // namespace orv::monitor_internal
