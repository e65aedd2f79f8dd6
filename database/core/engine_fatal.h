// The record engine's fatal stop, said before the process ends: what the
// engine met (CT-n), in which file and during which operation (DB-70).
#pragma once

#include <cstdint>

#include "database/core/database.h"
#include "runtime/status.h"

namespace orv {

// 0x80046 "%s%s": the operation, the file's name.
inline constexpr StatusCode kDbEngineStopped = MakeStatusCode(kModuleDb, 70);

// DB-70 naming the file the engine was in (or "a file not known") and the
// operation the fatal code belongs to.
Status DB_EngineStoppedStatus(int16_t code);
// CT-n for the fatal code, then DB-70.
Status DB_EngineFatalStatus(int16_t code);

// The fatal hook of programs without a reporter of their own: writes the
// chain above to standard error, one line per status, and hands it to the
// process's reporter (its log) when there is one.
void DB_ReportEngineFatal(int16_t code);

}  // namespace orv
