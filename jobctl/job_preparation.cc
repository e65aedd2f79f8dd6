/*
 * Takes a loaded job to the point where its workers can start, and releases what it held
 * afterwards. The rotation is begun first because it supplies the media sets the manager works
 * with; the medium then chosen decides which set is recorded, perhaps recycled, and used by the
 * job. The planner comes last, since for a rotation job it depends on the schedule's operation and
 * on whether a rotation is being resumed. A failure before that point leaves the job without a new
 * planner, and APBU_ReleaseJob clears up in either case.
 */
#include "jobctl/job_preparation.h"

#include <algorithm>
#include <cstring>

#include "database/control/media_ops.h"
#include "database/control/media_record.h"
#include "database/control/system_control_db.h"
#include "database/core/db_table.h"
#include "foundation/date_time.h"
#include "jobctl/job_controller.h"
#include "jobctl/jobctl_codes.h"
#include "jobctl/media_candidate.h"
#include "jobctl/media_manager.h"
#include "jobctl/media_selector.h"
#include "jobctl/media_set_recycle.h"
#include "jobctl/other_jobs_wait.h"
#include "jobctl/rotation_recording.h"
#include "jobctl/rotation_schedule.h"
#include "jobctl/volume_planner.h"
#include "jobctl/work_queues.h"
#include "platform/test_failpoint.h"
#include "runtime/dyn_array.h"
#include "runtime/path.h"
#include "service/job_records.h"
#include "service/job_status_display.h"

