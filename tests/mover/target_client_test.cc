/*
 * Drives the target service client against scripted services: opening data sets, choosing logins,
 * reading resource figures, scanning and writing stubs. ClientTest gives each test a fresh
 * connection list and a status router that records codes, and ScanTest adds an open session over a
 * fixed tree of data sets. A test scripts its services before calling Open, then checks the login
 * attempts, reported codes or written bytes that the script and router kept. The size calculation
 * needs no service and is tested on bytes built in place.
 */
#include "mover/target_client.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/status_routing.h"
#include "gtest/gtest.h"
#include "runtime/byte_order.h"
#include "runtime/dyn_array.h"
#include "runtime/location_ops.h"
#include "runtime/path_ops.h"
#include "tests/helpers/test_messages.h"
#include "tests/helpers/test_env.h"
#include "tests/mover/scripted_tsa.h"

namespace orv {
namespace {

using test::ScriptedRegistry;
using test::ScriptedTsa;

// The result of the parse is not looked at, so a text in a foreign notation still reaches the call
// under test, which has to refuse it itself.
NetLocation Location(const char* text) {
  NetLocation location;
  LOC_Clear(&location);
  LOC_Parse(&location, text);
  return location;
}

// Says yes to every service and target, which lets the client offer its stored logins. With no
// such callback set they are held back.
bool NamedAll(void*, const char*, const char*) { return true; }

// A data set's size from its scan information, built here byte by byte:
// length word at 0, scan value 4 at 16, the further information's length at
// 48 and its u64 size at 58 (after the u64 inode number at 50).
TEST(ScanInfoSizeTest, ScanValueFourAndAboveItTheFurtherInformation) {
  // The 32-bit scan value stands unless it is 0xFFFFFFFF, its top. Then the 64-bit size replaces
  // it, provided that both lengths reach over that field and that it is the larger of the two.
  struct Case {
    uint32_t length;     // the scan information's own length word
    uint32_t value4;
    uint16_t further;    // the further information's length
    uint64_t size;       // its size field
    uint64_t expected;
  };
  const uint64_t k4GiB = uint64_t{1} << 32;
  // The size field ends at byte 58 + 8 = 66 of the scan information, and at 8 + 8 = 16 of the
  // further information, which starts at 50. So 66 and 16 are just enough, while 65 and 15 each
  // fall one byte short.
  const Case cases[] = {
      {102, 0xFFFFFFFEu, 52, k4GiB + 7, 0xFFFFFFFEu},  // below the top: scan value 4
      {102, 0xFFFFFFFFu, 52, k4GiB - 1, 0xFFFFFFFFu},
      {102, 0xFFFFFFFFu, 52, k4GiB, k4GiB},
      {102, 0xFFFFFFFFu, 52, k4GiB + 1, k4GiB + 1},
      {102, 0xFFFFFFFFu, 52, 5, 0xFFFFFFFFu},           // a smaller one is not believed
      {66, 0xFFFFFFFFu, 16, k4GiB + 12346, k4GiB + 12346},  // both lengths just hold it
      {65, 0xFFFFFFFFu, 52, k4GiB + 1, 0xFFFFFFFFu},    // the information ends before it
      {102, 0xFFFFFFFFu, 15, k4GiB + 1, 0xFFFFFFFFu},   // the further information does
      {102, 0xFFFFFFFFu, 0, k4GiB + 1, 0xFFFFFFFFu},    // none given
  };
  for (const Case& c : cases) {
    // The array has its full 102 bytes and the size is stored in every case. Only the two length
    // words tell the client that it must not use the field.
    uint8_t info[102] = {};
    StoreLe32(info, c.length);
    StoreLe32(info + 16, c.value4);
    StoreLe16(info + 48, c.further);
    StoreLe64(info + 58, c.size);
    EXPECT_EQ(OVSM_ScanInfoSize(info), c.expected) << c.length << " " << c.further << " " << c.size;
  }
}

// Members are destroyed after TearDown, so the scripted registry is still in place while the
// connection list is being deleted.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list_ = OVSM_NewConnectionList(nullptr);
    // Off by default here, so that the expected attempts hold no extra try with an empty password;
    // the test of that retry turns it on.
    list_->empty_credential_retry = false;
    reported_.clear();
    // Records just the code at the head of the chain and returns it unchanged.
    before_router_ = EH_SetStatusRouter([](StatusReporter*, StatusObject* chain) -> uint32_t {
      reported_.push_back(chain->code);
      return chain->code;
    });
  }
  void TearDown() override {
    // Deleted before the earlier router comes back, so a status reported during the deletion still
    // goes to the recorder.
    OVSM_DeleteConnectionList(list_);
    EH_SetStatusRouter(before_router_);
  }
  // The script holds a copy of t. Later changes have to go through the returned reference, as
  // PercentFree does with its block counts.
  ScriptedTsa& Tsa(const std::string& name, std::vector<std::pair<std::string, std::string>> accepted) {
    ScriptedTsa t;
    t.name = name;
    t.accepted = std::move(accepted);
    script_.tsas.push_back(t);
    return script_.tsas.back();
  }
  // A null user and password ask for the stored logins; a given pair is tried as it stands.
  Status Open(const char* location_text, const char* user, const char* password, TargetServiceSession** s) {
    NetLocation location = Location(location_text);
    return OVSM_OpenDataSet(list_, &location, user, password, s);
  }

