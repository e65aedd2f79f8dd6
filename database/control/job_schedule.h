// The schedules of job records: which weekdays a job may run on, moving a
// job's "Next Time" past a moment by its period, and finding the automatic
// job that is due next.
//
// Periods: TIMED steps by the job's interval (corrected across daylight
// saving changes) until an allowed weekday; MONTHLY and QUARTERLY step one
// or three months to the job's day of the month (the month's last day when
// it is shorter); YEARLY steps one year to the job's day of the year. The
// date periods then step whole days past the days on which the job must
// not run. All calendar arithmetic is in local time.
#pragma once

#include <cstdint>

#include "database/core/database.h"
#include "database/core/db_table.h"
#include "foundation/date_time.h"
#include "runtime/status.h"

namespace orv {

// DB-53: the job due next is still submitted or done (it is in the working
// record); DB-54: no automatic job is due. Neither has arguments.
inline constexpr StatusCode kDbJobStillRunning = MakeStatusCode(kModuleDb, 53);
inline constexpr StatusCode kDbNoJobDue = MakeStatusCode(kModuleDb, 54);

// True when the weekday (0 Sunday to 6 Saturday) is not one of the working
// record's "Bad Days".
bool DB_IsJobAllowedDay(DbTable* table, int weekday);

// Moves the working record's "Next Time" past `now` by the job's period; a
// job without a period gets `now`. The record is not written. A schedule
// that can never reach an allowed day (every weekday barred, a timed job
// without an interval, or an interval that keeps landing on barred days)
// leaves "Next Time" as it was.
void DB_AdvanceJobSchedule(DbTable* table, const DateTime* now);

// Puts into the table's working record the automatic job, first of its
// chain, that is due soonest; submitted or done jobs that repeat count with
// their schedule advanced past `now`. DB-54 when there is none, DB-53 when
// the chosen job is still submitted or done.
Status DB_FindNextDueJob(DbTable* table, const DateTime* now);

}  // namespace orv
