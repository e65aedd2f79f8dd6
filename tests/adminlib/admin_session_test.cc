// The session model over real installation directories: the registry
// through the installation list, the settings read from an installation,
// shared database caches, session activation and finding a volume's
// installation.
#include "adminlib/admin_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "adminlib/install_registry.h"
#include "database/control/notify_record.h"
#include "database/control/system_control_db.h"
#include "database/control/ts_record.h"
#include "database/control/volume_record.h"
#include "database/core/file_history_db.h"
#include "database/core/process_control_db.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_codec.h"
#include "database/core/record_type.h"
#include "engine/ct_engine.h"
#include "platform/host_path.h"
#include "runtime/net_location.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/installation.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

// Each test gets its own scratch directory, message directory and registry. SetUp puts the
// environment overrides in place first, then the database tables, then opens list_ on the
// registry. The tests build installations under dir_, register them with list_ and reach them
// again by number or by volume.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.emplace_back("ORV_COMPUTERNAME", "TESTHOST");
    // No network file: neither a named one nor the user's own.
    settings_.emplace_back("ORV_NETWORK_FILE", nullptr);
    settings_.emplace_back("XDG_CONFIG_HOME", dir_.File("config").c_str());
    // Releasing first means CT_Init does not depend on what ran earlier in this process.
    CT_ReleaseTables();
    ASSERT_EQ(CT_Init(3, 132, 4), 0);
    std::filesystem::create_directories(dir_.File("registry"));
    // A fatal assertion in SetUp keeps the test body from running, so tests can rely on an open
    // registry.
    ASSERT_TRUE(list_.OpenRegistry(System("registry").c_str()).ok());
  }
  void TearDown() override {
    // The process-wide database pointer is dropped before the engine closes its files. A test that
    // stops at a failed ASSERT may not have reached its own Deactivate.
    DB_SetProcessControlDatabase(nullptr);
    CT_CloseAll();
    CT_ReleaseTables();
  }

  // dir_ deals in host paths, while the registry and PATH_ParseFullName are given system paths;
  // any path handed to them goes through here.
  std::string System(const std::string& name) {
    return platform::HostDirectoryToSystem(dir_.File(name));
  }

  // A new installation directory; `records` fills its System Control
  // Database inside an update bracket.
  template <class Records>
  std::string MakeInstallation(const std::string& name, Records&& records) {
    test::InstallationOptions options;
    options.resource_files = false;
    EXPECT_TRUE(test::MakeInstallation(dir_.File(name), options));
    const std::string path = System(name);
    PathName* directory = PATH_New(kPathDefaultCapacity);
    PATH_ParseFullName(directory, path.c_str());
    Status status;
    SystemControlDatabase* scd = DB_NewSystemControlDatabase(directory, kScdCurrentVersion,
                                                             kDbAllocateBase, kScdExtension,
                                                             &status);
    EXPECT_NE(scd, nullptr);
    // The steps depend on their order: open, begin the update, write, end the update, close. The
    // files are closed before returning, so the test later opens the database afresh through its
    // own list or caches. EXPECT is used because a fatal assertion needs a void function, and this
    // one returns the path.
    EXPECT_TRUE(DB_OpenDatabase(scd).ok());
    EXPECT_TRUE(DB_BeginUpdate(scd).ok());
    records(scd);
    EXPECT_TRUE(DB_EndUpdate(scd).ok());
    EXPECT_TRUE(DB_CloseDatabaseFiles(scd).ok());
    DB_DeleteDatabase(scd);
    return path;
  }

  // Asks the same lister that list_ was given, so a notify entry under this name is the entry of
  // the account in use.
  std::string Account() { return CServerMachine(&lister_).GetAccount(); }

  // Must run inside an update bracket, as the `records` callback of MakeInstallation does. A test
  // that adds two entries gives them different identifiers: the role test uses kNotifyFirstUser
  // for the other account and leaves 12 for its own.
  static void AddNotify(Database* scd, const std::string& user, uint8_t type, int16_t id = 12) {
    DbTablePtr table(DB_AllocTable());
    DB_InitNotifyTable(table.get(), scd, kScdSingletonKey);
    DbNotifyRecord record{};
    DB_SetFieldText(record.user_name, user.c_str());
    DB_SetNotifyIdentifier(&record, id);
    record.user_type = type;
    // The record buffer is reset before the notify fields go in, so the written record holds
    // nothing from an earlier use of the table.
    DB_ResetTableRecord(table.get());
    DB_PutNotify(table.get(), record);
    EXPECT_TRUE(DB_WriteTableRecord(table.get()).ok());
  }

  // One target service "[TSA]<server>" and its volume.
  void AddVolume(Database* scd, const char* server, const char* volume) {
    // The volume points at "hist", the directory that the history test fills with MakeHistorySet.
    // The 2 is the value the tests read back as the tracking name space.
    EXPECT_TRUE(test::AddTargetServiceVolume(scd, server, volume, System("hist").c_str(), 2));
  }

  test::ScopedMessageDir messages_;  // the family's current installation
  test::ScratchDir dir_;
  // A std::list builds each override in place and does not move it when more are added, so each
  // one stays put until the fixture is destroyed.
  std::list<test::ScopedEnv> settings_;
  CNetworkLister lister_;
  // Declared after lister_ because it holds a pointer to it: members are destroyed in reverse
  // order, so the list goes first.
  CInstallationList list_{&lister_};
};

