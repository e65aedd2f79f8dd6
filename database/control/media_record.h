// DBMEDIA: one medium (a tape or one side of an optical disk) known to the
// installation: identity and label, its media set, overwrite discipline,
// space and wear statistics.
//
// 248 bytes in the fixed-length data file 2 ("ASMD") of the System Control
// Database. Keys: 9 the identifier (16 bits, big-endian), 11 the label (36
// bytes), 12 the bar code (33 bytes, duplicates allowed).
//
// The operations on media (retiring, purging checkpoints, the filters and
// the check) are in database/media_ops.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "database/core/db_table.h"
#include "runtime/status.h"

namespace orv {

struct Database;

inline constexpr uint16_t kMediaRecordLength = 248;
inline constexpr int16_t kMediaIdKey = 9;
inline constexpr int16_t kMediaLabelKey = 11;
inline constexpr int16_t kMediaBarCodeKey = 12;
inline constexpr uint16_t kMediaLabelSize = 36;
inline constexpr uint16_t kMediaBarCodeSize = 33;
inline constexpr uint16_t kMediaNotesSize = 12;

// Overwrite types.
inline constexpr uint32_t kOverwriteWriteOnce = 1;
inline constexpr uint32_t kOverwriteAppendOnly = 2;
inline constexpr uint32_t kOverwriteFollowing = 3;
inline constexpr uint32_t kOverwriteSelective = 4;

struct DbMediaRecord {
  uint16_t identifier;
  uint16_t media_set_id;
  int16_t updates;
  uint16_t last_file_set;
  uint16_t last_operation;        // operation code
  uint8_t is_suspect;
  uint8_t is_retired;
  uint8_t needs_labelling;
  uint8_t needs_ckpt_cleaned;
  uint16_t media_type;
  uint32_t overwrite_type;        // kOverwrite*
  uint32_t last_format_time;
  uint32_t last_update_time;
  uint32_t last_access_time;
  uint32_t last_clean_time;
  uint32_t last_copy_time;
  double total_space;
  double save_space;
  double ckpt_space;
  double free_space;
  char prefix[8];                 // media identity tag, "{SIDNA}"
  char label[kMediaLabelSize];
  uint8_t notes[kMediaNotesSize]; // the identity bytes the media driver reports
  char bar_code[kMediaBarCodeSize];
  uint8_t pad161[7];
  uint32_t total_opens;
  uint32_t total_passes;
  uint32_t total_overwrites;
  uint8_t pad180[4];
  double bytes_written;
  double compressed_bytes_written;
  double bytes_read;
  double units_written;
  uint32_t corrected_write_errors;
  uint8_t pad220[4];
  double units_read;
  uint32_t corrected_read_errors;
  uint16_t write_error_limit;     // hundredths of a percent
  uint16_t read_error_limit;
  uint16_t total_hard_errors;
  uint8_t hard_errors_since_overwrite;
  uint8_t pad243[5];
};
static_assert(std::is_trivially_copyable_v<DbMediaRecord>);
static_assert(sizeof(DbMediaRecord) == kMediaRecordLength);
static_assert(offsetof(DbMediaRecord, media_set_id) == 2);
static_assert(offsetof(DbMediaRecord, updates) == 4);
static_assert(offsetof(DbMediaRecord, last_file_set) == 6);
static_assert(offsetof(DbMediaRecord, last_operation) == 8);
static_assert(offsetof(DbMediaRecord, is_suspect) == 10);
static_assert(offsetof(DbMediaRecord, is_retired) == 11);
static_assert(offsetof(DbMediaRecord, needs_labelling) == 12);
static_assert(offsetof(DbMediaRecord, needs_ckpt_cleaned) == 13);
static_assert(offsetof(DbMediaRecord, media_type) == 14);
static_assert(offsetof(DbMediaRecord, overwrite_type) == 16);
static_assert(offsetof(DbMediaRecord, last_format_time) == 20);
static_assert(offsetof(DbMediaRecord, last_update_time) == 24);
static_assert(offsetof(DbMediaRecord, last_access_time) == 28);
static_assert(offsetof(DbMediaRecord, last_clean_time) == 32);
static_assert(offsetof(DbMediaRecord, last_copy_time) == 36);
static_assert(offsetof(DbMediaRecord, total_space) == 40);
static_assert(offsetof(DbMediaRecord, save_space) == 48);
static_assert(offsetof(DbMediaRecord, ckpt_space) == 56);
static_assert(offsetof(DbMediaRecord, free_space) == 64);
static_assert(offsetof(DbMediaRecord, prefix) == 72);
static_assert(offsetof(DbMediaRecord, label) == 80);
static_assert(offsetof(DbMediaRecord, notes) == 116);
static_assert(offsetof(DbMediaRecord, bar_code) == 128);
static_assert(offsetof(DbMediaRecord, pad161) == 161);
static_assert(offsetof(DbMediaRecord, total_opens) == 168);
static_assert(offsetof(DbMediaRecord, total_passes) == 172);
static_assert(offsetof(DbMediaRecord, total_overwrites) == 176);
static_assert(offsetof(DbMediaRecord, bytes_written) == 184);
static_assert(offsetof(DbMediaRecord, compressed_bytes_written) == 192);
static_assert(offsetof(DbMediaRecord, bytes_read) == 200);
static_assert(offsetof(DbMediaRecord, units_written) == 208);
static_assert(offsetof(DbMediaRecord, corrected_write_errors) == 216);
static_assert(offsetof(DbMediaRecord, units_read) == 224);
static_assert(offsetof(DbMediaRecord, corrected_read_errors) == 232);
static_assert(offsetof(DbMediaRecord, write_error_limit) == 236);
static_assert(offsetof(DbMediaRecord, read_error_limit) == 238);
static_assert(offsetof(DbMediaRecord, total_hard_errors) == 240);
static_assert(offsetof(DbMediaRecord, hard_errors_since_overwrite) == 242);
static_assert(offsetof(DbMediaRecord, pad243) == 243);

// The stored form (kMediaRecordLength bytes) and back.
void DB_DecodeMedia(const uint8_t* bytes, DbMediaRecord* record);
void DB_EncodeMedia(const DbMediaRecord& record, uint8_t* bytes);
// The table's working record.
DbMediaRecord DB_GetMedia(const DbTable* table);
void DB_PutMedia(DbTable* table, const DbMediaRecord& record);

// Keys 9, 11 and 12; the current key must be one of them.
DbTable* DB_NewMediaTable(Database* db, int16_t key_number);
void DB_InitMediaTable(DbTable* table, Database* db, int16_t key_number);
void DB_BuildMediaKey(DbTable* table, DBKEY* key, const DbDataFile* file);
Status DB_UpdateMediaKey(DbTable* table, DBKEY* key);
int DB_PrintMediaRecord(DbTable* table, std::FILE* out);
int DB_PrintMediaTypeName(DbTable* table, std::FILE* out);

// "WRITE ONCE", "APPEND ONLY", "OVERWRITE FOLLOWING", "OVERWRITE SELECTIVE"
// or "UNKNOWN".
const char* DB_OverwriteTypeName(uint32_t overwrite_type);

}  // namespace orv
