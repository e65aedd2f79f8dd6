// The database check's table procedure for the System Control Database
// (mode 0): after the delete chains, the version record, every table of the
// record catalogue by each of its keys, the renumbering of the volume
// sequence numbers and the sessions.
//
//   DbCheck* check = DB_NewControlDatabaseCheck(scd);
//   Status s = DB_OpenCheckReport(check);
//   if (!s) s = DB_RunCheck(check);   // DB-57, DB-59, or a failure chain
//   DB_DeleteCheck(check);
#pragma once

#include <cstddef>
#include <cstdint>

#include "database/check/db_check.h"
#include "runtime/status.h"

namespace orv {

struct SystemControlDatabase;

// The control tables in the order they are checked (phase 6), and the
// session table (phase 5, after the renumbering).
const DbCheckTableSpec* DB_ControlCheckTables(size_t* count);
const DbCheckTableSpec& DB_ControlCheckSessions();

// Phase 6: opens the database (a failure is a fatal class 6 entry), checks
// the version record, walks the control tables, renumbers the volume
// sequences, then phase 5 walks the sessions; the database's files are
// closed again after a successful open. The first status ends the check.
Status DB_CheckControlDatabase(DbCheck* check);

// The table hook form of DB_CheckControlDatabase (argument unused).
Status DB_CheckControlDatabaseTables(DbCheck* check, void* argument);

// Reads the version record (position 518 of data file 1); when it cannot be
// read, writes the fatal class 1 entry and returns the read's status with
// DB-56.
Status DB_CheckVersionRecord(DbCheck* check);

// Inside an update bracket, renumbers the volumes' sequence numbers
// 1, 2, 3, ... in their order and writes a class 3 entry for each place
// where the distance to the old numbers changes (with the first missing
// old number).
Status DB_CloseVolumeSequenceGaps(DbCheck* check);
// The walk step of the renumbering (context: DbSequenceGapState).
struct DbSequenceGapState {
  DbCheck* check;
  uint16_t next_sequence;  // starts at 1
  uint16_t last_gap;       // starts at 0
};
Status DB_CloseSequenceGapCallback(DbTable* table, uint32_t* stop, void* state);

// A mode-0 check of the System Control Database with its table procedure
// installed; installs the procedure on a check made otherwise.
DbCheck* DB_NewControlDatabaseCheck(SystemControlDatabase* db);
void DB_UseControlDatabaseTables(DbCheck* check);

}  // namespace orv