// Runs the family-installation child program ("show", or "select <n>") in
// this process's message directory, or in `directory` when given, and
// returns its line "current <number> <has>".
std::string FamilyChild(const std::vector<std::string>& args, const std::string& directory = "") {
  std::vector<std::string> argv{test::TestProgram("family_installation_child")};
  argv.insert(argv.end(), args.begin(), args.end());
  test::ChildOptions options;
  options.pipe_stdout = true;
  if (!directory.empty()) options.env = {"ORV_MSG_DIR=" + directory};
  test::ChildProcess child(argv, options);
  // The line is taken from the pipe before the exit is awaited. A non-zero exit code is recorded
  // as a failure, but the line is still returned, so the caller's comparison shows what the child
  // printed.
  std::string line = child.ReadLine(30000);
  EXPECT_EQ(child.Wait(30000), 0);
  return line;
}

// Numbers are handed out in rising order and are not reused after a deletion, while a path that is
// already registered keeps its number.
TEST_F(SessionTest, RegistryNumbersAndReRegistration) {
  uint32_t number = 0;
  for (uint32_t expected : {1u, 2u, 3u}) {
    ASSERT_TRUE(list_.RegisterInstallation(("C:\\inst" + std::to_string(expected)).c_str(),
                                           "Name", &number).ok());
    EXPECT_EQ(number, expected);
  }
  ASSERT_TRUE(list_.DeleteInstallation(2).ok());
  ASSERT_TRUE(list_.RegisterInstallation("C:\\inst4", "Four", &number).ok());
  // Installations 1 and 3 are left after the deletion. Filling the gap would give 2, and counting
  // the records would give 3, which is taken; 4 rules out both.
  EXPECT_EQ(number, 4u);
  // The same path again: one record, state 2, the new name.
  ASSERT_TRUE(list_.RegisterInstallation("C:\\inst1", "Renamed", &number).ok());
  EXPECT_EQ(number, 1u);
  std::vector<CInstallationList::ListedInstallation> listed;
  ASSERT_TRUE(list_.ListInstallations(&listed, true).ok());
  // Left are 1, 3 and 4; registering the first path again added no record.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].number, 1u);
  EXPECT_EQ(listed[0].name, "Renamed");
  CInstallationSettings settings;
  // No installation was created at this path, so the load has to succeed from the registry record
  // alone. The role test passes false instead and gets values out of the database.
  ASSERT_TRUE(list_.LoadInstallation(1, &settings, true).ok());
  EXPECT_EQ(settings.state, kInstallRegistered);
}

