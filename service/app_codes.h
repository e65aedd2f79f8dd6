// Status codes of the application context (module AP) that the console
// programs report at start-up, at a job's end and when a job is cancelled.
#pragma once

#include "runtime/status.h"

namespace orv {

inline constexpr uint32_t kModuleAp = 0x17;
inline constexpr StatusCode kApNoWriteAccess = MakeStatusCode(kModuleAp, 1);        // AP-1
inline constexpr StatusCode kApEngineNotStarted = MakeStatusCode(kModuleAp, 9);     // AP-9
inline constexpr StatusCode kApNoServiceAccount = MakeStatusCode(kModuleAp, 13);    // AP-13
inline constexpr StatusCode kApJobCancelled = MakeStatusCode(kModuleAp, 15);        // AP-15
inline constexpr StatusCode kApResourceFileMissing = MakeStatusCode(kModuleAp, 42); // AP-42 "%s"
inline constexpr StatusCode kApControlDbUnusable = MakeStatusCode(kModuleAp, 43);   // AP-43 "%s"
inline constexpr StatusCode kApJobLogClosed = MakeStatusCode(kModuleAp, 47);        // AP-47

// The type-1 text naming the job log in its first line.
inline constexpr uint32_t kApJobLogTitleText = 0x170006;

}  // namespace orv
