#include "jobctl/run_loop.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "database/check/db_check.h"
#include "database/control/system_control_db.h"
#include "foundation/exit_handlers.h"
#include "foundation/operation_codes.h"
#include "foundation/operation_id.h"
#include "foundation/shutdown_signal.h"
#include "foundation/status_routing.h"
#include "foundation/trace_file.h"
#include "jobctl/job_controller_frame.h"
#include "jobctl/job_loading.h"
#include "jobctl/job_preparation.h"
#include "jobctl/jobctl_codes.h"
#include "jobctl/rotation_recording.h"
#include "jobctl/rotation_report.h"
#include "jobctl/volume_planner.h"
#include "jobctl/worker_scheduler.h"
#include "platform/errors.h"
#include "runtime/error_log.h"
#include "service/channel_messages.h"
#include "service/job_records.h"
#include "service/job_status_display.h"
#include "service/monitor_server.h"
#include "service/reporter.h"
#include "service/reporter_store.h"
#include "service/transport_manager.h"

namespace orv {
namespace {

// The job channel's idle callback: a stop ends the wait for a request.
Status StopWhileWaiting(void* argument) {
  auto* controller = static_cast<JobController*>(argument);
  if (!APBU_StopRequested(controller)) return nullptr;
  (void)APBU_Interrupt(controller);
  return STATUS_New(kApOperatorStopped, nullptr, "");
}

void CloseJobChannel(void* channel) { NETIPC_CloseChannel(static_cast<TransportManager*>(channel)); }

// The process's controller, for the hooks below (which carry no argument).
JobController* g_controller = nullptr;

// A job channel that has gone (the job-queue service ended) ends the job and
// the process as a stop does: no question waits for an answer that nobody
// can take. Looked at wherever the job waits (its cancel tests, status
// changes and question polls); a message that arrives meanwhile stays for
// the request wait.
void WatchJobChannel() {
  JobController* controller = g_controller;
  if (controller == nullptr || controller->job_channel == nullptr ||
      APBU_StopRequested(controller)) {
    return;
  }
  int ready = 0;
  Status lost = NETIPC_Poll(controller->job_channel, &ready);
  if (lost.ok()) return;
  AP_RequestStop(controller);  // first: the report below asks nobody
  if (controller->status_display != nullptr) controller->status_display->no_operator = 1;
  (void)EH_ReportStatus(controller->reporter, std::move(lost));
}

void WatchOnDisplayUpdate(JobStatusDisplay*) { WatchJobChannel(); }

void PollAnswerWatchingChannel(uint32_t* answered, uint16_t* answer, uint32_t* extra1,
                               uint32_t* extra2) {
  MON_PollAnswer(answered, answer, extra1, extra2);
  WatchJobChannel();
}

// Starts the monitor server on the first run request; a failure is reported
// with APBU-71 and the job runs without monitors.
void StartMonitorServer(JobController* controller) {
  if (controller->monitor_listener != nullptr) return;
  Status status =
      AP_StartMonitorServer(controller, controller->job_channel, controller->operation_id);
  if (controller->reporter->poll_answer_hook == MON_PollAnswer) {
    controller->reporter->poll_answer_hook = PollAnswerWatchingChannel;
  }
  if (status.ok()) return;
  STATUS_Append(status.get(), STATUS_New(kApbuNoMonitorServer, nullptr, ""));
  (void)EH_ReportStatus(controller->reporter, std::move(status));
}

// An unattended request asks nothing from its start, even when the job
// fails before its command file is read: the job's report then goes
// unasked too. An attended one lets questions wait for an operator.
void FollowRunRequest(JobController* controller) {
  const bool unattended = controller->receive_buffer[offsetof(RunJobMessage, unattended)] == 1;
  controller->reporter->display_flag = unattended ? 0 : 1;
  controller->reporter->prompt_flag = unattended ? 0 : 1;
  if (controller->status_display != nullptr) {
    controller->status_display->no_operator = unattended ? 1 : 0;
  }
  // An abort of the job before holds no more.
  if (controller->monitor_server != nullptr) MON_ClearJobAbort(controller->monitor_server);
  // Nor does a status an earlier job could not store.
  controller->reporter->store_failures = 0;
  // A Status Database that could not be opened for want of open files is
  // still not open: that want holds on.
  if (controller->reporter->status_database != nullptr) {
    controller->reporter->open_file_limit_met = 0;
  }
}

// A job that failed after a stop or a monitor's abort ended because of it,
// however its last step put it (a question's default answer, say): AP-15
// leads its chain. A job that completed stays a success.
Status CancelledFirst(JobController* controller, Status job) {
  if (job.ok() || STATUS_HasCode(job.get(), kApJobCancelled) ||
      controller->status_display == nullptr) {
    return job;
  }
  Status cancel = SPUI_CheckCancel(controller->status_display);
  if (cancel.code() != kApJobCancelled) return job;
  STATUS_Chain(&cancel, std::move(job));
  return cancel;
}

Status RunLoadedJob(JobController* controller) {
  switch (controller->operation) {
    case kOpMigrateAll:
    case kOpMigrateList:
      return APBU_RunMigrationJob(controller);
    case kOpMaintenance:
    case kOpVerify:
      return APBU_RunMaintenanceJob(controller);
    default:
      return APBU_RunJob(controller);
  }
}

// The planner of a migration or maintenance job over the job's targets, and
// its workers.
Status PlanTargetsAndSchedule(JobController* controller) {
  controller->work_operation = controller->operation;
  controller->planner = APBU_NewVolumePlannerA(controller->operation, controller->targets);
  return APBU_ScheduleWorkers(controller);
}

// The job channel's socket events go to a new "TMP%5.5d" file of the
// installation directory; without a file the job runs untraced. Started
// after the databases are open: the status that says so is written to the
// log with its text.
void StartChannelTrace(JobController* controller) {
  (void)NETIPC_TraceIntoNewFile(controller->job_channel, controller->installation_directory,
                                AP_ApplicationName(controller->program_path));
}

// Whether the rotation counts the job as completed, so that the next job
// goes on to the set its schedule gives instead of resuming this one. A job
// that ran every volume's operations to their end completed, though a
// volume's operation ended with errors (APBU-33 alone, or its form without a
// medium: its worker answered, and another attempt cannot mend what
// failed): that volume is taken again the next night, and resuming the set
// for it would hold every volume on one set for as long as it fails. But
// only when some volume's operation was written: a night on which every
// volume failed (the server or the volumes gone) backed nothing up, and
// moving on would have the next night recycle another set of backups for
// nothing; it is resumed as a broken-off night is. A job that broke off (a
// worker lost, work left, a cancel, a failure before or while planning)
// did not complete; one without a volume to work on (APBU-29) did.
bool RotationCompleted(const JobController* controller, const Status& status) {
  if (status.ok() || STATUS_HasCode(status.get(), kApbuNoVolumeNeedsWork)) return true;
  for (const StatusObject* s = status.get(); s != nullptr; s = s->next) {
    const bool own_failure =
        s->code == kApbuResultErrors || s->code == kApbuResultErrorsNoMedium;
    if (s->code_space != kCodeSpaceSystem || !own_failure) return false;
  }
  return controller->operations_written != 0;
}

}  // namespace

bool APBU_StopRequested(const JobController* controller) {
  return controller->stop_signal != nullptr && controller->stop_signal->stop.load() != 0;
}

Status APBU_RunController(JobController* controller) {
  Status status = APBU_Initialise(controller);
  if (status) return status;
  if (controller->channel_trace != 0) StartChannelTrace(controller);

  status = ORV_ParseOperationId(controller->operation_id, controller->operation_id_text);
  if (status) return status;
  EHMGR_SetOperationId(controller->reporter, controller->operation_id);

  status = NETIPC_Register(controller->job_channel, controller->operation_id);
  if (status) return status;
  controller->registered = 1;
  EXIT_RegisterHandler(CloseJobChannel, controller->job_channel);
  NETIPC_SetIdleCallback(controller->job_channel, StopWhileWaiting, controller);
  g_controller = controller;
  if (controller->status_display != nullptr) {
    controller->status_display->hooks.update = WatchOnDisplayUpdate;
  }

  while (status.ok()) {
    // A short request must never read the bytes of the one before.
    std::memset(controller->receive_buffer, 0, kRunRequestBufferSize);
    uint32_t type = 0;
    status = NETIPC_WaitForRequest(controller->job_channel, controller->receive_buffer,
                                   kRunRequestBufferSize, &type);
    if (status || type != kMsgRunJob) break;

    StartMonitorServer(controller);
    FollowRunRequest(controller);
    Status job = APBU_LoadJob(controller);
    if (job.ok()) job = RunLoadedJob(controller);
    job = APBU_WithMissingDataSets(controller, std::move(job));
    job = APBU_WithCataloguesLeftOff(controller, std::move(job));
    job = CancelledFirst(controller, std::move(job));
    // After a stop or an abort the job's report asks nobody.
    if (STATUS_HasCode(job.get(), kApJobCancelled)) controller->reporter->prompt_flag = 0;
    status = APBU_AnswerJob(controller, std::move(job));
    APBU_ReleaseJob(controller);
    // A stop during the job ended it; it has been answered, so the loop
    // ends too.
    if (status.ok() && APBU_StopRequested(controller)) break;
  }
  g_controller = nullptr;  // the clean-up deletes the channel
  return status;
}

Status APBU_RunJob(JobController* controller) {
  Status status = APBU_PrepareJob(controller);
  if (status.ok()) {
    SPUI_SetStatusMessage(controller->status_display, kApbuRunningWorkers, 0);
    status = APBU_ScheduleWorkers(controller);
  }
  Status finished = APBU_FinishJob(controller, status);
  STATUS_Chain(&status, std::move(finished));
  return status;
}

Status APBU_FinishJob(JobController* controller, const Status& status) {
  const bool completed = RotationCompleted(controller, status);
  Status result;
  if (controller->rotation != nullptr) {
    result = APBU_FinishRotation(controller->rotation, completed);
  }
  if (APBU_IsRotationOperation(controller->operation)) {
    APBU_WriteRotationReport(controller, completed);
  }
  (void)APBU_ClearSuspectMedia(controller);
  return result;
}

Status APBU_RunMigrationJob(JobController* controller) {
  return PlanTargetsAndSchedule(controller);
}

Status APBU_RunMaintenanceJob(JobController* controller) {
  if (controller->operation == kOpVerify) {
    Status status = APBU_MaintenancePreStep(controller);
    if (status) return status;
  }
  return PlanTargetsAndSchedule(controller);
}

Status APBU_MaintenancePreStep(JobController* controller) {
  DbCheck* check = DB_NewCheck(0, controller->control_database, nullptr);
  Status status = DB_OpenCheckReport(check);
  if (status.ok()) status = DB_RunCheck(check);
  DB_DeleteCheck(check);
  if (status && (STATUS_HasCode(status.get(), kDbCheckClean) ||
                 STATUS_HasCode(status.get(), kDbCheckRepaired))) {
    (void)EH_ReportStatus(controller->reporter, std::move(status));
  }
  return status;
}

Status APBU_AnswerJob(JobController* controller, Status status) {
  // The job log itself travels attached to the closing status (AP-47)
  // that AP_CloseJobLog reports, which takes the file over; attached here as
  // well it would be gone before the close.
  const JobHeader* header = controller->job_header;
  if (header != nullptr && header->attach_job_log == 1 && controller->job_log != nullptr) {
    StatusReporter* reporter = controller->reporter;
    const uint8_t display = reporter->display_flag;
    reporter->display_flag = 0;
    (void)EH_ReportStatus(reporter, STATUS_New(kApJobLogAttached, nullptr, ""));
    reporter->display_flag = display;
  }
  AP_CloseJobLog(controller);

  RunJobMessage request;
  MSG_Decode({controller->receive_buffer, kRunRequestBufferSize}, &request);
  JobResultMessage result;
  MSG_Init(&result, kMsgJobResult, controller->operation_id);
  MSG_PutU32(result.code, APBU_JobResultStatus(controller, std::move(status)));
  // The path as text: whatever followed its end in the request stays zero.
  MSG_PutText(result.command_file, MSG_GetText(request.command_file));
  result.flags[0] |= 1;

  Status sent = NETIPC_Send(controller->job_channel, &result, sizeof(result), 1);
  if (controller->monitor_server != nullptr) {
    MON_Publish(controller->monitor_server, &result, sizeof(result));
  }
  return sent;
}

uint32_t APBU_JobResultStatus(JobController* controller, Status status) {
  const std::string name = OPCODE_Name(controller->operation);
  StatusReporter* reporter = controller->reporter;
  // A job that succeeded but whose statuses were not all stored is no plain
  // success: whoever looks for them in the Status Database finds nothing,
  // so its result says where they are.
  if (status.ok() && EHMGR_StatusesLost(reporter)) {
    status = STATUS_New(kApbuJobStatusesNotStored, nullptr, "");
  }
  // A job that ran out of open files ended for that, whatever step met it
  // first (a medium or a worker it then could not have, a status it could
  // not store): its result names the limit, which is what the operator
  // mends.
  const StatusObject* limit = STATUS_FindOpenFileLimit(status.get());
  if (status && limit == nullptr && reporter->open_file_limit_met != 0) {
    Status named = STATUS_NewErrno(platform::kErrMFile);
    STATUS_Chain(&named, std::move(status));
    status = std::move(named);
    limit = status.get();
  }
  uint32_t code = limit != nullptr ? limit->code : status.code();
  STATUS_Chain(&status, STATUS_New(kApbuJobEnded, nullptr, "%s", name.c_str()));
  (void)EH_ReportStatus(reporter, std::move(status));
  if (code == 0 && EHMGR_StatusesLost(reporter)) {
    // The job's closing report was the first that could not be stored.
    code = kApbuJobStatusesNotStored;
    (void)EH_ReportStatus(reporter, STATUS_New(code, nullptr, ""));
  }
  return code;
}

}  // namespace orv