TEST_F(SessionTest, RememberedLogin) {
  // Both buffers start non-empty, so the empty strings below prove that the read wrote them.
  // Having no stored login is a success, not an error.
  char user[257] = "x";
  char password[129] = "x";
  ASSERT_TRUE(list_.ReadRememberedLogin(user, sizeof(user), password).ok());
  EXPECT_STREQ(user, "");
  EXPECT_STREQ(password, "");
  ASSERT_TRUE(list_.WriteRememberedLogin("DOM\\ADMIN", "Pw").ok());
  ASSERT_TRUE(list_.ReadRememberedLogin(user, sizeof(user), password).ok());
  EXPECT_STREQ(user, "DOM\\ADMIN");
  EXPECT_STREQ(password, "Pw");
  std::vector<CInstallationList::ListedInstallation> listed;
  // The login is kept through the same list as the installations but must not show up as one of
  // them.
  ASSERT_TRUE(list_.ListInstallations(&listed, false).ok());
  EXPECT_TRUE(listed.empty());
}

TEST_F(SessionTest, AccountRoleFromNotifyUserTypes) {
  struct Case {
    int type;  // -1: the account is not listed
    uint32_t role;
  };
  // An administrator entry (1) and a service account entry (3) both give role 0, an operator entry
  // (2) gives 1, and an account without an entry gives 2.
  const Case cases[] = {{1, 0}, {3, 0}, {2, 1}, {-1, 2}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "role" + std::to_string(n++);
    const std::string path = MakeInstallation(name, [&](Database* scd) {
      // Another account is an administrator in every case. A lookup that ignored the name would
      // return 0 for the operator and unlisted cases too.
      AddNotify(scd, "OTHER\\SOMEONE", 1, kNotifyFirstUser);
      if (c.type >= 0) AddNotify(scd, Account(), static_cast<uint8_t>(c.type));
    });
    uint32_t number = 0;
    ASSERT_TRUE(list_.RegisterInstallation(path.c_str(), name.c_str(), &number).ok());
    CInstallationSettings settings;
    Status status = list_.LoadInstallation(number, &settings, false);
    ASSERT_TRUE(status.ok()) << std::hex << status.code();
    EXPECT_EQ(settings.account_role, c.role) << c.type;
    // Nothing in this test sets these two values; they come with the prepared installation and
    // show that its database was really read.
    EXPECT_STREQ(settings.service_user, "backup");
    EXPECT_STREQ(settings.service_password, "secret");
  }
}

