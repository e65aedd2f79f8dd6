// The scheduling loop of one job: fills the work queues from the planner,
// starts worker programs one at a time up to the job's limit, accepts their
// connections and registrations, hands queued items to idle workers and
// ends when no worker is left. Rounds of 250 ms on the main thread.
#pragma once

#include <cstdint>

#include "jobctl/job_controller.h"
#include "jobctl/work_queues.h"
#include "runtime/status.h"

namespace orv {

struct MediaDevice;
struct MediaIdentity;

inline constexpr uint32_t kSchedulingRoundMs = 250;
// Rounds without a registration before unregistered workers are dropped.
inline constexpr uint32_t kRegistrationRounds = 480;
// The file of test mode, in the installation directory.
inline constexpr const char* kTestBatchName = "ORVTEST.BAT";

// The whole scheduling of the job.
Status APBU_ScheduleWorkers(JobController* controller);

Status APBU_FillQueues(JobController* controller);
Status APBU_HandOutWork(JobController* controller);
Status APBU_GiveWork(JobController* controller, WorkerRecord* worker);
bool APBU_WorkPendingBelow(JobController* controller, uint32_t queue_class);
void APBU_StartNewWorkers(JobController* controller);
Status APBU_StartBackupWorker(JobController* controller);
Status APBU_StartWorker(JobController* controller, MediaDevice* drive, const char* drive_name,
                        const MediaIdentity* medium, uint8_t new_medium, uint32_t queue_class);
void APBU_NextWorkerOperationId(JobController* controller, OperationId* id);
Status APBU_SpawnWorker(JobController* controller, WorkerRecord* worker,
                        const char* address_text);
// MUM-84, APBU-70 and MUM-87 are dropped, any other failure is reported.
void APBU_FilterStartFailure(JobController* controller, Status status);
Status APBU_OpenWorkerListener(JobController* controller);
void APBU_CloseWorkerListener(JobController* controller);
// While a registration is pending, drops the workers that never registered
// (after kRegistrationRounds); always accepts the waiting connections while
// the pending list has room and reads (or times out) what they send.
void APBU_ServiceWorkerConnections(JobController* controller);
// Reads what each pending connection has sent, never waiting: a whole
// registration binds it to its worker; a close, another message or silence
// past the frame time-out since its accept costs the connection (reported
// once).
void APBU_ReadWorkerRegistrations(JobController* controller);
Status APBU_BindWorkerConnection(JobController* controller, TransportManager* connection,
                                 const OperationId* id);
// Done when no worker is left; work still queued then ends the job with
// APBU-65, led by MUM-84 and its question when a worker could not be
// started for want of a medium.
Status APBU_JobDone(JobController* controller, bool* done);
// The job's chain with APBU-128 after it when its workers left data sets
// out, passed them over or found them changed while reading them (the count
// their results carried, and the log that names them).
Status APBU_WithMissingDataSets(JobController* controller, Status job);
// The job's chain with, for each catalogue copy that the latest request of
// some operation did not write, a status that names the copy and its medium
// and then the failure that kept it off.
Status APBU_WithCataloguesLeftOff(JobController* controller, Status job);

}  // namespace orv