  ScriptedRegistry script_;
  TargetServiceConnectionList* list_ = nullptr;
  StatusRouter before_router_ = nullptr;
  // Static because the router is a lambda without captures and cannot reach the fixture object. It
  // therefore outlives each test and is cleared in SetUp.
  static inline std::vector<StatusCode> reported_;
};

// The refusal must come from the notation alone: a service that would accept this login is there,
// yet no attempt may be recorded.
TEST_F(ClientTest, LocationOfAnotherNotationRefusedBeforeAnyCall) {
  Tsa("SERVER.TSA", {{"u", "p"}});
  for (const char* text : {"VOL:", "SERVER/VOL:,1F", "\\\\SERVER\\SHARE", "C:"}) {
    TargetServiceSession* s = nullptr;
    Status status = Open(text, "u", "p", &s);
    EXPECT_EQ(status.code(), kOvsmBadLocation) << text;
  }
  EXPECT_TRUE(script_.attempts.empty());
}

// Both services belong to SERVER. The first accepts no login at all, so the client has to go on to
// the second with the same stored pair.
TEST_F(ClientTest, SecondTsaTriedWithStoredPairsAfterTheFirstRefuses) {
  Tsa("SERVER.A", {});
  Tsa("SERVER.B", {{"admin", "stored"}});
  OVSM_AddLogin(list_, "admin", "stored");
  list_->is_named = &NamedAll;
  TargetServiceSession* s = nullptr;
  Status status = Open("SERVER/DATA:", nullptr, nullptr, &s);
  EXPECT_TRUE(status.ok()) << std::hex << status.code();
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->connection->tsa_name, "SERVER.B");
  // An attempt reads service, target, user, password, parted by blanks.
  EXPECT_EQ(script_.attempts, (std::vector<std::string>{"SERVER.A SERVER admin stored", "SERVER.B SERVER admin stored"}));
}

