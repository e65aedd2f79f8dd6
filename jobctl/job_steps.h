// The job steps the run loop calls from the loading, scheduling and report
// modules (placeholders until those modules are merged).
#pragma once

#include "jobctl/job_controller.h"
#include "runtime/status.h"

namespace orv {

Status APBU_LoadJob(JobController* controller);
Status APBU_PrepareJob(JobController* controller);
Status APBU_WriteRotationReport(JobController* controller, const Status& status);
void APBU_ReleaseJob(JobController* controller);

}  // namespace orv
