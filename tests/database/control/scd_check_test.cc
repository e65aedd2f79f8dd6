// The mode-0 check of the System Control Database: a consistent database is
// clean, a dangling key is repaired, volume sequence numbers are closed up
// and an unreadable version record is fatal.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "database/control/control_db_check.h"
#include "database/check/db_check.h"
#include "database/core/db_data_file.h"
#include "database/control/device_record.h"
#include "database/control/job_record.h"
#include "database/control/media_lib_record.h"
#include "database/control/notify_record.h"
#include "database/control/rotation_record.h"
#include "database/control/system_record.h"
#include "database/control/volume_name_records.h"
#include "foundation/message_text.h"
#include "runtime/path.h"
#include "platform/files.h"
#include "runtime/memory.h"
#include "tests/database/control/scd_media_fixture.h"
#include "tests/helpers/report_support.h"

namespace orv::test {
namespace {

// Report texts: only the lines the tests read.
const std::map<uint32_t, std::string>& ReportTexts() {
  static const std::map<uint32_t, std::string> texts = {
      {kMsgEntryClass, "[class %hu]\n"},
      {kMsgSequenceGap, "gap at %hu\n"},
      {kMsgVersionUnreadable, "version unreadable\n"},
  };
  return texts;
}

Status ReportSource(uint16_t type, uint32_t id, void** data, uint32_t* length) {
  return test::ServeText(ReportTexts(), type, id, data, length);
}



// The open's version read succeeds whatever is stored, so that the check's
// own read of the version record is what meets a damaged record.
Status VersionAlwaysCurrent(Database* db) {
  std::strcpy(db->found_version, kScdCurrentVersion);
  return nullptr;
}

class ScdCheck : public MediaDbTest {
 protected:
  void SetUp() override {
    MediaDbTest::SetUp();
    saved_source_ = RSC_SetMessageSource(&ReportSource);
    // One record of every type: the settings and singleton tables must
    // keep one.
    for (auto make : {DB_NewMediaLibTable, DB_NewRotationTable, DB_NewBackupTable,
                      DB_NewArchiveTable, DB_NewRestoreTable, DB_NewHsmTable}) {
      AddBytes(make(db_, kScdTypeCodeKey), RecordBytes(17).Text(0, "LIB").bytes);
    }
    AddBytes(Made<DB_InitCentralTable>(db_, kScdSingletonKey), RecordBytes(2).Text(0, "C").bytes);
    AddBytes(DB_NewMailVolumeTable(db_, kScdSingletonKey), RecordBytes(2).Text(0, "M").bytes);
    AddBytes(OVCLIB_NewSystemTable(db_, kScdSingletonKey), RecordBytes(1).bytes);
    AddBytes(Made<DB_InitNotifyTable>(db_, kScdSingletonKey), RecordBytes(384).U16(382, 111).bytes);
    AddBytes(Made<DB_InitJobTable>(db_, kJobIdKey), RecordBytes(4).U32(0, 7).bytes);
    AddBytes(DB_NewDeviceTable(db_, kDeviceKey), RecordBytes(46).Text(14, "TAPE0").bytes);
    AddBytes(DB_NewDeviceTable(db_, kDeviceKey), RecordBytes(46).Text(14, "TAPE1").bytes);
    AddTs(5, "TSA for servers", "TS", "user", "pw", 1);
    ASSERT_TRUE(AddSet(1, 1).ok());
    DbMediaRecord medium = Medium(1, "M1");
    medium.media_set_id = 1;
    ASSERT_TRUE(AddMedium(medium).ok());
    ASSERT_TRUE(AddSession(Session(1, 1, 1)).ok());
  }
  void TearDown() override {
    RSC_SetMessageSource(saved_source_);
    if (saved_ops_ != nullptr) db_->ops = saved_ops_;
    MediaDbTest::TearDown();
  }

  void AddBytes(DbTable* table, const std::vector<uint8_t>& bytes) {
    EXPECT_TRUE(Add(table, bytes).ok());
    DB_DeleteTable(table);
  }
  void AddVolumes(std::initializer_list<int16_t> sequences) {
    int16_t id = 1;
    for (int16_t sequence : sequences) {
      DbVolumeRecord v = Volume(id++);
      v.sequence = sequence;
      ASSERT_TRUE(AddVolume(v).ok());
    }
  }
  std::vector<int16_t> Sequences() {
    std::vector<int16_t> found;
    DbTable* t = DB_NewVolumeTable(db_, kVolumeSequenceKey);
    Status s = DB_ForEachRecord(t, 0, nullptr, [&](DbTable* table, uint32_t*) -> Status {
      found.push_back(DB_GetVolume(table).sequence);
      return nullptr;
    });
    EXPECT_TRUE(s.ok());
    DB_DeleteTable(t);
    return found;
  }

