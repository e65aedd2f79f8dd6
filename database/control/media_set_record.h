// DBMEDIA_SET: one media set of a library's rotation.
//
// 52 bytes in the variable-length data file 1 ("ASDB") of the System Control
// Database. Keys: 8 the identifier (unsigned 16 bits), 7 the sequence
// (signed 16 bits), both big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "database/core/db_table.h"
#include "runtime/status.h"

namespace orv {

struct Database;

inline constexpr uint16_t kMediaSetRecordLength = 52;
inline constexpr int16_t kMediaSetSequenceKey = 7;
inline constexpr int16_t kMediaSetIdKey = 8;
inline constexpr uint16_t kMediaSetLabelSize = 36;
// Sets from this identifier on are outside the rotation.
inline constexpr uint16_t kFirstNonRotationMediaSet = 0x8000;

struct DbMediaSetRecord {
  uint16_t identifier;
  int16_t sequence;
  int16_t media_ever_in_set;
  uint8_t pad6[2];
  uint32_t last_rotation_time;
  uint32_t last_automatic_time;
  char label[kMediaSetLabelSize];
};
static_assert(std::is_trivially_copyable_v<DbMediaSetRecord>);
static_assert(sizeof(DbMediaSetRecord) == kMediaSetRecordLength);
static_assert(offsetof(DbMediaSetRecord, sequence) == 2);
static_assert(offsetof(DbMediaSetRecord, media_ever_in_set) == 4);
static_assert(offsetof(DbMediaSetRecord, pad6) == 6);
static_assert(offsetof(DbMediaSetRecord, last_rotation_time) == 8);
static_assert(offsetof(DbMediaSetRecord, last_automatic_time) == 12);
static_assert(offsetof(DbMediaSetRecord, label) == 16);

// The stored form (kMediaSetRecordLength bytes) and back.
void DB_DecodeMediaSet(const uint8_t* bytes, DbMediaSetRecord* record);
void DB_EncodeMediaSet(const DbMediaSetRecord& record, uint8_t* bytes);
// The table's working record (a shorter stored record reads as zero-filled;
// putting a record makes the working record full length again).
DbMediaSetRecord DB_GetMediaSet(const DbTable* table);
void DB_PutMediaSet(DbTable* table, const DbMediaSetRecord& record);

// Keys 8 and 7; the current key must be one of them.
DbTable* DB_NewMediaSetTable(Database* db, int16_t key_number);
void DB_InitMediaSetTable(DbTable* table, Database* db, int16_t key_number);
void DB_BuildMediaSetKey(DbTable* table, DBKEY* key, const DbDataFile* file);
Status DB_UpdateMediaSetKey(DbTable* table, DBKEY* key);
int DB_PrintMediaSetRecord(DbTable* table, std::FILE* out);
int DB_PrintMediaSetTypeName(DbTable* table, std::FILE* out);

// Adds the working record as a new media set: forgets the table's current
// record, clears Media Ever In Set and both times, and writes it. Identifier,
// sequence and label are the caller's.
Status DB_AddMediaSet(DbTable* table);

}  // namespace orv
