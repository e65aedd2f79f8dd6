// Publishing to monitors, the kept record lists, prompts, answers and abort
// requests of the job monitor server.
#include <algorithm>

#include "database/status/status_db.h"
#include "runtime/semaphore.h"
#include "platform/clock.h"
#include "platform/sockets.h"
#include "service/monitor_internal.h"
#include "service/monitor_server.h"
#include "service/reporter.h"
#include "runtime/status_reporter.h"
#include "service/transport_manager.h"

namespace orv {

using monitor_internal::SemaphoreLock;

namespace {

KeptRecord Copy(const void* record, uint16_t length) {
  const auto* bytes = static_cast<const uint8_t*>(record);
  return KeptRecord(bytes, bytes + length);
}

Status SendPromptPending(JobMonitorServer* server, uint8_t pending) {
  if (server->parent == nullptr) return nullptr;
  PromptPendingMessage m;
  MSG_Init(&m, kMsgPromptPending, nullptr);
  MON_FillHeader(server, reinterpret_cast<uint8_t*>(&m));
  m.pending[0] = pending;
  return NETIPC_Send(server->parent, &m, sizeof(m), 1);
}

void AppendPromptId(JobMonitorServer* server, uint32_t type) {
  PromptIdMessage m;
  MSG_Init(&m, type, nullptr);
  if (type == kMsgStatusChainEnd) MON_FillHeader(server, reinterpret_cast<uint8_t*>(&m));
  MSG_PutU32(m.prompt_id, server->prompt_id);
  MON_AppendToList(server, &server->prompt_list, &m, sizeof(m));
}

// Queues, for every monitor under lock A, the latest records it has not
// been handed (so that what was published before goes before) and then what
// `queue` adds, and sends on. A monitor whose outbox stays over the backlog
// waits for it, as long as it takes something within the send time-out;
// one that broke or stuck is dropped and the others go on. The first
// failure is returned.
template <class Queue>
Status SendToEach(JobMonitorServer* server, Queue queue) {
  SemaphoreLock lock_a(server->lock_a);
  if (!lock_a.held()) return lock_a.TakeFailure();
  Status first;
  for (size_t i = 0; i < server->monitors.size();) {
    MonitorConnection* monitor = &server->monitors[i];
    monitor_internal::QueueLatest(server, monitor);
    queue(monitor);
    Status status = monitor_internal::SendWithin(monitor, kMonitorBacklogBytes);
    if (status) {
      if (first.ok()) first = std::move(status);
      monitor_internal::DropMonitor(server, i);
      continue;
    }
    ++i;
  }
  return first;
}

// True when no monitor has bytes left that it has not taken; a monitor
// whose socket cannot tell is not waited for. Sends on what they take.
bool MonitorsTookAll(JobMonitorServer* server) {
  SemaphoreLock lock_a(server->lock_a);
  if (!lock_a.held()) return true;
  monitor_internal::ServeOutboxes(server);
  for (const MonitorConnection& monitor : server->monitors) {
    if (!monitor_internal::TookAll(monitor)) return false;
  }
  return true;
}

}  // namespace

Status MON_SendToAll(JobMonitorServer* server, const void* record, uint16_t length) {
  return SendToEach(server, [&](MonitorConnection* monitor) {
    monitor_internal::QueueRecord(monitor, record, length);
  });
}

Status MON_SendListToAll(JobMonitorServer* server, const RecordList* list) {
  return SendToEach(server, [&](MonitorConnection* monitor) {
    monitor_internal::QueueList(server, monitor, list);
  });
}

void MON_SendLatest(JobMonitorServer* server, const void* record, uint16_t length) {
  if (length < kMessageHeaderSize) return;
  const uint32_t type = MSG_Type(static_cast<const uint8_t*>(record));
  const auto* bytes = static_cast<const uint8_t*>(record);
  SemaphoreLock lock_b(server->lock_b);
  if (!lock_b.held()) return;
  const uint64_t sequence = ++server->latest_sequence;
  LatestRecord& latest = server->latest[type];
  latest.sequence = sequence;
  latest.record.assign(bytes, bytes + length);
  server->progress.push_back({sequence, KeptRecord(bytes, bytes + length)});
  if (server->progress.size() > kProgressLogRecords) server->progress.pop_front();
}

Status MON_SendListTo(JobMonitorServer* server, TransportManager* monitor, const RecordList* list) {
  SemaphoreLock lock_b(server->lock_b);
  if (!lock_b.held()) return lock_b.TakeFailure();
  for (const KeptRecord& record : *list) {
    if (Status status = NETIPC_Send(monitor, record.data(), record.size(), 1)) return status;
  }
  return nullptr;
}

void MON_AppendToList(JobMonitorServer* server, RecordList* list, const void* record,
                      uint16_t length) {
  SemaphoreLock lock_b(server->lock_b);
  if (lock_b.held()) list->push_back(Copy(record, length));
}

void MON_ClearList(JobMonitorServer* server, RecordList* list) {
  SemaphoreLock lock_b(server->lock_b);
  if (lock_b.held()) list->clear();
}

void MON_KeepStatus(JobMonitorServer* server, const void* record, uint16_t length) {
  SemaphoreLock lock_b(server->lock_b);
  if (!lock_b.held()) return;
  server->status_list.clear();
  server->status_list.push_back(Copy(record, length));
}

void MON_KeepWorkerRecord(JobMonitorServer* server, const void* record, uint16_t length) {
  if (length < kMessageHeaderSize) return;
  // The worker's sequence number: the sequence byte of the header's identifier.
  uint32_t sequence = static_cast<const uint8_t*>(record)[10];
  SemaphoreLock lock_b(server->lock_b);
  if (lock_b.held()) server->worker_list[sequence] = Copy(record, length);
}

void MON_KeepAddress(JobMonitorServer* server, const void* record, uint16_t length) {
  MON_AppendToList(server, &server->address_list, record, length);
}

void MON_Publish(JobMonitorServer* server, const void* record, uint16_t length) {
  MON_KeepStatus(server, record, length);
  (void)MON_SendToAll(server, record, length);
  // The publisher goes on (or ends and closes the connections) once every
  // monitor has taken the record, and at the latest after a second: a
  // monitor that does not read costs the job that second at most.
  platform::CurrentClock().WaitUntil([server] { return MonitorsTookAll(server); },
                                     kPublishWaitMs);
}

UptimeMessage MON_UptimeMessage(JobMonitorServer* server) {
  UptimeMessage m;
  MSG_Init(&m, kMsgUptime, nullptr);
  MON_FillHeader(server, reinterpret_cast<uint8_t*>(&m));
  int64_t now = platform::CurrentClock().NowSeconds();
  MSG_PutU32(m.seconds, static_cast<uint32_t>(std::max<int64_t>(0, now - server->start_time)));
  return m;
}

Status MON_SendUptime(JobMonitorServer* server, TransportManager* monitor) {
  UptimeMessage m = MON_UptimeMessage(server);
  return NETIPC_Send(monitor, &m, sizeof(m), 1);
}

Status MON_PromptBegin(JobMonitorServer* server) {
  server->prompt_pending = 1;
  Status first = SendPromptPending(server, 1);
  Status status = MON_SendListToAll(server, &server->prompt_list);
  if (first.ok()) first = std::move(status);
  return first;
}

Status MON_PromptEnd(JobMonitorServer* server) {
  MON_ClearList(server, &server->prompt_list);
  Status first = SendPromptPending(server, 0);
  PromptEndMessage m;
  MSG_Init(&m, kMsgPromptEnd, nullptr);
  MON_FillHeader(server, reinterpret_cast<uint8_t*>(&m));
  MSG_PutU32(m.prompt_id, server->prompt_id);
  Status status = MON_SendToAll(server, &m, sizeof(m));
  if (first.ok()) first = std::move(status);
  {
    SemaphoreLock lock_a(server->lock_a);
    ++server->prompt_id;
    server->answers.clear();  // answers to the ended prompt are void
  }
  server->prompt_pending = 0;
  return first;
}

void MON_ShowMediaPrompt(const MediaPromptSource* source) {
  JobMonitorServer* server = MON_Current();
  if (server == nullptr || source == nullptr) return;
  PromptListHeader header;
  MSG_Init(&header, kMsgPromptListHeader, nullptr);
  MSG_PutU32(header.prompt_id, server->prompt_id);
  header.has_loader[0] = source->has_loader(source->context);
  MON_AppendToList(server, &server->prompt_list, &header, sizeof(header));
  uint32_t count = source->candidate_count(source->context);
  for (uint32_t i = 0; i < count; ++i) {
    PromptListItem item;
    MSG_Init(&item, kMsgPromptListItem, nullptr);
    if (!source->fill_item(source->context, i, &item)) continue;
    MSG_WriteHeader(reinterpret_cast<uint8_t*>(&item),
                    MSG_GetU32(item.first_amount) > 0 ? kMsgPromptListItemAmount
                                                      : kMsgPromptListItem,
                    nullptr);
    MON_AppendToList(server, &server->prompt_list, &item, sizeof(item));
  }
  AppendPromptId(server, kMsgPromptListTrailer);
  (void)MON_PromptBegin(server);
}

void MON_AskOverChannel(StatusObject* chain, uint32_t argument) {
  JobMonitorServer* server = MON_Current();
  if (server == nullptr) return;
  constexpr uint32_t kLargestItem = kMaxMessageLength - kMessageHeaderSize;
  uint32_t largest = 0;
  for (StatusObject* s = chain; s != nullptr; s = s->next) {
    largest = std::max(largest, std::min(DB_SerialisedStatusSize(s), kLargestItem));
  }
  StatusChainHeader header;
  MSG_Init(&header, kMsgStatusChainHeader, nullptr);
  MON_FillHeader(server, reinterpret_cast<uint8_t*>(&header));
  MSG_PutU32(header.prompt_id, server->prompt_id);
  MSG_PutU32(header.argument, argument);
  MSG_PutU16(header.largest, static_cast<uint16_t>(largest));
  MON_AppendToList(server, &server->prompt_list, &header, sizeof(header));
  for (StatusObject* s = chain; s != nullptr; s = s->next) {
    uint32_t size = DB_SerialisedStatusSize(s);
    if (size > kLargestItem) continue;  // no frame can carry it
    KeptRecord item(kMessageHeaderSize + size, 0);
    MSG_WriteHeader(item.data(), kMsgStatusChainItem, nullptr);
    MON_FillHeader(server, item.data());
    if (DB_SerialiseStatus(s, std::span<uint8_t>(item.data() + kMessageHeaderSize, size)) == 0) {
      continue;
    }
    MON_AppendToList(server, &server->prompt_list, item.data(),
                     static_cast<uint16_t>(item.size()));
  }
  AppendPromptId(server, kMsgStatusChainEnd);
  (void)MON_PromptBegin(server);
}

Status MON_ReadAnswer(JobMonitorServer* server, uint8_t* chosen, uint16_t* value,
                      uint8_t* key_given, uint16_t* key_code) {
  SemaphoreLock lock_a(server->lock_a);
  if (!lock_a.held()) return nullptr;
  monitor_internal::ReadMonitors(server);
  while (!server->answers.empty()) {
    OperatorAnswer answer = server->answers.front();
    server->answers.pop_front();
    if (!MSG_AnswerIsFor(answer.prompt_id, server->prompt_id)) continue;  // an older prompt's
    *chosen = answer.chosen;
    *value = answer.value;
    *key_given = answer.key_given;
    *key_code = answer.key_code;
    if (answer.chosen || answer.key_given) break;
  }
  return nullptr;
}

Status MON_AbortRequested(JobMonitorServer* server, uint32_t* flag) {
  *flag = 0;
  // Asked for every file: the monitors are looked at only once one of them
  // has sent something (the thread reads them on each pass). The flag is
  // taken before looking, so that what arrives meanwhile is seen next time.
  if (!server->input_seen.exchange(0)) return nullptr;
  SemaphoreLock lock_a(server->lock_a);
  if (lock_a.held()) {
    monitor_internal::ReadMonitors(server);
    if (server->abort_seen) {
      *flag = 1;
      server->abort_seen = 0;
      server->job_aborted.store(1);
    }
  }
  return nullptr;
}

bool MON_JobAborted(JobMonitorServer* server) { return server->job_aborted.load() != 0; }

void MON_ClearJobAbort(JobMonitorServer* server) { server->job_aborted.store(0); }

void MON_PollAnswer(uint32_t* chosen, uint16_t* value, uint32_t* key_given, uint32_t* key_code) {
  JobMonitorServer* server = MON_Current();
  if (server == nullptr) return;
  uint8_t c = 0, k = 0;
  uint16_t v = 0, code = 0;
  (void)MON_ReadAnswer(server, &c, &v, &k, &code);
  if (c || k) {
    *chosen = c;
    *value = v;
    *key_given = k;
    *key_code = code;
    return;
  }
  // An abort request ends a pending question too; the request stays seen
  // so that the job's own cancel test still finds it. Once the job has
  // taken it, no later question of the job waits either.
  SemaphoreLock lock_a(server->lock_a);
  if (lock_a.held() && (server->abort_seen || server->job_aborted)) *chosen = kPollAnswerAborted;
}

void MON_EndPrompt() {
  if (JobMonitorServer* server = MON_Current()) (void)MON_PromptEnd(server);
}

void MON_InstallReporterHooks(StatusReporter* reporter) {
  reporter->show_prompt_hook = MON_AskOverChannel;
  reporter->poll_answer_hook = MON_PollAnswer;
  reporter->end_prompt_hook = MON_EndPrompt;
}

}  // namespace orv
