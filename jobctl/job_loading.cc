/*
 * Turns the run request in the controller's receive buffer into a job that can be prepared. A
 * temporary command file is filled in a fixed order: the installation's defaults, the parsed
 * switches, then the request's own unattended byte. It is then checked, its targets move to the
 * controller, and the rotation schedule and media manager are opened from it. Header and options
 * reach the controller only when every step succeeded, whereas the operation code, targets and
 * opened objects are stored on the way and outlast a failure until they are released or replaced.
 * An empty Status means success throughout.
 */
#include "jobctl/job_loading.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "database/control/device_record.h"
#include "database/control/media_record.h"
#include "database/control/system_control_db.h"
#include "database/core/db_status.h"
#include "database/core/db_table.h"
#include "foundation/date_time.h"
#include "foundation/operation_codes.h"
#include "jobctl/job_controller.h"
#include "jobctl/jobctl_codes.h"
#include "jobctl/media_manager.h"
#include "jobctl/media_selector.h"
#include "jobctl/monitor_prompts.h"
#include "jobctl/rotation_schedule.h"
#include "runtime/dyn_array.h"
#include "runtime/net_location.h"
#include "runtime/path.h"
#include "runtime/status_reporter.h"
#include "service/app_context.h"
#include "service/channel_messages.h"
#include "service/command_file.h"
#include "service/job_records.h"
#include "service/job_status_display.h"

