// DBROTATION: the rotation schedule of a media library.
//
// 116 bytes in data file 1 of the System Control Database, found by key 16:
// type code 1 (big-endian) and the library name. Eight RotationOperations
// blocks say what each weekday (0 Sunday to 6 Saturday) and the rotation's
// own run (block 7) do; "Rotation days" holds one bit per block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "database/core/db_table.h"
#include "runtime/status.h"

namespace orv {

struct Database;

inline constexpr uint16_t kRotationTypeCode = 1;
inline constexpr uint16_t kRotationRecordLength = 116;
inline constexpr int kRotationBlockCount = 8;  // weekdays 0..6, then the rotation's own

struct RotationOperations {
  uint8_t perform_archiving;
  uint8_t perform_migration;
  uint8_t backup_fully_protected;
  uint8_t backup_when_archived;
  uint8_t confirm_on_disk;
  uint8_t eject_media;
  uint16_t operation;  // operation code of the day's job
};
static_assert(std::is_trivially_copyable_v<RotationOperations>);
static_assert(sizeof(RotationOperations) == 8);
static_assert(offsetof(RotationOperations, eject_media) == 5);
static_assert(offsetof(RotationOperations, operation) == 6);

struct DbRotationRecord {
  char library_name[17];
  uint8_t media_sets_on_site;
  uint8_t planned_media_sets;
  uint8_t pad19;
  uint32_t vault_lead_time;     // seconds
  uint32_t backup_days_kept;    // seconds
  uint8_t change_media_daily;
  uint8_t rotation_days;        // bit n: block n
  uint8_t rotation_hour;        // 0..23
  uint8_t rotation_minute;
  uint16_t rotation_window;     // minutes
  RotationOperations operations[kRotationBlockCount];
  uint8_t number_of_weeks;
  uint8_t number_of_months;
  uint8_t monthly_backup_day;
  uint8_t reserved101;
  uint8_t quarterly_backup_month;
  uint8_t number_of_quarters;
  uint8_t quarterly_backup_day;
  uint8_t pad105;
  uint16_t yearly_backup_day;
  uint8_t number_of_years;
  uint8_t reserved109;
  uint8_t retire_monthly;
  uint8_t retire_weekly;
  uint8_t retire_quarterly;
  uint8_t retire_yearly;
  uint8_t pad114[2];
};
static_assert(std::is_trivially_copyable_v<DbRotationRecord>);
static_assert(sizeof(DbRotationRecord) == kRotationRecordLength);
static_assert(offsetof(DbRotationRecord, media_sets_on_site) == 17);
static_assert(offsetof(DbRotationRecord, planned_media_sets) == 18);
static_assert(offsetof(DbRotationRecord, vault_lead_time) == 20);
static_assert(offsetof(DbRotationRecord, backup_days_kept) == 24);
static_assert(offsetof(DbRotationRecord, change_media_daily) == 28);
static_assert(offsetof(DbRotationRecord, rotation_days) == 29);
static_assert(offsetof(DbRotationRecord, rotation_hour) == 30);
static_assert(offsetof(DbRotationRecord, rotation_minute) == 31);
static_assert(offsetof(DbRotationRecord, rotation_window) == 32);
static_assert(offsetof(DbRotationRecord, operations) == 34);
static_assert(offsetof(DbRotationRecord, number_of_weeks) == 98);
static_assert(offsetof(DbRotationRecord, number_of_months) == 99);
static_assert(offsetof(DbRotationRecord, monthly_backup_day) == 100);
static_assert(offsetof(DbRotationRecord, quarterly_backup_month) == 102);
static_assert(offsetof(DbRotationRecord, number_of_quarters) == 103);
static_assert(offsetof(DbRotationRecord, quarterly_backup_day) == 104);
static_assert(offsetof(DbRotationRecord, yearly_backup_day) == 106);
static_assert(offsetof(DbRotationRecord, number_of_years) == 108);
static_assert(offsetof(DbRotationRecord, retire_monthly) == 110);
static_assert(offsetof(DbRotationRecord, retire_weekly) == 111);
static_assert(offsetof(DbRotationRecord, retire_quarterly) == 112);
static_assert(offsetof(DbRotationRecord, retire_yearly) == 113);

void DB_DecodeRotation(const uint8_t* bytes, DbRotationRecord* record);
void DB_EncodeRotation(const DbRotationRecord& record, uint8_t* bytes);
DbRotationRecord DB_GetRotation(const DbTable* table);
void DB_PutRotation(DbTable* table, const DbRotationRecord& record);

DbTable* DB_NewRotationTable(Database* db, int16_t key_number);
void DB_InitRotationTable(DbTable* table, Database* db, int16_t key_number);
void DB_BuildRotationKey(DbTable* table, DBKEY* key, const DbDataFile* file);
Status DB_UpdateRotationKey(DbTable* table, DBKEY* key);
int DB_PrintRotationRecord(DbTable* table, std::FILE* out);
int DB_PrintRotationTypeName(DbTable* table, std::FILE* out);

// The stored 8-byte block of the working record for day 0..6 or the
// rotation's own (7); null for any other day. Fields inside are
// little-endian (decode with DB_DecodeRotationOperations).
uint8_t* DB_RotationDayOps(DbTable* table, int day);
void DB_DecodeRotationOperations(const uint8_t* bytes, RotationOperations* ops);
void DB_EncodeRotationOperations(const RotationOperations& ops, uint8_t* bytes);
// Bit `day` (0..7) of "Rotation days"; false for any other day.
bool DB_IsRotationDay(DbTable* table, int day);
// Sets or clears bit `day` (0..7) of "Rotation days"; the record is not written.
void DB_SetRotationDay(DbTable* table, int day, bool on);

}  // namespace orv
