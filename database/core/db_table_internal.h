// Helpers shared by the record-table modules.
#pragma once

#include "database/core/db_table.h"

namespace orv::db_internal {

// What a record read at a key's position is to that key.
enum class RecordMatch {
  kKeysRecord,   // builds the key's value: the entry leads to its record
  kDeletedSlot,  // a fixed-length slot on the delete chain
  kOtherRecord,  // builds another value, or fails the table's record test: another record
};

// Classifies the record in `file`, read at key->position with
// DB_ReadRecordJudged, which told whether it is a deleted slot (`deleted`):
// a deleted slot keeps most of its old bytes, so the rebuilt key alone
// cannot tell it.
RecordMatch MatchRecordToKey(DbTable* table, const DBKEY* key, const DbDataFile* file,
                             bool deleted);

// DB_RepairStaleDuplicate, also telling the position of the record that
// holds the value when it is not dangling (0 when unknown or removed).
Status RepairStaleDuplicate(DbTable* table, DBKEY* key, uint32_t* repaired, uint32_t* holder);

}  // namespace orv::db_internal
