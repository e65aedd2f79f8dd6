// DBPATH: one directory of a volume in its file history database.
//
// Path records are named records (database/named_record.h) whose name is
// the directory's full path in the volume's name space; together they form
// the directory tree, each record naming the path index of its parent (0 for
// the root, whose text is the separator alone).
//
// Stored layout (variable-length data file 20, little-endian):
//   0  u32  path index: the record's name index (the slot of its text)
//   4  u32  parent index: the path index of the parent, 0 for the root
//   8  u8   unused flag
//   9  u8   rehashed flag
//  10  text the full path, zero-terminated, at most 1023 characters
// The record's length is the text length + 13 (the two bytes after the
// terminator are zero), at most 1036.
//
// Keys (no duplicates, all-zero values never written):
//   27, 4 bytes: the path index as stored (least significant byte first);
//   28, 8 bytes: the parent index, then the path index, both as stored, so
//       the children of one directory lie together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "database/core/database.h"
#include "database/core/db_table.h"
#include "database/history/named_record.h"
#include "runtime/status.h"

namespace orv {

struct DbCheck;
struct PathName;

// DB-43: a path record's text cannot be made into a path (no arguments).
inline constexpr StatusCode kDbBadPathText = MakeStatusCode(kModuleDb, 43);

inline constexpr uint16_t kPathRecordMaxLength = 1036;
inline constexpr uint32_t kPathRecordMaxText = 1023;
inline constexpr uint16_t kPathRecordTextOffset = 10;
inline constexpr uint16_t kPathRecordLengthExtra = 13;  // record length = text length + 13

// The record as a value; the stored bytes are made by the codec below.
struct DbPathRecord {
  uint32_t path_index;
  uint32_t parent_index;
  uint8_t unused;
  uint8_t rehashed;
  char text[1026];
};
static_assert(std::is_trivially_copyable_v<DbPathRecord>);
static_assert(sizeof(DbPathRecord) == kPathRecordMaxLength);
static_assert(offsetof(DbPathRecord, path_index) == 0);
static_assert(offsetof(DbPathRecord, parent_index) == 4);
static_assert(offsetof(DbPathRecord, unused) == 8);
static_assert(offsetof(DbPathRecord, rehashed) == 9);
static_assert(offsetof(DbPathRecord, text) == kPathRecordTextOffset);

// Reads a stored record of `length` bytes (the text is cut at the record's
// end and always terminated).
DbPathRecord DB_DecodePathRecord(const uint8_t* bytes, uint16_t length);
// Writes the record into `bytes` (kPathRecordMaxLength bytes) and returns
// its stored length (text length + 13, the text cut at 1023 characters).
uint16_t DB_EncodePathRecord(const DbPathRecord& record, uint8_t* bytes);

// The path table: keys 27 and 28, the working record of data file 20 (at
// most 1036 bytes) and the filter that hides unused records.
void DB_InitPathTable(DbTable* table, Database* db, int16_t key_number);
// The same on the heap (free with DB_DeleteTable).
DbTable* DB_NewPathTable(Database* db, int16_t key_number);

// Field access of the working record.
uint32_t DB_GetPathParentIndex(DbTable* table);
void DB_SetPathParentIndex(DbTable* table, uint32_t parent_index);
// Sets the text (cut at 1023 characters) and the record length.
void DB_SetPathText(DbTable* table, const char* text);

// Operations of the record type (1 to 13).
int DB_PrintPathTypeName(DbTable* table, std::FILE* out);
int DB_PrintPathRecord(DbTable* table, std::FILE* out);
Status DB_UpdatePathKey(DbTable* table, DBKEY* key);
void DB_BuildPathKey(DbTable* table, DBKEY* key, const DbDataFile* file);
Status DB_CheckPathRecord(DbTable* table, DbCheck* check, uint32_t* repaired);
void DB_GetPathName(DbTable* table, char* buffer);
char* DB_PathNameText(DbTable* table);
uint32_t DB_GetPathNameIndex(DbTable* table);
void DB_SetPathNameIndex(DbTable* table, uint32_t index);
bool DB_IsPathUnused(DbTable* table);
void DB_SetPathUnused(DbTable* table, bool unused);
bool DB_IsPathRehashed(DbTable* table);
void DB_SetPathRehashed(DbTable* table, bool rehashed);

extern const DbNamedRecordMethods kPathRecordMethods;

// Makes the working record the DBPATH record of `path`, creating every
// missing record from the deepest existing ancestor down. On failure the
// records already made stay; the path gets its removed components back.
Status DB_FindOrAddPathRecords(DbTable* table, PathName* path);

// Sets `path` from the working record's text; DB-43 when it cannot be taken.
Status DB_PathFromRecord(DbTable* table, PathName* path);

// Adds the backup rule in the working record of a rule table (wildcard flag
// and attributes set by the caller) under the directory of `full_path`,
// whose last component becomes the rule's name; the directory's records are
// made when missing, the path index and the pattern weight are filled in.
// An existing rule of that name takes the new attribute bytes (the ages and
// the two flags after them) and keeps its flags, wildcard flag and weight.
Status DB_AddNamedRecordAtPath(DbTable* table, PathName* full_path);

}  // namespace orv
