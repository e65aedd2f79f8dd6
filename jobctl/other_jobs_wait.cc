#include "jobctl/other_jobs_wait.h"

#include <algorithm>

#include "changer/device/media_device_helpers.h"
#include "foundation/operation_codes.h"
#include "jobctl/job_controller.h"
#include "jobctl/job_preparation.h"
#include "jobctl/jobctl_codes.h"
#include "jobctl/media_drives.h"
#include "jobctl/media_manager.h"
#include "jobctl/media_selector.h"
#include "platform/clock.h"
#include "runtime/dyn_array.h"
#include "service/job_status_display.h"

namespace orv {

std::vector<MediaDevice*> MUM_DrivesHeldElsewhere(MediaManager* manager) {
  std::vector<MediaDevice*> held;
  for (uint32_t i = 0; manager->drives != nullptr && i < manager->drives->count; ++i) {
    DriveEntry entry{};
    if (CL_Get(manager->drives, i, &entry) || !MUM_DriveUsable(entry)) continue;
    if (MD_IsDeviceLocked(entry.device)) held.push_back(entry.device);
  }
  return held;
}

namespace {

// The end of an attempt made while the job waited. When it waits on, the
// wait's record is put back unsent (the monitors still have it); otherwise
// what the attempt left stays, for the caller to publish.
void EndAttempt(JobController* controller, OtherJobsWait* wait, bool waits_on) {
  if (!wait->attempt_held) return;
  wait->attempt_held = false;
  JobStatusDisplay* display = controller->status_display;
  if (display == nullptr) return;
  // A question to the operator within the attempt has shown its steps.
  const bool shown_meanwhile = display->publishing_held == 0;
  if (waits_on) display->record = wait->record;
  SPUI_ResumePublishing(display, false);
  if (waits_on && shown_meanwhile) SPUI_PublishRecord(display);
}

}  // namespace

void APBU_BeginOtherJobsAttempt(JobController* controller, OtherJobsWait* wait) {
  JobStatusDisplay* display = controller->status_display;
  if (wait == nullptr || !wait->waiting || wait->attempt_held || display == nullptr) return;
  wait->record = display->record;
  wait->attempt_held = true;
  SPUI_HoldPublishing(display);
}

void APBU_WaitForOtherJobs(JobController* controller, OtherJobsWait* wait, uint32_t rounds) {
  MediaManager* manager = controller->media_manager;
  EndAttempt(controller, wait, true);
  wait->waiting = true;
  // The medium is named when the job waits for one; otherwise it waits for
  // a drive of its operation.
  const bool medium = !manager->awaited_medium.empty();
  const uint32_t text = medium ? kMumShowMediumHeldElsewhere : kMumDrivesBusyElsewhere;
  const std::string what =
      medium ? manager->awaited_medium
             : "operation <" + OPCODE_Name(MUM_JobCandidate(manager).operation) + ">";
  const std::string shown = std::to_string(text) + what;
  if (shown != wait->shown && controller->status_display != nullptr) {
    SPUI_SetStatusText(controller->status_display, text, what.c_str());
  }
  wait->shown = shown;
  wait->held = MUM_DrivesHeldElsewhere(manager);
  wait->rounds_left = rounds;
}

bool APBU_HeldDriveFreed(const OtherJobsWait& wait) {
  return std::any_of(wait.held.begin(), wait.held.end(),
                     [](MediaDevice* drive) { return !MD_IsDeviceLocked(drive); });
}

bool APBU_OtherJobsRound(OtherJobsWait* wait) {
  if (wait->rounds_left > 0) --wait->rounds_left;
  return wait->rounds_left == 0 || APBU_HeldDriveFreed(*wait);
}

void APBU_AwaitOtherJobs(const OtherJobsWait& wait) {
  (void)platform::CurrentClock().WaitUntil([&wait] { return APBU_HeldDriveFreed(wait); },
                                           kPrepareRetryMillis);
}

void APBU_EndOtherJobsWait(JobController* controller, OtherJobsWait* wait) {
  const bool held = wait->attempt_held;
  EndAttempt(controller, wait, false);
  if (wait->waiting && controller->status_display != nullptr) {
    SPUI_SetStatusText(controller->status_display, 0, "");
  } else if (held && controller->status_display != nullptr) {
    SPUI_PublishRecord(controller->status_display);
  }
  *wait = OtherJobsWait{};
}

}  // namespace orv
