// Waiting for what other jobs hold. A media preparation that ends with
// MUM-86 (the drives of the job's operation, or the medium the job may
// write, are another job's now) is no failure: the job waits, attended or
// not, until they are given back or the job is cancelled. That holds for
// the preparation before the workers start and for the start of a worker
// that takes the job's next medium alike. While it waits the job's status
// says what it waits for; the next attempt comes after a second (the
// preparation's wait, or so many scheduling rounds), or at once when a
// drive that another process held is set free. The attempts made while
// the job waits keep their steps off the monitors: the wait's line stays as
// it is until the wait ends or what it waits for changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/media_driver.h"
#include "service/channel_messages.h"

namespace orv {

struct JobController;
struct MediaManager;

struct OtherJobsWait {
  bool waiting = false;
  std::string shown;                // what the status display says the job waits for
  std::vector<MediaDevice*> held;   // usable drives another process held at the last attempt
  uint32_t rounds_left = 0;         // scheduling rounds until the next attempt
  bool attempt_held = false;        // an attempt runs with publishing held
  JobStatusRecord record{};         // the record as the monitors have it then
};

// The usable drives of the job that another process holds now.
std::vector<MediaDevice*> MUM_DrivesHeldElsewhere(MediaManager* manager);

// After a preparation that ended with MUM-86: the status display says what
// the job waits for (the medium another job holds, else the drives of its
// operation), and the drives held elsewhere are noted; the next attempt is
// `rounds` scheduling rounds away.
void APBU_WaitForOtherJobs(JobController* controller, OtherJobsWait* wait, uint32_t rounds = 0);
// Before another attempt while the job waits: the display's changes are
// held back from the monitors (nothing happens when the job does not wait).
// The attempt's end resumes them: APBU_WaitForOtherJobs puts the wait's
// line back, APBU_EndOtherJobsWait publishes what the attempt left.
void APBU_BeginOtherJobsAttempt(JobController* controller, OtherJobsWait* wait);
// True once a drive noted as held elsewhere is free.
bool APBU_HeldDriveFreed(const OtherJobsWait& wait);
// Counts one scheduling round of the wait; true when the next attempt is
// due (its rounds have passed, or a held drive was set free).
bool APBU_OtherJobsRound(OtherJobsWait* wait);
// The preparation's wait: a second, or until a held drive is set free.
void APBU_AwaitOtherJobs(const OtherJobsWait& wait);
// The preparation gave another answer: the display no longer says the job
// waits.
void APBU_EndOtherJobsWait(JobController* controller, OtherJobsWait* wait);

}  // namespace orv
