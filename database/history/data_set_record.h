// DBDATA_SET: one data set (a file) of a volume's file history database.
//
// A named record (named_record.h) under the DBPATH record of its directory:
// its key 30 is the directory's path index followed by its own name index,
// both as stored (least significant byte first). It carries the flags of the
// data set and the heads of its two version chains (version_record.h), the
// saves and the checkpoints, newest first, with the time of each chain's
// newest version.
//
// Variable-length data file 23, 37 bytes + the name's length, at most 292.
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
struct DbCheck;
struct PathName;

inline constexpr uint16_t kDataSetNameOffset = 36;
inline constexpr uint16_t kDataSetNameSize = 256;  // 255 characters and the NUL
inline constexpr uint16_t kDataSetMaxLength = kDataSetNameOffset + kDataSetNameSize;  // 292
inline constexpr uint16_t kDataSetKeyLength = 8;

// Bits of the flags word.
inline constexpr uint16_t kDataSetUnused = 0x01;
inline constexpr uint16_t kDataSetRehashed = 0x02;
inline constexpr uint16_t kDataSetDeleted = 0x04;
inline constexpr uint16_t kDataSetMigrated = 0x08;
inline constexpr uint16_t kDataSetPhantom = 0x10;
inline constexpr uint16_t kDataSetModified = 0x20;

struct DbDataSetRecord {
  uint32_t path_index;          // DBPATH record of the directory
  uint32_t name_index;          // the record's slot
  uint16_t flags;               // kDataSet* bits
  uint8_t pad10[2];
  uint32_t save_rotation_bits;  // of the sessions holding the newest version
  uint16_t migrate_day;
  uint8_t pad18[2];
  uint32_t save_time;           // time of the newest save version
  uint32_t checkpoint_time;     // time of the newest checkpoint version
  uint32_t first_save;          // position of the newest save version, 0: none
  uint32_t first_checkpoint;    // position of the newest checkpoint version, 0: none
  char name[kDataSetNameSize];
};
static_assert(std::is_trivially_copyable_v<DbDataSetRecord>);
static_assert(sizeof(DbDataSetRecord) == kDataSetMaxLength);
static_assert(offsetof(DbDataSetRecord, name_index) == 4);
static_assert(offsetof(DbDataSetRecord, flags) == 8);
static_assert(offsetof(DbDataSetRecord, save_rotation_bits) == 12);
static_assert(offsetof(DbDataSetRecord, migrate_day) == 16);
static_assert(offsetof(DbDataSetRecord, save_time) == 20);
static_assert(offsetof(DbDataSetRecord, checkpoint_time) == 24);
static_assert(offsetof(DbDataSetRecord, first_save) == 28);
static_assert(offsetof(DbDataSetRecord, first_checkpoint) == 32);
static_assert(offsetof(DbDataSetRecord, name) == kDataSetNameOffset);

// The stored form and back. Decoding reads the name within `length` bytes
// and always ends it; encoding writes 37 + name length bytes and returns
// that length.
void DB_DecodeDataSet(const uint8_t* bytes, uint16_t length, DbDataSetRecord* record);
uint16_t DB_EncodeDataSet(const DbDataSetRecord& record, uint8_t* bytes);
// The table's working record; putting it sets the record's length.
DbDataSetRecord DB_GetDataSet(const DbTable* table);
void DB_PutDataSet(DbTable* table, const DbDataSetRecord& record);

// A DBDATA_SET table on the history database: key 30, the working record in
// data file 23 (at most 292 bytes) and the filter that hides unused records.
void DB_InitDataSetTable(DbTable* table, Database* history, int16_t key_number);
DbTable* DB_NewDataSetTable(Database* history, int16_t key_number);

// Sets `path` to the data set's directory (its DBPATH record, found by the
// path index) followed by the name. DB-43 (kDbBadPathText) when the name
// holds the path's separator or the directory's text is no path.
Status DB_DataSetFullPath(DbTable* data_sets, PathName* path);
// The full path of the working data set in the history database's name
// space as text, bounded by `size` (empty when it cannot be made). Shaped
// for DbCheck::data_set_path.
void DB_CheckDataSetPathText(DbCheck* check, DbTable* data_sets, char* buffer, size_t size);

// Operation 5: the named-record check, then (for a used record) the version
// chains and a deleted data set's deletion marker, these in one write group
// of the engine: a check killed part-way leaves the data set and its chains
// whole, as they were or as the check made them.
Status DB_CheckDataSetRecord(DbTable* table, DbCheck* check, uint32_t* repaired);
// A deleted data set whose newest checkpoint is not a deletion marker gets
// one (class 18 entry first): phantom cleared, checkpoint time now.
Status DB_CheckDeletedDataSet(DbTable* data_sets, DbCheck* check);

// Key operations: key 30 (path index, name index as stored). The update
// also replaces the key when the record positions of the working record and
// the before image differ.
void DB_BuildDataSetKey(DbTable* table, DBKEY* key, const DbDataFile* file);
Status DB_UpdateDataSetKey(DbTable* table, DBKEY* key);
// The update-key pattern of the history record types: the old value (from
// the before image) is removed and the new one added when the key's fields
// or the two record positions differ.
Status DB_UpdateHistoryKey(DbTable* table, DBKEY* key);

// Dump and type name ("DBDATA_SET"); both return 0.
int DB_PrintDataSetRecord(DbTable* table, std::FILE* out);
int DB_PrintDataSetTypeName(DbTable* table, std::FILE* out);

// Named-record operations 6 to 13.
void DB_GetDataSetName(DbTable* table, char* buffer);
char* DB_DataSetNameText(DbTable* table);
uint32_t DB_GetDataSetNameIndex(DbTable* table);
void DB_SetDataSetNameIndex(DbTable* table, uint32_t index);
bool DB_IsDataSetUnused(DbTable* table);
void DB_SetDataSetUnused(DbTable* table, bool unused);
bool DB_IsDataSetRehashed(DbTable* table);
void DB_SetDataSetRehashed(DbTable* table, bool rehashed);

}  // namespace orv
