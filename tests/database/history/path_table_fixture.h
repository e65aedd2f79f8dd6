// Fixture for tests of path records and the named-record layer: a created
// file history database, kept inside its update bracket, and a path table
// on it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "database/core/db_status.h"
#include "database/core/db_table.h"
#include "database/core/file_history_db.h"
#include "database/history/named_record.h"
#include "database/history/path_record.h"
#include "tests/database/core/db_test_fixture.h"

namespace orv::test {

class PathTableTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    Status status;
    history_ = DB_NewFileHistoryDatabase(SystemDirectory(dir_), "4.0a", kDbAllocateBase, ".FHD",
                                         &status);
    ASSERT_TRUE(status.ok()) << std::hex << status.code();
    made_.push_back(history_);
    status = DB_CreateDatabase(history_);
    ASSERT_TRUE(status.ok()) << std::hex << status.code();
    paths_ = DB_NewPathTable(history_, kHistoryPathKey);
  }
  void TearDown() override {
    DB_DeleteTable(paths_);
    if (history_ != nullptr && history_->update_count > 0) {
      EXPECT_TRUE(DB_EndUpdate(history_).ok());
    }
    DbTest::TearDown();
  }

  // Inserts a path record of `text` by name; its name index out.
  uint32_t Insert(const char* text, uint32_t parent = 0) {
    DB_SetPathParentIndex(paths_, parent);
    DB_SetPathText(paths_, text);
    Status status = DB_InsertHashedNameRecord(paths_);
    EXPECT_TRUE(status.ok()) << std::hex << status.code();
    return DB_GetPathNameIndex(paths_);
  }

  // Reads the record of a slot through key 27 with the filters off.
  bool ReadSlot(uint32_t slot) {
    DbFilter* filters = paths_->filters;
    paths_->filters = nullptr;
    DB_SelectKey(paths_, kHistoryPathKey);
    DB_SetPathNameIndex(paths_, slot);
    Status status = DB_FindRecord(paths_, DB_FindKey, nullptr);
    paths_->filters = filters;
    return status.ok();
  }

  std::string Text() { return DB_PathNameText(paths_); }

  uint32_t CountRecords() {
    uint32_t count = 0;
    Status status = DB_ForEachRecord(paths_, 0, DB_CountRecordCallback, nullptr, &count);
    EXPECT_TRUE(status.ok()) << std::hex << status.code();
    return count;
  }

  FileHistoryDatabase* history_ = nullptr;
  DbTable* paths_ = nullptr;
};

}  // namespace orv::test