TEST_F(SessionTest, SessionsShareOneDatabaseAndActivationMakesItCurrent) {
  const std::string path = MakeInstallation("inst", [](Database*) {});
  uint32_t number = 0;
  ASSERT_TRUE(list_.RegisterInstallation(path.c_str(), "Inst", &number).ok());
  // Building the set also makes list_ the current installation list. The sessions take no list or
  // cache as an argument, so the set has to exist before they open and must outlive them.
  CDatabaseCacheSet set(&list_, &lister_);
  EXPECT_EQ(ADMIN_CurrentInstallationList(), &list_);
  // Held by pointer so that each session can be ended separately while the cache's entry count is
  // watched.
  auto first = std::make_unique<CAdminSession>();
  auto second = std::make_unique<CAdminSession>();
  ASSERT_TRUE(first->OpenInstallation(number).ok());
  ASSERT_TRUE(second->OpenInstallation(number).ok());
  ASSERT_NE(first->GetPrimaryDatabase(), nullptr);
  EXPECT_EQ(first->GetPrimaryDatabase(), second->GetPrimaryDatabase());
  EXPECT_EQ(set.ControlCache().EntryCount(), 1u);
  // The installation was created without notify records, so the account has no entry to take a
  // role from.
  EXPECT_EQ(first->GetAccountRole(), kRoleNotListed);

  ASSERT_TRUE(first->Activate(false, 7).ok());
  EXPECT_EQ(ADMIN_CurrentSession(), first.get());
  EXPECT_EQ(static_cast<Database*>(DB_GetProcessControlDatabase()), first->GetPrimaryDatabase());
  EXPECT_EQ(list_.GetCurrentInstallation(), number);
  // Activation also publishes the number outside this process: a child started now reads it.
  EXPECT_EQ(FamilyChild({"show"}), "current " + std::to_string(number) + " 1");
  // Activating the other deactivates the first.
  ASSERT_TRUE(second->Activate(true, 1).ok());
  EXPECT_EQ(ADMIN_CurrentSession(), second.get());
  ASSERT_TRUE(second->Deactivate().ok());
  // Deactivating the second session does not bring the first one back; no session and no process
  // control database stay current.
  EXPECT_EQ(ADMIN_CurrentSession(), nullptr);
  EXPECT_EQ(DB_GetProcessControlDatabase(), nullptr);

  first.reset();
  // The second session still uses the shared database, so the entry stays until that session ends
  // as well.
  EXPECT_EQ(set.ControlCache().EntryCount(), 1u);
  second.reset();
  EXPECT_EQ(set.ControlCache().EntryCount(), 0u);
}

// The current installation is the family's, not the process's: each
// program of the family (a process of its own, with a list of its own) reads
// what another selected, through the message directory they share.
TEST_F(SessionTest, CurrentInstallationIsSharedByTheFamilysProcesses) {
  EXPECT_FALSE(list_.HasCurrentInstallation());
  EXPECT_EQ(FamilyChild({"show"}), "current 0 0");

  // No installation is registered in this test. Selecting stores the number without requiring a
  // record for it.
  list_.SelectInstallation(5);
  EXPECT_EQ(FamilyChild({"show"}), "current 5 1");

  EXPECT_EQ(FamilyChild({"select", "9"}), "current 9 1");
  EXPECT_TRUE(list_.HasCurrentInstallation());
  // This list last selected 5 itself, so reading 9 shows that it looks up the shared value and
  // does not answer from its own memory.
  EXPECT_EQ(list_.GetCurrentInstallation(), 9u);
  // This list has no lister and has opened no registry; the current installation needs neither.
  EXPECT_EQ(CInstallationList(nullptr).GetCurrentInstallation(), 9u);  // any list of this process

  // Another message directory is another family: it has no installation.
  test::ScratchDir other;
  EXPECT_EQ(FamilyChild({"show"}, other.path()), "current 0 0");

  // Selecting 0 leaves the family without a current installation.
  EXPECT_EQ(FamilyChild({"select", "0"}), "current 0 0");
  EXPECT_FALSE(list_.HasCurrentInstallation());
  EXPECT_EQ(list_.GetCurrentInstallation(), 0u);
}