  // Ends the fixture's update bracket and runs the check.
  Status Run() {
    EXPECT_TRUE(DB_EndUpdate(db_).ok());
    DbCheck* check = DB_NewControlDatabaseCheck(db_);
    check->phase_callback = [](void* self, uint32_t phase, uint32_t) {
      static_cast<ScdCheck*>(self)->phases_.push_back(phase);
    };
    check->phase_argument = this;
    Status opened = DB_OpenCheckReport(check);
    EXPECT_TRUE(opened.ok()) << std::hex << opened.code();
    Status outcome = DB_RunCheck(check);
    DB_DeleteCheck(check);
    report_ = test::ReadAttachedReport(outcome);
    // Reopen for the tests' own reads.
    EXPECT_TRUE(DB_OpenDatabaseFiles(db_).ok());
    return outcome;
  }

  MessageSource saved_source_ = nullptr;
  const DatabaseOps* saved_ops_ = nullptr;
  DatabaseOps stub_ops_{};
  std::vector<uint32_t> phases_;
  std::string report_;
};

TEST_F(ScdCheck, ConsistentDatabaseIsClean) {
  AddVolumes({1, 2, 3});
  Status outcome = Run();
  EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckClean}));
  EXPECT_EQ(test::CountOf(report_, "[class"), 0u) << report_;
  EXPECT_EQ(phases_, (std::vector<uint32_t>{kCheckPhaseDeleteChains, kCheckPhaseControlTables,
                                            kCheckPhaseSessions, kCheckPhaseClean}));
  EXPECT_EQ(Sequences(), (std::vector<int16_t>{1, 2, 3}));
}

TEST_F(ScdCheck, DanglingDeviceKeyIsRepaired) {
  AddVolumes({1});
  DbTable* devices = DB_NewDeviceTable(db_, kDeviceKey);
  std::memcpy(devices->record->buffer + 14, "TAPE1", 5);
  ASSERT_TRUE(DB_FindRecord(devices, DB_FindKey, nullptr).ok());
  // The record goes, its key stays.
  DbDataFilePtr file(DB_NewDataFile(db_, true, kScdVarFile, kDeviceRecordLength));
  ASSERT_TRUE(DB_ReadRecord(file.get(), devices->record->position).ok());
  ASSERT_TRUE(DB_DeleteRecord(file.get()).ok());
  DB_DeleteTable(devices);

  Status outcome = Run();
  EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckRepaired}));
  EXPECT_EQ(test::CountOf(report_, "[class 2]"), 1u) << report_;
  EXPECT_EQ(test::CountOf(report_, "[class"), 1u) << report_;
}

TEST_F(ScdCheck, VolumeSequenceGapsAreClosed) {
  AddVolumes({1, 2, 5, 6, 9});
  Status outcome = Run();
  EXPECT_EQ(Codes(outcome), (std::vector<StatusCode>{kDbCheckRepaired}));
  EXPECT_EQ(test::CountOf(report_, "[class 3]"), 2u) << report_;
  EXPECT_NE(report_.find("gap at 3\n"), std::string::npos) << report_;
  EXPECT_NE(report_.find("gap at 7\n"), std::string::npos) << report_;
  EXPECT_EQ(Sequences(), (std::vector<int16_t>{1, 2, 3, 4, 5}));
}

TEST_F(ScdCheck, UnreadableVersionRecordIsFatal) {
  AddVolumes({1, 4});
  saved_ops_ = db_->ops;
  stub_ops_ = *db_->ops;
  stub_ops_.read_version = VersionAlwaysCurrent;
  db_->ops = &stub_ops_;
  DbDataFilePtr file(DB_NewDataFile(db_, true, kScdVarFile, kScdVersionBufferSize));
  ASSERT_TRUE(DB_ReadRecord(file.get(), kScdVersionPosition).ok());
  ASSERT_TRUE(DB_DeleteRecord(file.get()).ok());

  Status outcome = Run();
  EXPECT_TRUE(STATUS_HasCode(outcome.get(), kDbCheckFatal)) << std::hex << outcome.code();
  EXPECT_EQ(test::CountOf(report_, "[class 1]"), 1u) << report_;
  EXPECT_NE(report_.find("version unreadable\n"), std::string::npos) << report_;
  // Nothing after the version record was walked or renumbered.
  EXPECT_EQ(Sequences(), (std::vector<int16_t>{1, 4}));
}

TEST_F(ScdCheck, EmptySystemTableIsFatal) {
  AddVolumes({1});
  DbTable* system = OVCLIB_NewSystemTable(db_, kScdSingletonKey);
  ASSERT_TRUE(DB_FindRecord(system, DB_FindKey, nullptr).ok());
  ASSERT_TRUE(DB_DeleteTableRecord(system).ok());
  DB_DeleteTable(system);

  Status outcome = Run();
  EXPECT_TRUE(STATUS_HasCode(outcome.get(), kDbCheckFatal)) << std::hex << outcome.code();
  EXPECT_EQ(test::CountOf(report_, "[class 1]"), 1u) << report_;
}

}  // namespace
}  // namespace orv::test
