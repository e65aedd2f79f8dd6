// Recycling the media set a job is about to write: the set's expired
// checkpoint sessions are purged from its media and, when a rotation job
// moved to a new set, the installation's text error log starts afresh.
// Runs once per job during its preparation, after the rotation has been
// recorded and before the volumes are planned.
#pragma once

#include <cstdint>

#include "runtime/status.h"

namespace orv {

struct ErrorLog;
struct MediaManager;
struct RotationSchedule;
struct SystemControlDatabase;

// `log` is the application context's text error log ("ORV_LOG"); `manager`
// (or null) loses its overwrite flag. DB-1 when the set has no record.
Status APBU_RecycleMediaSet(SystemControlDatabase* database, RotationSchedule* schedule,
                            MediaManager* manager, ErrorLog* log, uint16_t set);

}  // namespace orv