TEST_F(SessionTest, FindByVolumeReachesInstallationsRegisteredLater) {
  const std::string first = MakeInstallation("one", [&](Database* scd) {
    AddNotify(scd, Account(), 1);
    AddVolume(scd, "SRV1", "SYS");
  });
  uint32_t number = 0;
  ASSERT_TRUE(list_.RegisterInstallation(first.c_str(), "One", &number).ok());
  CNetLocation wanted;
  // A result of 0 would mean that the text was not accepted as a location.
  ASSERT_NE(LOC_Parse(wanted.Get(), "[TSA]SRV2/DATA:"), 0u);
  CInstallationSettings settings;
  CInstallationVolume volume;
  // The only installation holds SRV1/SYS, so the search fails, and the status carries the wanted
  // location as its single argument for the message text.
  Status missing = list_.FindByVolume(wanted, &settings, &volume);
  EXPECT_EQ(missing.code(), kVolumeNoInstallation);
  ASSERT_EQ(missing.get()->argument_count, 1u);
  EXPECT_STREQ(missing.get()->arguments[0].text, "[TSA]SRV2/DATA:");

  const std::string second = MakeInstallation("two", [&](Database* scd) {
    AddNotify(scd, Account(), 1);
    AddVolume(scd, "SRV2", "DATA");
  });
  ASSERT_TRUE(list_.RegisterInstallation(second.c_str(), "Two", &number).ok());
  // The same list object searches again, so the earlier miss must not have been remembered.
  Status found = list_.FindByVolume(wanted, &settings, &volume);
  ASSERT_TRUE(found.ok()) << std::hex << found.code();
  // The second registration overwrote `number`, so this is the installation called "Two", not the
  // first one.
  EXPECT_EQ(settings.number, number);
  EXPECT_EQ(volume.installation, static_cast<int32_t>(number));
  EXPECT_EQ(volume.tracking_name_space, 2u);
}


// A history set of the given version in the scratch directory `name`.
void MakeHistorySet(const std::string& host, const char* owner, const char* version) {
  std::filesystem::create_directories(host);
  PathName* directory = PATH_New(kPathDefaultCapacity);
  PATH_ParseFullName(directory, platform::HostDirectoryToSystem(host).c_str());
  Status status;
  FileHistoryDatabase* db = HM_NewHistoryDatabase(directory, owner, version, ".OVC", &status);
  ASSERT_NE(db, nullptr);
  Status created = DB_CreateDatabase(db);
  ASSERT_TRUE(created.ok()) << std::hex << created.code();
  // Unlike in MakeInstallation, no DB_BeginUpdate comes before this; the update is ended directly
  // after the creation and before the files are closed.
  ASSERT_TRUE(DB_EndUpdate(db).ok());
  ASSERT_TRUE(DB_CloseDatabaseFiles(db).ok());
  DB_DeleteDatabase(db);
}

TEST_F(SessionTest, VolumeSessionActivatesItsHistoryDatabase) {
  // Directory and owner must match what AddVolume records for the volume: "hist" and SRV1.
  // Otherwise the session would have no history set to open.
  ASSERT_NO_FATAL_FAILURE(MakeHistorySet(dir_.File("hist"), "SRV1", kHistoryCurrentVersion));
  const std::string path = MakeInstallation("one", [&](Database* scd) {
    AddNotify(scd, Account(), 1);
    AddVolume(scd, "SRV1", "SYS");
  });
  uint32_t number = 0;
  ASSERT_TRUE(list_.RegisterInstallation(path.c_str(), "One", &number).ok());
  CDatabaseCacheSet set(&list_, &lister_);
  CNetLocation volume;
  ASSERT_NE(LOC_Parse(volume.Get(), "[TSA]SRV1/SYS:"), 0u);
  CAdminSession session;
  Status opened = session.OpenVolume(volume);
  ASSERT_TRUE(opened.ok()) << std::hex << opened.code();
  // The session was given only a volume; it found the installation, and with it the number, by
  // itself.
  EXPECT_EQ(session.GetInstallationNumber(), number);
  EXPECT_EQ(session.GetTrackingNameSpace(), 2u);
  EXPECT_EQ(session.GetAccountRole(), kRoleAdministrator);
  ASSERT_NE(session.secondary.database, nullptr);
  ASSERT_TRUE(session.Activate(false, 1).ok());
  // One activation makes both databases current: the volume's history database and the
  // installation's control database.
  EXPECT_EQ(ADMIN_CurrentHistoryDatabase(), session.secondary.database);
  EXPECT_EQ(static_cast<Database*>(DB_GetProcessControlDatabase()), session.primary.database);
  ASSERT_TRUE(session.Deactivate().ok());
  EXPECT_EQ(ADMIN_CurrentHistoryDatabase(), nullptr);
}

}  // namespace
}  // namespace orv
