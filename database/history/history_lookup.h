// The data mover's lookups in the history records: a file's directory and
// data-set records (with a cache of the directory last resolved), new save
// and checkpoint versions, and the rule that governs a file, searched in a
// stack of the rules of the directories above it.
//
// Rule tables: any named table whose records hold the directory's path index
// (u32 at 4), the name index (u32 at 8), the wildcard flag (byte 12), the
// inherited flag (byte 13) and a rank among patterns (i16 at 14; 0 where the
// type keeps none): the backup rules and the Backup List.
#pragma once

#include <cstdint>
#include <vector>

#include "database/core/db_table.h"
#include "database/history/version_record.h"
#include "runtime/status.h"

namespace orv {

struct PathName;

// 0x80029 "%s%s": title of the rule table's database, the file's full path.
inline constexpr StatusCode kDbNoRule = MakeStatusCode(0x08, 0x29);
// 0x1A0002: a parent stack or its rule list is full.
inline constexpr StatusCode kClStackFull = MakeStatusCode(0x1A, 2);
inline constexpr uint32_t kParentStackLevels = 512;
inline constexpr uint32_t kParentStackRules = 65535;

struct ParentStack {
  std::vector<uint32_t> indexes;             // directories from the root down
  std::vector<std::vector<uint8_t>> rules;   // collected rule records, in push order
  DbTable* rules_table = nullptr;            // owned
  int32_t name_space = 0;
};

ParentStack* DB_NewParentStack(DbTable* rules_table);
void DB_DeleteParentStack(ParentStack* stack);
void DB_ClearParentStack(ParentStack* stack);
Status DB_PushParentLevel(ParentStack* stack, uint32_t path_index);
void DB_PopParentLevel(ParentStack* stack, uint32_t* path_index);
// Loads every level of `directory` (records made when missing); the path is
// restored whatever happens.
Status DB_PushPathLevels(ParentStack* stack, PathName* directory, DbTable* paths);
// The governing rule of the data-set table's working record becomes the
// rule table's working record; 0x80029 when none applies.
Status DB_FindApplicableRule(ParentStack* stack, DbTable* data_sets);
// True when the rule table's working rule matches `name`.
bool DB_MatchWildcard(DbTable* rules, const char* name, char star, char question);

// Makes the file's DBPATH records (when missing) and its DBDATA_SET record
// the data-set table's working record. Consecutive files of one directory
// reuse the cached directory record.
Status DB_FindOrAddPath(DbTable* data_sets, PathName* full_path);
// Drops the path cache when it belongs to `db` (null: whatever it holds).
// Called whenever a history database is closed or deleted.
void DB_DropPathCache(Database* db);
// Searches made by the path cache so far (for tests and statistics).
uint32_t DB_PathCacheSearches();

Status DB_UpdateDataSetForSave(DbTable* data_sets, DbDataFile* version, uint32_t rotation_bit);
Status DB_UpdateDataSetForCheckpoint(DbTable* data_sets, DbDataFile* version);
// The start time of the session of the newest version on the chain from
// `head` that names one (0 when none does); a failed session search is
// returned. `sessions` is a DBSESSION table on key 10.
Status DB_NewestSaveSessionTime(DbDataFile* versions, DbTable* sessions, uint32_t head,
                                uint32_t* time);

}  // namespace orv
