// Loading a job: the run request's command file becomes the job's JobHeader
// and JobOptions over the installation's defaults, the operation is checked
// against the file's selection lists, the targets are taken over, and the
// job's rotation schedule, media manager, device record and media label are
// opened. Every failure ends the load; the caller answers and reports it.
#pragma once

#include <cstdint>

#include "runtime/status.h"

namespace orv {

struct JobCommandFile;
struct JobController;

// Status codes of the load (APBU, module 0x21).
inline constexpr StatusCode kApbuRotationWithTargets = 0x210003;
inline constexpr StatusCode kApbuExclusionNotAllowed = 0x210004;
inline constexpr StatusCode kApbuInclusionNotAllowed = 0x210005;
inline constexpr StatusCode kApbuListWithoutInclusions = 0x210007;
inline constexpr StatusCode kApbuNoMediaLabel = 0x210008;
inline constexpr StatusCode kApbuNoTarget = 0x210009;
inline constexpr StatusCode kApbuUnknownDevice = 0x210010;        // "%s" device name
inline constexpr StatusCode kApbuListNeedsOneTarget = 0x210044;
// A restore job: no operation of this system reads data sets back to a
// target, so such a job is refused rather than run with nothing to do
// ("%s": the operation's display name).
inline constexpr StatusCode kApbuRestoreNotDone = 0x21006E;
// A command file without /OP= names no operation (code 0, which no
// operation has): refused rather than run as an operation without a name
// ("%s": the command file).
inline constexpr StatusCode kApbuNoOperation = 0x210078;
// AP-12: the job-queue service sent an invalid job (operation 0xFFFF).
inline constexpr StatusCode kApInvalidJob = 0x17000C;

// Status display message of the load (a type-1 text).
inline constexpr uint32_t kApbuShowLoadingJob = 0x210001;

inline constexpr uint16_t kOpInvalidJob = 0xFFFF;

// The list operations: they need an inclusion list and exactly one target.
bool APBU_IsListOperation(uint16_t code);
// The restore operations (0x1201 to 0x120C).
bool APBU_IsRestoreOperation(uint16_t code);

// Loads the run request in the controller's receive buffer. On success the
// controller holds the job's header and options, its targets (or none), its
// rotation schedule and media manager; the command file is gone in every case.
Status APBU_LoadJob(JobController* controller);

// Steps of the load, on the command file being loaded.
Status APBU_ValidateJob(JobController* controller, JobCommandFile* command_file);
Status APBU_LoadTargetList(JobController* controller, JobCommandFile* command_file);
Status APBU_OpenJobResources(JobController* controller, JobCommandFile* command_file);
Status APBU_OpenDeviceRecord(JobController* controller, JobCommandFile* command_file);
Status APBU_SetJobMediaLabel(JobController* controller, JobCommandFile* command_file);

}  // namespace orv
