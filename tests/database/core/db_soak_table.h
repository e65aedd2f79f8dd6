// Two record types for the test of a writer and readers in other processes,
// shared by the test and its child program (no test framework here).
//
// A fixed-length table ("SFIX", 600-byte records, so that records cross the
// pages of the file) and a variable-length one ("SVAR", 16 to 1515 bytes),
// each with one unique key: the id (members 3 and 4 of "SIDX"). Every record
// is 0 id u32, 4 generation u32, then bytes that follow from both, so that a
// record put together from two writes is told at once. Ids 1 to kSoakStable
// are never deleted (the writer only rewrites them in place); higher ids come
// and go.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "database/check/db_check.h"
#include "database/core/db_data_file.h"
#include "database/core/db_key.h"
#include "database/core/db_status.h"
#include "database/core/db_table.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"
#include "tests/database/core/db_test_database.h"

namespace orv::test {

inline constexpr int16_t kSoakFixedFile = 5;
inline constexpr int16_t kSoakVarFile = 6;
inline constexpr int16_t kSoakFixedKey = 3;
inline constexpr int16_t kSoakVarKey = 4;
inline constexpr uint16_t kSoakFixedLength = 600;
inline constexpr uint16_t kSoakVarMax = 1600;
inline constexpr uint32_t kSoakStable = 120;  // ids 1 .. 120 stay

inline constexpr DatabaseMemberDef kSoakMembers[] = {{4, 0, 0, 1}, {4, 0, 0, 2}, {0, 0, 0, 0}};

inline constexpr DatabaseFileDef kSoakFiles[] = {
    {kDbDataFile, 1, 0, "TDAT", kTestRecordLength, kDbExtensionSize, 0x013, 0, 0, 0, nullptr},
    {kDbIndexFile, 2, 0, "SIDX", 4, kDbExtensionSize, 0x013, 0, 0, 2, kSoakMembers},
    {kDbDataFile, kSoakFixedFile, 0, "SFIX", kSoakFixedLength, kDbExtensionSize, 0x013, 0, 0, 0,
     nullptr},
    {kDbDataFile, kSoakVarFile, 0, "SVAR", 8, kDbExtensionSize, 0x017, 0, 0, 0, nullptr},
    {0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

// The length of a variable-length record: fixed by its id, so that rewrites
// stay in their block.
inline uint16_t SoakVarLength(uint32_t id) { return static_cast<uint16_t>(16 + (id * 37u) % 1500); }

inline uint8_t SoakByte(uint32_t id, uint32_t generation, uint32_t i) {
  uint32_t h = id * 0x9E3779B1u ^ generation * 0x85EBCA77u;
  h ^= h >> 15;
  return static_cast<uint8_t>((h >> ((i % 4) * 8)) ^ i ^ (i >> 8));
}

inline void FillSoakRecord(DbDataFile* file, uint32_t id, uint32_t generation) {
  const uint32_t length = file->variable_length != 0 ? SoakVarLength(id) : kSoakFixedLength;
  StoreLe32(file->buffer, id);
  StoreLe32(file->buffer + 4, generation);
  for (uint32_t i = 8; i < length; ++i) file->buffer[i] = SoakByte(id, generation, i);
  file->length = static_cast<uint16_t>(length);
}

// Whether the record in `file` is one whole write: its bytes and length
// follow from its id and generation.
inline bool SoakRecordWhole(const DbDataFile* file) {
  const uint32_t id = LoadLe32(file->buffer);
  const uint32_t generation = LoadLe32(file->buffer + 4);
  const uint32_t length = file->variable_length != 0 ? SoakVarLength(id) : kSoakFixedLength;
  if (file->length != length) return false;
  for (uint32_t i = 8; i < length; ++i) {
    if (file->buffer[i] != SoakByte(id, generation, i)) return false;
  }
  return true;
}

inline void BuildSoakKey(DbTable*, DBKEY* key, const DbDataFile* file) {
  std::memset(key->value, 0, key->key_length);
  StoreBe32(key->value, LoadLe32(file->buffer));
  key->position = file->position;
  key->in_index = file->has_record;
}
inline int PrintSoakName(DbTable*, std::FILE* out) {
  std::fputs("DBSOAK", out);
  return 0;
}
inline int DumpSoak(DbTable*, std::FILE*) { return 0; }
inline Status CheckSoak(DbTable* table, DbCheck* check, uint32_t* repaired) {
  return DB_DefaultCheckRecord(table, check, repaired);
}

inline constexpr DbRecordMethods kSoakMethods = {PrintSoakName, DumpSoak,
                                                 DB_UpdateKeyFromRecords, BuildSoakKey,
                                                 CheckSoak};

// The fixed-length (variable false) or variable-length table.
inline DbTable* NewSoakTable(Database* db, bool variable) {
  auto* table = static_cast<DbTable*>(MEM_Alloc(sizeof(DbTable)));
  const int16_t key_number = variable ? kSoakVarKey : kSoakFixedKey;
  DBKEY** keys = DB_NewKeyList({DB_NewKey(db, key_number, 4, true, false)});
  DbDataFile* record = variable ? DB_NewDataFile(db, true, kSoakVarFile, kSoakVarMax)
                                : DB_NewDataFile(db, false, kSoakFixedFile, kSoakFixedLength);
  DB_InitTable(table, &kSoakMethods, keys, record, key_number);
  return table;
}

// Finds the record of `id` exactly.
inline Status FindSoak(DbTable* table, uint32_t id) {
  StoreLe32(table->record->buffer, id);
  return DB_FindRecord(table, DB_FindKey, nullptr);
}

// Writes the record of `id` with `generation`, new or over the one found.
inline Status WriteSoak(DbTable* table, uint32_t id, uint32_t generation, bool existing) {
  if (!existing) DB_ResetTableRecord(table);
  FillSoakRecord(table->record, id, generation);
  return DB_WriteTableRecord(table);
}

}  // namespace orv::test
