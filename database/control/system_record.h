// DBSYSTEM: the installation-wide settings (service account, worker and
// exception limits, time-outs, the text-log switch, the job queue
// description).
//
// 928 bytes in data file 1 of the System Control Database; at most one
// record, found by key 13 with the constant 8. Both passwords are stored in
// the 129-byte scrambled form (foundation/password.h); the dump shows them
// only as '*' characters.
//
// OVCLIB_NewSystemTable belongs to the file-system helpers' family
// (foundation/fs_helpers.h) but lives here with the record type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "database/core/db_table.h"
#include "runtime/status.h"

namespace orv {

struct Database;

inline constexpr uint16_t kSystemIdentifier = 8;
inline constexpr uint16_t kSystemRecordLength = 928;
// The exception limit of the Status Database is kept and edited in units of
// this many exceptions.
inline constexpr uint16_t kExceptionUnit = 500;

struct DbSystemRecord {
  uint8_t reserved0[4];
  char user_name[257];
  uint8_t password[129];          // scrambled
  uint8_t max_processes;
  uint8_t distribute_new_hdbs;
  uint8_t exception_lock_time;
  uint8_t max_controllers;
  uint16_t max_exception_age;     // days
  uint16_t max_exceptions;
  uint8_t pad398[2];
  uint32_t backup_timeout;        // seconds
  uint32_t restore_timeout;
  uint32_t utility_timeout;
  uint8_t disable_text_log;
  uint8_t pad413;
  char nds_user_name[257];
  uint8_t nds_password[129];      // scrambled
  char description[128];
};
static_assert(std::is_trivially_copyable_v<DbSystemRecord>);
static_assert(sizeof(DbSystemRecord) == kSystemRecordLength);
static_assert(offsetof(DbSystemRecord, user_name) == 4);
static_assert(offsetof(DbSystemRecord, password) == 261);
static_assert(offsetof(DbSystemRecord, max_processes) == 390);
static_assert(offsetof(DbSystemRecord, distribute_new_hdbs) == 391);
static_assert(offsetof(DbSystemRecord, exception_lock_time) == 392);
static_assert(offsetof(DbSystemRecord, max_controllers) == 393);
static_assert(offsetof(DbSystemRecord, max_exception_age) == 394);
static_assert(offsetof(DbSystemRecord, max_exceptions) == 396);
static_assert(offsetof(DbSystemRecord, backup_timeout) == 400);
static_assert(offsetof(DbSystemRecord, restore_timeout) == 404);
static_assert(offsetof(DbSystemRecord, utility_timeout) == 408);
static_assert(offsetof(DbSystemRecord, disable_text_log) == 412);
static_assert(offsetof(DbSystemRecord, nds_user_name) == 414);
static_assert(offsetof(DbSystemRecord, nds_password) == 671);
static_assert(offsetof(DbSystemRecord, description) == 800);

void DB_DecodeSystem(const uint8_t* bytes, DbSystemRecord* record);
void DB_EncodeSystem(const DbSystemRecord& record, uint8_t* bytes);
DbSystemRecord DB_GetSystem(const DbTable* table);
void DB_PutSystem(DbTable* table, const DbSystemRecord& record);

// A new DBSYSTEM table with the key `key_number` current.
DbTable* OVCLIB_NewSystemTable(Database* db, int16_t key_number);
void DB_InitSystemTable(DbTable* table, Database* db, int16_t key_number);
void DB_BuildSystemKey(DbTable* table, DBKEY* key, const DbDataFile* file);
Status DB_UpdateSystemKey(DbTable* table, DBKEY* key);
int DB_PrintSystemRecord(DbTable* table, std::FILE* out);
int DB_PrintSystemTypeName(DbTable* table, std::FILE* out);

}  // namespace orv
