// Fixture for tests of the history record types: a System Control Database
// (which holds the sessions) and a file history database, both created in a
// scratch directory, their files open and inside an update bracket, with a
// fake clock; and helpers that add directories, data sets, sessions and
// versions.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "database/history/data_set_record.h"
#include "database/core/file_history_db.h"
#include "database/history/path_record.h"
#include "database/control/session_record.h"
#include "database/history/version_record.h"
#include "runtime/path.h"
#include "tests/database/control/scd_fixture.h"

namespace orv::test {

class DataSetTest : public ScdTest {
 protected:
  void SetUp() override {
    ScdTest::SetUp();
    platform::SetClock(&clock_);
    scd_ = UpdatingScd();
    ASSERT_NE(scd_, nullptr);
    const std::string dir = scratch_.File("hist");
    ::mkdir(dir.c_str(), 0700);
    Status status;
    history_ = DB_NewFileHistoryDatabase(SystemDirectory(dir), "4.0a", 0, ".FHD", &status);
    ASSERT_NE(history_, nullptr) << std::hex << status.code();
    ASSERT_TRUE(DB_CreateDatabase(history_).ok());
    ASSERT_TRUE(DB_EndUpdate(history_).ok());
    ASSERT_TRUE(DB_OpenDatabaseFiles(history_).ok());
    ASSERT_TRUE(DB_BeginUpdate(history_).ok());
    data_sets_ = DB_NewDataSetTable(history_, kHistoryDataSetKey);
    sessions_ = DB_NewSessionTable(scd_, kSessionMediaKey);
  }
  void TearDown() override {
    DB_DeleteTable(data_sets_);
    DB_DeleteTable(sessions_);
    if (history_ != nullptr) {
      (void)DB_EndUpdate(history_);
      DB_DeleteDatabase(history_);
    }
    if (scd_ != nullptr) (void)DB_EndUpdate(scd_);
    ScdTest::TearDown();
  }

  // The path index of a directory (name space 0), made with its ancestors.
  uint32_t AddDirectory(const char* text) {
    DbTable* paths = DB_NewPathTable(history_, kHistoryPathKey);
    PathName* path = PATH_New(kPathDefaultCapacity);
    PATH_SetNameSpace(path, kNameSpaceDefault);
    EXPECT_EQ(PATH_Set(path, text), 0);
    Status status = DB_FindOrAddPathRecords(paths, path);
    EXPECT_TRUE(status.ok()) << std::hex << status.code();
    const uint32_t index = DB_GetPathNameIndex(paths);
    PATH_Delete(path);
    DB_DeleteTable(paths);
    return index;
  }

  // Inserts a data set by name; it stays the working record of data_sets_.
  void AddDataSet(uint32_t path_index, const char* name, uint16_t flags = 0) {
    DB_ResetTableRecord(data_sets_);
    DbDataSetRecord r = {};
    r.path_index = path_index;
    r.flags = flags;
    std::strncpy(r.name, name, sizeof(r.name) - 1);
    DB_PutDataSet(data_sets_, r);
    Status status = DB_InsertHashedNameRecord(data_sets_);
    ASSERT_TRUE(status.ok()) << std::hex << status.code();
    // Flags other than the named ones survive the insertion.
    DbDataSetRecord stored = DB_GetDataSet(data_sets_);
    if (stored.flags != flags) {
      stored.flags = flags;
      DB_PutDataSet(data_sets_, stored);
      ASSERT_TRUE(DB_WriteTableRecord(data_sets_).ok());
    }
  }

  void AddSession(uint16_t media_id, uint16_t id, uint32_t rotation_bit) {
    DB_ResetTableRecord(sessions_);
    std::memset(sessions_->record->buffer, 0, kSessionRecordLength);
    DbSessionRecord s = {};
    s.identifier = id;
    s.media_id = media_id;
    s.rotation_bit = rotation_bit;
    DB_PutSession(sessions_, s);
    Status status = DB_WriteTableRecord(sessions_);
    ASSERT_TRUE(status.ok()) << std::hex << status.code();
  }

  // Pushes a version onto a chain of the working data set; its position.
  uint32_t Push(DbVersionChain chain, uint16_t session, uint16_t media_field, uint32_t time,
                uint32_t value = 7) {
    DbDataFilePtr version(DB_NewVersionDataFile(history_));
    DB_PutVersion(version.get(), DbVersionRecord{session, media_field, time, value, 0});
    DbDataSetRecord r = DB_GetDataSet(data_sets_);
    if (chain == DbVersionChain::kSave) {
      r.save_time = time;
    } else {
      r.checkpoint_time = time;
    }
    DB_PutDataSet(data_sets_, r);
    Status status = DB_PushDataSetVersion(data_sets_, chain, version.get());
    EXPECT_TRUE(status.ok()) << std::hex << status.code();
    return version->position;
  }

  DbVersionRecord ReadVersion(uint32_t position) {
    DbDataFilePtr version(DB_NewVersionDataFile(history_));
    Status status = DB_ReadRecord(version.get(), position);
    EXPECT_TRUE(status.ok()) << std::hex << status.code() << " at " << position;
    return DB_GetVersion(version.get());
  }
  bool VersionGone(uint32_t position) {
    DbDataFilePtr version(DB_NewVersionDataFile(history_));
    Status status = DB_ReadRecord(version.get(), position);
    // A deleted slot reads as the free mark (no test session starts so).
    return status ? DB_IsRecordGone(status.get()) : version->buffer[0] == 0xFF;
  }
  void DeleteVersion(uint32_t position) {
    DbDataFilePtr version(DB_NewVersionDataFile(history_));
    ASSERT_TRUE(DB_ReadRecord(version.get(), position).ok());
    ASSERT_TRUE(DB_DeleteRecord(version.get()).ok());
  }

  // The stored data set, read again by its key.
  DbDataSetRecord Stored() {
    DbTable* fresh = DB_NewDataSetTable(history_, kHistoryDataSetKey);
    DB_CopyRecord(data_sets_->record, fresh->record);
    Status status = DB_FindRecord(fresh, DB_FindKey, nullptr);
    EXPECT_TRUE(status.ok()) << std::hex << status.code();
    DbDataSetRecord r = DB_GetDataSet(fresh);
    DB_DeleteTable(fresh);
    return r;
  }

  FakeClock clock_;
  SystemControlDatabase* scd_ = nullptr;
  FileHistoryDatabase* history_ = nullptr;
  DbTable* data_sets_ = nullptr;
  DbTable* sessions_ = nullptr;
};

}  // namespace orv::test
