// DBNOTIFY: the recipients of notifications and the system's own entries.
//
// 396 bytes in data file 1 of the System Control Database, found by key 13
// with the stored identifier (the identifier plus 100, signed 16 bits,
// big-endian in the key). Key 13 is a range key over 100 to 1000, so walks
// never meet the singleton records that share the index member. Identifiers
// 11 and above are recipients; identifier 1 is the entry of the SNMP traps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "database/core/db_table.h"
#include "runtime/status.h"

namespace orv {

struct Database;

inline constexpr uint16_t kNotifyRecordLength = 396;
inline constexpr int16_t kNotifyStoredOffset = 100;
inline constexpr int16_t kNotifyLowestStored = 100;
inline constexpr int16_t kNotifyHighestStored = 1000;
inline constexpr int16_t kNotifyFirstUser = 11;
inline constexpr int16_t kNotifySnmpEntry = 1;

inline constexpr uint8_t kNotifyAdmin = 1;
inline constexpr uint8_t kNotifyOperator = 2;
// The entry of the service account the installation's programs run under.
inline constexpr uint8_t kNotifyServiceAccount = 3;

// Severity mask bits.
inline constexpr uint16_t kNotifyNote = 0x01;
inline constexpr uint16_t kNotifyWarning = 0x02;
inline constexpr uint16_t kNotifyError = 0x04;

struct DbNotifyRecord {
  char user_name[257];
  char server_name[49];
  char email_name[76];
  int16_t stored_identifier;  // identifier + 100
  uint8_t user_type;          // kNotifyAdmin, kNotifyOperator
  uint8_t pad385;
  uint16_t send_mask;
  uint16_t mail_mask;
  uint8_t reserved390[6];
};
static_assert(std::is_trivially_copyable_v<DbNotifyRecord>);
static_assert(sizeof(DbNotifyRecord) == kNotifyRecordLength);
static_assert(offsetof(DbNotifyRecord, server_name) == 257);
static_assert(offsetof(DbNotifyRecord, email_name) == 306);
static_assert(offsetof(DbNotifyRecord, stored_identifier) == 382);
static_assert(offsetof(DbNotifyRecord, user_type) == 384);
static_assert(offsetof(DbNotifyRecord, send_mask) == 386);
static_assert(offsetof(DbNotifyRecord, mail_mask) == 388);
static_assert(offsetof(DbNotifyRecord, reserved390) == 390);

void DB_DecodeNotify(const uint8_t* bytes, DbNotifyRecord* record);
void DB_EncodeNotify(const DbNotifyRecord& record, uint8_t* bytes);
DbNotifyRecord DB_GetNotify(const DbTable* table);
void DB_PutNotify(DbTable* table, const DbNotifyRecord& record);

// The identifier of an entry (stored value less 100) and back.
inline int16_t DB_NotifyIdentifier(const DbNotifyRecord& record) {
  return static_cast<int16_t>(record.stored_identifier - kNotifyStoredOffset);
}
inline void DB_SetNotifyIdentifier(DbNotifyRecord* record, int16_t identifier) {
  record->stored_identifier = static_cast<int16_t>(identifier + kNotifyStoredOffset);
}

void DB_InitNotifyTable(DbTable* table, Database* db, int16_t key_number);
void DB_BuildNotifyKey(DbTable* table, DBKEY* key, const DbDataFile* file);
Status DB_UpdateNotifyKey(DbTable* table, DBKEY* key);
int DB_PrintNotifyRecord(DbTable* table, std::FILE* out);
int DB_PrintNotifyTypeName(DbTable* table, std::FILE* out);

// Adds a filter (priority 10) that passes recipients only (identifier 11 on).
void DB_FilterNotifyUsers(DbTable* table);
bool DB_IsNotifyUser(DbTable* table, const uint8_t* argument);

}  // namespace orv
