// A record type with three keys on a test database of its own, shared by the
// database-check tests and their crash child (no test framework here).
//
// Records (16 bytes, little-endian): 0 id, 4 payload, 8 group, 12 code.
// Keys: member 3 the id (unique), member 4 the group (duplicates, the
// position after the value), member 5 the code (unique); values most
// significant byte first.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "database/check/db_check.h"
#include "database/core/db_data_file.h"
#include "database/core/db_key.h"
#include "database/core/db_status.h"
#include "database/core/db_table.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"
#include "tests/database/core/db_test_database.h"

namespace orv::test {

inline constexpr int16_t kTripleFile = 1;
inline constexpr int16_t kTripleIdKey = 3;
inline constexpr int16_t kTripleGroupKey = 4;
inline constexpr int16_t kTripleCodeKey = 5;

inline constexpr DatabaseMemberDef kTripleMembers[] = {
    {4, 0, 0, 1}, {8, 0, 1, 2}, {4, 0, 0, 3}, {0, 0, 0, 0}};

inline constexpr DatabaseFileDef kTripleFiles[] = {
    {kDbDataFile, kTripleFile, 0, "TDAT", kTestRecordLength, kDbExtensionSize, 0x013, 0, 0, 0,
     nullptr},
    {kDbIndexFile, 2, 0, "TIDX", 4, kDbExtensionSize, 0x013, 0, 0, 3, kTripleMembers},
    {0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

struct Triple {
  uint32_t id, payload, group, code;
  bool operator==(const Triple&) const = default;
};

inline Triple ReadTriple(const DbDataFile* file) {
  return {LoadLe32(file->buffer), LoadLe32(file->buffer + 4), LoadLe32(file->buffer + 8),
          LoadLe32(file->buffer + 12)};
}
inline void PutTriple(DbDataFile* file, const Triple& t) {
  StoreLe32(file->buffer, t.id);
  StoreLe32(file->buffer + 4, t.payload);
  StoreLe32(file->buffer + 8, t.group);
  StoreLe32(file->buffer + 12, t.code);
}

// The record of a given id as the tests write it.
inline Triple TripleOf(uint32_t id) { return {id, id * 10, id % 3, 1000 + id}; }
// The same record after the "change" operation: every key moves.
inline Triple ChangedTriple(uint32_t id) { return {id + 500, id * 10 + 1, id % 3 + 1, 5000 + id}; }

inline void BuildTripleKey(DbTable*, DBKEY* key, const DbDataFile* file) {
  std::memset(key->value, 0, key->key_length);
  const size_t offset = key->file_number == kTripleIdKey      ? 0
                        : key->file_number == kTripleGroupKey ? 8
                                                              : 12;
  StoreBe32(key->value, LoadLe32(file->buffer + offset));
  key->position = file->position;
  key->in_index = file->has_record;
}
inline int PrintTripleName(DbTable*, std::FILE* out) {
  std::fputs("DBTRIPLE", out);
  return 0;
}
inline int DumpTriple(DbTable* table, std::FILE* out) {
  Triple t = ReadTriple(table->record);
  std::fprintf(out, "\n  Id : %u\n  Group : %u\n  Code : %u", t.id, t.group, t.code);
  return 0;
}

inline constexpr DbRecordMethods kTripleMethods = {PrintTripleName, DumpTriple,
                                                   DB_UpdateKeyFromRecords, BuildTripleKey,
                                                   DB_DefaultCheckRecord};

inline DbTable* NewTripleTable(Database* db, int16_t key_number) {
  auto* table = static_cast<DbTable*>(MEM_Alloc(sizeof(DbTable)));
  DBKEY** keys = DB_NewKeyList({DB_NewKey(db, kTripleIdKey, 4, true, false),
                                DB_NewKey(db, kTripleGroupKey, 4, true, true),
                                DB_NewKey(db, kTripleCodeKey, 4, true, false)});
  DB_InitTable(table, &kTripleMethods, keys, DB_NewDataFile(db, false, kTripleFile, 16),
               key_number);
  return table;
}

// Finds the record of `id` by the id key into the table's working record.
inline Status FindTriple(DbTable* table, uint32_t id) {
  DB_SelectKey(table, kTripleIdKey);
  DB_ResetTableRecord(table);
  StoreLe32(table->record->buffer, id);
  return DB_FindRecord(table, DB_FindKey, nullptr);
}

// One table write inside an update bracket: "add" writes TripleOf(id),
// "change" rewrites record `id` as ChangedTriple(id), "delete" deletes it.
inline Status RunTripleOp(Database* db, const std::string& op, uint32_t id) {
  Status status = DB_BeginUpdate(db);
  if (status) return status;
  DbTable* table = NewTripleTable(db, kTripleIdKey);
  if (op == "add") {
    DB_ResetTableRecord(table);
    PutTriple(table->record, TripleOf(id));
    status = DB_WriteTableRecord(table);
  } else {
    status = FindTriple(table, id);
    if (!status && op == "change") {
      PutTriple(table->record, ChangedTriple(id));
      status = DB_WriteTableRecord(table);
    } else if (!status) {
      status = DB_DeleteTableRecord(table);
    }
  }
  DB_DeleteTable(table);
  STATUS_Chain(&status, DB_EndUpdate(db));
  return status;
}

}  // namespace orv::test
