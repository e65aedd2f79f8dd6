// The job monitor server.
//
// Operators watch a job with monitor programs that connect to the process's
// monitor listener. The server's thread accepts them, greets each with the
// process's uptime and a replay of what it missed (pending prompt, worker
// addresses, worker records, last status), and reads what monitors send.
// The rest of the process publishes records to every monitor, raises
// operator prompts, reads the answer and notices an abort request.
//
// The thread never waits on one monitor: it reads only the bytes that are
// there into a per-monitor frame buffer. A monitor whose frame stays
// unfinished past the frame time-out, that does not take its data within the
// send time-out, whose greeting fails, or that has gone is dropped; the
// others are served on. Messages read from monitors are kept by type (an
// answer and an abort request are never lost to the other's reader).
//
// Nothing sent to a monitor waits for it: each monitor has an outbox of the
// frames its socket has not taken yet, which the thread (and every
// publisher) sends on as far as the socket takes them. The job's progress
// (its status record, current file and directory, amounts) is published
// into the progress log: the publisher only keeps the record there, and the
// thread hands each monitor what it has not had once its outbox is empty.
// A monitor gets every record while the log holds all it has not had; one
// that fell behind further, or a job that publishes faster than a pass
// hands on, gives it the newest record of each type, so a slow monitor
// skips what it had no time for and a job never runs at the pace of its
// watchers. Every other record (greetings, prompts, worker records, the
// job's result) reaches every monitor in order.
//
// Lock A guards the monitors and every exchange with them; lock B the record
// lists and the latest records. A is always taken before B.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <vector>

#include "runtime/status.h"
#include "service/channel_messages.h"
#include "service/transport_manager.h"

