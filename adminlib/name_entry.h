// The name-entry table: accounts and other names of the installation, kept
// in data file 1 of the System Control Database under key 13 with numbers
// from 10001 on (the key's minimum keeps walks off the other key-13 records).
//
// NameEntryRecord (262 bytes, little-endian):
//   0 u16 number   2 u8 kind (1 account, 2 other name)   3 u8 flag
//   4 name[257]    261 reserved
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "database/core/db_table.h"
#include "runtime/status.h"

namespace orv {

struct Database;

inline constexpr uint16_t kNameEntryLength = 262;
inline constexpr int16_t kNameEntryMinimum = 10000;  // numbers run from 10001
inline constexpr uint8_t kNameEntryAccount = 1;
inline constexpr uint8_t kNameEntryOther = 2;
inline constexpr size_t kNameEntryNameSize = 257;

struct NameEntryRecord {
  uint16_t number;
  uint8_t kind;
  uint8_t flag;
  char name[kNameEntryNameSize];
  uint8_t reserved;
};
static_assert(sizeof(NameEntryRecord) == kNameEntryLength);
static_assert(offsetof(NameEntryRecord, kind) == 2);
static_assert(offsetof(NameEntryRecord, flag) == 3);
static_assert(offsetof(NameEntryRecord, name) == 4);
static_assert(offsetof(NameEntryRecord, reserved) == 261);
static_assert(std::is_trivially_copyable_v<NameEntryRecord>);

void DB_EncodeNameEntry(const NameEntryRecord& record, uint8_t* bytes);
void DB_DecodeNameEntry(const uint8_t* bytes, NameEntryRecord* record);
NameEntryRecord DB_GetNameEntry(const DbTable* table);
void DB_PutNameEntry(DbTable* table, const NameEntryRecord& record);

void DB_InitNameEntryTable(DbTable* table, Database* db, int16_t key_number);
// Writes the working record: over the entry of the same name (case-blind)
// and kind, else as a new entry numbered with the lowest free number.
Status DB_StoreNameEntry(DbTable* table);
int DB_PrintNameEntryRecord(DbTable* table, std::FILE* out);
int DB_PrintNameEntryTypeName(DbTable* table, std::FILE* out);

}  // namespace orv
