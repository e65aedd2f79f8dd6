// The backup, archive, restore and migration settings of a media library:
// DBBACKUP, DBARCHIVE, DBRESTORE and DBHSM.
//
// Each lies in data file 1 of the System Control Database, one record per
// library name, found by key 16: its type code (2 to 5, big-endian) and the
// library name, which is the record's first field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "database/core/db_table.h"
#include "runtime/status.h"

namespace orv {

// The functions below take Database by pointer, so this declaration is enough and the full
// definition need not be included.
struct Database;

// These codes are part of the stored key, so changing one would make records already written under
// it impossible to find.
inline constexpr uint16_t kBackupTypeCode = 2;
inline constexpr uint16_t kArchiveTypeCode = 3;
inline constexpr uint16_t kRestoreTypeCode = 4;
inline constexpr uint16_t kHsmTypeCode = 5;
// Each length is checked against the size of its struct below. For the backup record, 17 bytes of
// name and 3 one-byte settings give 20.
inline constexpr uint16_t kBackupRecordLength = 20;
inline constexpr uint16_t kArchiveRecordLength = 24;
inline constexpr uint16_t kRestoreRecordLength = 19;
inline constexpr uint16_t kHsmRecordLength = 38;

// All members are bytes or byte arrays, so the compiler inserts no padding and the struct has the
// same layout as the stored record.
struct DbBackupRecord {
  // The size must be 17 in all four records, because the dump code takes the name as a reference
  // to an array of exactly that size.
  char library_name[17];
  uint8_t use_compression;
  uint8_t clear_archive_bit;
  uint8_t crc_level;  // 0 None, 1 Calculate, 2 Verify
};
static_assert(std::is_trivially_copyable_v<DbBackupRecord>);
static_assert(sizeof(DbBackupRecord) == kBackupRecordLength);
// The field lists use offsetof as the position in the stored bytes. Moving a member would
// therefore change the file format, and these checks stop the build when that happens.
static_assert(offsetof(DbBackupRecord, use_compression) == 17);
static_assert(offsetof(DbBackupRecord, clear_archive_bit) == 18);
static_assert(offsetof(DbBackupRecord, crc_level) == 19);

// Seven one-byte settings follow the name: 17 + 7 = 24.
struct DbArchiveRecord {
  char library_name[17];
  uint8_t near_line_sets;
  uint8_t near_line_devices;
  uint8_t separate_archives;
  uint8_t archive_to_all_sets;
  uint8_t archive_copies;
  uint8_t auto_migration_level;  // percent
  uint8_t phantom_file_type;     // 0 None, 1 Zero byte
};
static_assert(std::is_trivially_copyable_v<DbArchiveRecord>);
static_assert(sizeof(DbArchiveRecord) == kArchiveRecordLength);
static_assert(offsetof(DbArchiveRecord, near_line_sets) == 17);
static_assert(offsetof(DbArchiveRecord, near_line_devices) == 18);
static_assert(offsetof(DbArchiveRecord, separate_archives) == 19);
static_assert(offsetof(DbArchiveRecord, archive_to_all_sets) == 20);
static_assert(offsetof(DbArchiveRecord, archive_copies) == 21);
static_assert(offsetof(DbArchiveRecord, auto_migration_level) == 22);
static_assert(offsetof(DbArchiveRecord, phantom_file_type) == 23);

// The odd length, 17 + 2 = 19, is possible because no member needs an alignment above 1.
struct DbRestoreRecord {
  char library_name[17];
  uint8_t use_crc_verification;
  uint8_t overwrite_level;  // 0 Never, 1 Always, 2 Older, 3 Prompt, 4 Rename
};
static_assert(std::is_trivially_copyable_v<DbRestoreRecord>);
static_assert(sizeof(DbRestoreRecord) == kRestoreRecordLength);
static_assert(offsetof(DbRestoreRecord, use_crc_verification) == 17);
static_assert(offsetof(DbRestoreRecord, overwrite_level) == 18);

// sleep_time gives this struct an alignment of 2, unlike the other three. The bytes the compiler
// would otherwise add as padding are named members, so that decoding and encoding carry them
// along.
struct DbHsmRecord {
  char library_name[17];
  // Fills offset 17, so that the two-byte sleep_time starts at the even offset 18.
  uint8_t pad17;
  uint16_t sleep_time;
  uint8_t monitoring_enabled;
  uint8_t auto_migrate_enabled;
  uint8_t demigrate_enabled;
  uint8_t sort_order;    // 0 Least recently used, 1 Size, 2 Length of eligibility
  uint8_t report_style;  // 0 Brief, 1 Full, 2 None
  uint8_t volume_throttle;
  uint8_t recall_throttle;
  // Covers offsets 27 to 31, between recall_throttle at 26 and default_low_water_mark at 32.
  uint8_t reserved27[5];
  uint8_t default_low_water_mark;   // percent
  uint8_t default_high_water_mark;  // percent
  uint8_t default_monitor;
  uint8_t default_auto_migrate;
  uint8_t default_demigrate;
  // Brings the 37 bytes before it up to 38, a multiple of the struct's alignment.
  uint8_t pad37;
};
static_assert(std::is_trivially_copyable_v<DbHsmRecord>);
static_assert(sizeof(DbHsmRecord) == kHsmRecordLength);
// The padding and reserved members have no check of their own; the offsets of their neighbours and
// the total size pin them down.
static_assert(offsetof(DbHsmRecord, sleep_time) == 18);
static_assert(offsetof(DbHsmRecord, monitoring_enabled) == 20);
static_assert(offsetof(DbHsmRecord, auto_migrate_enabled) == 21);
static_assert(offsetof(DbHsmRecord, demigrate_enabled) == 22);
static_assert(offsetof(DbHsmRecord, sort_order) == 23);
static_assert(offsetof(DbHsmRecord, report_style) == 24);
static_assert(offsetof(DbHsmRecord, volume_throttle) == 25);
static_assert(offsetof(DbHsmRecord, recall_throttle) == 26);
static_assert(offsetof(DbHsmRecord, default_low_water_mark) == 32);
static_assert(offsetof(DbHsmRecord, default_high_water_mark) == 33);
static_assert(offsetof(DbHsmRecord, default_monitor) == 34);
static_assert(offsetof(DbHsmRecord, default_auto_migrate) == 35);
static_assert(offsetof(DbHsmRecord, default_demigrate) == 36);

// Neither direction takes a length or reports an error. The caller must supply a buffer of the
// full record length of that type.
void DB_DecodeBackup(const uint8_t* bytes, DbBackupRecord* record);
void DB_EncodeBackup(const DbBackupRecord& record, uint8_t* bytes);
void DB_DecodeArchive(const uint8_t* bytes, DbArchiveRecord* record);
void DB_EncodeArchive(const DbArchiveRecord& record, uint8_t* bytes);
void DB_DecodeRestore(const uint8_t* bytes, DbRestoreRecord* record);
void DB_EncodeRestore(const DbRestoreRecord& record, uint8_t* bytes);
void DB_DecodeHsm(const uint8_t* bytes, DbHsmRecord* record);
void DB_EncodeHsm(const DbHsmRecord& record, uint8_t* bytes);

// New allocates a table and then runs Init on it; Init alone serves a table the caller already
// holds. The Build, Update and Print functions are also the entries of the type's method table, so
// their signatures must stay as that table expects.
DbTable* DB_NewBackupTable(Database* db, int16_t key_number);
void DB_InitBackupTable(DbTable* table, Database* db, int16_t key_number);
void DB_BuildBackupKey(DbTable* table, DBKEY* key, const DbDataFile* file);
Status DB_UpdateBackupKey(DbTable* table, DBKEY* key);
int DB_PrintBackupRecord(DbTable* table, std::FILE* out);
int DB_PrintBackupTypeName(DbTable* table, std::FILE* out);

DbTable* DB_NewArchiveTable(Database* db, int16_t key_number);
void DB_InitArchiveTable(DbTable* table, Database* db, int16_t key_number);
void DB_BuildArchiveKey(DbTable* table, DBKEY* key, const DbDataFile* file);
Status DB_UpdateArchiveKey(DbTable* table, DBKEY* key);
int DB_PrintArchiveRecord(DbTable* table, std::FILE* out);
int DB_PrintArchiveTypeName(DbTable* table, std::FILE* out);

DbTable* DB_NewRestoreTable(Database* db, int16_t key_number);
void DB_InitRestoreTable(DbTable* table, Database* db, int16_t key_number);
void DB_BuildRestoreKey(DbTable* table, DBKEY* key, const DbDataFile* file);
Status DB_UpdateRestoreKey(DbTable* table, DBKEY* key);
int DB_PrintRestoreRecord(DbTable* table, std::FILE* out);
int DB_PrintRestoreTypeName(DbTable* table, std::FILE* out);

DbTable* DB_NewHsmTable(Database* db, int16_t key_number);
void DB_InitHsmTable(DbTable* table, Database* db, int16_t key_number);
void DB_BuildHsmKey(DbTable* table, DBKEY* key, const DbDataFile* file);
Status DB_UpdateHsmKey(DbTable* table, DBKEY* key);
int DB_PrintHsmRecord(DbTable* table, std::FILE* out);
int DB_PrintHsmTypeName(DbTable* table, std::FILE* out);

}  // namespace orv
