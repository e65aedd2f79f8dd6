#include "jobctl/worker_scheduler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "changer/device/media_device_helpers.h"
#include "database/status/status_db.h"
#include "database/messages/message_table.h"
#include "foundation/operation_codes.h"
#include "foundation/spawn.h"
#include "foundation/status_routing.h"
#include "jobctl/drive_handover.h"
#include "jobctl/job_preparation.h"
#include "jobctl/jobctl_codes.h"
#include "jobctl/media_manager.h"
#include "jobctl/media_scheduler_ops.h"
#include "jobctl/media_selector.h"
#include "jobctl/other_jobs_wait.h"
#include "jobctl/volume_planner.h"
#include "jobctl/worker_handout.h"
#include "media/media_driver.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/sockets.h"
#include "platform/spawn.h"
#include "platform/test_failpoint.h"
#include "platform/tsa_requester.h"
#include "runtime/error_log.h"
#include "runtime/memory.h"
#include "runtime/net_location.h"
#include "runtime/path.h"
#include "service/channel_messages.h"
#include "service/job_records.h"
#include "service/job_status_display.h"
#include "service/netipc_codes.h"
#include "service/transport_manager.h"

namespace orv {

namespace {

// Message texts (type 1) naming the worker programs.
inline constexpr uint32_t kMoverProgramText = 0x1D0002;
inline constexpr uint32_t kMaintenanceProgramText = 0x1D0003;
inline constexpr uint16_t kProgramTextType = 1;
inline constexpr int kWorkerListenCount = 8;
// A start that waits for what other jobs hold is tried again after a
// second's worth of scheduling rounds.
inline constexpr uint32_t kStartRetryRounds = kPrepareRetryMillis / kSchedulingRoundMs;

void Report(JobController* controller, Status status) {
  if (status) EH_ReportStatus(controller->reporter, std::move(status));
}

// A copy of a chain (codes, arguments, names), through the serial form that
// carries statuses to monitors. A status that cannot be copied is left out.
Status CopyChain(const StatusObject* chain) {
  Status copy;
  for (const StatusObject* s = chain; s != nullptr; s = s->next) {
    std::vector<uint8_t> bytes(DB_SerialisedStatusSize(s));
    if (DB_SerialiseStatus(s, bytes) == 0) continue;
    STATUS_Chain(&copy, DB_ReadSerialisedStatus(bytes));
  }
  return copy;
}

WorkerRecord* WorkerAt(DynArray* workers, uint32_t index) {
  WorkerRecord* worker = nullptr;
  if (CL_Get(workers, index, &worker)) return nullptr;
  return worker;
}

uint32_t WorkerCount(const JobController* controller) {
  return controller->workers != nullptr ? controller->workers->count : 0;
}

uint32_t MaxProcesses(const JobController* controller) {
  return controller->job_header != nullptr ? controller->job_header->max_processes : 0;
}

bool BelowMaximum(const JobController* controller) {
  return WorkerCount(controller) < MaxProcesses(controller);
}

bool IsArchiveOperation(uint16_t operation) {
  return operation == kOpArchiveAll || operation == kOpArchiveList || operation == 0x110C ||
         operation == 8 || operation == 9 || operation == 10;
}

// Hands a drive that no worker took back: its reservation and its entry.
void GiveDriveBack(JobController* controller, MediaDevice* drive) {
  if (drive == nullptr) return;
  MD_ReleaseDevice(drive);
  if (controller->media_manager != nullptr) MUM_ReleaseDrive(controller->media_manager, drive);
}

// The installation directory as the job controller received it, without a
// trailing separator.
std::string InstallationText(JobController* controller) {
  std::string text;
  if (controller->installation_text != nullptr) {
    text = controller->installation_text;
  } else if (controller->installation_directory != nullptr) {
    text = PATH_FullText(controller->installation_directory);
  }
  while (text.size() > 1 && (text.back() == '\\' || text.back() == '/')) text.pop_back();
  return text;
}

// The server part of the installation directory's location; empty for a
// directory of this computer.
std::string InstallationServer(JobController* controller) {
  NetLocation location{};
  if (controller->installation_directory != nullptr) {
    LOC_FromPath(controller->installation_directory, &location);
  }
  char server[kLocServerBufferSize] = "";
  LOC_Server(&location, server, sizeof server);
  return server;
}

// Test mode: the line that would start the worker, into "ORVTEST.BAT" (the
// file keeps only the last worker's line).
void WriteTestBatch(JobController* controller, const std::string& server, const char* program,
                    const char* addresses, const char* id_text, const std::string& directory) {
  if (controller->installation_directory == nullptr) return;
  PathName* path = PATH_Clone(controller->installation_directory);
  if (path == nullptr) return;
  if (PATH_Append(path, kTestBatchName) == 0) {
    if (std::FILE* out = platform::OpenStream(PATH_FullText(path), "w")) {
      std::fprintf(out, "wrd %s %s %s %s %s\n", server.c_str(), program, addresses, id_text,
                   directory.c_str());
      platform::CloseStream(out);
    }
  }
  PATH_Delete(path);
}

void CloseConnection(TransportManager* connection) { NETIPC_Delete(connection); }

// One stage of the starts: the media manager's choice for `operation`, then a
// worker of the class with it.
Status StartWithMedium(JobController* controller, uint16_t operation, uint32_t queue_class) {
  MediaManager* manager = controller->media_manager;
  if (manager == nullptr) return STATUS_New(kMumNoMedium, nullptr, "");
  if (Status status = MUM_PrepareFor(manager, operation)) return status;
  MediaDevice* drive = nullptr;
  MediaIdentity* medium = nullptr;
  uint32_t blank = 0;
  char drive_name[kTakeDriveNameSize] = "";
  if (!MUM_TakeChoice(manager, &drive, &medium, &blank, drive_name)) {
    return STATUS_New(kMumNoMedium, nullptr, "");
  }
  Status status = APBU_StartWorker(controller, drive, drive_name, medium,
                                   blank != 0 ? 1 : 0, queue_class);
  delete medium;
  return status;
}

// The start of a worker that takes a medium: when the drives of its
// operation or the medium it may write are other jobs' now (MUM-86), it
// waits for them as the preparation does, and is tried again (true).
bool FilterMediumStart(JobController* controller, Status status) {
  if (OtherJobsWait* wait = controller->start_wait;
      wait != nullptr && status.code() == kMumNoDriveReserved) {
    APBU_WaitForOtherJobs(controller, wait, kStartRetryRounds);
    return true;
  }
  APBU_FilterStartFailure(controller, std::move(status));
  return false;
}

bool HasAdmissible(JobController* controller, int queue_class) {
  return APBU_HasAdmissibleItem(controller->work_queues, queue_class);
}

// The kept want of a medium with its MUM-84 moved to the front: the
// statuses of the question answered for the operator follow it.
Status NoMediumFirst(JobController* controller) {
  StatusObject* head = controller->no_medium;
  controller->no_medium = nullptr;
  StatusObject* found = head;
  while (found != nullptr && !(found->code_space == kCodeSpaceSystem && found->code == kMumNoMedium)) {
    found = found->next;
  }
  if (found != nullptr && found != head) {
    found->previous->next = found->next;
    if (found->next != nullptr) found->next->previous = found->previous;
    found->previous = nullptr;
    found->next = head;
    head->previous = found;
    head = found;
  }
  return Status(head);
}

}  // namespace

Status APBU_FillQueues(JobController* controller) {
  VolumePlanner* planner = controller->planner;
  if (planner == nullptr) return Status();
  PlannedVolume planned{};
  Status status = planner->ops->first(planner, &planned);
  while (!status) {
    WorkItem* item = APBU_NewWorkItem(&planned.volume, planned.restrict_concurrency,
                                      planned.target_service);
    item->operation = planned.operation;
    item->order_key = planned.order_key;
    if (Status queued = APBU_EnqueueItem(controller->work_queues, item)) {
      APBU_DeleteWorkItem(item);
      return queued;
    }
    if (APBU_QueueOfOperation(item->operation) < 0) APBU_DeleteWorkItem(item);
    planned = PlannedVolume{};
    status = planner->ops->next(planner, &planned);
    if (status.code() == kApbuNoMoreVolumes) {
      status.reset();
      break;
    }
  }
  if (!status) controller->planning_complete = 1;
  return status;
}

bool APBU_WorkPendingBelow(JobController* controller, uint32_t queue_class) {
  for (uint32_t c = 0; c < queue_class && c < static_cast<uint32_t>(kWorkQueueCount); ++c) {
    if (controller->work_queues->queues[c]->count > 0) return true;
  }
  for (uint32_t i = 0; i < WorkerCount(controller); ++i) {
    const WorkerRecord* worker = WorkerAt(controller->workers, i);
    if (worker != nullptr && worker->queue_class < queue_class && worker->idle == 0 &&
        worker->stop_sent == 0) {
      return true;
    }
  }
  return false;
}

Status APBU_GiveWork(JobController* controller, WorkerRecord* worker) {
  WorkItem* item = nullptr;
  Status status =
      APBU_TakeItem(controller->work_queues, static_cast<int>(worker->queue_class), &item);
  if (status.code() == kApbuNoAdmissibleItem) return Status();
  if (status || item == nullptr) return status;
  APBU_AssignItem(worker, item);
  APBU_SendWork(controller, worker);
  return Status();
}

Status APBU_HandOutWork(JobController* controller) {
  Status last;
  WorkQueues* queues = controller->work_queues;
  for (uint32_t i = 0; i < WorkerCount(controller); ++i) {
    WorkerRecord* worker = WorkerAt(controller->workers, i);
    if (worker == nullptr || !APBU_IsIdleWorker(worker)) continue;
    const uint32_t queue_class = worker->queue_class;
    if (queue_class < static_cast<uint32_t>(kWorkQueueCount) &&
        queues->queues[queue_class]->count > 0) {
      last = APBU_GiveWork(controller, worker);
      continue;
    }
    if (queue_class == static_cast<uint32_t>(kQueueArchive) &&
        queues->queues[kQueueBackup]->count > 0) {
      if (APBU_WorkPendingBelow(controller, kQueueBackup)) continue;
      if (controller->media_manager == nullptr ||
          !MUM_MediaAvailableForItem(controller->media_manager, worker->medium,
                                     worker->drive_name)) {
        APBU_StopWorkerReported(controller, worker);
        continue;
      }
      worker->queue_class = kQueueBackup;
      last = APBU_GiveWork(controller, worker);
      continue;
    }
    if (!APBU_WorkPendingBelow(controller, queue_class)) {
      APBU_StopWorkerReported(controller, worker);
    }
  }
  bool started = false;
  if (MaxProcesses(controller) <= WorkerCount(controller)) {
    controller->may_start_more = 0;
  } else if (controller->registration_pending == 0) {
    APBU_StartNewWorkers(controller);
    controller->may_start_more = controller->registration_pending;
    started = true;
  }
  if (controller->status_display != nullptr) {
    SPUI_SetStatusMessage(controller->status_display, kApbuWorkersRunning, 0);
  }
  if (started) return Status();
  return last;
}

void APBU_FilterStartFailure(JobController* controller, Status status) {
  const StatusCode code = status.code();
  // Want of a medium is kept: when work is left when the job ends, it is
  // the reason the job gives first (APBU_JobDone).
  if (STATUS_HasCode(status.get(), kMumNoMedium)) {
    STATUS_Free(controller->no_medium);
    controller->no_medium = status.release();
    return;
  }
  if (code == kApbuNoAdmissibleItem || code == kMumDrivesHeldByWorkers) return;
  // Reported now; a copy stays in case the job ends with its work left
  // undone because of it.
  if (status) {
    STATUS_Free(controller->start_failure);
    controller->start_failure = CopyChain(status.get()).release();
  }
  Report(controller, std::move(status));
}

void APBU_StartNewWorkers(JobController* controller) {
  if (BelowMaximum(controller) && HasAdmissible(controller, kQueueMaintenance)) {
    APBU_FilterStartFailure(controller, APBU_StartWorker(controller, nullptr, "(NULL)", nullptr, 0,
                                                         kQueueMaintenance));
  }
  auto may_start = [&] { return BelowMaximum(controller) && controller->registration_pending == 0; };
  // Whether a start of this round waits for what other jobs hold; when none
  // does, the job no longer waits.
  APBU_BeginOtherJobsAttempt(controller, controller->start_wait);
  bool waits = false;
  if (may_start() && HasAdmissible(controller, kQueueArchive)) {
    waits = FilterMediumStart(controller, StartWithMedium(controller, kOpArchiveAll, kQueueArchive));
  }
  if (may_start()) {
    if (!(APBU_WorkPendingBelow(controller, kQueueBackup) &&
          IsArchiveOperation(controller->work_operation))) {
      waits = FilterMediumStart(controller, APBU_StartBackupWorker(controller)) || waits;
    } else if (controller->media_manager != nullptr &&
               MUM_HasNonArchiveDrive(controller->media_manager)) {
      MUM_ExcludeNonArchiveDrives(controller->media_manager);
      waits = FilterMediumStart(controller, APBU_StartBackupWorker(controller)) || waits;
      MUM_ClearDriveExclusions(controller->media_manager);
    }
  }
  if (!waits && controller->start_wait != nullptr) {
    APBU_EndOtherJobsWait(controller, controller->start_wait);
  }
  if (may_start() && HasAdmissible(controller, kQueueMigration)) {
    APBU_FilterStartFailure(controller, APBU_StartWorker(controller, nullptr, "(NULL)", nullptr, 0,
                                                         kQueueMigration));
  }
}

Status APBU_StartBackupWorker(JobController* controller) {
  if (!BelowMaximum(controller) || !HasAdmissible(controller, kQueueBackup)) return Status();
  return StartWithMedium(controller, kOpBackupFull, kQueueBackup);
}

void APBU_NextWorkerOperationId(JobController* controller, OperationId* id) {
  *id = *controller->operation_id;
  // Skip 0 (the controller's own) and every sequence a listed worker holds.
  for (int tries = 0; tries < 256; ++tries) {
    ++controller->worker_sequence;
    if (controller->worker_sequence == 0) continue;
    bool listed = false;
    for (uint32_t i = 0; i < WorkerCount(controller) && !listed; ++i) {
      const WorkerRecord* worker = WorkerAt(controller->workers, i);
      listed = worker != nullptr && worker->operation_id.sequence == controller->worker_sequence;
    }
    if (!listed) break;
  }
  id->sequence = controller->worker_sequence;
}

Status APBU_StartWorker(JobController* controller, MediaDevice* drive, const char* drive_name,
                        const MediaIdentity* medium, uint8_t new_medium, uint32_t queue_class) {
  WorkItem* item = nullptr;
  Status status = APBU_TakeItem(controller->work_queues, static_cast<int>(queue_class), &item);
  if (!status && item == nullptr) status = STATUS_New(kApbuNoAdmissibleItem, nullptr, "");
  if (status) {
    GiveDriveBack(controller, drive);
    return status;
  }
  OperationId id{};
  APBU_NextWorkerOperationId(controller, &id);
  WorkerRecord* worker = APBU_NewWorkerRecord(queue_class, medium, new_medium, drive_name, drive, &id);
  if (drive != nullptr) MD_DriveInfo(drive, worker->device_name);
  APBU_AssignItem(worker, item);
  const std::string addresses = NETIPC_AddressListText(controller->worker_listener);
  status = APBU_SpawnWorker(controller, worker, addresses.c_str());
  if (!status) status = CL_Append(controller->workers, &worker);
  if (status) {
    GiveDriveBack(controller, drive);
    worker->item = nullptr;
    worker->drive = nullptr;
    APBU_DeleteWorker(worker);
    if (APBU_RequeueItem(controller->work_queues, item)) APBU_DeleteWorkItem(item);
    return status;
  }
  controller->registration_pending = 1;
  return Status();
}

Status APBU_SpawnWorker(JobController* controller, WorkerRecord* worker,
                        const char* address_text) {
  const uint32_t text_id =
      worker->queue_class == static_cast<uint32_t>(kQueueMaintenance) ? kMaintenanceProgramText
                                                                      : kMoverProgramText;
  void* data = nullptr;
  // Never a program that someone other than the installation's user could
  // name.
  if (Status status = RSC_GetGuarded(RSC_GetCurrent(), &data, kProgramTextType, text_id)) {
    return status;
  }
  const std::string program(static_cast<const char*>(data));
  MEM_Free(data);
  char id_text[kOperationIdTextLength + 1] = "";
  ORV_FormatOperationId(&worker->operation_id, id_text);
  const std::string directory = InstallationText(controller);
  if (controller->test_mode != 0) {
    const std::string server = InstallationServer(controller);
    WriteTestBatch(controller, server, program.c_str(), address_text, id_text, directory);
    Report(controller, STATUS_New(kApbuTestModeWorker, nullptr, "%s%s%s%s", program, address_text,
                                  id_text, directory));
    return Status();
  }
  // Its end is watched until it registers: a worker that ends before is
  // lost at once, not after the registration time-out.
  const char* const argv[] = {program.c_str(), address_text, id_text, directory.c_str(), nullptr};
  Status status = PROC_SpawnProgramWithEndV(program.c_str(), argv, &worker->process_end);
  if (status) STATUS_Chain(&status, STATUS_New(kApbuWorkerNotStarted, nullptr, "%s", program));
  return status;
}

Status APBU_OpenWorkerListener(JobController* controller) {
  APBU_CloseWorkerListener(controller);
  APBU_SetWorkerConnectionCloser(CloseConnection);
  TransportManager* listener = NETIPC_New();
  if (listener == nullptr) return STATUS_New(kNetipcNoTransport, nullptr, "");
  if (Status status = NETIPC_ListenAll(listener, kWorkerListenCount)) {
    NETIPC_Delete(listener);
    return status;
  }
  controller->worker_listener = listener;
  return Status();
}

void APBU_CloseWorkerListener(JobController* controller) {
  if (controller->worker_listener == nullptr) return;
  NETIPC_Delete(controller->worker_listener);
  controller->worker_listener = nullptr;
}

Status APBU_BindWorkerConnection(JobController* controller, TransportManager* connection,
                                 const OperationId* id) {
  for (uint32_t i = 0; i < WorkerCount(controller); ++i) {
    WorkerRecord* worker = WorkerAt(controller->workers, i);
    if (worker == nullptr || worker->connection != nullptr ||
        std::memcmp(&worker->operation_id, id, sizeof *id) != 0) {
      continue;
    }
    worker->connection = connection;
    // The worker reserves its drive itself; no other job reserves it in
    // between.
    if (worker->drive != nullptr) APBU_HandDriveOver(static_cast<MediaDevice*>(worker->drive));
    APBU_SendWork(controller, worker);
    return Status();
  }
  return STATUS_New(kApbuUnknownWorker, nullptr, "%lu", static_cast<uint32_t>(id->sequence));
}

namespace {

// The largest message read from a connection before it registers: as from
// a registered worker.
inline constexpr uint16_t kRegistrationLimit = sizeof(VolumeWorkMessage);

// An accepted worker connection that has not registered yet. Its
// registration is read as it arrives, never waited for, and is due within
// the frame time-out of the accept.
struct PendingConnection {
  TransportManager* manager;  // owned until bound to its worker
  FrameAssembly frame;
  uint64_t accepted_ms;
};

PendingConnection* PendingAt(DynArray* pending, uint32_t index) {
  PendingConnection* connection = nullptr;
  if (CL_Get(pending, index, &connection)) return nullptr;
  return connection;
}

int SocketOf(const TransportManager* manager) {
  return manager->current != nullptr ? manager->current->socket : platform::kInvalidSocket;
}

// Binds the registration in the connection's whole frame to its worker.
Status BindRegistration(JobController* controller, PendingConnection* pending) {
  const std::vector<uint8_t>& frame = pending->frame.bytes;
  const uint8_t* message = frame.data() + 2;
  const uint16_t length = static_cast<uint16_t>(frame.size() - 2);
  uint32_t type = 0;
  Status status = NETIPC_CheckReplyVersion(message, length, &type);
  if (status) return status;
  if (type != kMsgRegister) {
    return STATUS_New(kApbuWrongMessageType, nullptr, "%lu%lu", type,
                      static_cast<uint32_t>(kMsgRegister));
  }
  OperationId id{};
  ORV_DecodeOperationId(&id, std::span<const uint8_t, kOperationIdSize>(message + 2, 12));
  std::memcpy(id.zero, message + 2 + 9, sizeof id.zero);  // the whole 12 bytes must match
  return APBU_BindWorkerConnection(controller, pending->manager, &id);
}

// Reads what the connection has sent. *bound once its worker has it; a
// failure costs the connection: it closed, sent something other than a
// registration, or let the frame time-out pass since its accept.
Status ReadRegistration(JobController* controller, PendingConnection* pending, bool* bound) {
  *bound = false;
  const int socket = SocketOf(pending->manager);
  switch (NETIPC_ReadArrived(pending->manager, &pending->frame, kRegistrationLimit)) {
    case FrameProgress::kWaiting:
      if (platform::CurrentClock().MonotonicMillis() - pending->accepted_ms <
          NETIPC_FrameTimeout()) {
        return Status();
      }
      return STATUS_New(kNetipcReceive, nullptr, "%d%d", socket, platform::kWsaTimedOut);
    case FrameProgress::kGone:
      return STATUS_New(kNetipcPeerGone, nullptr, "%d", socket);
    case FrameProgress::kDropped: {
      char text[64];
      std::snprintf(text, sizeof(text), "T_RCV: FH: %d Length: %u", socket,
                    static_cast<unsigned>(pending->frame.discard));
      return STATUS_New(kNetipcTooLong, nullptr, "%d%s", kRegistrationLimit, text);
    }
    case FrameProgress::kComplete:
      break;
  }
  Status status = BindRegistration(controller, pending);
  *bound = status.ok();
  return status;
}

// Accepts the connections waiting on the worker listener while the pending
// list has room; the others wait in the listener's backlog until a
// registration or a time-out frees a place.
void AcceptWorkerConnections(JobController* controller) {
  DynArray* pending = controller->pending_connections;
  while (controller->worker_listener != nullptr && pending != nullptr &&
         pending->count < pending->capacity &&
         NETIPC_HasPendingConnection(controller->worker_listener)) {
    TransportManager* manager = NETIPC_New();
    if (manager == nullptr) break;
    Status status = NETIPC_Accept(controller->worker_listener, manager);
    if (status) {
      Report(controller, std::move(status));
      NETIPC_Delete(manager);
      break;
    }
    auto* connection =
        new PendingConnection{manager, {}, platform::CurrentClock().MonotonicMillis()};
    if (Status appended = CL_Append(pending, &connection)) {
      Report(controller, std::move(appended));
      NETIPC_Abort(manager);
      NETIPC_Delete(manager);
      delete connection;
      break;
    }
  }
}

}  // namespace

void APBU_ReadWorkerRegistrations(JobController* controller) {
  DynArray* pending = controller->pending_connections;
  for (uint32_t i = 0; pending != nullptr && i < pending->count;) {
    PendingConnection* connection = PendingAt(pending, i);
    if (connection == nullptr) {
      ++i;
      continue;
    }
    bool bound = false;
    Status status = ReadRegistration(controller, connection, &bound);
    if (!bound && !status) {
      ++i;
      continue;
    }
    PendingConnection* removed = nullptr;
    Status ignored = CL_RemoveAt(pending, i, &removed);
    if (bound) {
      controller->registration_pending = 0;
      controller->idle_rounds = 0;
    } else {
      // Reported once, as the connection is closed.
      Report(controller, std::move(status));
      NETIPC_Abort(connection->manager);
      NETIPC_Delete(connection->manager);
    }
    delete connection;
  }
}

void APBU_DropPendingConnections(JobController* controller) {
  DynArray* pending = controller->pending_connections;
  while (pending != nullptr && pending->count > 0) {
    PendingConnection* connection = nullptr;
    if (CL_RemoveAt(pending, pending->count - 1, &connection)) break;
    if (connection == nullptr) continue;
    NETIPC_Delete(connection->manager);
    delete connection;
  }
}

void APBU_ServiceWorkerConnections(JobController* controller) {
  // Workers whose process has ended without a registration bound, seen
  // before the connections are read: a registration it sent before it ended
  // is then read below and binds.
  // (By sequence: no two listed workers share one.)
  std::vector<uint8_t> ended;
  for (uint32_t i = 0; i < WorkerCount(controller); ++i) {
    const WorkerRecord* worker = WorkerAt(controller->workers, i);
    if (worker != nullptr && worker->connection == nullptr &&
        platform::ProgramEndSeen(worker->process_end)) {
      ended.push_back(worker->operation_id.sequence);
    }
  }
  if (controller->registration_pending != 0 && ++controller->idle_rounds > kRegistrationRounds) {
    for (uint32_t i = 0; i < WorkerCount(controller);) {
      WorkerRecord* worker = WorkerAt(controller->workers, i);
      if (worker == nullptr || worker->connection != nullptr) {
        ++i;
        continue;
      }
      Report(controller, STATUS_New(kApbuWorkerNotRegistered, nullptr, "%lu",
                                    static_cast<uint32_t>(worker->operation_id.sequence)));
      APBU_RemoveWorker(controller, i);
    }
  }
  // Connections are taken, read and timed out whether or not a registration
  // is awaited: one that is not a worker's costs only itself, never for
  // longer than the frame time-out.
  AcceptWorkerConnections(controller);
  if (controller->pending_connections != nullptr && controller->pending_connections->count > 0) {
    APBU_ReadWorkerRegistrations(controller);
  }
  if (ended.empty()) return;
  for (uint32_t i = 0; i < WorkerCount(controller);) {
    const WorkerRecord* worker = WorkerAt(controller->workers, i);
    if (worker == nullptr || worker->connection != nullptr ||
        std::find(ended.begin(), ended.end(), worker->operation_id.sequence) == ended.end()) {
      ++i;
      continue;
    }
    Report(controller, APBU_DropEndedWorker(controller, i));
  }
  // No registration is awaited from a worker that ended: the next may start.
  bool unbound = false;
  for (uint32_t i = 0; i < WorkerCount(controller); ++i) {
    const WorkerRecord* worker = WorkerAt(controller->workers, i);
    unbound = unbound || (worker != nullptr && worker->connection == nullptr);
  }
  if (!unbound) {
    controller->registration_pending = 0;
    controller->idle_rounds = 0;
  }
}

Status APBU_JobDone(JobController* controller, bool* done) {
  // A start that waits for what other jobs hold keeps the job while work is
  // queued for it.
  const bool start_waits = controller->start_wait != nullptr && controller->start_wait->waiting &&
                           APBU_CountQueuedItems(controller->work_queues) > 0;
  *done = WorkerCount(controller) == 0 && !start_waits;
  if (!*done) return Status();
  if (APBU_CountQueuedItems(controller->work_queues) > 0 || controller->items_given_up > 0) {
    Status left = STATUS_New(kApbuWorkLeftQueued, nullptr, "");
    // Work still waits and no medium could be had for it: that is why the
    // job ends (items given up after their retries end it for themselves).
    if (controller->no_medium != nullptr && APBU_CountQueuedItems(controller->work_queues) > 0) {
      Status reason = NoMediumFirst(controller);
      STATUS_Chain(&reason, std::move(left));
      return reason;
    }
    // A worker that could not be started is why the work was left: its
    // failure leads, so the job's result names it.
    Status lead(controller->start_failure);
    controller->start_failure = nullptr;
    STATUS_Chain(&lead, std::move(left));
    return lead;
  }
  return Status();
}

namespace {

// The results of a target service (and of its requester) lie above every
// module of this system's own codes.
constexpr uint32_t kTargetServiceResults = 0xFFF00000u;

// Why a catalogue copy was left off, from the code the worker sent. A
// target service's result is no code of this system: it is said in the
// target service's code space with its text, as the worker said it, so
// that it comes with a title and words.
Status CatalogueFailureReason(uint32_t code, size_t kind) {
  if (code < kTargetServiceResults) return STATUS_New(code, nullptr, "");
  Status reason = STATUS_New(code, nullptr, "%s%s",
                             kind == 0 ? "volume catalogue copy" : "set catalogue copy",
                             platform::TsaResultText(code));
  reason->code_space = kCodeSpaceSms;
  return reason;
}

}  // namespace

Status APBU_WithMissingDataSets(JobController* controller, Status job) {
  if (controller->data_sets_missing == 0) return job;
  const std::string log =
      controller->error_log != nullptr && controller->error_log->path != nullptr
          ? PATH_FullText(controller->error_log->path)
          : "ORV_LOG";
  STATUS_Chain(&job, STATUS_New(kApbuJobDataSetsMissing, nullptr, "%s%lu%s",
                                OPCODE_Name(controller->operation).c_str(),
                                controller->data_sets_missing, log.c_str()));
  controller->data_sets_missing = 0;
  return job;
}

Status APBU_WithCataloguesLeftOff(JobController* controller, Status job) {
  constexpr StatusCode kNotWritten[2] = {kApbuJobVolumeCatalogueNotWritten,
                                         kApbuJobSetCatalogueNotWritten};
  for (size_t kind = 0; kind < 2; ++kind) {
    JobController::CatalogueLeftOff& left = controller->catalogues_left_off[kind];
    if (left.operations == 0) continue;
    STATUS_Chain(&job, STATUS_New(kNotWritten[kind], nullptr, "%s%s",
                                  OPCODE_Name(controller->operation).c_str(), left.medium));
    // Only its code came from the worker: the worker's own report of the
    // copy's failure carries the rest.
    STATUS_Chain(&job, CatalogueFailureReason(left.failure, kind));
    left = JobController::CatalogueLeftOff{};
  }
  return job;
}

namespace {

// The scheduling round's wait: it ends when a worker connects, registers,
// sends or ends (its socket becomes readable), at the latest after a round.
// True when it was cut short.
bool WaitForWorkers(JobController* controller) {
  std::vector<int> sockets;
  // The listener only while the pending list has room: the connections
  // left in its backlog would end every wait at once.
  DynArray* pending = controller->pending_connections;
  if (pending != nullptr && pending->count < pending->capacity) {
    NETIPC_AddSockets(controller->worker_listener, &sockets);
  }
  for (uint32_t i = 0; pending != nullptr && i < pending->count; ++i) {
    if (const PendingConnection* connection = PendingAt(pending, i)) {
      NETIPC_AddSockets(connection->manager, &sockets);
    }
  }
  for (uint32_t i = 0; i < WorkerCount(controller); ++i) {
    const WorkerRecord* worker = WorkerAt(controller->workers, i);
    if (worker == nullptr) continue;
    NETIPC_AddSockets(worker->connection, &sockets);
    // The end of a worker that has not registered wakes the wait too.
    if (worker->connection == nullptr && worker->process_end >= 0) {
      sockets.push_back(worker->process_end);
    }
  }
  return NETIPC_WaitAny(sockets, kSchedulingRoundMs);
}

// Whole rounds for the registration time-out, a count of idle rounds of
// kSchedulingRoundMs: a round whose wait passed whole counts, and so does a
// cut-short one once a round's time has passed since the last that counted.
// Rounds that workers' messages cut short thus leave the time-out its length.
struct RoundCount {
  bool cut_short = false;
  uint64_t counted_at = 0;
};

void ServiceConnectionsCountingRounds(JobController* controller, RoundCount* rounds) {
  const uint64_t now = platform::CurrentClock().MonotonicMillis();
  const bool whole_round = !rounds->cut_short || now - rounds->counted_at >= kSchedulingRoundMs;
  if (whole_round) rounds->counted_at = now;
  const uint32_t idle_rounds = controller->idle_rounds;
  const bool pending = controller->registration_pending != 0;
  if (!whole_round) controller->idle_rounds = 0;
  APBU_ServiceWorkerConnections(controller);
  // A registration read in the round starts the count again.
  const bool registered = pending && controller->idle_rounds == 0;
  if (!whole_round && !registered) controller->idle_rounds = idle_rounds;
}

}  // namespace

Status APBU_ScheduleWorkers(JobController* controller) {
  controller->idle_rounds = 0;
  controller->items_given_up = 0;
  controller->operations_written = 0;
  STATUS_Free(controller->start_failure);
  controller->start_failure = nullptr;
  controller->data_sets_missing = 0;
  for (JobController::CatalogueLeftOff& left : controller->catalogues_left_off) {
    left = JobController::CatalogueLeftOff{};
  }
  STATUS_Free(controller->no_medium);
  controller->no_medium = nullptr;
  OtherJobsWait start_wait;
  controller->start_wait = &start_wait;
  Status status = APBU_FillQueues(controller);
  if (!status) status = APBU_OpenWorkerListener(controller);
  if (!status) {
    controller->may_start_more = 1;
    controller->registration_pending = 0;
    status = APBU_HandOutWork(controller);
  }
  bool done = false;
  RoundCount rounds;
  while (!status && !done) {
    if (controller->status_display != nullptr) {
      status = SPUI_CheckCancel(controller->status_display);
      if (status) break;
    }
    ServiceConnectionsCountingRounds(controller, &rounds);
    APBU_EndFinishedHandOvers();
    bool received = false;
    status = APBU_ReceiveFromWorkers(controller, &received);
    if (status) break;
    const bool start_due = start_wait.waiting && APBU_OtherJobsRound(&start_wait);
    // (Tests hold each attempt of a waiting start here.)
    if (start_due) platform::FailpointPause("other-jobs-attempt");
    if (received || start_due ||
        (controller->may_start_more != 0 && controller->registration_pending == 0)) {
      status = APBU_HandOutWork(controller);
      if (status) break;
    }
    status = APBU_JobDone(controller, &done);
    if (done) break;
    rounds.cut_short = WaitForWorkers(controller);
  }
  // No worker outlives the scheduling of its job.
  if (WorkerCount(controller) > 0 ||
      (controller->pending_connections != nullptr && controller->pending_connections->count > 0)) {
    Status ignored = APBU_StopWorkers(controller);
  }
  APBU_CloseWorkerListener(controller);
  APBU_EndAllHandOvers();
  APBU_EndOtherJobsWait(controller, &start_wait);
  controller->start_wait = nullptr;
  Status lost(controller->lost_workers);
  controller->lost_workers = nullptr;
  STATUS_Chain(&status, std::move(lost));
  // A want of a medium that did not end the job is reported as it was.
  if (controller->no_medium != nullptr) {
    Report(controller, Status(controller->no_medium));
    controller->no_medium = nullptr;
  }
  return status;
}

}  // namespace orv
