// DBVOLUME: one volume (a resource of a target service: a server volume, a
// directory tree, a registry) that the installation backs up, archives or
// migrates: its place, migration settings, maintenance state and the
// results of the last automatic operations.
//
// 552 bytes in the variable-length data file 1 ("ASDB") of the System
// Control Database. Keys: 5 the identifier, 6 the sequence (both signed 16
// bits, big-endian). The operations on volumes are in database/volume_ops.h.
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

inline constexpr uint16_t kVolumeRecordLength = 552;
inline constexpr int16_t kVolumeIdKey = 5;
inline constexpr int16_t kVolumeSequenceKey = 6;
inline constexpr uint16_t kVolumeHdbLocationSize = 348;
inline constexpr uint16_t kVolumeResourceNameSize = 31;

// State bits (byte at offset 8).
inline constexpr uint8_t kVolumeNeedsMaintenance = 0x01;
inline constexpr uint8_t kVolumeMediaForgotten = 0x02;
inline constexpr uint8_t kVolumeMediaRotated = 0x04;
inline constexpr uint8_t kVolumeMediaCleaned = 0x08;
inline constexpr uint8_t kVolumeMediaRetired = 0x10;
inline constexpr uint8_t kVolumeFullBackupRequired = 0x20;
inline constexpr uint8_t kVolumeMaintenanceBits = 0x1F;

// The result of one kind of automatic operation.
struct DbLastOperation {
  uint16_t op_code;  // 0 when none
  uint8_t pad2[2];
  int32_t result;
  uint8_t reserved8[32];
};
static_assert(std::is_trivially_copyable_v<DbLastOperation>);
static_assert(sizeof(DbLastOperation) == 40);
static_assert(offsetof(DbLastOperation, result) == 4);
static_assert(offsetof(DbLastOperation, reserved8) == 8);

struct DbVolumeRecord {
  int16_t sequence;
  int16_t identifier;
  int32_t resource_size;
  uint8_t state;                    // kVolume* bits
  uint8_t pad9;
  int16_t last_hdb_avid;
  uint32_t last_op_time;
  uint8_t low_water_mark;           // percent
  uint8_t high_water_mark;
  uint8_t is_monitored;             // these five are true only when exactly 1
  uint8_t is_migrate;
  uint8_t is_demigrate;
  uint8_t uses_defaults;
  uint8_t case_sensitive_tns;
  uint8_t pad23;
  int16_t last_dir_avid;
  int16_t last_op;
  char hdb_location[kVolumeHdbLocationSize];
  int32_t tracking_name_space;      // 0 DOS, 1 MAC, 2 NFS, 3 FTAM, 4 OS/2
  char resource_name[kVolumeResourceNameSize];
  uint8_t resource_is_volume;
  int32_t target_service_id;        // DBTS identifier, 0 for none
  uint8_t is_resource_active;
  uint8_t pad417;
  uint16_t current_auto_op;
  uint16_t current_backup_op;
  uint16_t resume_backup_op;
  uint8_t maintenance_done;
  uint8_t pad425[7];
  DbLastOperation maintenance;
  DbLastOperation archive;
  DbLastOperation backup;
};
static_assert(std::is_trivially_copyable_v<DbVolumeRecord>);
static_assert(sizeof(DbVolumeRecord) == kVolumeRecordLength);
static_assert(offsetof(DbVolumeRecord, identifier) == 2);
static_assert(offsetof(DbVolumeRecord, resource_size) == 4);
static_assert(offsetof(DbVolumeRecord, state) == 8);
static_assert(offsetof(DbVolumeRecord, last_hdb_avid) == 10);
static_assert(offsetof(DbVolumeRecord, last_op_time) == 12);
static_assert(offsetof(DbVolumeRecord, low_water_mark) == 16);
static_assert(offsetof(DbVolumeRecord, high_water_mark) == 17);
static_assert(offsetof(DbVolumeRecord, is_monitored) == 18);
static_assert(offsetof(DbVolumeRecord, is_migrate) == 19);
static_assert(offsetof(DbVolumeRecord, is_demigrate) == 20);
static_assert(offsetof(DbVolumeRecord, uses_defaults) == 21);
static_assert(offsetof(DbVolumeRecord, case_sensitive_tns) == 22);
static_assert(offsetof(DbVolumeRecord, last_dir_avid) == 24);
static_assert(offsetof(DbVolumeRecord, last_op) == 26);
static_assert(offsetof(DbVolumeRecord, hdb_location) == 28);
static_assert(offsetof(DbVolumeRecord, tracking_name_space) == 376);
static_assert(offsetof(DbVolumeRecord, resource_name) == 380);
static_assert(offsetof(DbVolumeRecord, resource_is_volume) == 411);
static_assert(offsetof(DbVolumeRecord, target_service_id) == 412);
static_assert(offsetof(DbVolumeRecord, is_resource_active) == 416);
static_assert(offsetof(DbVolumeRecord, current_auto_op) == 418);
static_assert(offsetof(DbVolumeRecord, current_backup_op) == 420);
static_assert(offsetof(DbVolumeRecord, resume_backup_op) == 422);
static_assert(offsetof(DbVolumeRecord, maintenance_done) == 424);
static_assert(offsetof(DbVolumeRecord, maintenance) == 432);
static_assert(offsetof(DbVolumeRecord, archive) == 472);
static_assert(offsetof(DbVolumeRecord, backup) == 512);

// The stored form (kVolumeRecordLength bytes) and back.
void DB_DecodeVolume(const uint8_t* bytes, DbVolumeRecord* record);
void DB_EncodeVolume(const DbVolumeRecord& record, uint8_t* bytes);
// The table's working record (a shorter stored record reads as zero-filled).
DbVolumeRecord DB_GetVolume(const DbTable* table);
// The label of the first field whose value lies outside its bounds (a text
// without its terminator in its field, a water mark above 100 percent), or
// null when every one lies within them.
const char* DB_VolumeFieldOutOfBounds(const DbVolumeRecord& record);
// For the table's record read whole: null when it is in bounds, else the
// failure that names the record, its file and its database
// (DB_DamagedRecordStatus).
Status DB_CheckVolumeBounds(const DbTable* table);
void DB_PutVolume(DbTable* table, const DbVolumeRecord& record);

// Keys 5 and 6; the current key must be one of them.
DbTable* DB_NewVolumeTable(Database* db, int16_t key_number);
void DB_InitVolumeTable(DbTable* table, Database* db, int16_t key_number);
void DB_BuildVolumeKey(DbTable* table, DBKEY* key, const DbDataFile* file);
Status DB_UpdateVolumeKey(DbTable* table, DBKEY* key);
int DB_PrintVolumeRecord(DbTable* table, std::FILE* out);
// The check operation: the default record check, then the fields whose
// values are bounded (DB_VolumeFieldOutOfBounds); a value outside its bounds
// is a fatal entry naming the record.
Status DB_CheckVolumeRecord(DbTable* table, DbCheck* check, uint32_t* repaired);
int DB_PrintVolumeTypeName(DbTable* table, std::FILE* out);

}  // namespace orv
