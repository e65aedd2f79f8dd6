// The monitors' outboxes: what each monitor is sent waits in its outbox
// until its socket takes it, so that no publisher and no pass of the
// monitor thread ever waits for a monitor that reads slowly, stopped
// reading or has gone.
#include <algorithm>
#include <deque>
#include <vector>

#include "platform/clock.h"
#include "platform/sockets.h"
#include "service/monitor_internal.h"
#include "service/netipc_codes.h"
#include "service/transport_manager.h"

namespace orv::monitor_internal {
namespace {

// Sent bytes are cut off the outbox's front once there are this many, so
// that a long outbox is not moved for every piece its socket takes.
constexpr size_t kOutboxCompactBytes = 64 * 1024;

int SocketOf(const MonitorConnection& monitor) {
  const Transport* t = monitor.manager->current;
  return t != nullptr ? t->socket : platform::kInvalidSocket;
}

}  // namespace

void QueueRecord(MonitorConnection* monitor, const void* record, uint16_t length) {
  NETIPC_AppendFrame(&monitor->outbox, record, length);
}

void QueueList(JobMonitorServer* server, MonitorConnection* monitor, const RecordList* list) {
  SemaphoreLock lock_b(server->lock_b);
  if (!lock_b.held()) return;
  for (const KeptRecord& record : *list) {
    QueueRecord(monitor, record.data(), static_cast<uint16_t>(record.size()));
  }
}

void QueueLatest(JobMonitorServer* server, MonitorConnection* monitor) {
  SemaphoreLock lock_b(server->lock_b);
  if (!lock_b.held() || server->latest_sequence <= monitor->latest_seen) return;
  const std::deque<LatestRecord>& log = server->progress;
  if (!log.empty() && log.front().sequence <= monitor->latest_seen + 1) {
    // It missed nothing the log has let go: every record it has not had.
    for (size_t i = monitor->latest_seen + 1 - log.front().sequence; i < log.size(); ++i) {
      QueueRecord(monitor, log[i].record.data(), static_cast<uint16_t>(log[i].record.size()));
    }
    monitor->latest_seen = server->latest_sequence;
    return;
  }
  // It fell behind: the newest of each type, in the order they were
  // published, so that a file follows its directory.
  std::vector<const LatestRecord*> newer;
  for (const auto& [type, latest] : server->latest) {
    if (latest.sequence > monitor->latest_seen) newer.push_back(&latest);
  }
  std::sort(newer.begin(), newer.end(),
            [](const LatestRecord* a, const LatestRecord* b) { return a->sequence < b->sequence; });
  for (const LatestRecord* latest : newer) {
    QueueRecord(monitor, latest->record.data(), static_cast<uint16_t>(latest->record.size()));
  }
  monitor->latest_seen = server->latest_sequence;
}

uint64_t LatestSequence(JobMonitorServer* server) {
  SemaphoreLock lock_b(server->lock_b);
  return lock_b.held() ? server->latest_sequence : 0;
}

size_t Unsent(const MonitorConnection& monitor) {
  return monitor.outbox.size() - monitor.outbox_sent;
}

Status SendOn(MonitorConnection* monitor) {
  if (Unsent(*monitor) == 0) {
    monitor->stuck_since_ms = 0;
    return nullptr;
  }
  size_t taken = 0;
  const std::span<const uint8_t> rest(monitor->outbox.data() + monitor->outbox_sent,
                                      Unsent(*monitor));
  if (Status status = NETIPC_SendWhatFits(monitor->manager, rest, &taken)) return status;
  monitor->outbox_sent += taken;
  if (monitor->outbox_sent == monitor->outbox.size()) {
    monitor->outbox.clear();
    monitor->outbox_sent = 0;
  } else if (monitor->outbox_sent >= kOutboxCompactBytes) {
    monitor->outbox.erase(monitor->outbox.begin(),
                          monitor->outbox.begin() + static_cast<long>(monitor->outbox_sent));
    monitor->outbox_sent = 0;
  }
  const uint64_t now = platform::CurrentClock().MonotonicMillis();
  if (taken > 0 || Unsent(*monitor) == 0) {
    monitor->stuck_since_ms = 0;
  } else if (monitor->stuck_since_ms == 0) {
    monitor->stuck_since_ms = std::max<uint64_t>(now, 1);
  } else if (SendTimeout() != 0 && now - monitor->stuck_since_ms >= SendTimeout()) {
    // Not a byte taken for the whole send time-out: the monitor is given up
    // (a time-out of 0 never gives up, as the channel's own sends).
    return STATUS_New(kNetipcSend, nullptr, "%d%d", SocketOf(*monitor), platform::kWsaTimedOut);
  }
  return nullptr;
}

Status SendWithin(MonitorConnection* monitor, size_t backlog) {
  platform::Clock& clock = platform::CurrentClock();
  for (;;) {
    if (Status status = SendOn(monitor)) return status;
    if (Unsent(*monitor) <= backlog) return nullptr;
    clock.SleepMillis(kOutboxWaitStepMs);
  }
}

void ServeOutboxes(JobMonitorServer* server) {
  for (size_t i = 0; i < server->monitors.size();) {
    MonitorConnection& monitor = server->monitors[i];
    // A monitor is handed the latest records once it has taken what it had:
    // one that reads slowly gets the newest only.
    if (Unsent(monitor) == 0) QueueLatest(server, &monitor);
    if (SendOn(&monitor)) {
      DropMonitor(server, i);  // the next one takes its index
      continue;
    }
    ++i;
  }
}

bool TookAll(const MonitorConnection& monitor) {
  if (Unsent(monitor) > 0) return false;
  const int socket = SocketOf(monitor);
  if (socket == platform::kInvalidSocket) return true;
  uint32_t unsent = 0;
  return platform::SocketUnsentBytes(socket, &unsent) != 0 || unsent == 0;
}

}  // namespace orv::monitor_internal
