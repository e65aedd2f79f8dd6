// Two record types for the test of a writer and readers in other processes,
// shared by the test and its child program (no test framework here).
//
// A fixed-length table ("SFIX", 600-byte records, so that records cross the
// pages of the file) and a variable-length one ("SVAR", 16 to 1515 bytes),
// each with one unique key: the id (members 3 and 4 of "SIDX"), and, for the
// tables made labelled, a second unique key: the label ("SLBL" and its member
// 8), which does not cover the record's first bytes, so that a deleted slot
// (whose first bytes the delete chain takes) still builds it. Every record is
// 0 id u32, 4 generation u32, 8 label (8 characters, from the id), then
// bytes that follow from id and generation, so that a record put together
// from two writes is told at once. Ids 1 to kSoakStable are never deleted
// (the writer only rewrites them in place); higher ids come and go.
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
inline constexpr int16_t kSoakFixedLabelKey = 7;
inline constexpr int16_t kSoakVarLabelKey = 8;
inline constexpr uint16_t kSoakLabelLength = 8;
inline constexpr uint32_t kSoakLabelAt = 8;
inline constexpr uint32_t kSoakStable = 120;  // ids 1 .. 120 stay

inline constexpr DatabaseMemberDef kSoakMembers[] = {{4, 0, 0, 1}, {4, 0, 0, 2}, {0, 0, 0, 0}};
inline constexpr DatabaseMemberDef kSoakLabelMembers[] = {{kSoakLabelLength, 0, 0, 1},
                                                          {0, 0, 0, 0}};

inline constexpr DatabaseFileDef kSoakFiles[] = {
    {kDbDataFile, 1, 0, "TDAT", kTestRecordLength, kDbExtensionSize, 0x013, 0, 0, 0, nullptr},
    {kDbIndexFile, 2, 0, "SIDX", 4, kDbExtensionSize, 0x013, 0, 0, 2, kSoakMembers},
    {kDbDataFile, kSoakFixedFile, 0, "SFIX", kSoakFixedLength, kDbExtensionSize, 0x013, 0, 0, 0,
     nullptr},
    {kDbDataFile, kSoakVarFile, 0, "SVAR", 8, kDbExtensionSize, 0x017, 0, 0, 0, nullptr},
    {kDbIndexFile, kSoakFixedLabelKey, 0, "SLBL", kSoakLabelLength, kDbExtensionSize, 0x013, 0, 0,
     1, kSoakLabelMembers},
    {0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

// The length of a variable-length record: fixed by its id, so that rewrites
// stay in their block.
inline uint16_t SoakVarLength(uint32_t id) { return static_cast<uint16_t>(16 + (id * 37u) % 1500); }

inline uint8_t SoakByte(uint32_t id, uint32_t generation, uint32_t i) {
  uint32_t h = id * 0x9E3779B1u ^ generation * 0x85EBCA77u;
  h ^= h >> 15;
  return static_cast<uint8_t>((h >> ((i % 4) * 8)) ^ i ^ (i >> 8));
}

// The label of `id`: "L" and seven digits.
inline void SoakLabel(uint32_t id, uint8_t out[kSoakLabelLength]) {
  char text[kSoakLabelLength + 1];
  std::snprintf(text, sizeof(text), "L%07u", id % 10000000u);
  std::memcpy(out, text, kSoakLabelLength);
}

inline void FillSoakRecord(DbDataFile* file, uint32_t id, uint32_t generation) {
  const uint32_t length = file->variable_length != 0 ? SoakVarLength(id) : kSoakFixedLength;
  StoreLe32(file->buffer, id);
  StoreLe32(file->buffer + 4, generation);
  SoakLabel(id, file->buffer + kSoakLabelAt);
  for (uint32_t i = kSoakLabelAt + kSoakLabelLength; i < length; ++i) {
    file->buffer[i] = SoakByte(id, generation, i);
  }
  file->length = static_cast<uint16_t>(length);
}

// Whether the record in `file` is one whole write: its bytes and length
// follow from its id and generation.
inline bool SoakRecordWhole(const DbDataFile* file) {
  const uint32_t id = LoadLe32(file->buffer);
  const uint32_t generation = LoadLe32(file->buffer + 4);
  const uint32_t length = file->variable_length != 0 ? SoakVarLength(id) : kSoakFixedLength;
  if (file->length != length) return false;
  uint8_t label[kSoakLabelLength];
  SoakLabel(id, label);
  if (std::memcmp(file->buffer + kSoakLabelAt, label, kSoakLabelLength) != 0) return false;
  for (uint32_t i = kSoakLabelAt + kSoakLabelLength; i < length; ++i) {
    if (file->buffer[i] != SoakByte(id, generation, i)) return false;
  }
  return true;
}

inline void BuildSoakKey(DbTable*, DBKEY* key, const DbDataFile* file) {
  std::memset(key->value, 0, key->key_length);
  if (key->file_number == kSoakFixedLabelKey || key->file_number == kSoakVarLabelKey) {
    std::memcpy(key->value, file->buffer + kSoakLabelAt, kSoakLabelLength);
  } else {
    StoreBe32(key->value, LoadLe32(file->buffer));
  }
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

// The fixed-length (variable false) or variable-length table, its id key
// current; a labelled one keeps the label key too.
inline DbTable* NewSoakTable(Database* db, bool variable, bool labelled = false) {
  auto* table = static_cast<DbTable*>(MEM_Alloc(sizeof(DbTable)));
  const int16_t key_number = variable ? kSoakVarKey : kSoakFixedKey;
  const int16_t label_number = variable ? kSoakVarLabelKey : kSoakFixedLabelKey;
  DBKEY** keys =
      labelled ? DB_NewKeyList({DB_NewKey(db, key_number, 4, true, false),
                                DB_NewKey(db, label_number, kSoakLabelLength, true, false)})
               : DB_NewKeyList({DB_NewKey(db, key_number, 4, true, false)});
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

// Finds the record of `id` by its label (the label key current).
inline Status FindSoakByLabel(DbTable* table, uint32_t id) {
  SoakLabel(id, table->record->buffer + kSoakLabelAt);
  return DB_FindRecord(table, DB_FindKey, nullptr);
}

// Writes the record of `id` with `generation`, new or over the one found.
inline Status WriteSoak(DbTable* table, uint32_t id, uint32_t generation, bool existing) {
  if (!existing) DB_ResetTableRecord(table);
  FillSoakRecord(table->record, id, generation);
  return DB_WriteTableRecord(table);
}

}  // namespace orv::test