// Stored logins need a callback that names the target. None is set at first, and the one set later
// names the right target under another service, which must not be enough.
TEST_F(ClientTest, StoredPairsNeverReachAnUnnamedTarget) {
  Tsa("SERVER.TSA", {{"admin", "stored"}});
  OVSM_AddLogin(list_, "admin", "stored");
  TargetServiceSession* s = nullptr;
  Status status = Open("SERVER/DATA:", nullptr, nullptr, &s);
  EXPECT_FALSE(status.ok());
  EXPECT_TRUE(script_.attempts.empty());
  list_->is_named = [](void*, const char* tsa, const char* target) {
    return std::string(tsa) == "OTHER.TSA" && std::string(target) == "SERVER";
  };
  status = Open("SERVER/DATA:", nullptr, nullptr, &s);
  EXPECT_FALSE(status.ok());
  EXPECT_TRUE(script_.attempts.empty());
  // A login given for the target is still offered.
  status = Open("SERVER/DATA:", "admin", "stored", &s);
  // The callback still says no to this service, which shows that it governs stored pairs and not a
  // login passed in.
  EXPECT_TRUE(status.ok());
}

TEST_F(ClientTest, EmptyCredentialRetriedOnlyWhenTheSettingAllows) {
  Tsa("SERVER.TSA", {{"guest", ""}});
  TargetServiceSession* s = nullptr;
  Status status = Open("SERVER/DATA:", "guest", "wrong", &s);
  EXPECT_TRUE(STATUS_HasCode(status.get(), kOvsmLoginFailed));
  EXPECT_EQ(script_.attempts, (std::vector<std::string>{"SERVER.TSA SERVER guest wrong"}));
  script_.attempts.clear();
  list_->empty_credential_retry = true;
  status = Open("SERVER/DATA:", "guest", "wrong", &s);
  EXPECT_TRUE(status.ok());
  // The retry keeps the user and empties the password, hence the trailing blank in the second
  // attempt.
  EXPECT_EQ(script_.attempts, (std::vector<std::string>{"SERVER.TSA SERVER guest wrong", "SERVER.TSA SERVER guest "}));
}

// "tree/admin" becomes "admin" just where the pattern is known and the service name does not match
// it: SERVER.OTHER is outside "*.NDS", SERVER.NDS is inside.
TEST_F(ClientTest, UserNameCutOnlyForTsasOutsideTheLoginPattern) {
  Tsa("SERVER.NDS", {{"tree/admin", "p"}, {"admin", "p"}});
  Tsa("SERVER.OTHER", {{"admin", "p"}});
  struct Case {
    const char* location;
    bool pattern;
    const char* expected;
  } cases[] = {
      // Without the text (its fetch is tried again later): never cut.
      {"[SERVER.OTHER]SERVER/DATA:", false, "SERVER.OTHER SERVER tree/admin p"},
      {"[SERVER.OTHER]SERVER/DATA:", true, "SERVER.OTHER SERVER admin p"},
      {"[SERVER.NDS]SERVER/DATA:", true, "SERVER.NDS SERVER tree/admin p"},
  };
  for (const Case& c : cases) {
    // Lives for one row, so the text is there only while that row runs. The row without it comes
    // first, since a pattern already fetched could hide the missing case.
    test::TestMessages messages;
    if (c.pattern) messages.Text(1, kLoginPatternTextId, "*.NDS");
    // The pattern is fetched once it can be had; a missing one is fetched again.
    script_.attempts.clear();
    TargetServiceSession* s = nullptr;
    Status status = Open(c.location, "tree/admin", "p", &s);
    ASSERT_FALSE(script_.attempts.empty()) << c.location;
    EXPECT_EQ(script_.attempts[0], c.expected);
    // In the first row the service does not accept the uncut name, so there may be no session to
    // close.
    if (s != nullptr) OVSM_Disconnect(list_, s).reset();
  }
}

TEST_F(ClientTest, TargetNameCutAtItsParenthesis) {
  Tsa("SERVER.TSA", {{"u", "p"}});
  // Made outside the connection list, so TearDown does not release it and the test deletes it
  // itself. Connecting to the service comes before connecting to the target.
  TsaConnection* c = OVSM_NewConnection("SERVER.TSA");
  ASSERT_TRUE(OVSM_Connect(c).ok());
  ASSERT_TRUE(OVSM_ConnectTargetService(c, "SERVER (NW4)", "u", "p").ok());
  EXPECT_STREQ(c->target_name, "SERVER");
  OVSM_DeleteConnection(c);
}

