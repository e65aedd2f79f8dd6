// The storing side of the status reporter: opening or creating the Status
// Database (a damaged one is renamed to ".BAD" and replaced), storing
// reported chains within "Max. exceptions in DB" and purging those older
// than "Max. exception age" days.
//
// Only a database that its check finds damaged or of a wrong version is
// replaced. A failure of the surroundings (no space, no permission, a share
// conflict) leaves the stored statuses and an earlier ".BAD" set alone; the
// failure and the chain go to the text error log.
#pragma once

#include "runtime/status.h"
#include "runtime/status_reporter.h"

namespace orv {

// Loads the limits from DBSYSTEM (when the process's System Control
// Database is open) and opens or creates the Status Database in
// `directory`. On success the store flag is set and EHMGR_StoreChain is the
// store callback.
Status EHMGR_OpenStatusDatabase(StatusReporter* reporter, const char* directory);

// The store callback: stores the chain (always null).
Status EHMGR_StoreChain(StatusReporter* reporter, StatusObject* chain);

// Deletes stored chains older than the maximum age (cut-off on the clock
// seam, in 64 bits: a cut-off before 1970 purges nothing).
Status EHMGR_PurgeOld(StatusReporter* reporter);

// True when reported chains go unstored: the reporter has no Status
// Database, or could not store a chain whole since its store_failures were
// last cleared.
bool EHMGR_StatusesLost(const StatusReporter* reporter);

// True when a failure lies in the surroundings of a database (permission,
// no space, read-only file system, a share conflict) rather than in it.
bool EHMGR_IsSurroundingsFailure(const StatusObject* failure);

}  // namespace orv
