// Placeholders for the steps of the loading, scheduling and report modules,
// so that the program links until they are merged.
#include "jobctl/job_steps.h"
#include "jobctl/worker_scheduler.h"
#include "service/channel_messages.h"

namespace orv {

Status APBU_LoadJob(JobController* controller) {
  return STATUS_New(MakeStatusCode(0x21, 9), nullptr, "");
}
Status APBU_PrepareJob(JobController*) { return nullptr; }
Status APBU_WriteRotationReport(JobController*, const Status&) { return nullptr; }
void APBU_ReleaseJob(JobController*) {}
Status APBU_ScheduleWorkers(JobController*) { return nullptr; }
Status APBU_StopWorkers(JobController*) { return nullptr; }
void APBU_CloseWorkerListener(JobController*) {}

}  // namespace orv