// Resource names holding a backslash or a slash are not usable. With two such names and no other,
// the open fails with kOvsmNoResources.
TEST_F(ClientTest, ResourcesAndNameSpaces) {
  ScriptedTsa& t = Tsa("SERVER.TSA", {{"u", "p"}});
  t.resources = {"A\\B:", "C/D:"};
  TargetServiceSession* s = nullptr;
  Status status = Open("SERVER/DATA:", "u", "p", &s);
  EXPECT_TRUE(STATUS_HasCode(status.get(), kOvsmNoResources)) << std::hex << status.code();

  script_.tsas.back().resources = {"DATA:"};
  script_.tsas.back().name_spaces = {};
  status = Open("SERVER/data:", "u", "p", &s);
  ASSERT_TRUE(status.ok());
  // A service that lists no name spaces still gets a session: type -2 with a backslash for both
  // separators.
  EXPECT_EQ(s->name_space.type, -2);
  EXPECT_STREQ(s->name_space.separator1, "\\");
  EXPECT_STREQ(s->name_space.separator2, "\\");
  char name[kLocTextSize];
  OVSM_SessionName(s, name, sizeof name);
  // The name carries the service's own spelling, DATA:, although the location asked for data:.
  EXPECT_STREQ(name, "[SERVER.TSA]SERVER/DATA:");
}

// Purgeable blocks count as free while the sum stays within the total: 900 + 100 of 1000 gives 100
// percent. 100 + 950 would exceed it, so free blocks alone count and give 10.
TEST_F(ClientTest, PercentFree) {
  ScriptedTsa& t = Tsa("SERVER.TSA", {{"u", "p"}});
  TargetServiceSession* s = nullptr;
  ASSERT_TRUE(Open("SERVER/DATA:", "u", "p", &s).ok());
  struct Case {
    uint32_t total, free_blocks, purgeable;
    float percent;
  } cases[] = {{1000, 900, 100, 100.0f}, {1000, 100, 950, 10.0f}, {1000, 250, 250, 50.0f}};
  for (const Case& c : cases) {
    t.total = c.total;
    t.free_blocks = c.free_blocks;
    t.purgeable = c.purgeable;
    ResourceFigures figures;
    float percent = -1;
    ASSERT_TRUE(OVSM_PercentFree(s, &figures, &percent).ok());
    EXPECT_FLOAT_EQ(percent, c.percent);
    EXPECT_EQ(figures.block_size, 4096u);
  }
  t.total = 0;
  t.free_blocks = 0;
  ResourceFigures figures;
  float percent = -1;
  EXPECT_EQ(OVSM_PercentFree(s, &figures, &percent).code(), kOvsmRequestFailed);
  // A total of 0 fails the call but still sets the percentage to 0. The start value of -1 would
  // show if it had been left untouched.
  EXPECT_EQ(percent, 0.0f);
}

// The end of the data sets is an expected result, so its text argument is empty, while another
// code brings the registry's text. A result of 0 yields no status at all.
TEST_F(ClientTest, EndOfDataSetsMapsToAnEmptyText) {
  Status status = OVSM_MapSmsError(nullptr, 0xFFFDFFD1, "NWSMTSScanNextDataSet");
  EXPECT_EQ(status->code_space, kCodeSpaceSms);
  ASSERT_EQ(status->argument_count, 2u);
  EXPECT_STREQ(status->arguments[1].text, "");
  EXPECT_TRUE(OVSM_HasSmsResult(status.get(), 0xFFFDFFD1));
  status = OVSM_MapSmsError(nullptr, 0xFFFE0001, "NWSMConnectToTSA");
  EXPECT_STREQ(status->arguments[1].text, "registry text FFFE0001");
  EXPECT_FALSE(OVSM_MapSmsError(nullptr, 0, "x"));
}

