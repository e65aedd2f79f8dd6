// Adding a new medium's record: the next free media identifier, and the
// label numbered after the media set's count of media.
#pragma once

#include "database/core/database.h"
#include "database/core/db_table.h"
#include "runtime/status.h"

namespace orv {

inline constexpr StatusCode kDbNoMediaIdLeft = 0x8002A;  // DB-42
inline constexpr uint16_t kHighestMediaId = 0x7FFF;

// Gives the working media record the identifier after the highest one in
// the table (1 for an empty table) and writes it as a new record. DB-42 when
// the highest is 32,767.
Status DB_AssignMediaId(DbTable* media);

// Numbers the working media record within its media set (the set's media
// count goes up by one; the label becomes "<set label>:<count>"), then
// DB_AssignMediaId; the set record is written only when that succeeds.
Status DB_AddMediaRecord(Database* db, DbTable* media);

}  // namespace orv
