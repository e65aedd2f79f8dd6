#include "jobctl/worker_handout.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "changer/ald.h"
#include "changer/device/media_device_helpers.h"
#include "foundation/media_identity.h"
#include "foundation/operation_codes.h"
#include "foundation/status_routing.h"
#include "jobctl/drive_handover.h"
#include "jobctl/held_by_set.h"
#include "jobctl/jobctl_codes.h"
#include "jobctl/media_candidate_list.h"
#include "jobctl/media_manager.h"
#include "jobctl/media_manager_env.h"
#include "jobctl/media_scheduler_ops.h"
#include "jobctl/volume_planner.h"
#include "media/media_driver.h"
#include "platform/test_failpoint.h"
#include "runtime/location_ops.h"
#include "service/channel_messages.h"
#include "service/job_records.h"
#include "service/monitor_server.h"
#include "service/netipc_codes.h"
#include "service/transport_manager.h"

namespace orv {

namespace {

// The largest message a worker may send.
inline constexpr uint16_t kWorkerReceiveSize = sizeof(VolumeWorkMessage);

// Operations whose worker reads the job's file list from the command file.
bool TakesFileList(uint16_t operation) {
  switch (operation) {
    case 7: case 10: case 14: case 20:
    case kOpArchiveList: case kOpMigrateList: case kOpBackupList:
      return true;
    default:
      return false;
  }
}

// The operations whose worker notes each data set its rotation test skips
// (APBU-14): in a rotation job as in any other, so that a rotation night
// that writes nothing of a volume its set already holds says so.
bool ReportsSkips(uint16_t operation) {
  return operation == kOpArchiveAll || operation == kOpArchiveList ||
         operation == kOpBackupFull || operation == kOpBackupList;
}

// A bounded copy of a C text into a fixed field: at most the field's size
// less one characters, the rest zero.
template <size_t N>
void PutText(uint8_t (&field)[N], const char* text) {
  MSG_PutText(field, text != nullptr ? std::string_view(text, strnlen(text, N)) : "");
}

void Report(JobController* controller, Status status) {
  if (status) EH_ReportStatus(controller->reporter, std::move(status));
}

// Keeps the record as the worker's at the monitor server and sends it to the
// monitors that are connected; failures are dropped.
void PublishWorkerRecord(JobController* controller, const void* record, uint16_t length) {
  JobMonitorServer* server = controller->monitor_server;
  if (server == nullptr) return;
  MON_KeepWorkerRecord(server, record, length);
  if (MON_MonitorCount(server) > 0) Status ignored = MON_SendToAll(server, record, length);
}

void PublishWorkerGone(JobController* controller, const WorkerRecord* worker) {
  JobMessageHeader gone{};
  MSG_WriteHeader(reinterpret_cast<uint8_t*>(&gone), kMsgWorkerGone, &worker->operation_id);
  PublishWorkerRecord(controller, &gone, sizeof gone);
}

uint32_t Sequence(const WorkerRecord* worker) { return worker->operation_id.sequence; }

WorkerRecord* WorkerAt(DynArray* workers, uint32_t index) {
  WorkerRecord* worker = nullptr;
  if (CL_Get(workers, index, &worker)) return nullptr;
  return worker;
}

// APBU-62 for a worker whose connection ended without a stop.
Status LostWorkerStatus(const WorkerRecord* worker) {
  std::string operation;
  char volume[kLocTextSize] = "";
  if (worker->item != nullptr) {
    operation = OPCODE_Name(worker->item->operation);
    LOC_GetText(&worker->item->volume, volume, sizeof volume);
  }
  return STATUS_New(kApbuWorkerLost, nullptr, "%s%s%d", operation, volume,
                    static_cast<int>(Sequence(worker)));
}

// APBU-33 for a volume operation that a worker ended with errors; its own
// statuses went to its log and monitors, this one fails the job.
Status VolumeFailedStatus(const WorkerRecord* worker) {
  const std::string operation = OPCODE_Name(worker->item->operation);
  char volume[kLocTextSize] = "";
  LOC_GetText(&worker->item->volume, volume, sizeof volume);
  // A worker without a drive (the maintenance worker) used no medium.
  if (worker->drive == nullptr && worker->queue_class == static_cast<uint32_t>(kQueueMaintenance)) {
    return STATUS_New(kApbuResultErrorsNoMedium, nullptr, "%s%s", operation, volume);
  }
  char medium[kMediaIdentityTextSize] = "";
  MUM_FormatIdentity(&worker->medium, medium, sizeof medium);
  return STATUS_New(kApbuResultErrors, nullptr, "%s%s%s%s", operation, volume, medium,
                    worker->drive_name != nullptr ? worker->drive_name : "");
}

// Keeps a failure for the job's final status.
void KeepJobFailure(JobController* controller, Status failure) {
  Status kept(controller->lost_workers);
  STATUS_Chain(&kept, std::move(failure));
  controller->lost_workers = kept.release();
}

// A worker gone without being told to stop: its item is handled as after
// result APBU-33, and the job's end names it (APBU-62) when it held one. The
// APBU-62 to report.
Status LoseWorker(JobController* controller, WorkerRecord* worker) {
  worker->last_result = kApbuResultErrors;
  worker->lost = 1;
  // A worker that held nothing loses nothing: reported, no failure of the job.
  if (worker->item != nullptr) KeepJobFailure(controller, LostWorkerStatus(worker));
  return LostWorkerStatus(worker);
}

void BuildMaintenanceWork(JobController* controller, WorkerRecord* worker, uint8_t* message,
                          uint32_t* length) {
  auto* m = reinterpret_cast<MaintenanceWorkMessage*>(message);
  MSG_Init(m, kMsgMaintenanceWork, &worker->operation_id);
  const uint16_t job_operation = controller->operation;
  MSG_PutU16(m->operation, job_operation == kOpVerify ? kOpVerify : kOpMaintenance);
  LOC_Encode(&worker->item->volume, std::span<uint8_t, kNetLocationSize>(m->volume));
  uint8_t flag = 0;
  if (job_operation == kOpRotationJob) {
    flag = 1;
  } else if (job_operation != kOpVerify && controller->job_options != nullptr) {
    flag = controller->job_options->flag_d;
  }
  m->flag[0] = flag;
  *length = sizeof(MaintenanceWorkMessage);
}

void BuildVolumeWork(JobController* controller, WorkerRecord* worker, uint8_t* message,
                     uint32_t* length) {
  auto* m = reinterpret_cast<VolumeWorkMessage*>(message);
  MSG_Init(m, kMsgVolumeWork, &worker->operation_id);
  const WorkItem* item = worker->item;

  JobHeader header{};
  if (controller->job_header != nullptr) header = *controller->job_header;
  header.operation = item->operation;
  if (worker->new_medium != 0) {
    worker->new_medium = 0;
    m->new_medium[0] = 1;  // the header keeps the job's own medium
  } else {
    header.identity = worker->medium;
  }
  std::memset(header.device, 0, sizeof header.device);
  std::strncpy(header.device, worker->drive_name != nullptr ? worker->drive_name : "",
               sizeof header.device - 1);
  JOB_EncodeHeader(header, std::span<uint8_t, kJobHeaderSize>(m->job_header));
  if (controller->job_options != nullptr) {
    JOB_EncodeOptions(*controller->job_options, std::span<uint8_t, kJobOptionsSize>(m->job_options));
  }

  LOC_Encode(&item->volume, std::span<uint8_t, kNetLocationSize>(m->volume));
  const MediaManager* manager = controller->media_manager;
  MSG_PutU16(m->media_set, manager != nullptr ? manager->current_set : 0);
  MSG_PutU32(m->start_time, controller->start_time != nullptr
                                ? static_cast<uint32_t>(controller->start_time->time)
                                : 0);
  // The medium's bar code, as the worker stores it in the medium's record
  // (not the drive's name, which the header copy carries): none when the
  // changer read none.
  char bar_code[kMaldBarCodeSize] = {};
  if (worker->drive != nullptr) MD_GetBarCode(static_cast<const MediaDevice*>(worker->drive), bar_code);
  PutText(m->bar_code, bar_code);
  m->report_skips[0] = ReportsSkips(item->operation) ? 1 : 0;
  if (TakesFileList(item->operation) && controller->receive_buffer != nullptr) {
    RunJobMessage request;
    MSG_Decode(std::span<const uint8_t>(controller->receive_buffer, kRunRequestBufferSize),
               &request);
    std::string path = MSG_GetText(request.command_file);
    MSG_PutText(m->command_file, path);
  }
  PutText(m->result_text, item->result_text);
  *length = sizeof(VolumeWorkMessage);
}

void BuildWorkerStarted(JobController* controller, const WorkerRecord* worker) {
  WorkerStartedMessage m;
  MSG_Init(&m, kMsgWorkerStarted, &worker->operation_id);
  MSG_PutU32(m.display_name_id, OPCODE_MessageId(worker->item->operation));
  char medium[kMediaIdentityTextSize] = "";
  MUM_FormatIdentity(&worker->medium, medium, sizeof medium);
  PutText(m.medium, medium);
  PutText(m.drive, worker->drive_name);
  char volume[kLocTextSize] = "";
  LOC_GetText(&worker->item->volume, volume, sizeof volume);
  PutText(m.location, volume);
  PublishWorkerRecord(controller, &m, sizeof m);
}

// A worker that labelled the blank medium in its drive tells its new
// identity. The changer keeps the label of each element it has seen; left
// at "blank", the next job would take the labelled medium for a blank one
// and plan a new medium. The changer learns the new label here (the drive
// itself is the worker's until it ends). Failures are dropped: the next
// look at the drive reads the label anyway.
void NoteLabelInChanger(JobController* controller, const WorkerRecord* worker) {
  auto* drive = static_cast<MediaDevice*>(worker->drive);
  const MediaManager* manager = controller->media_manager;
  if (drive == nullptr || manager == nullptr || manager->session == nullptr) return;
  Ald* changer = MD_AutoloaderOfDevice(manager->session, drive);
  auto in_device = MUM_ChangerEntry<decltype(&ALD_MediaInDevice)>(kAldOrdMediaInDevice);
  auto set_label = MUM_ChangerEntry<decltype(&MALD_SetLabel)>(kAldOrdMaldSetLabel);
  auto mald_delete = MUM_ChangerEntry<decltype(&MALD_Delete)>(kAldOrdMaldDelete);
  if (changer == nullptr || in_device == nullptr || set_label == nullptr || mald_delete == nullptr) {
    return;
  }
  Mald* mald = nullptr;
  Status found(in_device(changer, drive, &mald));
  if (found || mald == nullptr) return;
  std::string label(worker->medium.tag, strnlen(worker->medium.tag, sizeof worker->medium.tag));
  label.append(worker->medium.name, strnlen(worker->medium.name, sizeof worker->medium.name));
  Status dropped(set_label(mald, label.c_str(), static_cast<uint16_t>(mald->kind), 0));
  mald_delete(mald);
}

// The result of a message that is too short for its type, or of a type no
// worker sends: APBU-61.
Status WrongType(uint32_t type) {
  return STATUS_New(kApbuWrongMessageType, nullptr, "%lu%lu", type,
                    static_cast<uint32_t>(kMsgVolumeResult));
}

// The item's latest request of its operation left its catalogue copies
// with these failures (0: written) on the worker's medium: they replace
// the item's earlier ones in the job's count, as its data sets left out do.
void TakeCatalogueFailures(JobController* controller, WorkItem* item, const char* medium,
                           const VolumeResultCatalogues& received) {
  const uint32_t failures[2] = {MSG_GetU32(received.volume_catalogue),
                                MSG_GetU32(received.set_catalogue)};
  for (size_t kind = 0; kind < 2; ++kind) {
    JobController::CatalogueLeftOff& job = controller->catalogues_left_off[kind];
    if (item->catalogue_failures[kind] != 0 && job.operations > 0) --job.operations;
    item->catalogue_failures[kind] = failures[kind];
    if (failures[kind] == 0) continue;
    ++job.operations;
    job.failure = failures[kind];
    std::memset(job.medium, 0, sizeof job.medium);
    std::memcpy(job.medium, medium, strnlen(medium, sizeof job.medium - 1));
  }
}

// Reads one received message of the worker. A result sets `got_result`.
Status TakeWorkerMessage(JobController* controller, WorkerRecord* worker, const uint8_t* bytes,
                         uint16_t length, bool* got_result) {
  uint32_t type = 0;
  if (Status status = NETIPC_CheckReplyVersion(bytes, length, &type)) return status;
  if (length < kMessageHeaderSize) return WrongType(type);
  const std::span<const uint8_t> received(bytes, length);
  if (type == kMsgVolumeResult) {
    if (length < sizeof(VolumeResultMessage)) return WrongType(type);
    VolumeResultMessage m;
    MSG_Decode(received, &m);
    worker->last_result = MSG_GetU32(m.code);
    // The header's reserved word: the request's data sets left out, passed
    // over or changed while they were read. A request that goes on where an
    // earlier one of the operation left work for another medium walks the
    // whole volume again and offers it all that is not on a medium: its
    // count replaces the earlier one's, so that a data set is counted once.
    const uint32_t missing = LoadLe32(m.header.reserved);
    if (worker->item != nullptr) {
      controller->data_sets_missing -= worker->item->data_sets_missing;
      worker->item->data_sets_missing = missing;
    }
    controller->data_sets_missing += missing;
    if (m.has_medium[0] != 0) {
      std::memcpy(&worker->medium, m.medium, sizeof worker->medium);
      NoteLabelInChanger(controller, worker);
    }
    // What this system's mover sends behind the 85 bytes; zeros when the
    // reply is only those. Taken once the worker's medium is the one the
    // request wrote: the one it labelled, when it was given a blank.
    VolumeResultCatalogues catalogues;
    MSG_Decode(received.subspan(sizeof(VolumeResultMessage)), &catalogues);
    if (worker->item != nullptr) {
      TakeCatalogueFailures(controller, worker->item, worker->medium.name, catalogues);
    }
    VolumeResultSkips skips;
    MSG_Decode(received.subspan(std::min(received.size(), sizeof(VolumeResultMessage) +
                                                              sizeof(VolumeResultCatalogues))),
               &skips);
    if (worker->item != nullptr) {
      APBU_NoteHeldBySet(controller, worker->item->volume, worker->item->operation,
                         MSG_GetU32(skips.held_by_set));
    }
    if (worker->item != nullptr) {
      const std::string text = MSG_GetText(m.result_text);
      std::memset(worker->item->result_text, 0, kWorkResultTextSize);
      std::memcpy(worker->item->result_text, text.data(),
                  std::min<size_t>(text.size(), kWorkResultTextSize - 1));
    }
    *got_result = true;
    return Status();
  }
  if (type == kMsgMaintenanceResult) {
    if (length < sizeof(MaintenanceResultMessage)) return WrongType(type);
    MaintenanceResultMessage m;
    MSG_Decode(received, &m);
    worker->last_result = MSG_GetU32(m.code);
    *got_result = true;
    return Status();
  }
  if (type == kMsgMonitorAddress) {
    MonitorAddressMessage m;
    MSG_Decode(received, &m);
    const uint16_t list_length = MSG_GetU16(m.list_length);
    if (list_length > kMonitorAddressListSize || length < kMessageHeaderSize + 2 + list_length) {
      return WrongType(type);
    }
    worker->monitor_address_length = list_length;
    std::memset(worker->monitor_addresses, 0, sizeof worker->monitor_addresses);
    std::memcpy(worker->monitor_addresses, m.list, list_length);
    if (JobMonitorServer* server = controller->monitor_server) {
      MON_KeepAddress(server, &m, sizeof m);
      if (MON_MonitorCount(server) > 0) Status ignored = MON_SendToAll(server, &m, sizeof m);
    }
    return Status();
  }
  return WrongType(type);
}

// Requeues the item in front of its queue; the queue's failure is returned.
Status Requeue(JobController* controller, WorkItem* item) {
  Status status = APBU_RequeueItem(controller->work_queues, item);
  if (status) APBU_DeleteWorkItem(item);
  return status;
}

}  // namespace

void APBU_BuildWorkMessages(JobController* controller, WorkerRecord* worker, uint8_t* message,
                            uint32_t* length) {
  if (worker->queue_class == static_cast<uint32_t>(kQueueMaintenance)) {
    BuildMaintenanceWork(controller, worker, message, length);
  } else {
    BuildVolumeWork(controller, worker, message, length);
  }
  BuildWorkerStarted(controller, worker);
}

Status APBU_SendToWorker(WorkerRecord* worker, const uint8_t* message, uint32_t length) {
  if (worker->connection == nullptr) return STATUS_New(kNetipcNotConnected, nullptr, "");
  return NETIPC_Send(worker->connection, message, length, 1);
}

void APBU_SendWork(JobController* controller, WorkerRecord* worker) {
  uint8_t message[sizeof(VolumeWorkMessage)];
  uint32_t length = 0;
  APBU_BuildWorkMessages(controller, worker, message, &length);
  if (Status status = APBU_SendToWorker(worker, message, length)) {
    Report(controller, std::move(status));
    APBU_StopWorkerReported(controller, worker);
  }
}

Status APBU_StopWorker(WorkerRecord* worker) {
  JobMessageHeader stop{};
  MSG_WriteHeader(reinterpret_cast<uint8_t*>(&stop), kMsgStopWorker, &worker->operation_id);
  worker->stop_sent = 1;
  return APBU_SendToWorker(worker, reinterpret_cast<const uint8_t*>(&stop), sizeof stop);
}

void APBU_StopWorkerReported(JobController* controller, WorkerRecord* worker) {
  Report(controller, APBU_StopWorker(worker));
}

Status APBU_ReceiveFromWorker(JobController* controller, WorkerRecord* worker, bool* got_result,
                              bool* gone) {
  *got_result = false;
  *gone = false;
  if (worker->connection == nullptr) return Status();
  int ready = 0;
  Status status = NETIPC_Poll(worker->connection, &ready);
  if (!status) {
    if (!ready) return Status();
    uint8_t buffer[kWorkerReceiveSize] = {};
    uint16_t length = 0;
    status = NETIPC_Receive(worker->connection, sizeof buffer, buffer, &length);
    if (!status) return TakeWorkerMessage(controller, worker, buffer, length, got_result);
    // The peer went away (closed, reset, or its frame unfinished past the
    // frame time-out, which closes the connection): lost now, as after a
    // failed poll; a poll of a closed connection would find nothing for ever.
    if (status.code() != kNetipcPeerGone && status.code() != kNetipcReceive) {
      *gone = true;
      PublishWorkerGone(controller, worker);
      return status;
    }
  }
  *gone = true;
  if (worker->stop_sent != 0) {
    status.reset();
  } else {
    STATUS_Chain(&status, LoseWorker(controller, worker));
  }
  PublishWorkerGone(controller, worker);
  return status;
}

Status APBU_ReceiveFromWorkers(JobController* controller, bool* received) {
  *received = false;
  DynArray* workers = controller->workers;
  for (uint32_t i = 0; workers != nullptr && i < workers->count;) {
    WorkerRecord* worker = WorkerAt(workers, i);
    if (worker == nullptr) {
      ++i;
      continue;
    }
    bool got_result = false, gone = false;
    Status status = APBU_ReceiveFromWorker(controller, worker, &got_result, &gone);
    if (got_result) {
      *received = true;
      if (worker->item == nullptr) {
        // A result for nothing: reported and dropped; the worker is let go.
        Report(controller, STATUS_New(kApbuUnknownResult, nullptr, "%lu%lu", worker->last_result,
                                      Sequence(worker)));
        APBU_StopWorkerReported(controller, worker);
      } else {
        // A volume operation that ended with errors fails the job, as a
        // lost worker does: the job must not be answered as a success.
        if (worker->last_result == kApbuResultErrors) {
          KeepJobFailure(controller, VolumeFailedStatus(worker));
        }
        if (Status handled = APBU_HandleWorkerResult(controller, worker)) return handled;
        platform::FailpointReach("jobctl-result-taken");  // tests kill the controller here
      }
    }
    if (!gone) {
      if (status) return status;
      ++i;
      continue;
    }
    *received = true;
    if (status) {
      Report(controller, std::move(status));
      if (worker->item != nullptr) {
        if (Status handled = APBU_HandleWorkerResult(controller, worker)) {
          APBU_RemoveWorker(controller, i);
          return handled;
        }
      }
    }
    APBU_RemoveWorker(controller, i);
  }
  return Status();
}

Status APBU_HandleWorkerResult(JobController* controller, WorkerRecord* worker) {
  WorkItem* item = worker->item;
  worker->item = nullptr;
  if (item == nullptr) return Status();
  OperationResult result{};
  result.op_code = item->operation;
  result.result = static_cast<int32_t>(worker->last_result);
  const uint32_t code = worker->last_result;
  if (code == 0 || code == kApbuResultNotes || code == kApbuResultErrors) {
    item->failures = 0;
    item->data_sets_missing = 0;  // the operation's count stays in the job's
    item->catalogue_failures[0] = item->catalogue_failures[1] = 0;
    worker->idle = 1;
    // A worker with a medium (not the maintenance worker) that answered
    // success wrote the volume's operation there.
    if (code != kApbuResultErrors && worker->queue_class != static_cast<uint32_t>(kQueueMaintenance)) {
      ++controller->operations_written;
    }
    // The volume's entry tells a lost worker from an operation that its
    // worker ended with errors.
    return APBU_NextVolumeOperation(controller, item, worker->lost != 0 ? kApbuWorkerLost : code);
  }
  VolumePlanner* planner = controller->planner;
  if (code == kApbuResultAnotherMedium) {
    item->failures = 0;  // bounded by the media, not by a count
    if (controller->media_manager != nullptr) {
      MUM_RememberFullMedium(controller->media_manager, worker->medium);
    }
  } else {
    if (code != kApbuResultRetry) {
      Report(controller,
             STATUS_New(kApbuUnknownResult, nullptr, "%lu%lu", code, Sequence(worker)));
    }
    if (++item->failures >= kMaxItemRetries) {
      // Given up: the planner records the failure and the job cannot succeed.
      if (code == kApbuResultRetry) {
        Report(controller,
               STATUS_New(kApbuUnknownResult, nullptr, "%lu%lu", code, Sequence(worker)));
      }
      if (planner != nullptr) planner->ops->failed(planner, item, &result);
      APBU_DeleteWorkItem(item);
      ++controller->items_given_up;
      APBU_StopWorkerReported(controller, worker);
      return Status();
    }
  }
  if (planner != nullptr) planner->ops->failed(planner, item, &result);
  Status status = Requeue(controller, item);
  APBU_StopWorkerReported(controller, worker);
  return status;
}

Status APBU_NextVolumeOperation(JobController* controller, WorkItem* item, uint32_t result) {
  VolumePlanner* planner = controller->planner;
  OperationResult outcome{};
  outcome.op_code = item->operation;
  outcome.result = static_cast<int32_t>(result);
  const uint16_t next =
      planner != nullptr ? planner->ops->next_operation(planner, &item->volume, &outcome) : 0;
  if (next == 0) {
    APBU_DeleteWorkItem(item);
    return Status();
  }
  item->operation = next;
  Status status = APBU_EnqueueItem(controller->work_queues, item);
  if (status || APBU_QueueOfOperation(next) < 0) APBU_DeleteWorkItem(item);
  return status;
}

void APBU_UnloadDrive(JobController* controller, MediaDevice* drive) {
  if (drive == nullptr || MD_ReserveDevice(drive)) return;
  Ald* changer = controller->media_session != nullptr
                     ? MD_AutoloaderOfDevice(controller->media_session, drive)
                     : nullptr;
  if (changer != nullptr) {
    if (auto unload = MUM_ChangerEntry<decltype(&ALD_UnloadDevice)>(kAldOrdUnload)) {
      int32_t slot = -1;
      Status ignored(unload(changer, drive, &slot));
    }
  } else {
    MD_GetVolume(drive, 1);
    Status ignored = MD_EjectMedium(drive, 0);
  }
  MD_ReleaseDevice(drive);
}

Status APBU_DropEndedWorker(JobController* controller, uint32_t index) {
  WorkerRecord* worker = WorkerAt(controller->workers, index);
  if (worker == nullptr) return Status();
  Report(controller, LoseWorker(controller, worker));
  Status handled;
  if (worker->item != nullptr) handled = APBU_HandleWorkerResult(controller, worker);
  APBU_RemoveWorker(controller, index);
  return handled;
}

void APBU_RemoveWorker(JobController* controller, uint32_t index) {
  WorkerRecord* worker = nullptr;
  if (CL_RemoveAt(controller->workers, index, &worker) || worker == nullptr) return;
  if (WorkItem* item = worker->item) {
    worker->item = nullptr;
    if (controller->work_queues != nullptr) {
      Status ignored = Requeue(controller, item);
    } else {
      APBU_DeleteWorkItem(item);
    }
  }
  // Once the media-driver session is closed (the process's clean-up), its
  // drives are gone with it.
  auto* drive = static_cast<MediaDevice*>(worker->drive);
  if (drive != nullptr && controller->media_session != nullptr) {
    // Until the worker registered, the reservation made for it is ours.
    if (worker->connection == nullptr) MD_ReleaseDevice(drive);
    APBU_EndHandOver(drive);
    if (controller->media_manager != nullptr) MUM_ReleaseDrive(controller->media_manager, drive);
    if (controller->job_options != nullptr && controller->job_options->flag_e != 0) {
      APBU_UnloadDrive(controller, drive);
    }
  }
  if (worker->connection != nullptr) {
    NETIPC_Delete(worker->connection);
    worker->connection = nullptr;
  }
  APBU_DeleteWorker(worker);
}

}  // namespace orv
