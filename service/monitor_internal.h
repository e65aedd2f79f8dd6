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

// Outboxes (lock A held for all of these).
// Step of a publisher's wait for a monitor whose outbox is over the backlog.
inline constexpr uint32_t kOutboxWaitStepMs = 2;
void QueueRecord(MonitorConnection* monitor, const void* record, uint16_t length);
// Queues every kept record of the list, in order (takes lock B).
void QueueList(JobMonitorServer* server, MonitorConnection* monitor, const RecordList* list);
// Queues the latest records the monitor has not been handed, oldest first
// (takes lock B).
void QueueLatest(JobMonitorServer* server, MonitorConnection* monitor);
// The sequence of the newest latest record (takes lock B).
uint64_t LatestSequence(JobMonitorServer* server);
// The bytes of the monitor's outbox its socket has not taken.
size_t Unsent(const MonitorConnection& monitor);
// Sends what the monitor's socket takes now. A failure when the connection
// broke, or when it has taken nothing for the whole send time-out.
Status SendOn(MonitorConnection* monitor);
// SendOn until at most `backlog` bytes are left; waits (at most the send
// time-out of a monitor that takes nothing) only while more are left.
Status SendWithin(MonitorConnection* monitor, size_t backlog);
// Hands every monitor whose outbox is empty the latest records and sends on
// every outbox; drops the monitors whose connection broke or stuck.
void ServeOutboxes(JobMonitorServer* server);
// True when the monitor's outbox is empty and its peer has taken every byte
// (a socket that cannot tell counts as taken).
bool TookAll(const MonitorConnection& monitor);

}  // namespace orv::monitor_internal
