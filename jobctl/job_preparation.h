// Preparing a loaded ordinary or rotation job before its workers start: the
// rotation is begun, the media manager prepares a medium (retried while no
// drive can be reserved, until the job is cancelled), the rotation is
// recorded, the media set recycled when due and the volume planner chosen.
// Also the per-job release that follows the job's answer.
#pragma once

#include <cstdint>

#include "runtime/status.h"

namespace orv {

struct JobController;

// Status display messages of the preparation (type-1 texts).
inline constexpr uint32_t kApbuShowResumingRotation = 0x21001D;
inline constexpr uint32_t kApbuShowPreparingMedia = 0x210020;
inline constexpr uint32_t kApbuShowMediaPrepared = 0x210021;
inline constexpr uint32_t kApbuShowMediaFailed = 0x210022;

// How long the preparation waits before it asks the media manager again
// after MUM-86 (no drive could be reserved).
inline constexpr uint32_t kPrepareRetryMillis = 1000;

// The first step of an ordinary or rotation job; on success the controller
// holds the job's planner and work operation. AP-15 when the job is
// cancelled while the media are prepared.
Status APBU_PrepareJob(JobController* controller);

// Clears the "Is Suspect" mark of every medium inside one update of the
// System Control Database; the walk's status.
Status APBU_ClearSuspectMedia(JobController* controller);

// Releases what one job held once it has been answered: its planner, media
// manager (with the drives it reserved), rotation schedule, target list and
// path, and every item still queued; clears the operation code, the work
// operation and what the scheduling keeps per job (APBU_ClearSchedulingState:
// test mode, planning complete, idle rounds, may start more, registration
// pending). The worker sequence runs on. The workers must have been stopped
// before.
void APBU_ReleaseJob(JobController* controller);

}  // namespace orv
