// DBMEDIA_LIB: one media library and the state of its rotation.
//
// 60 bytes in data file 1 of the System Control Database, found by key 16:
// type code 0 (big-endian) and the library name. There is one record per
// library name; the installation's current library is one of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "database/core/db_table.h"
#include "runtime/status.h"

namespace orv {

struct Database;

inline constexpr uint16_t kMediaLibTypeCode = 0;
inline constexpr uint16_t kMediaLibRecordLength = 60;

inline constexpr uint8_t kRotationTowerOfHanoi = 1;
inline constexpr uint8_t kRotationGfs = 2;

struct DbMediaLibRecord {
  char library_name[17];
  uint8_t rotation_type;        // kRotationTowerOfHanoi, kRotationGfs
  uint16_t first_media_set;
  uint16_t last_media_set;
  uint16_t current_media_set;
  uint8_t active_media_sets;
  uint8_t is_active;
  uint8_t pad26[2];
  uint32_t rotation_state;      // state bits
  uint32_t last_rotation_time;
  uint16_t last_session_id;
  uint8_t pad38[2];
  uint32_t auto_job_number;     // the first 8 bytes of the automatic job's OperationId
  uint32_t auto_job_moment;
  uint8_t did_auto_rotate;
  uint8_t last_auto_completed;
  uint8_t last_auto_failed;
  uint8_t pad51;
  uint32_t time_created;
  uint32_t time_deactivated;
};
static_assert(std::is_trivially_copyable_v<DbMediaLibRecord>);
static_assert(sizeof(DbMediaLibRecord) == kMediaLibRecordLength);
static_assert(offsetof(DbMediaLibRecord, rotation_type) == 17);
static_assert(offsetof(DbMediaLibRecord, first_media_set) == 18);
static_assert(offsetof(DbMediaLibRecord, last_media_set) == 20);
static_assert(offsetof(DbMediaLibRecord, current_media_set) == 22);
static_assert(offsetof(DbMediaLibRecord, active_media_sets) == 24);
static_assert(offsetof(DbMediaLibRecord, is_active) == 25);
static_assert(offsetof(DbMediaLibRecord, rotation_state) == 28);
static_assert(offsetof(DbMediaLibRecord, last_rotation_time) == 32);
static_assert(offsetof(DbMediaLibRecord, last_session_id) == 36);
static_assert(offsetof(DbMediaLibRecord, auto_job_number) == 40);
static_assert(offsetof(DbMediaLibRecord, auto_job_moment) == 44);
static_assert(offsetof(DbMediaLibRecord, did_auto_rotate) == 48);
static_assert(offsetof(DbMediaLibRecord, last_auto_completed) == 49);
static_assert(offsetof(DbMediaLibRecord, last_auto_failed) == 50);
static_assert(offsetof(DbMediaLibRecord, time_created) == 52);
static_assert(offsetof(DbMediaLibRecord, time_deactivated) == 56);

// The stored form (kMediaLibRecordLength bytes) and back.
void DB_DecodeMediaLib(const uint8_t* bytes, DbMediaLibRecord* record);
void DB_EncodeMediaLib(const DbMediaLibRecord& record, uint8_t* bytes);
// The table's working record.
DbMediaLibRecord DB_GetMediaLib(const DbTable* table);
void DB_PutMediaLib(DbTable* table, const DbMediaLibRecord& record);

DbTable* DB_NewMediaLibTable(Database* db, int16_t key_number);
void DB_InitMediaLibTable(DbTable* table, Database* db, int16_t key_number);
void DB_BuildMediaLibKey(DbTable* table, DBKEY* key, const DbDataFile* file);
Status DB_UpdateMediaLibKey(DbTable* table, DBKEY* key);
int DB_PrintMediaLibRecord(DbTable* table, std::FILE* out);
int DB_PrintMediaLibTypeName(DbTable* table, std::FILE* out);

// Adds a filter (priority 10) that passes only active libraries.
void DB_FilterMediaLibActive(DbTable* table);
bool DB_IsMediaLibActive(DbTable* table, const uint8_t* argument);

}  // namespace orv