// Eight data sets in scan order, the flag being true for directories. Two names have a part of 257
// characters, one a directory with an entry below it and one a plain data set.
class ScanTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    ScriptedTsa& t = Tsa("SERVER.TSA", {{"u", "p"}});
    t.data_sets = {{"DATA:", true}, {"DATA:f", false}, {"DATA:dir", true},
                   {"DATA:dir/" + std::string(257, 'x'), true}, {"DATA:dir/" + std::string(257, 'x') + "/in", false},
                   {"DATA:dir/g", false}, {"DATA:" + std::string(257, 'y'), false}, {"DATA:z", false}};
    ASSERT_TRUE(Open("SERVER/DATA:", "u", "p", &s_).ok());
  }
  // Collects the names until a call fails and keeps that code in last_, so the caller can tell a
  // normal end from an error. An entry whose name cannot be had is kept as "?", which keeps
  // positions and counts right.
  std::vector<std::string> Walk(bool shallow) {
    std::vector<std::string> names;
    ScanEntry* e = nullptr;
    Status status = shallow ? OVSM_ScanBeginShallow(s_, &e) : OVSM_ScanBegin(s_, &e);
    while (status.ok()) {
      PathName* path = nullptr;
      Status named = OVSM_EntryName(e, 2, &path);
      names.push_back(named.ok() ? PATH_Text(path) : "?");
      PATH_Delete(path);
      status = shallow ? OVSM_ScanNextShallow(s_, &e) : OVSM_ScanNext(s_, &e);
    }
    last_ = status.code();
    return names;
  }
  TargetServiceSession* s_ = nullptr;
  StatusCode last_ = 0;
};

// The full scan returns the long names too, so "/dir/g" is at index 5, after the long directory
// and its entry. The end closes the scan, and a further call reports that none is running.
TEST_F(ScanTest, EndsWithNoDataSetThenNotScanning) {
  std::vector<std::string> names = Walk(false);
  EXPECT_EQ(names.size(), 8u);
  EXPECT_EQ(names[0], "/");
  EXPECT_EQ(names[5], "/dir/g");
  EXPECT_EQ(last_, 0xFFFDFFD1u);
  ScanEntry* e = nullptr;
  Status again = OVSM_ScanNext(s_, &e);
  EXPECT_EQ(again.code(), kOvsmNotScanning);
}

// The shallow scan leaves out three of the eight: the long directory, the entry below it and the
// long data set. There are two reports, because the entry below goes with its directory.
TEST_F(ScanTest, LongNamesPassedOverAndReportedOnlyWhenAsked) {
  std::vector<std::string> names = Walk(true);
  EXPECT_EQ(names, (std::vector<std::string>{"/", "/f", "/dir", "/dir/g", "/z"}));
  EXPECT_TRUE(reported_.empty());
  s_->report_long_names = 1;
  Walk(true);
  EXPECT_EQ(reported_, (std::vector<StatusCode>{kOvsmLongDirectoryName, kOvsmLongDataSetName}));
}

// With the last argument 1 the base itself is passed over, so the first entry is "/f" and not "/".
// The mark is used up by the scan it starts.
TEST_F(ScanTest, SkipBaseReturnsTheFirstChild) {
  PathName* root = PATH_New(kPathDefaultCapacity);
  PATH_SetNameSpace(root, 2);
  PATH_SetRoot(root);
  ASSERT_TRUE(OVSM_SetScanBase(s_, root, 1).ok());
  ScanEntry* e = nullptr;
  ASSERT_TRUE(OVSM_ScanBegin(s_, &e).ok());
  PathName* path = nullptr;
  ASSERT_TRUE(OVSM_EntryName(e, 2, &path).ok());
  EXPECT_STREQ(PATH_Text(path), "/f");
  EXPECT_EQ(s_->skip_base, 0);  // one-shot
  // A session runs one scan at a time: a second begin is refused until OVSM_ScanEnd has closed the
  // first.
  EXPECT_EQ(OVSM_ScanBegin(s_, &e).code(), kOvsmScanActive);
  ASSERT_TRUE(OVSM_ScanEnd(s_, &e).ok());
  PATH_Delete(path);
  PATH_Delete(root);
}

