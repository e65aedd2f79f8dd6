/*
 * Checks how a location such as "SERVER/DATA:" becomes a session, using volume and target service
 * records in a control database and a scripted service that logs each login attempt. The log shows
 * which credentials were tried and in what order, and the status chain shows which steps gave up.
 * Further tests cover splitting a local directory into server, drive and path, and building the
 * process-wide connection list from the system record.
 */
#include "mover/locator.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "database/control/system_record.h"
#include "foundation/exit_handlers.h"
#include "gtest/gtest.h"
#include "runtime/dyn_array.h"
#include "runtime/location_ops.h"
#include "runtime/path_ops.h"
#include "tests/database/control/scd_media_fixture.h"
#include "tests/mover/scripted_tsa.h"

namespace orv {
namespace {

using test::ScriptedRegistry;
using test::ScriptedTsa;

// Each test gets its own connection list with one stored pair, admin and "stored", beside the
// scripted service. What a test adds as records or services decides whether that pair is used.
class LocatorTest : public test::MediaDbTest {
 protected:
  void SetUp() override {
    MediaDbTest::SetUp();
    list_ = OVSM_NewConnectionList(nullptr);
    // Switched off so that the log of attempts holds just the pairs the tests expect.
    list_->empty_credential_retry = false;
    list_->is_named = &AP_IsNamedTarget;
    OVSM_AddLogin(list_, "admin", "stored");
  }
  void TearDown() override {
    OVSM_DeleteConnectionList(list_);
    MediaDbTest::TearDown();
  }
  // `accepted` holds the user and password pairs this service lets in; a login with another pair
  // is logged and refused.
  ScriptedTsa& Tsa(const std::string& name, const std::string& target,
                   std::vector<std::pair<std::string, std::string>> accepted) {
    ScriptedTsa t;
    t.name = name;
    t.target = target;
    t.accepted = std::move(accepted);
    script_.tsas.push_back(t);
    return script_.tsas.back();
  }
  static NetLocation Location(const char* text) {
    NetLocation location;
    LOC_Clear(&location);
    LOC_Parse(&location, text);
    return location;
  }
  // Collects the codes from the front of the status chain to its end, so tests can check their
  // order. Entries of other code spaces are left out.
  static std::vector<StatusCode> Codes(const Status& status) {
    std::vector<StatusCode> codes;
    for (StatusObject* s = status.get(); s != nullptr; s = s->next) {
      if (s->code_space == kCodeSpaceSystem) codes.push_back(s->code);
    }
    return codes;
  }

