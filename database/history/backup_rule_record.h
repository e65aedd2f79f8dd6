// DBBACKUP_RULE: one backup rule of a volume's file history database.
//
// A named record (named_record.h) under the DBPATH record of the directory
// it applies to: a file name or a wildcard pattern ("*", "?") with three
// ages in seconds (checkpoint, save, migrate). An inherited rule also
// applies below its directory. Of several rules that fit a name the most
// specific wins; its pattern weight is the highest: 256 for a plain name,
// else OVCLIB_PatternWeight of the pattern. Key 29 is the directory's path
// index followed by the rule's name index, both as stored.
//
// Variable-length data file 21, 31 bytes + the name's length, at most 288.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "database/core/db_table.h"
#include "database/history/named_record.h"
#include "runtime/status.h"

namespace orv {

struct Database;

inline constexpr uint16_t kBackupRuleNameOffset = 30;
inline constexpr uint16_t kBackupRuleNameSize = 257;  // 256 characters and the NUL
inline constexpr uint16_t kBackupRuleMaxLength = 288;
inline constexpr uint16_t kBackupRuleKeyLength = 8;
// Weight of a rule whose name is no pattern.
inline constexpr uint16_t kPlainNameWeight = 256;

struct DbBackupRuleRecord {
  uint8_t unused;
  uint8_t rehashed;
  uint8_t pad2[2];
  uint32_t path_index;      // DBPATH record of the directory
  uint32_t name_index;      // the record's slot
  uint8_t wildcard;         // the name is a pattern
  uint8_t inherited;        // also applies below the directory
  uint16_t weight;          // pattern weight
  int32_t checkpoint_age;   // seconds
  int32_t save_age;
  int32_t migrate_age;
  uint8_t is_deletable;
  uint8_t is_default_rule;
  char name[kBackupRuleNameSize];
  uint8_t pad287[1];
};
static_assert(std::is_trivially_copyable_v<DbBackupRuleRecord>);
static_assert(sizeof(DbBackupRuleRecord) == kBackupRuleMaxLength);
static_assert(offsetof(DbBackupRuleRecord, rehashed) == 1);
static_assert(offsetof(DbBackupRuleRecord, path_index) == 4);
static_assert(offsetof(DbBackupRuleRecord, name_index) == 8);
static_assert(offsetof(DbBackupRuleRecord, wildcard) == 12);
static_assert(offsetof(DbBackupRuleRecord, inherited) == 13);
static_assert(offsetof(DbBackupRuleRecord, weight) == 14);
static_assert(offsetof(DbBackupRuleRecord, checkpoint_age) == 16);
static_assert(offsetof(DbBackupRuleRecord, save_age) == 20);
static_assert(offsetof(DbBackupRuleRecord, migrate_age) == 24);
static_assert(offsetof(DbBackupRuleRecord, is_deletable) == 28);
static_assert(offsetof(DbBackupRuleRecord, is_default_rule) == 29);
static_assert(offsetof(DbBackupRuleRecord, name) == kBackupRuleNameOffset);

// The stored form and back. Decoding reads the name within `length` bytes
// and always ends it; encoding writes 31 + name length bytes and returns
// that length.
void DB_DecodeBackupRule(const uint8_t* bytes, uint16_t length, DbBackupRuleRecord* record);
uint16_t DB_EncodeBackupRule(const DbBackupRuleRecord& record, uint8_t* bytes);
// The table's working record; putting it sets the record's length.
DbBackupRuleRecord DB_GetBackupRule(const DbTable* table);
void DB_PutBackupRule(DbTable* table, const DbBackupRuleRecord& record);

// A DBBACKUP_RULE table on the history database: key 29, the working record
// in data file 21 (at most 288 bytes) and the filter that hides unused
// records. The New form is made on the heap (DB_DeleteTable frees it).
void DB_InitBackupRuleTable(DbTable* table, Database* history, int16_t key_number);
DbTable* DB_NewBackupRuleTable(Database* history, int16_t key_number);

// Sets the weight of the working rule: 256 when the wildcard flag is clear,
// else the weight of the name as a pattern.
void DB_SetRuleWeight(DbTable* rules);

// Key operations: key 29 (path index, name index as stored); the update
// follows DB_UpdateHistoryKey.
void DB_BuildBackupRuleKey(DbTable* table, DBKEY* key, const DbDataFile* file);
Status DB_UpdateBackupRuleKey(DbTable* table, DBKEY* key);

// Dump and type name ("DBBACKUP_RULE"); both return 0.
int DB_PrintBackupRuleRecord(DbTable* table, std::FILE* out);
int DB_PrintBackupRuleTypeName(DbTable* table, std::FILE* out);

// Named-record operations 6 to 13 (the check is DB_CheckNamedRecord).
void DB_GetBackupRuleName(DbTable* table, char* buffer);
char* DB_BackupRuleNameText(DbTable* table);
uint32_t DB_GetBackupRuleNameIndex(DbTable* table);
void DB_SetBackupRuleNameIndex(DbTable* table, uint32_t index);
bool DB_IsBackupRuleUnused(DbTable* table);
void DB_SetBackupRuleUnused(DbTable* table, bool unused);
bool DB_IsBackupRuleRehashed(DbTable* table);
void DB_SetBackupRuleRehashed(DbTable* table, bool rehashed);

}  // namespace orv