// Six parts of 200 letters fit the path's capacity of 2000, but their text of over 1200 characters
// is too long for a name buffer. The buffer pointer stays null, so there is nothing to free.
TEST_F(ScanTest, NameTextOverTheLimitRefused) {
  PathName* path = PATH_New(2000);
  PATH_SetNameSpace(path, 2);
  PATH_SetRoot(path);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(PATH_Append(path, std::string(200, 'a' + i).c_str()), 0);
  uint8_t* buffer = nullptr;
  Status status = OVSM_BuildName(s_, path, 1, &buffer);
  EXPECT_EQ(status.code(), kPathNameDoesNotFit);
  EXPECT_EQ(buffer, nullptr);
  PATH_Delete(path);
}

// The stub keeps the date of the stamp but not its time: 14:05:09 goes in, and the bytes after E4
// 07 (2020), 1, 2 are 1, 23, 44. That time of day is the phantom mark.
TEST_F(ScanTest, StubCarriesThePhantomMarkAndItsNames) {
  // Fixes the zone, as the date bytes and the zone word would otherwise depend on the computer
  // running the test.
  test::ScopedTimeZone zone("UTC");
  PathName* path = PATH_New(kPathDefaultCapacity);
  PATH_SetNameSpace(path, 2);
  PATH_SetRoot(path);
  PATH_Append(path, "f");
  DateTime stamp;
  PTM_InitDateTime(&stamp);
  PTM_SetDateTime(&stamp, 1577973909);  // 2020-01-02 14:05:09 UTC
  ASSERT_TRUE(OVSM_WritePhantom(s_, path, &stamp).ok());
  ScriptedRegistry::Requester* r = script_.RequesterOf("SERVER.TSA");
  std::vector<uint8_t> want = {0x0E, 0x02, 0xA5, 0x5A, 0x0E, 0x00, 0x10, 0x02, 0xA5, 0x5A,
                               0x01, 0x04, 0x1C, 0x00, 0x00, 0x00, 0x50, 0x01,
                               0x11, 0x04, 0x02, 0x00, 0x00, 0x00,
                               0x27, 0x04, 0x00, 0x00, 0x05, 0x00,
                               0x28, 0x04, 0x04, 0x00, 0x00, 0x00,
                               0x12, 0x06, 'D', 'A', 'T', 'A', ':', 'f',
                               0x10, 0x00, 0x13, 0x02, 0xA5, 0x5A, 0x01, 0x04, 0x05, 0x00, 0x00, 0x00,
                               0x74, 0x00, 0x10, 0xE4, 0x07, 1, 2, 1, 23, 44, 0, 0, 0, 0, 0, 0, 0,
                               0x13, 0x00, 0x0F, 0x02, 0xA5, 0x5A, 0x0F, 0x00};
  EXPECT_EQ(r->written, want);
  // The 28 (0x1C) is made up of 2 bytes for FID 80, three fields of 6 for type, starts and
  // separators, and 8 for the name "DATA:f".
  EXPECT_EQ(want.size(), 55u + 28u - 2u);  // names and FID 80 inside the 28-byte length

  // Fields that do not fit 512 bytes: refused before the target is touched.
  int opens = r->opens;
  // Starts the path over with two parts of 250 letters. With "DATA:" and a separator the name
  // alone takes 506 bytes, leaving too little of the 512 for the other fields.
  PATH_SetRoot(path);
  for (int i = 0; i < 2; ++i) PATH_Append(path, std::string(250, 'n').c_str());
  EXPECT_EQ(OVSM_WritePhantom(s_, path, &stamp).code(), kPathNameDoesNotFit);
  EXPECT_EQ(r->opens, opens);
  PATH_Delete(path);
}

}  // namespace
}  // namespace orv
