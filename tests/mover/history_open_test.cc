// Opening a volume's history database through its DBVOLUME record.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "database/control/media_lib_record.h"
#include "database/control/ts_record.h"
#include "database/control/volume_record.h"
#include "database/core/process_control_db.h"
#include "database/core/record_codec.h"
#include "mover/history_manager.h"
#include "platform/host_path.h"
#include "tests/database/history/data_set_fixture.h"

namespace orv::test {
namespace {

class HistoryOpenTest : public DataSetTest {
 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    before_ = DB_SetProcessControlDatabase(scd_);
    DbTable* services = DB_NewTsTable(scd_, kTsKey);
    DbTsRecord ts{};
    ts.identifier = 1;
    DB_SetFieldText(ts.tsa_name, "TSA");
    DB_SetFieldText(ts.ts_name, "SRV");
    ts.use_default_login = 1;
    DB_PutTs(services, ts);
    ASSERT_TRUE(DB_WriteTableRecord(services).ok());
    DB_DeleteTable(services);
    AddVolume(1, "SYS:");
    AddVolume(2, "VOL2:");
    // A relative location, which leads from where this test runs to that
    // same "hist".
    AddVolume(3, "REL:", std::filesystem::relative(scratch_.File("hist")).string());
    // The set in "hist" belongs to SYS:.
    DB_SetHistoryOwner(history_, "[TSA]SRV/SYS:");
    ASSERT_TRUE(HM_WriteOwnerRecord(history_).ok());
    ASSERT_TRUE(DB_EndUpdate(history_).ok());
    ASSERT_TRUE(DB_CloseDatabaseFiles(history_).ok());
    manager_ = HM_NewManager(nullptr, ".FHD", &servers_);
  }
  void TearDown() override {
    HM_DeleteManager(manager_);
    DB_SetProcessControlDatabase(before_);
    DataSetTest::TearDown();
  }
  // Volume `id`, whose record names `location` (in host notation) as its
  // history directory: "hist" in the scratch directory when none is given.
  void AddVolume(int16_t id, const char* name, const std::string& location = "") {
    DbTable* volumes = DB_NewVolumeTable(scd_, kVolumeIdKey);
    DbVolumeRecord v{};
    v.identifier = id;
    v.sequence = id;
    v.target_service_id = 1;
    v.resource_is_volume = 1;
    DB_SetFieldText(v.resource_name, name);
    DB_SetFieldText(v.hdb_location,
                    platform::HostDirectoryToSystem(location.empty() ? scratch_.File("hist") : location).c_str());
    DB_ResetTableRecord(volumes);
    DB_PutVolume(volumes, v);
    ASSERT_TRUE(DB_WriteTableRecord(volumes).ok());
    DB_DeleteTable(volumes);
  }
  SystemControlDatabase* before_ = nullptr;
  NameSpaceTable servers_;
  HistoryDatabaseManager* manager_ = nullptr;
};

TEST_F(HistoryOpenTest, OpensByVolumeNameAndChecksTheOwner) {
  Status s = HM_Open(manager_, "[TSA]SRV/SYS:", DB_OpenDatabase, DB_CloseDatabase, false);
  ASSERT_TRUE(s.ok()) << std::hex << s.code();
  FileHistoryDatabase* db = HM_Current();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->volume_id, 1);
  EXPECT_STREQ(db->owner_name, "[TSA]SRV/SYS:");
  EXPECT_STREQ(db->found_version, "4.0a");

  // Another volume whose record names the same directory: not its set.
  s = HM_Open(manager_, "[TSA]SRV/VOL2:", DB_OpenDatabase, DB_CloseDatabase, false);
  EXPECT_EQ(s.code(), 0x80028u);
  EXPECT_EQ(HM_Current(), db);  // the one before is current again
  EXPECT_EQ(manager_->databases.size(), 1u);

  // A relative location lies wherever the program that reads it was
  // started (a job, maint, orvcheck): not used, wherever it leads.
  s = HM_Open(manager_, "[TSA]SRV/REL:", DB_OpenDatabase, DB_CloseDatabase, false);
  EXPECT_EQ(s.code(), kHmPlaceRefused);
  ASSERT_NE(s.get(), nullptr);
  ASSERT_EQ(s->argument_count, 3u);
  EXPECT_NE(std::string(s->arguments[2].text).find("it is not named from the root of a drive"), std::string::npos)
      << s->arguments[2].text;
  EXPECT_EQ(HM_Current(), db);
  EXPECT_EQ(manager_->databases.size(), 1u);

  s = HM_Open(manager_, "[TSA]SRV/NONE:", DB_OpenDatabase, DB_CloseDatabase, false);
  EXPECT_EQ(s.code(), 0x9000Bu);
  EXPECT_EQ(HM_Current(), db);
}

}  // namespace
}  // namespace orv::test