namespace orv {

struct TransportManager;
struct SemaphoreObject;
struct ThreadObject;
struct StatusReporter;

using KeptRecord = std::vector<uint8_t>;
using RecordList = std::vector<KeptRecord>;

// One connected monitor, the frame it is sending and what it is sent.
struct MonitorConnection {
  TransportManager* manager;    // owned
  FrameAssembly frame;          // the frame it is sending
  std::vector<uint8_t> outbox;  // frames its socket has not taken, from `outbox_sent` on
  size_t outbox_sent;
  uint64_t latest_seen;         // sequence of the newest progress record put in its outbox
  uint64_t stuck_since_ms;      // since when its socket takes nothing; 0 while it does
};

// The newest record of a progress type and its place in the order of
// publishing.
struct LatestRecord {
  uint64_t sequence;
  KeptRecord record;
};

struct OperatorAnswer {
  uint16_t prompt_id;
  uint8_t chosen;
  uint16_t value;
  uint8_t key_given;
  uint16_t key_code;
};

struct JobMonitorServer {
  TransportManager* listener;  // not owned
  TransportManager* parent;    // not owned; may be null
  std::vector<MonitorConnection> monitors;  // lock A
  uint32_t prompt_id;
  uint32_t prompt_pending;
  RecordList prompt_list;                     // lock B
  RecordList status_list;                     // lock B: at most one record
  std::map<uint32_t, KeptRecord> worker_list; // lock B: by worker sequence number
  RecordList address_list;                    // lock B
  std::deque<LatestRecord> progress;          // lock B: the progress log, oldest first
  std::map<uint32_t, LatestRecord> latest;    // lock B: the newest progress record by type
  uint64_t latest_sequence;                   // lock B: of the newest progress record
  std::atomic<size_t> monitor_count;          // the size of `monitors`, read without lock A
  std::deque<OperatorAnswer> answers;         // lock A: answers read, oldest first
  uint32_t abort_seen;                        // lock A: an abort request was read
  std::atomic<uint32_t> job_aborted;          // the job took an abort request; kept
                                              // until MON_ClearJobAbort (read per file)
  SemaphoreObject* lock_a;
  SemaphoreObject* lock_b;
  std::atomic<ThreadObject*> thread;
  std::atomic<uint32_t> stop;
  std::atomic<uint32_t> input_seen;
  int wake_socket;   // the thread's end of its wake-up line, -1 when none
  int waker_socket;  // the stopper's end
  uint32_t start_time;  // the process's start time (seconds since 1970)
};

// Settings.
inline constexpr uint32_t kMonitorPassMs = 500;
// While monitors are connected the thread passes at least this often, to
// hand them the latest records and send on their outboxes.
inline constexpr uint32_t kMonitorFlushMs = 50;
// The progress log keeps this many of the newest records. A monitor is
// handed every record it has not had while they are no more; past that
// (a job that goes through many files a pass) it is handed the newest of
// each type, which is all a watcher can follow, and a crowd of monitors
// costs the machine little.
inline constexpr size_t kProgressLogRecords = 64;
// A record sent to all waits (at most the send time-out) for a monitor
// whose outbox holds more than this; a monitor is never sent more than it
// takes by this much.
inline constexpr size_t kMonitorBacklogBytes = 256 * 1024;
// Longest wait of MON_Publish for the monitors to take what it published.
inline constexpr uint32_t kPublishWaitMs = 1000;
inline constexpr size_t kMaxMonitors = 100;
inline constexpr uint16_t kMonitorMessageLimit = 30;  // longer monitor messages are dropped
inline constexpr uint32_t kDefaultMonitorSendTimeoutMs = 10000;
void MON_SetSendTimeout(uint32_t milliseconds);
// The frame time-out of monitors is the channel's (NETIPC_SetFrameTimeout).

JobMonitorServer* MON_NewServer(TransportManager* listener, TransportManager* parent);
Status MON_StartServer(JobMonitorServer* server);
void MON_StopServer(JobMonitorServer* server);
void MON_DeleteServer(JobMonitorServer* server);
// The process's server while one exists, else null.
JobMonitorServer* MON_Current();
size_t MON_MonitorCount(JobMonitorServer* server);

// Version word 1 and the process reporter's operation identifier, if any.
void MON_FillHeader(JobMonitorServer* server, uint8_t* header);

// One pass of the monitor thread.
Status MON_ServiceMonitors(JobMonitorServer* server);

Status MON_SendToAll(JobMonitorServer* server, const void* record, uint16_t length);
// Keeps a progress record (status record, current file or directory,
// amounts) in the progress log for the thread to hand to every monitor;
// never waits for a monitor.
void MON_SendLatest(JobMonitorServer* server, const void* record, uint16_t length);
Status MON_SendListToAll(JobMonitorServer* server, const RecordList* list);
Status MON_SendListTo(JobMonitorServer* server, TransportManager* monitor, const RecordList* list);
void MON_AppendToList(JobMonitorServer* server, RecordList* list, const void* record,
                      uint16_t length);
void MON_ClearList(JobMonitorServer* server, RecordList* list);
void MON_KeepStatus(JobMonitorServer* server, const void* record, uint16_t length);
void MON_KeepWorkerRecord(JobMonitorServer* server, const void* record, uint16_t length);
void MON_KeepAddress(JobMonitorServer* server, const void* record, uint16_t length);
void MON_Publish(JobMonitorServer* server, const void* record, uint16_t length);
Status MON_SendUptime(JobMonitorServer* server, TransportManager* monitor);
// UptimeMessage (212): the seconds since the process's start.
UptimeMessage MON_UptimeMessage(JobMonitorServer* server);

Status MON_PromptBegin(JobMonitorServer* server);
Status MON_PromptEnd(JobMonitorServer* server);

// What a media prompt is built from: the media manager answers through it.
struct MediaPromptSource {
  void* context;
  uint8_t (*has_loader)(void* context);
  uint32_t (*candidate_count)(void* context);
  // Fills the item of candidate i (its type is set by the server); false
  // when the media manager does not admit the candidate.
  bool (*fill_item)(void* context, uint32_t index, PromptListItem* item);
};
void MON_ShowMediaPrompt(const MediaPromptSource* source);

// A status question: 215, one 216 per status of the chain, 217.
void MON_AskOverChannel(StatusObject* chain, uint32_t argument);

Status MON_ReadAnswer(JobMonitorServer* server, uint8_t* chosen, uint16_t* value,
                      uint8_t* key_given, uint16_t* key_code);
Status MON_AbortRequested(JobMonitorServer* server, uint32_t* flag);
// Once the job has taken an abort request (MON_AbortRequested gave it), the
// job stays aborted: every later question ends at once and every cancel
// test says so, until the next job clears it.
bool MON_JobAborted(JobMonitorServer* server);
void MON_ClearJobAbort(JobMonitorServer* server);

// The reporter's hooks: the question, the answer poll, the prompt's end.
void MON_PollAnswer(uint32_t* chosen, uint16_t* value, uint32_t* key_given, uint32_t* key_code);
void MON_EndPrompt();
void MON_InstallReporterHooks(StatusReporter* reporter);

}  // namespace orv
