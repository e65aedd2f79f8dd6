// The job controller's run loop: register with the job-queue service, run
// each run request it sends (load, dispatch by operation code, finish the
// rotation, answer with the job's result) until another message, a stop or
// a failure of the channel ends it.
#pragma once

#include <cstdint>

#include "jobctl/job_controller.h"
#include "runtime/status.h"

namespace orv {

// APBU-40: the display's message while the workers run.
inline constexpr uint32_t kApbuRunningWorkers = 0x210028;
// APBU-66 "%s": the last status of every job's report (the operation name).
inline constexpr StatusCode kApbuJobEnded = MakeStatusCode(0x21, 66);
// APBU-71: appended when the monitor server could not be started.
inline constexpr StatusCode kApbuNoMonitorServer = MakeStatusCode(0x21, 71);
// AP-41: reported with the job log attached when the job asks for it.
inline constexpr StatusCode kApJobLogAttached = MakeStatusCode(0x17, 41);

// The whole loop; called once by main. A stop while waiting gives AP-6
// (kApOperatorStopped).
Status APBU_RunController(JobController* controller);

Status APBU_RunJob(JobController* controller);
Status APBU_RunMigrationJob(JobController* controller);
Status APBU_RunMaintenanceJob(JobController* controller);
Status APBU_MaintenancePreStep(JobController* controller);
// Rotation bookkeeping and the report; `status` is the run's.
Status APBU_FinishJob(JobController* controller, const Status& status);
// Sends the job result (type 12) for `status` and publishes it to the
// monitors; consumes the status; returns the send's status.
Status APBU_AnswerJob(JobController* controller, Status status);
// The result code (the chain's first code, 0 for success); reports the
// chain with APBU-66 appended and consumes it.
uint32_t APBU_JobResultStatus(JobController* controller, Status status);

// True once a stop signal came (SIGINT, SIGTERM).
bool APBU_StopRequested(const JobController* controller);

}  // namespace orv
