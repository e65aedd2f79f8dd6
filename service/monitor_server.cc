#include "service/monitor_server.h"

#include <atomic>

#include "foundation/operation_id.h"
#include "runtime/semaphore.h"
#include "foundation/status_routing.h"
#include "foundation/thread.h"
#include "platform/clock.h"
#include "platform/sockets.h"
#include "runtime/memory.h"
#include "runtime/status_reporter.h"
#include "service/netipc_codes.h"
#include "service/monitor_internal.h"
#include "service/transport_manager.h"

namespace orv {

using monitor_internal::SemaphoreLock;

namespace {

std::atomic<JobMonitorServer*> g_server{nullptr};
std::atomic<uint32_t> g_send_timeout_ms{kDefaultMonitorSendTimeoutMs};

void ThreadMain(void* argument) {
  auto* server = static_cast<JobMonitorServer*>(argument);
  // The starter names this thread in the field before the first pass, so
  // that clearing it at the end is what the stop waits for.
  while (server->thread.load() == nullptr) THREAD_Yield();
  while (!server->stop.load()) {
    if (MON_ServiceMonitors(server)) break;  // a failed pass ends the thread
    // The next pass comes when a monitor connects, one sends something or
    // leaves, or the stop wakes the thread; at the latest after
    // kMonitorPassMs, or after kMonitorFlushMs while there are monitors to
    // hand the latest records.
    std::vector<int> sockets;
    NETIPC_AddSockets(server->listener, &sockets);
    sockets.push_back(server->wake_socket);
    uint32_t wait_ms = kMonitorPassMs;
    {
      SemaphoreLock lock_a(server->lock_a);
      if (lock_a.held()) {
        for (const MonitorConnection& monitor : server->monitors) {
          NETIPC_AddSockets(monitor.manager, &sockets);
        }
        if (!server->monitors.empty()) wait_ms = kMonitorFlushMs;
      }
    }
    NETIPC_WaitAny(sockets, wait_ms);
  }
  THREAD_Delete(server->thread.exchange(nullptr));
}

// A message that a monitor completed: answers and abort requests are kept.
void TakeMessage(JobMonitorServer* server, const std::vector<uint8_t>& frame) {
  server->input_seen.store(1);
  std::span<const uint8_t> body(frame.data() + 2, frame.size() - 2);
  if (body.size() < kMessageHeaderSize || MSG_Version(body.data()) != kMessageVersion) return;
  uint32_t type = MSG_Type(body.data());
  if (type == kMsgAbortRequest) {
    server->abort_seen = 1;
  } else if (type == kMsgOperatorAnswer) {
    OperatorAnswerMessage m;
    MSG_Decode(body, &m);
    server->answers.push_back({MSG_GetU16(m.prompt_id), m.chosen[0], MSG_GetU16(m.value),
                               m.key_given[0], MSG_GetU16(m.key_code)});
  }
}

// Reads the messages that are there. False when the monitor has gone or its
// frame is unfinished past the frame time-out.
bool ReadMonitor(JobMonitorServer* server, MonitorConnection* monitor) {
  for (;;) {
    switch (NETIPC_ReadArrived(monitor->manager, &monitor->frame, kMonitorMessageLimit)) {
      case FrameProgress::kComplete:
        TakeMessage(server, monitor->frame.bytes);
        monitor->frame.bytes.clear();
        break;
      case FrameProgress::kDropped:  // longer than any monitor message
        server->input_seen.store(1);
        break;
      case FrameProgress::kWaiting:
        return true;
      case FrameProgress::kGone:
        return false;
    }
  }
}

// Queues the greeting. The monitor is handed the latest records published
// from now on.
void Greet(JobMonitorServer* server, MonitorConnection* monitor) {
  UptimeMessage uptime = MON_UptimeMessage(server);
  monitor_internal::QueueRecord(monitor, &uptime, sizeof(uptime));
  if (server->prompt_pending) monitor_internal::QueueList(server, monitor, &server->prompt_list);
  monitor_internal::QueueList(server, monitor, &server->address_list);
  SemaphoreLock lock_b(server->lock_b);
  if (!lock_b.held()) return;
  for (const auto& [sequence, record] : server->worker_list) {
    monitor_internal::QueueRecord(monitor, record.data(), static_cast<uint16_t>(record.size()));
  }
  for (const KeptRecord& record : server->status_list) {
    monitor_internal::QueueRecord(monitor, record.data(), static_cast<uint16_t>(record.size()));
  }
  monitor->latest_seen = server->latest_sequence;
}

}  // namespace

namespace monitor_internal {

uint32_t SendTimeout() { return g_send_timeout_ms.load(); }

void DropMonitor(JobMonitorServer* server, size_t index) {
  TransportManager* manager = server->monitors[index].manager;
  server->monitors.erase(server->monitors.begin() + static_cast<long>(index));
  server->monitor_count.store(server->monitors.size());
  NETIPC_Abort(manager);
  NETIPC_Delete(manager);
}

void ReadMonitors(JobMonitorServer* server) {
  for (size_t i = 0; i < server->monitors.size();) {
    if (ReadMonitor(server, &server->monitors[i])) {
      ++i;
    } else {
      DropMonitor(server, i);  // the next one takes its index
    }
  }
}

}  // namespace monitor_internal

void MON_SetSendTimeout(uint32_t milliseconds) { g_send_timeout_ms.store(milliseconds); }

JobMonitorServer* MON_NewServer(TransportManager* listener, TransportManager* parent) {
  auto* server = new JobMonitorServer{};
  server->listener = listener;
  server->parent = parent;
  server->monitors.reserve(kMaxMonitors);
  server->wake_socket = platform::kInvalidSocket;
  server->waker_socket = platform::kInvalidSocket;
  server->start_time = static_cast<uint32_t>(platform::CurrentClock().NowSeconds());
  g_server.store(server);
  return server;
}

Status MON_StartServer(JobMonitorServer* server) {
  Status status;
  server->lock_a = SEMA_New(1, &status);
  if (status) return status;
  server->lock_b = SEMA_New(1, &status);
  if (status) return status;
  // Without the line the thread still stops, a pass later.
  (void)platform::SocketPair(&server->wake_socket, &server->waker_socket);
  // The field is set before the thread runs, so that it can clear it.
  ThreadObject* thread = THREAD_New(ThreadMain, 0, 0, server, &status);
  if (thread != nullptr) {
    ThreadObject* expected = nullptr;
    if (!server->thread.compare_exchange_strong(expected, thread)) THREAD_Delete(thread);
  }
  return status;
}

void MON_StopServer(JobMonitorServer* server) {
  if (server == nullptr) return;
  server->stop.store(1);
  if (server->waker_socket != platform::kInvalidSocket) {
    const uint8_t wake = 1;
    (void)platform::SocketSend(server->waker_socket, &wake, 1);
  }
  while (server->thread.load() != nullptr) {
    (void)platform::CurrentClock().WaitUntil([server] { return server->thread.load() == nullptr; },
                                             100);
  }
  for (int* end : {&server->wake_socket, &server->waker_socket}) {
    if (*end != platform::kInvalidSocket) (void)platform::SocketClose(*end);
    *end = platform::kInvalidSocket;
  }
  for (MonitorConnection& monitor : server->monitors) {
    // A monitor that has not taken everything is not lingered for: the
    // process ends now, whatever its watchers do.
    (void)monitor_internal::SendOn(&monitor);
    if (!monitor_internal::TookAll(monitor)) {
      NETIPC_Abort(monitor.manager);
    } else if (Status status = NETIPC_Close(monitor.manager)) {
      (void)EH_ReportStatus(STATUS_GetReporter(), std::move(status));
    }
    NETIPC_Delete(monitor.manager);
  }
  server->monitors.clear();
  server->monitor_count.store(0);
  server->latest.clear();
  server->progress.clear();
  server->prompt_list.clear();
  server->status_list.clear();
  server->worker_list.clear();
  server->address_list.clear();
  server->answers.clear();
  for (SemaphoreObject** lock : {&server->lock_a, &server->lock_b}) {
    if (*lock != nullptr) {
      (*lock)->operations->destroy(*lock);
      MEM_Free(*lock);
      *lock = nullptr;
    }
  }
  JobMonitorServer* expected = server;
  g_server.compare_exchange_strong(expected, nullptr);
}

void MON_DeleteServer(JobMonitorServer* server) {
  if (server == nullptr) return;
  MON_StopServer(server);
  delete server;
}

JobMonitorServer* MON_Current() { return g_server.load(); }

size_t MON_MonitorCount(JobMonitorServer* server) {
  // Asked for every file: read without lock A, which a pass holds.
  return server != nullptr ? server->monitor_count.load() : 0;
}

void MON_FillHeader(JobMonitorServer* server, uint8_t* header) {
  StatusReporter* reporter = STATUS_GetReporter();
  uint32_t type = MSG_Type(header);
  MSG_WriteHeader(header, type, reporter != nullptr ? reporter->operation_id : nullptr);
}

Status MON_ServiceMonitors(JobMonitorServer* server) {
  SemaphoreLock lock_a(server->lock_a);
  if (!lock_a.held()) return lock_a.TakeFailure();
  // Every monitor waiting is taken in on this pass: a crowd that connects at
  // once is greeted at once, and those past the limit are closed at once.
  while (NETIPC_HasPendingConnection(server->listener)) {
    TransportManager* monitor = NETIPC_New();
    if (monitor == nullptr) break;
    NETIPC_SetSendTimeout(monitor, monitor_internal::SendTimeout());
    Status status = NETIPC_Accept(server->listener, monitor);
    // A listener that cannot accept what it announces is not asked again on
    // this pass.
    const bool accepted = status.ok();
    if (accepted && server->monitors.size() >= kMaxMonitors) {
      status = STATUS_New(kNetipcNoTransport, nullptr, "");  // no room: closed at once
    }
    MonitorConnection connection{monitor, {}, {}, 0, 0, 0};
    if (status.ok()) {
      // Counted before it is greeted: a publisher that kept a record after
      // the greeting took the kept ones must also put it in the progress
      // log, or the new monitor would have neither.
      server->monitor_count.store(server->monitors.size() + 1);
      Greet(server, &connection);
      status = monitor_internal::SendOn(&connection);
    }
    if (status) {
      server->monitor_count.store(server->monitors.size());
      // Neither a failed accept nor a failed greeting stops the others' service.
      NETIPC_Abort(monitor);
      NETIPC_Delete(monitor);
      if (!accepted) break;
      continue;
    }
    server->monitors.push_back(std::move(connection));
    server->monitor_count.store(server->monitors.size());
  }
  monitor_internal::ReadMonitors(server);
  monitor_internal::ServeOutboxes(server);
  return nullptr;
}

}  // namespace orv
