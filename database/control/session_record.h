// DBSESSION: one session written to a medium: which volume and operation
// produced it, when, how much, and its statistics.
//
// 192 bytes in the fixed-length data file 3 ("ASMS") of the System Control
// Database. Keys: 10 the Media ID then the Identifier (both 16 bits,
// big-endian), so a medium's sessions lie together in identifier order; 18
// the Identifier alone, unique among all sessions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "database/core/db_table.h"
#include "runtime/status.h"

namespace orv {

struct Database;
struct DbCheck;

inline constexpr uint16_t kSessionRecordLength = 192;
inline constexpr int16_t kSessionMediaKey = 10;
inline constexpr int16_t kSessionIdKey = 18;
inline constexpr uint16_t kSessionLabelSize = 46;

struct DbSessionRecord {
  uint16_t identifier;
  uint16_t media_id;
  int16_t volume_id;
  char label[kSessionLabelSize];
  uint8_t operation_id[12];         // OperationId in its 12-byte form
  uint16_t op_code;
  uint8_t pad66[2];
  uint32_t rotation_bit;            // 0: no longer counts in the rotation
  uint32_t files;
  uint8_t pad76[4];
  double size;                      // bytes
  uint32_t start_time;
  uint32_t end_time;
  int32_t tracking_name_space;
  uint8_t is_trapped;
  uint8_t pad101[3];
  uint32_t elapsed_write_time;      // seconds
  uint32_t bytes_written;
  uint32_t compressed_bytes_written;
  int32_t read_accesses;
  uint16_t total_verifies;
  uint8_t pad122[2];
  uint32_t bytes_read_last_access;
  uint32_t elapsed_time_last_read;  // seconds
  uint8_t pad132[4];
  double total_bytes_read;
  uint32_t total_elapsed_read_time; // seconds
  uint32_t units_written;
  uint16_t corrected_write_errors;
  uint8_t pad154[2];
  uint32_t units_read_last_access;
  uint16_t corrected_read_errors_last_access;
  uint8_t pad162[6];
  double total_units_read;
  uint32_t total_corrected_read_errors;
  uint16_t total_hard_errors;
  uint8_t reserved182[10];
};
static_assert(std::is_trivially_copyable_v<DbSessionRecord>);
static_assert(sizeof(DbSessionRecord) == kSessionRecordLength);
static_assert(offsetof(DbSessionRecord, media_id) == 2);
static_assert(offsetof(DbSessionRecord, volume_id) == 4);
static_assert(offsetof(DbSessionRecord, label) == 6);
static_assert(offsetof(DbSessionRecord, operation_id) == 52);
static_assert(offsetof(DbSessionRecord, op_code) == 64);
static_assert(offsetof(DbSessionRecord, rotation_bit) == 68);
static_assert(offsetof(DbSessionRecord, files) == 72);
static_assert(offsetof(DbSessionRecord, size) == 80);
static_assert(offsetof(DbSessionRecord, start_time) == 88);
static_assert(offsetof(DbSessionRecord, end_time) == 92);
static_assert(offsetof(DbSessionRecord, tracking_name_space) == 96);
static_assert(offsetof(DbSessionRecord, is_trapped) == 100);
static_assert(offsetof(DbSessionRecord, elapsed_write_time) == 104);
static_assert(offsetof(DbSessionRecord, bytes_written) == 108);
static_assert(offsetof(DbSessionRecord, compressed_bytes_written) == 112);
static_assert(offsetof(DbSessionRecord, read_accesses) == 116);
static_assert(offsetof(DbSessionRecord, total_verifies) == 120);
static_assert(offsetof(DbSessionRecord, bytes_read_last_access) == 124);
static_assert(offsetof(DbSessionRecord, elapsed_time_last_read) == 128);
static_assert(offsetof(DbSessionRecord, total_bytes_read) == 136);
static_assert(offsetof(DbSessionRecord, total_elapsed_read_time) == 144);
static_assert(offsetof(DbSessionRecord, units_written) == 148);
static_assert(offsetof(DbSessionRecord, corrected_write_errors) == 152);
static_assert(offsetof(DbSessionRecord, units_read_last_access) == 156);
static_assert(offsetof(DbSessionRecord, corrected_read_errors_last_access) == 160);
static_assert(offsetof(DbSessionRecord, total_units_read) == 168);
static_assert(offsetof(DbSessionRecord, total_corrected_read_errors) == 176);
static_assert(offsetof(DbSessionRecord, total_hard_errors) == 180);
static_assert(offsetof(DbSessionRecord, reserved182) == 182);

// The stored form (kSessionRecordLength bytes) and back.
void DB_DecodeSession(const uint8_t* bytes, DbSessionRecord* record);
void DB_EncodeSession(const DbSessionRecord& record, uint8_t* bytes);
// The table's working record.
DbSessionRecord DB_GetSession(const DbTable* table);
void DB_PutSession(DbTable* table, const DbSessionRecord& record);

// Keys 10 and 18; the current key must be one of them.
DbTable* DB_NewSessionTable(Database* db, int16_t key_number);
void DB_InitSessionTable(DbTable* table, Database* db, int16_t key_number);
void DB_BuildSessionKey(DbTable* table, DBKEY* key, const DbDataFile* file);
Status DB_UpdateSessionKey(DbTable* table, DBKEY* key);
int DB_PrintSessionRecord(DbTable* table, std::FILE* out);
// The same, where the caller has told whether a record without its end time
// belongs to a recording cut short (`cut_short`) or to one whose history
// names every file of the session (tools/common/session_recording.h);
// DB_PrintSessionRecord takes every such record as cut short.
int DB_PrintSessionRecordAs(DbTable* table, std::FILE* out, bool cut_short);
int DB_PrintSessionTypeName(DbTable* table, std::FILE* out);

// Adds a filter (priority 10) that passes the sessions of one volume.
void DB_FilterSessionsOfVolume(DbTable* table, int16_t volume_id);

// "%d  (Rsc Id = %d)  " of the code and its message identifier, then the
// operation's display name in brackets, or "(UNKNOWN)" when the message
// table has none (that failure is reported).
void DB_PrintSessionOpCode(uint16_t op_code, std::FILE* out);

// The check operation of DBSESSION: the default check; a session of a
// retired medium loses its rotation bit; a session whose medium is missing
// is deleted (counted as repaired, with a report entry).
Status DB_CheckSessionRecord(DbTable* table, DbCheck* check, uint32_t* repaired);

// The message identifier of an operation code's display name.


}  // namespace orv