  ScriptedRegistry script_;
  TargetServiceConnectionList* list_ = nullptr;
};

// The record says "wrong" where the service wants "right", and the stored pair is not accepted
// either, so both logins fail. The volume record itself was found, which is why kApNoVolumeRecord
// must not appear.
TEST_F(LocatorTest, VolumeWhoseLoginIsRefusedFailsAtTheFirstStep) {
  AddTs(42, "SERVER.TSA", "SERVER", "operator", "wrong", 0);
  ASSERT_TRUE(AddVolume(Volume(1, "DATA:", 42)).ok());
  Tsa("SERVER.TSA", "SERVER", {{"operator", "right"}});
  NetLocation location = Location("[SERVER.TSA]SERVER/DATA:");
  TargetServiceSession* s = nullptr;
  Status status = AP_LocateDataSet(list_, &location, &s);
  EXPECT_EQ(s, nullptr);
  std::vector<StatusCode> codes = Codes(status);
  EXPECT_NE(std::find(codes.begin(), codes.end(), kOvsmLoginFailed), codes.end());
  EXPECT_EQ(std::find(codes.begin(), codes.end(), kApNoVolumeRecord), codes.end());
  // The volume's own login, then the stored pair (the target is named); no
  // enumeration followed.
  EXPECT_EQ(script_.attempts,
            (std::vector<std::string>{"SERVER.TSA SERVER operator wrong", "SERVER.TSA SERVER admin stored"}));
}

TEST_F(LocatorTest, DefaultLoginRecordUsesTheStoredPairsAndSetsTheContext) {
  // The last argument, 1 here and 0 in the other tests, selects the default login: the record's
  // own user and password must not show up in the log.
  AddTs(7, "SERVER.TSA", "SERVER", "ignored", "ignored", 1);
  Tsa("SERVER.TSA", "SERVER", {{"admin", "stored"}});
  NetLocation location = Location("SERVER/DATA:");
  TargetServiceSession* s = nullptr;
  Status status = AP_LocateDataSet(list_, &location, &s);
  EXPECT_TRUE(status.ok()) << std::hex << status.code();
  EXPECT_NE(s, nullptr);
  EXPECT_EQ(script_.attempts, (std::vector<std::string>{"SERVER.TSA SERVER admin stored"}));
  // The location is rewritten in place: "SERVER/DATA:" comes back with the service name in front,
  // as taken from the record.
  EXPECT_EQ(location.notation, kLocContext);
  EXPECT_STREQ(location.text, "[SERVER.TSA]SERVER/DATA:");
}

// HOST2 has no record, but it can be found by enumeration and would accept the stored pair. An
// empty log therefore shows that the pair was held back, not that there was nowhere to send it.
TEST_F(LocatorTest, UnknownLocationTriesEnumerationWithoutStoredPairs) {
  AddTs(7, "OTHER.TSA", "OTHER", "u", "p", 0);
  Tsa("HOST2.TSA", "HOST2", {{"admin", "stored"}});
  script_.smdrs = {"HOST2"};
  NetLocation location = Location("HOST2/DATA:");
  TargetServiceSession* s = nullptr;
  Status status = AP_LocateDataSet(list_, &location, &s);
  EXPECT_EQ(s, nullptr);
  std::vector<StatusCode> codes = Codes(status);
  ASSERT_GE(codes.size(), 3u);
  // The chain follows the search: no volume record, then no target service record, and at its end
  // the target that could not be reached.
  EXPECT_EQ(codes[0], kApNoVolumeRecord);
  EXPECT_EQ(codes[1], kApNoTargetServiceRecord);
  EXPECT_EQ(codes.back(), kApNotReachable);
  EXPECT_TRUE(script_.attempts.empty());  // never the stored pairs
}

TEST_F(LocatorTest, LocalDirectoryBecomesServerAndDrive) {
  // Given in lower case to show that the server part of the location comes out in capitals.
  setenv("ORV_COMPUTERNAME", "host", 1);
  // A directory without a drive (a host path from the command line) lies
  // on the current drive C:.
  const struct {
    const char* directory;
    const char* location;
    const char* path;
  } cases[] = {{"C:\\DB", "HOST/C:", "\\DB"},
               {"D:\\x\\DB", "HOST/D:", "\\x\\DB"},
               {"\\work\\build\\inst", "HOST/C:", "\\work\\build\\inst"},
               {"/work/build/inst", "HOST/C:", "/work/build/inst"}};
  // The drive moves into the location and the rest stays as the path: "D:\x\DB" gives "HOST/D:"
  // and "\x\DB". Slashes keep the direction they were given in.
  for (const auto& c : cases) {
    PathName* directory = PATH_New(kPathDefaultCapacity);
    ASSERT_EQ(PATH_ParseFullName(directory, c.directory), 0);
    NetLocation location;
    PathName* path = nullptr;
    ASSERT_TRUE(AP_BuildTargetName(directory, &location, &path).ok()) << c.directory;
    EXPECT_EQ(location.notation, kLocServerVolume) << c.directory;
    EXPECT_STREQ(location.text, c.location) << c.directory;
    EXPECT_STREQ(PATH_FullText(path), c.path) << c.directory;
    PATH_Delete(path);
    PATH_Delete(directory);
  }
  unsetenv("ORV_COMPUTERNAME");
}

TEST_F(LocatorTest, SecondPairComesFirstInTheList) {
  // The system record has to be written before AP_InitTargetConnections, which builds its logins
  // from it. Passwords go in scrambled and must come out of the list as plain text.
  DbTable* table = OVCLIB_NewSystemTable(db_, 13);
  DbSystemRecord record{};
  DB_SetFieldText(record.user_name, "service");
  PWD_Scramble("svcpw", record.password);
  DB_SetFieldText(record.nds_user_name, "tree/admin");
  PWD_Scramble("ndspw", record.nds_password);
  DB_ResetTableRecord(table);
  DB_PutSystem(table, record);
  ASSERT_TRUE(DB_WriteTableRecord(table).ok());
  DB_DeleteTable(table);
  ASSERT_TRUE(AP_InitTargetConnections().ok());
  TargetServiceConnectionList* list = AP_TargetConnections();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->logins->count, 2u);
  StoredLogin first, second;
  ASSERT_TRUE(CL_Get(list->logins, 0, &first).ok());
  ASSERT_TRUE(CL_Get(list->logins, 1, &second).ok());
  // The pair from the nds fields takes index 0 and the one from user_name index 1, the reverse of
  // the order in which the record was filled.
  EXPECT_STREQ(first.user, "tree/admin");
  EXPECT_STREQ(first.password, "ndspw");
  EXPECT_STREQ(second.user, "service");
  EXPECT_STREQ(second.password, "svcpw");
  // The list is released by an exit handler, so `list` must not be used after this; the accessor
  // returns null from here on.
  EXIT_RunHandlers();
  EXPECT_EQ(AP_TargetConnections(), nullptr);
}

}  // namespace
}  // namespace orv
