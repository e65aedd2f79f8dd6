// Status modules and codes of the data mover's own parts.
#pragma once

#include "runtime/status.h"

namespace orv {

inline constexpr uint32_t kModuleApbu = 0x21;  // worker and operation driver
inline constexpr uint32_t kModuleMx = 0x28;    // buffer pool
inline constexpr uint32_t kModuleFdm = 0x29;   // block streams
inline constexpr uint32_t kModuleTq = 0x2F;    // task queue
inline constexpr uint32_t kModuleSi = 0x49;    // transfer context

inline constexpr StatusCode kMxNoMemory = MakeStatusCode(kModuleMx, 1);       // MX-1
inline constexpr StatusCode kMxLengthTooLarge = MakeStatusCode(kModuleMx, 2); // MX-2

inline constexpr StatusCode kFdmBadFraming = MakeStatusCode(kModuleFdm, 2);   // FDM-2
inline constexpr StatusCode kFdmEndOfData = MakeStatusCode(kModuleFdm, 4);    // FDM-4

inline constexpr StatusCode kTqTimedOut = MakeStatusCode(kModuleTq, 1);       // TQ-1
inline constexpr StatusCode kTqTaskFailed = MakeStatusCode(kModuleTq, 2);     // TQ-2

inline constexpr StatusCode kSiEnd = MakeStatusCode(kModuleSi, 1);            // SI-1
inline constexpr StatusCode kSiNotCurrent = MakeStatusCode(kModuleSi, 2);     // SI-2
inline constexpr StatusCode kSiNamesTooLong = MakeStatusCode(kModuleSi, 3);   // SI-3

}  // namespace orv
