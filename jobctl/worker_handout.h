// The controller's side of the conversation with its workers: the work it
// sends (types 30 and 33), what it tells the monitors (214, 213), how it
// reads the workers' messages (31, 34, 13), how a result moves the volume on
// or sends the item back to its queue, and how a worker is told to stop (2).
#pragma once

#include <cstdint>

#include "jobctl/job_controller.h"
#include "jobctl/work_queues.h"
#include "runtime/status.h"

namespace orv {

struct MediaDevice;

// An item that comes back with APBU-34 or an unknown code this often in a
// row is given up.
inline constexpr uint32_t kMaxItemRetries = 3;

// Builds message 30 or 33 into `message` (at least 1416 bytes)
// and sets `length`; publishes message 214 to the monitors.
void APBU_BuildWorkMessages(JobController* controller, WorkerRecord* worker, uint8_t* message,
                            uint32_t* length);
// Builds and sends the worker's work; on failure reports it and tells the
// worker to stop.
void APBU_SendWork(JobController* controller, WorkerRecord* worker);
Status APBU_SendToWorker(WorkerRecord* worker, const uint8_t* message, uint32_t length);
// Type 2; the worker counts as told to stop whatever the outcome.
Status APBU_StopWorker(WorkerRecord* worker);
void APBU_StopWorkerReported(JobController* controller, WorkerRecord* worker);

// Reads at most one message of the worker. `controller` is used for the
// monitor server and the lost-worker chain.
Status APBU_ReceiveFromWorker(JobController* controller, WorkerRecord* worker, bool* got_result,
                              bool* gone);
// One pass over all workers; `received` is set when anything arrived.
Status APBU_ReceiveFromWorkers(JobController* controller, bool* received);
Status APBU_HandleWorkerResult(JobController* controller, WorkerRecord* worker);
Status APBU_NextVolumeOperation(JobController* controller, WorkItem* item, uint32_t result);
// Unloads a drive after its worker ended; failures are dropped.
void APBU_UnloadDrive(JobController* controller, MediaDevice* drive);

// The worker at `index`, whose process ended before it registered, is lost
// as one whose connection ended without a stop: APBU-62 is reported and
// kept for the job's end, its item handled as after result APBU-33; then it
// is removed. The status of the item's queue step.
Status APBU_DropEndedWorker(JobController* controller, uint32_t index);

// Takes the worker at `index` out of the list and frees it: an item it still
// holds goes back to the front of its queue, its drive back to the media
// manager (unloaded when the job ejects media).
void APBU_RemoveWorker(JobController* controller, uint32_t index);

}  // namespace orv