namespace orv {

// Two checks hang on this set: APBU_ValidateJob demands inclusions for these codes and
// APBU_LoadTargetList demands exactly one target, so adding a code changes both.
bool APBU_IsListOperation(uint16_t code) {
  switch (code) {
    case 7:
    case 10:
    case 14:
    case 20:
    case kOpArchiveList:
    case kOpMigrateList:
    case kOpBackupList:
      return true;
    default:
      return false;
  }
}

// Both ends are included: 0x1201 and 0x120C are refused as restores, while 0x1200 and 0x120D fall
// through to the last branch of APBU_ValidateJob.
bool APBU_IsRestoreOperation(uint16_t code) { return code >= 0x1201 && code <= 0x120C; }

namespace {

// The command file named by the run request; the field need not end in a
// NUL, so the copy is bounded by both sides.
void CopyRequestPath(const JobController* controller, JobCommandFile* file) {
  // The message is copied out of the byte buffer so that its fields are read from a properly
  // aligned object.
  RunJobMessage request;
  std::memcpy(&request, controller->receive_buffer, sizeof request);
  // One byte of file_name stays reserved for the NUL that the memset below leaves behind. If both
  // fields had 64 bytes, at most 63 characters would be kept and a longer path would be cut.
  const size_t limit = std::min(sizeof request.command_file, sizeof file->file_name - 1);
  size_t length = 0;
  while (length < limit && request.command_file[length] != 0) ++length;
  std::memset(file->file_name, 0, sizeof file->file_name);
  std::memcpy(file->file_name, request.command_file, length);
}

uint8_t RequestUnattended(const JobController* controller) {
  return controller->receive_buffer[offsetof(RunJobMessage, unattended)];
}

}  // namespace

Status APBU_LoadJob(JobController* controller) {
  PTM_SetToNow(controller->start_time);
  if (controller->status_display != nullptr) {
    SPUI_SetStatusMessage(controller->status_display, kApbuShowLoadingJob, 0);
  }
  JobCommandFile* file = CMD_NewJobCommandFile(0, nullptr);
  CopyRequestPath(controller, file);

  CMD_DeleteJobHeader(controller->job_header);
  CMD_DeleteJobOptions(controller->job_options);
  // Fresh objects are put in place before anything can fail, so a refused job never leaves the
  // previous job's header or options behind.
  controller->job_header = CMD_NewJobHeader();
  controller->job_options = CMD_NewJobOptions();

  // The installation's defaults first: the file's switches override them.
  Status status = CMD_LoadMaxProcesses(file->header, controller->control_database);
  if (!status) status = CMD_LoadJobOptions(file->options, controller->control_database);
  if (!status && CMD_EnsureParsed(file) != 1) {
    status = CMD_TakeStatus(file);
    // A refusal always carries its status; keep a failure a failure.
    if (!status) status = STATUS_New(kCmdBadPath, nullptr, "%s", file->file_name);
  }
  if (!status) {
    // Set after the parse, so the request's byte decides whatever the header held by then; any
    // nonzero value becomes 1.
    file->header->unattended = RequestUnattended(controller) != 0 ? 1 : 0;
    // Stored before validation, so the operation code is already in the controller when a job is
    // refused.
    controller->operation = file->header->operation;
    status = APBU_ValidateJob(controller, file);
    if (!status) status = APBU_OpenJobResources(controller, file);
  }
  if (!status) {
    *controller->job_header = *file->header;
    *controller->job_options = *file->options;
  }
  // Nothing above returns early, so this one call frees the command file on success and failure
  // alike.
  CMD_DeleteJobCommandFile(file);
  return status;
}

// Refusals come first; only a job that passes has its options adjusted and its targets taken over.
Status APBU_ValidateJob(JobController* controller, JobCommandFile* command_file) {
  const uint16_t code = command_file->header->operation;
  Status status;
  if (code == 0) {
    status = STATUS_New(kApbuNoOperation, nullptr, "%s", command_file->file_name);
  } else if (APBU_IsListOperation(code)) {
    if (!CMD_HasInclusions(command_file)) {
      status = STATUS_New(kApbuListWithoutInclusions, nullptr, "");
    }
  } else if (code == kOpInvalidJob) {
    status = STATUS_New(kApInvalidJob, nullptr, "");
  } else if (APBU_IsRestoreOperation(code)) {
    status = STATUS_New(kApbuRestoreNotDone, nullptr, "%s", OPCODE_Name(code));
  } else {
    // Both checks run and their statuses are chained, so a job with exclusions and inclusions
    // learns of both at once.
    if (CMD_HasExclusions(command_file)) {
      STATUS_Chain(&status, STATUS_New(kApbuExclusionNotAllowed, nullptr, ""));
    }
    if (CMD_HasInclusions(command_file)) {
      STATUS_Chain(&status, STATUS_New(kApbuInclusionNotAllowed, nullptr, ""));
    }
  }
  if (status) return status;

  JobOptions* options = command_file->options;
  const bool rotation_job = code == kOpRotationJob;
  options->rotation_job = rotation_job ? 1 : 0;
  // Without an explicit choice in the command file the default depends on the job: 0 for the
  // rotation job, 1 for the others.
  if (command_file->k_given == 0) options->flag_k = rotation_job ? 0 : 1;
  return APBU_LoadTargetList(controller, command_file);
}

Status APBU_LoadTargetList(JobController* controller, JobCommandFile* command_file) {
  const uint16_t code = command_file->header->operation;
  DynArray* targets = nullptr;
  // Having no list is right only for the rotation job; the others are refused here, before the
  // controller's targets are touched.
  if (!CMD_TakeTargetList(command_file, &targets)) {
    if (code != kOpRotationJob) return STATUS_New(kApbuNoTarget, nullptr, "");
    return nullptr;
  }
  // A list left from an earlier job is replaced, not leaked.
  CL_Destroy(controller->targets);
  PATH_Delete(controller->target_path);
  // The controller takes ownership before the checks below, so a list that is then refused is
  // still freed by APBU_ReleaseJob.
  controller->targets = targets;
  controller->target_path = PATH_New(kTargetPathCapacity);
  PATH_SetRoot(controller->target_path);

  if (code == kOpRotationJob) return STATUS_New(kApbuRotationWithTargets, nullptr, "");
  // Several targets, say three, pass unresolved for an operation that is not a list operation;
  // only a single target is resolved at load time.
  if (targets->count != 1) {
    if (APBU_IsListOperation(code)) return STATUS_New(kApbuListNeedsOneTarget, nullptr, "");
    return nullptr;
  }
  // The entry is worked on as a copy, so the list changes only once the target has been resolved.
  NetLocation target;
  Status status = CL_Get(targets, 0, &target);
  if (!status) status = AP_ResolveTarget(controller, &target);
  if (!status) status = CL_Replace(targets, 0, &target);
  return status;
}

Status APBU_OpenJobResources(JobController* controller, JobCommandFile* command_file) {
  const JobHeader* header = command_file->header;
  const JobOptions* options = command_file->options;
  const uint8_t attended = header->unattended == 0 ? 1 : 0;
  controller->reporter->display_flag = attended;
  controller->reporter->prompt_flag = attended;
  if (controller->status_display != nullptr) {
    controller->status_display->no_operator = attended == 0 ? 1 : 0;
  }
  if (header->keep_job_log == 1) AP_OpenJobLog(controller);
  // Only ever switched on here; APBU_ReleaseJob resets test mode between jobs through
  // APBU_ClearSchedulingState.
  if (command_file->flag_so == 0) controller->test_mode = 1;

  // The media manager refers to the rotation schedule, so the old manager must go before the old
  // schedule, and the new schedule must exist before the new manager is built on it.
  MUM_DeleteMediaManager(controller->media_manager);
  controller->media_manager = nullptr;
  APBU_DeleteRotation(controller->rotation);
  controller->rotation = nullptr;
  Status status = APBU_OpenRotation(controller->control_database, &controller->rotation);
  if (status) return status;

  MediaManager* manager = MUM_NewMediaSelector(controller->media_session,
                                               controller->status_display, controller->rotation,
                                               options->mm_form != 0);
  controller->media_manager = manager;
  // The same pair of options makes APBU_PrepareJob recycle the media set, so the two conditions
  // must be kept in step.
  if (options->mm_form == 0 && options->mn_first == 0) manager->overwrite = 1;
  MON_AttachPromptCallbacks(manager);

  // The label is set even when the device was refused, so one answer can carry both failures.
  status = APBU_OpenDeviceRecord(controller, command_file);
  STATUS_Chain(&status, APBU_SetJobMediaLabel(controller, command_file));
  return status;
}

// Looks the named device up and hands the table, positioned by that search, to the media manager.
// A job that names no device keeps the manager's device as it is.
Status APBU_OpenDeviceRecord(JobController* controller, JobCommandFile* command_file) {
  MediaManager* manager = controller->media_manager;
  const JobHeader* header = command_file->header;
  manager->trace_device_commands = header->attach_job_log;
  if (command_file->u_given == 0) return nullptr;

  // The extra zeroed byte ends the name even when the header's field is filled to its last
  // character.
  char name[kJobDeviceNameSize + 1] = {};
  std::memcpy(name, header->device, kJobDeviceNameSize);
  DbTable* devices = DB_NewDeviceTable(controller->control_database, kDeviceKey);
  DbDeviceRecord record{};
  std::memcpy(record.logical_name, name, std::min(sizeof record.logical_name, sizeof name - 1));
  DB_PutDevice(devices, record);
  Status found = DB_FindRecord(devices, DB_FindKey, nullptr);
  if (!found) {
    // From here the manager owns the new table, so its former one is deleted first; on the failure
    // path below the new table is deleted instead.
    DB_DeleteTable(manager->device);
    manager->device = devices;
    return nullptr;
  }
  DB_DeleteTable(devices);
  Status status = STATUS_New(kApbuUnknownDevice, nullptr, "%s", name);
  // A plain miss is fully told by the unknown-device status; another database failure is chained
  // so that its cause is not lost.
  if (found.code() != kDbNotFound) STATUS_Chain(&status, std::move(found));
  return status;
}

// Hands the manager a media record filled with the job's label. No search is made here, so a label
// unknown to the database is not refused at this point.
Status APBU_SetJobMediaLabel(JobController* controller, JobCommandFile* command_file) {
  if (command_file->l_given == 0) {
    if (command_file->options->mm_form == 0) return STATUS_New(kApbuNoMediaLabel, nullptr, "");
    return nullptr;
  }
  const MediaIdentity& identity = command_file->header->identity;
  DbTable* media = DB_NewMediaTable(controller->control_database, kMediaLabelKey);
  DbMediaRecord record{};
  // The record starts zeroed and the copy stops one byte short of the field, so the prefix always
  // ends in a NUL.
  std::memcpy(record.prefix, identity.tag, strnlen(identity.tag, sizeof record.prefix - 1));
  std::memcpy(record.label, identity.name,
              strnlen(identity.name, std::min(sizeof record.label, sizeof identity.name)));
  DB_PutMedia(media, record);
  MediaManager* manager = controller->media_manager;
  DB_DeleteTable(manager->job_medium);
  manager->job_medium = media;
  return nullptr;
}

}  // namespace orv