namespace orv {

namespace {

// The longest set name a job can give with its label ("%[^:]" of 47).
constexpr size_t kLabelNameLength = 47;

// The controller may have no status display, so messages go through this check.
void Show(JobController* controller, uint32_t message) {
  if (controller->status_display != nullptr) {
    SPUI_SetStatusMessage(controller->status_display, message, 0);
  }
}

// The media manager prepares a medium; MUM-86 (no drive could be reserved
// now: other jobs hold them, or the medium the job may write) is asked again
// every second, and at once when a drive that another process held is set
// free, until another answer or a cancel: an attended job's operator, a
// monitor's abort or the stop signal. Waiting for what other jobs hold is
// no fault, attended or not: it ends when they end. The display says what
// the job waits for.
Status PrepareMediaRetrying(JobController* controller) {
  // One wait record spans all attempts, so the wait calls can carry state from one round to the
  // next.
  OtherJobsWait wait;
  for (;;) {
    APBU_BeginOtherJobsAttempt(controller, &wait);
    Show(controller, kApbuShowPreparingMedia);
    Status status = MUM_PrepareMedia(controller->media_manager);
    // Only this code leads to another attempt; success and every other failure end the wait and go
    // straight to the caller.
    if (status.code() != kMumNoDriveReserved) {
      APBU_EndOtherJobsWait(controller, &wait);
      return status;
    }
    APBU_WaitForOtherJobs(controller, &wait);
    status.reset();
    if (controller->status_display != nullptr) {
      // Checked before sleeping, so a cancel already given ends the job without another pause; its
      // status becomes the result of the preparation.
      Status cancel = SPUI_CheckCancel(controller->status_display);
      if (cancel) return cancel;
    }
    APBU_AwaitOtherJobs(wait);
    // (Tests hold each attempt of a waiting preparation here.)
    platform::FailpointPause("other-jobs-attempt");
  }
}

// An ordinary job plans over its own targets with the operation it was given. The rotation job
// takes its operation and several options from the schedule, so work_operation differs from
// operation there: operation stays kOpRotationJob while the workers' operation is
// rotation->operation.
void ChoosePlanner(JobController* controller) {
  JobOptions* options = controller->job_options;
  RotationSchedule* rotation = controller->rotation;
  APBU_DeletePlanner(controller->planner);
  controller->planner = nullptr;
  if (controller->operation != kOpRotationJob) {
    controller->work_operation = controller->operation;
    // Planner B needs both options to be 0; either one set selects planner A.
    controller->planner = options->mn_second == 0 && options->mm_form == 0
                              ? APBU_NewVolumePlannerB(controller->operation, controller->targets)
                              : APBU_NewVolumePlannerA(controller->operation, controller->targets);
    return;
  }
  // These overwrite whatever the command file or the defaults had put into the options: for a
  // rotation job the schedule decides.
  options->rotation_day = APBU_RotationMigrateFlag(rotation);
  options->mm_second = APBU_RotationFullyProtectedFlag(rotation);
  options->mm_first = APBU_RotationWhenArchivedFlag(rotation);
  options->flag_e = APBU_RotationEjectFlag(rotation);
  controller->work_operation = rotation->operation;
  if (rotation->resuming != 0) {
    Show(controller, kApbuShowResumingRotation);
    controller->planner = APBU_NewRotationPlannerB(rotation->operation, rotation);
  } else {
    controller->planner = APBU_NewRotationPlannerA(rotation->operation, rotation);
  }
}

}  // namespace

Status APBU_PrepareJob(JobController* controller) {
  (void)APBU_ClearSuspectMedia(controller);
  JobOptions* options = controller->job_options;
  RotationSchedule* rotation = controller->rotation;
  MediaManager* manager = controller->media_manager;
  SystemControlDatabase* database = controller->control_database;

  // The set name is the part of the label before the first colon, at most 47 characters:
  // "Weekly:3" gives "Weekly". It stays empty when mm_form is set. The zeroed array, one byte
  // longer than the limit, keeps it terminated.
  char label_name[kLabelNameLength + 1] = {};
  if (options->mm_form == 0) {
    const MediaIdentity& identity = controller->job_header->identity;
    const size_t limit = std::min(kLabelNameLength, sizeof identity.name);
    for (size_t i = 0; i < limit && identity.name[i] != 0 && identity.name[i] != ':'; ++i) {
      label_name[i] = identity.name[i];
    }
  }
  Status status = APBU_BeginRotation(rotation, controller->start_time->time, controller->operation,
                                     options->flag_r != 0, options->mm_form == 0, label_name);
  if (status) return status;
  // The manager must know both sets before it prepares a medium, and they can be read only after
  // the rotation has begun.
  manager->current_set = APBU_RotationCurrentMediaSet(rotation);
  manager->alternate_set = APBU_RotationAlternateMediaSet(rotation);

  status = PrepareMediaRetrying(controller);
  // Zero means that no set is known yet. The chosen medium's set is preferred; if that gives none,
  // the schedule's last_set_added is used, but only after APBU_RecordRotation has been given the
  // zero.
  uint16_t set = 0;
  if (!status) {
    Show(controller, kApbuShowMediaPrepared);
    if (manager->chosen != nullptr) set = manager->chosen->media_set;
    status = APBU_RecordRotation(rotation, controller->operation_id, set);
    if (set == 0) set = rotation->last_set_added;
    manager->current_set = set;
    // Recycling is due when a new set is begun, though not when a rotation is resumed, as its set
    // is already in use, or when the job overwrites its labelled medium.
    if (!status && ((rotation->new_set != 0 && rotation->resuming == 0) ||
                    (options->mm_form == 0 && options->mn_first == 0))) {
      status = APBU_RecycleMediaSet(database, rotation, manager, controller->error_log, set);
    }
  } else {
    // Also shown when the wait for a drive was cancelled, since that too arrives here as a status.
    Show(controller, kApbuShowMediaFailed);
  }
  if (status) return status;

  ChoosePlanner(controller);
  // APBU_RecycleMediaSet was handed the manager in the meantime, so the job's set is stated once
  // more.
  manager->current_set = set;
  if (options->mm_form != 0) {
    options->pad25[0] = rotation->near_line_set != 0 ? 1 : 0;
    status = CMD_LoadMediaSetBit(options, database, set);
  }
  return status;
}

// The walk runs under the database lock, and the table is deleted before the lock is given up.
// Without the lock nothing is changed and its status is returned.
Status APBU_ClearSuspectMedia(JobController* controller) {
  SystemControlDatabase* database = controller->control_database;
  Status status = DB_LockDatabase(database);
  if (status) return status;
  DbTable* media = DB_NewMediaTable(database, kMediaIdKey);
  status = DB_ForEachRecord(media, 0, nullptr,
                            [](DbTable* t, uint32_t*) { return DB_ClearMediumSuspect(t); });
  DB_DeleteTable(media);
  (void)DB_UnlockDatabase(database);
  return status;
}

// Each pointer is cleared after its object is freed, because APBU_Cleanup calls this again at
// process end, perhaps after the job was already released.
void APBU_ReleaseJob(JobController* controller) {
  // The planner and the media manager refer to the schedule: they go first.
  APBU_DeletePlanner(controller->planner);
  controller->planner = nullptr;
  MUM_DeleteMediaManager(controller->media_manager);
  controller->media_manager = nullptr;
  APBU_DeleteRotation(controller->rotation);
  controller->rotation = nullptr;
  if (controller->targets != nullptr) CL_Destroy(controller->targets);
  controller->targets = nullptr;
  PATH_Delete(controller->target_path);
  controller->target_path = nullptr;
  if (WorkQueues* queues = controller->work_queues; queues != nullptr) {
    // The queues themselves stay for the next job; only their items are deleted. A failed removal
    // ends that queue's loop, which would otherwise never finish because the count would not fall.
    for (DynArray* queue : queues->queues) {
      WorkItem* item = nullptr;
      while (queue->count != 0 && CL_RemoveAt(queue, 0, &item).ok()) APBU_DeleteWorkItem(item);
    }
  }
  controller->operation = 0;
  controller->work_operation = 0;
  APBU_ClearSchedulingState(controller);
}

}  // namespace orv
