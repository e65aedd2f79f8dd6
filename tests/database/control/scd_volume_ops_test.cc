// Volume operations: filters, state bits, paths and logins through the
// target services of the process's System Control Database, and the texts
// of operation results.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "database/control/volume_ops.h"
#include "database/control/volume_record.h"
#include "database/core/db_data_file.h"
#include "database/core/db_status.h"
#include "runtime/net_location.h"
#include "runtime/dyn_array.h"
#include "runtime/location_ops.h"
#include "runtime/memory.h"
#include "tests/database/control/scd_media_fixture.h"
#include "tests/helpers/test_messages.h"

namespace orv {
namespace {

class VolumeOpsTest : public test::MediaDbTest {
 protected:
  void SelectVolume(int16_t id) {
    DbVolumeRecord key{};
    key.identifier = id;
    DB_PutVolume(volumes_, key);
    ASSERT_TRUE(DB_FindRecord(volumes_, DB_FindKey, nullptr).ok());
  }
  std::vector<int16_t> VolumeIds() {
    std::vector<int16_t> ids;
    Status s = DB_ForEachRecord(volumes_, 0, nullptr, [&](DbTable* t, uint32_t*) -> Status {
      ids.push_back(DB_GetVolume(t).identifier);
      return nullptr;
    });
    EXPECT_TRUE(s.ok()) << std::hex << s.code();
    return ids;
  }
  static NetLocation Location(const char* text) {
    NetLocation location;
    LOC_Clear(&location);
    EXPECT_NE(LOC_Parse(&location, text), 0u) << text;
    return location;
  }
  // Target services 42 (own login) and 43 (default login); volumes 1 to 3.
  void AddPlaces() {
    AddTs(42, "ACME.TREE", "SRV1", "admin", "pw1", 0);
    AddTs(43, "CTX", "SRV2", "other", "pw2", 1);
    ASSERT_TRUE(AddVolume(Volume(1, "VOL1", 42)).ok());
    ASSERT_TRUE(AddVolume(Volume(2, "VOL1", 43)).ok());
    ASSERT_TRUE(AddVolume(Volume(3, "DATA", 42)).ok());
  }
};

TEST_F(VolumeOpsTest, FiltersPassActiveVolumesAndThoseNeedingWork) {
  struct Case { int16_t id; uint8_t active; uint8_t state; uint16_t auto_op; };
  const Case cases[] = {{1, 1, 0x00, 0},      {2, 1, 0x01, 0}, {3, 1, 0x20, 0},
                        {4, 1, 0x20, 0x1104}, {5, 0, 0x1F, 7}, {6, 1, 0x10, 0}};
  for (const Case& c : cases) {
    DbVolumeRecord v = Volume(c.id);
    v.is_resource_active = c.active;
    v.state = c.state;
    v.current_auto_op = c.auto_op;
    ASSERT_TRUE(AddVolume(v).ok());
  }
  DB_FilterVolumesActive(volumes_);
  EXPECT_EQ(VolumeIds(), (std::vector<int16_t>{1, 2, 3, 4, 6}));
  DB_ClearFilters(volumes_);
  DB_FilterVolumesNeedingWork(volumes_);
  EXPECT_EQ(VolumeIds(), (std::vector<int16_t>{2, 4, 6}));
}

TEST_F(VolumeOpsTest, StateBitsAndTheRotatedMark) {
  ASSERT_TRUE(AddVolume(Volume(1)).ok());
  SelectVolume(1);
  DB_SetVolumeStateBits(volumes_, true, 0x21);
  DB_SetVolumeStateBits(volumes_, true, 0x02);
  DB_SetVolumeStateBits(volumes_, false, 0x01);
  EXPECT_EQ(DB_GetVolume(volumes_).state, 0x22);
  DbVolumeRecord stored;
  ASSERT_TRUE(ReadVolume(1, &stored));
  EXPECT_EQ(stored.state, 0);  // not written

  ASSERT_TRUE(DB_MarkVolumeRotated(volumes_).ok());
  ASSERT_TRUE(ReadVolume(1, &stored));
  EXPECT_EQ(stored.state, 0x26);
  // Already marked: an unwritten change stays unwritten.
  SelectVolume(1);
  DbVolumeRecord v = DB_GetVolume(volumes_);
  v.resource_size = 77;
  DB_PutVolume(volumes_, v);
  ASSERT_TRUE(DB_MarkVolumeRotated(volumes_).ok());
  ASSERT_TRUE(ReadVolume(1, &stored));
  EXPECT_EQ(stored.resource_size, 0);
}

TEST_F(VolumeOpsTest, AVolumesPathNamesItsTargetService) {
  AddPlaces();
  ASSERT_TRUE(AddVolume(Volume(4, "VOL1", 99)).ok());  // no such target service
  SelectVolume(1);
  NetLocation location;
  LOC_Clear(&location);
  EXPECT_EQ(DB_GetVolumePath(volumes_, &location), &location);
  EXPECT_EQ(location.notation, kLocContext);
  EXPECT_STREQ(location.text, "[ACME.TREE]SRV1/VOL1");

  SelectVolume(4);
  NetLocation untouched = Location("OLD/VOL:");
  DB_GetVolumePath(volumes_, &untouched);
  EXPECT_STREQ(untouched.text, "OLD/VOL:");

  // The lookup goes to the process's database, whatever the table's.
  DB_SetProcessControlDatabase(nullptr);
  SelectVolume(1);
  DB_GetVolumePath(volumes_, &untouched);
  EXPECT_STREQ(untouched.text, "OLD/VOL:");
}

TEST_F(VolumeOpsTest, FindingAVolumeByItsPath) {
  AddPlaces();
  NetLocation wanted = Location("[CTX]SRV2/VOL1");
  Status status = DB_FindVolumeByPath(volumes_, &wanted);
  ASSERT_TRUE(status.ok()) << std::hex << status.code();
  EXPECT_EQ(DB_GetVolume(volumes_).identifier, 2);

  NetLocation elsewhere = Location("[CTX]SRV9/VOL1");
  status = DB_FindVolumeByPath(volumes_, &elsewhere);
  EXPECT_EQ(status.code(), kDbNotFound);
  ASSERT_NE(status->extra, nullptr);
  EXPECT_EQ(status->extra->length, 2u);  // the current key's value
  EXPECT_EQ(DB_FindVolumeByPath(volumes_, nullptr).code(), kDbNotFound);
}

TEST_F(VolumeOpsTest, CollectingThePathsOfAServersVolume) {
  AddPlaces();
  DynArray* list = CL_NewOfRecords(4, 0, sizeof(NetLocation));
  NetLocation server = Location("SRV1/VOL1");
  Status status = DB_CollectVolumePaths(volumes_, &server, list);
  ASSERT_TRUE(status.ok()) << std::hex << status.code();
  ASSERT_EQ(list->count, 1u);
  NetLocation found;
  ASSERT_TRUE(CL_Get(list, 0, &found).ok());
  EXPECT_STREQ(found.text, "[ACME.TREE]SRV1/VOL1");

  // Volume names compare without case unless the location says otherwise.
  CL_Clear(list);
  NetLocation lower = Location("SRV1/vol1");
  ASSERT_TRUE(DB_CollectVolumePaths(volumes_, &lower, list).ok());
  EXPECT_EQ(list->count, 1u);
  CL_Clear(list);
  lower.case_flag = kLocCaseSensitive;
  ASSERT_TRUE(DB_CollectVolumePaths(volumes_, &lower, list).ok());
  EXPECT_EQ(list->count, 0u);

  // A matching volume whose target service is missing ends the walk.
  ASSERT_TRUE(AddVolume(Volume(4, "VOL1", 99)).ok());
  CL_Clear(list);
  EXPECT_EQ(DB_CollectVolumePaths(volumes_, &server, list).code(), kDbNotFound);
  CL_Destroy(list);
}

TEST_F(VolumeOpsTest, ReadingAVolumesLogin) {
  AddPlaces();
  ASSERT_TRUE(AddVolume(Volume(4, "VOL1", 99)).ok());
  char* user = reinterpret_cast<char*>(1);
  char* password = reinterpret_cast<char*>(1);
  SelectVolume(1);
  ASSERT_TRUE(DB_ReadVolumeLogin(volumes_, &user, &password).ok());
  ASSERT_NE(user, nullptr);
  ASSERT_NE(password, nullptr);
  EXPECT_STREQ(user, "admin");
  EXPECT_STREQ(password, "pw1");
  MEM_Free(user);
  MEM_Free(password);

  SelectVolume(2);  // default login
  EXPECT_TRUE(DB_ReadVolumeLogin(volumes_, &user, &password).ok());
  EXPECT_EQ(user, nullptr);
  EXPECT_EQ(password, nullptr);

  SelectVolume(4);
  EXPECT_EQ(DB_ReadVolumeLogin(volumes_, &user, &password).code(), kDbNotFound);
  EXPECT_EQ(user, nullptr);
  EXPECT_EQ(password, nullptr);
}

// A record read whole whose texts do not end inside their fields, or whose
// high water mark is above 100 percent, is damage: the failure names the
// record's position, its file and the database. A name space the system does
// not know (shown as an unknown id) and any character in the history
// location are not.
TEST_F(VolumeOpsTest, AVolumeRecordOutsideItsBoundsIsNamedAsDamaged) {
  struct Case {
    size_t location_length;    // bytes of 'h' written from the field's start
    char location_byte;        // written at the location's first byte when not 0
    size_t name_length;        // bytes of 'n' in the resource name
    int32_t name_space;
    uint8_t high_water_mark;
    bool in_bounds;
  };
  constexpr size_t kLocation = sizeof(DbVolumeRecord::hdb_location);  // 348
  constexpr size_t kName = sizeof(DbVolumeRecord::resource_name);     // 31
  const Case cases[] = {
      {kLocation - 1, 0, 4, 0, 90, true},  {kLocation, 0, 4, 0, 90, false},
      {12, 0x1F, 4, 0, 90, true},          {12, 0x20, 4, 0, 90, true},
      {12, 0x01, 4, 0, 90, true},          {12, static_cast<char>(0x80), 4, 0, 90, true},
      {0, 0, kName - 1, 0, 90, true},      {0, 0, kName, 0, 90, false},
      {12, 0, 4, 4, 90, true},             {12, 0, 4, 5, 90, true},
      {12, 0, 4, -1, 90, true},            {12, 0, 4, 2, 99, true},
      {12, 0, 4, 2, 100, true},            {12, 0, 4, 2, 101, false},
  };
  int16_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.location_length) + " " + std::to_string(c.location_byte) + " " +
                 std::to_string(c.name_length) + " " + std::to_string(c.name_space) + " " +
                 std::to_string(c.high_water_mark));
    DbVolumeRecord v = Volume(++id);
    std::memset(v.hdb_location, 0, sizeof v.hdb_location);
    std::memset(v.hdb_location, 'h', c.location_length);
    if (c.location_byte != 0) v.hdb_location[0] = c.location_byte;
    std::memset(v.resource_name, 0, sizeof v.resource_name);
    std::memset(v.resource_name, 'n', c.name_length);
    v.tracking_name_space = c.name_space;
    v.low_water_mark = 10;
    v.high_water_mark = c.high_water_mark;
    EXPECT_EQ(DB_VolumeFieldOutOfBounds(v) == nullptr, c.in_bounds);
    ASSERT_TRUE(AddVolume(v).ok());
    SelectVolume(id);
    Status status = DB_CheckVolumeBounds(volumes_);
    if (c.in_bounds) {
      EXPECT_TRUE(status.ok()) << std::hex << status.code();
      continue;
    }
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.code(), kDbRecordReadFailed);
    ASSERT_NE(status->next, nullptr);
    EXPECT_EQ(status->next->code, kDbFileDamaged);
    // DB-13 "%lu%hu%s%s": the record's position, its engine file, the
    // database; DB-74 "%s%s": the database and the file's path.
    ASSERT_EQ(status->argument_count, 4u);
    EXPECT_EQ(status->arguments[0].value, volumes_->record->position);
    EXPECT_NE(volumes_->record->position, 0u);
    EXPECT_EQ(status->arguments[1].value, static_cast<uint32_t>(DB_DataFileNumber(volumes_->record)));
    EXPECT_STREQ(status->arguments[2].text, kScdDisplayName);
    ASSERT_EQ(status->next->argument_count, 2u);
    EXPECT_STREQ(status->next->arguments[0].text, kScdDisplayName);
    const std::string file = status->next->arguments[1].text;
    EXPECT_EQ(file.substr(file.size() - 9), "\\ASDB.OVC") << file;
  }
}

TEST(VolumeResultText, ResultCodesChooseTheirTexts) {
  test::TestMessages messages;
  const std::pair<int32_t, uint32_t> table[] = {
      {0, 0x210056},        {1, 0x210054},        {2, 0x210055},        {0x21001F, 0x210052},
      {0x210020, 0x210051}, {0x210021, 0x210050}, {0x210022, 0x210053}, {7, 0x210057}};
  for (const auto& [result, id] : table) messages.Text(1, id, "text " + std::to_string(id));
  // A lost worker (APBU-62) reads as any other failure: its own text, were
  // there one, is not taken.
  messages.Text(1, 0x21003E, "text of its own");
  EXPECT_EQ(DB_VolumeResultText(0x21003E), "text " + std::to_string(0x210057));
  for (const auto& [result, id] : table) {
    EXPECT_EQ(DB_VolumeResultText(result), "text " + std::to_string(id)) << result;
  }
  messages.Remove(1, 0x210057);
  EXPECT_EQ(DB_VolumeResultText(7), "Unknown (Result Code = 7)");
}

}  // namespace
}  // namespace orv
