// A tiny record type for the record-layer tests: 16-byte "items" in the test
// database's fixed-length data file, found by a unique id (index member 3)
// and by a group with duplicates (member 4).
//
// Record layout (little-endian): 0 id u32, 4 payload u32, 8 group u32,
// 12 extra u32. Key values: member 3 the id most significant byte first;
// member 4 the group most significant byte first, then the position.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "database/core/db_data_file.h"
#include "database/core/db_key.h"
#include "database/core/db_status.h"
#include "database/core/db_table.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"
#include "tests/database/core/db_test_fixture.h"

namespace orv::test {

inline constexpr int16_t kItemFile = 1;
inline constexpr int16_t kIdKey = 3;
inline constexpr int16_t kGroupKey = 4;
inline constexpr int16_t kVarFile = 5;
inline constexpr uint32_t kFirstItemSlot = 144;  // after the version record at 128

struct Item {
  uint32_t id, payload, group, extra;
};

inline Item ReadItem(const DbDataFile* file) {
  return {LoadLe32(file->buffer), LoadLe32(file->buffer + 4), LoadLe32(file->buffer + 8),
          LoadLe32(file->buffer + 12)};
}
inline void PutItem(DbDataFile* file, const Item& item) {
  StoreLe32(file->buffer, item.id);
  StoreLe32(file->buffer + 4, item.payload);
  StoreLe32(file->buffer + 8, item.group);
  StoreLe32(file->buffer + 12, item.extra);
}

inline void BuildItemKey(DbTable*, DBKEY* key, const DbDataFile* file) {
  std::memset(key->value, 0, key->key_length);
  StoreBe32(key->value, LoadLe32(file->buffer + (key->file_number == kIdKey ? 0 : 8)));
  key->position = file->position;
  key->in_index = file->has_record;
}
inline int PrintItemName(DbTable*, std::FILE* out) {
  std::fputs("DBITEM", out);
  return 0;
}
inline int DumpItem(DbTable*, std::FILE*) { return 0; }
inline Status CheckItem(DbTable*, DbCheck*, uint32_t* repaired) {
  *repaired = 0;
  return nullptr;
}

inline constexpr DbRecordMethods kItemMethods = {PrintItemName, DumpItem, DB_UpdateKeyFromRecords,
                                                 BuildItemKey, CheckItem};

// The key list is id, group; or group, id.
inline DbTable* NewItemTable(Database* db, int16_t key_number = kIdKey, bool group_first = false) {
  auto* table = static_cast<DbTable*>(MEM_Alloc(sizeof(DbTable)));
  DBKEY* id = DB_NewKey(db, kIdKey, 4, true, false);
  DBKEY* group = DB_NewKey(db, kGroupKey, 4, true, true);
  DBKEY** keys = group_first ? DB_NewKeyList({group, id}) : DB_NewKeyList({id, group});
  DB_InitTable(table, &kItemMethods, keys, DB_NewDataFile(db, false, kItemFile, 16), key_number);
  return table;
}

// Codes of the error-callback chains a table reported.
struct ReportLog {
  std::vector<std::vector<StatusCode>> chains;
  static Status Record(void* argument, Status status, DbTable*, DBKEY*) {
    static_cast<ReportLog*>(argument)->chains.push_back(Codes(status));
    return nullptr;
  }
};

// The test database, open and inside an update bracket, with a table.
class ItemTableTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    db_ = Created();
    ASSERT_NE(db_, nullptr);
    ASSERT_TRUE(DB_OpenDatabase(db_).ok());
    ASSERT_TRUE(DB_BeginUpdate(db_).ok());
    table_ = NewItemTable(db_);
    table_->error_callback = ReportLog::Record;
    table_->error_argument = &log_;
  }
  void TearDown() override {
    DB_DeleteTable(table_);
    if (db_ != nullptr && db_->update_count > 0) (void)DB_EndUpdate(db_);
    DbTest::TearDown();
  }

  int16_t EngineFile(int16_t relative) const { return DB_EngineFileNumber(db_, relative); }

  // Adds a new item through the table; returns its position (0 on failure).
  uint32_t Add(const Item& item, Status* status_out = nullptr) {
    DB_ResetTableRecord(table_);
    PutItem(table_->record, item);
    Status status = DB_WriteTableRecord(table_);
    uint32_t position = status.ok() ? table_->record->position : 0;
    if (status_out != nullptr) {
      *status_out = std::move(status);
    } else {
      EXPECT_TRUE(status.ok()) << std::hex << status.code();
    }
    return position;
  }

  // Finds an item by id through the table (current key: id).
  Status Find(uint32_t id) {
    DB_SelectKey(table_, kIdKey);
    StoreLe32(table_->record->buffer, id);
    return DB_FindRecord(table_, DB_FindKey, nullptr);
  }

  // Ids in the order a walk gives them.
  std::vector<uint32_t> Walk(uint32_t mode = 0) {
    std::vector<uint32_t> ids;
    Status status = DB_ForEachRecord(table_, mode, nullptr, [&](DbTable* t, uint32_t*) -> Status {
      ids.push_back(ReadItem(t->record).id);
      return nullptr;
    });
    EXPECT_TRUE(status.ok()) << std::hex << status.code();
    return ids;
  }

  TestDatabase* db_ = nullptr;
  DbTable* table_ = nullptr;
  ReportLog log_;
};

}  // namespace orv::test
