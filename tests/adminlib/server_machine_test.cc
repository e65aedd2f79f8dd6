// Server machines and the network lister: use counting, the login prompt,
// and the server, account, drive and share lists over the network file and
// registry stand-ins.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <string>
#include <vector>

#include "adminlib/server_machine.h"
#include "platform/accounts.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

// Turns a list of fixed-width text elements into strings. The buffer holds exactly width bytes, so
// width must be the element size of the list passed in. The length is bounded by width too, so an
// element that fills its field without a terminator is not read past its end.
std::vector<std::string> Texts(CArrayHandle& list, size_t width) {
  std::vector<std::string> out;
  std::vector<char> record(width);
  for (uint32_t i = 0; i < list.Count(); ++i) {
    EXPECT_TRUE(list.Get(i, record.data()).ok());
    out.emplace_back(record.data(), strnlen(record.data(), width));
  }
  return out;
}

// SetUp builds a small network out of files: a network description, a directory tree read as the
// registry, and environment settings that point to both. The lister is constructed before SetUp
// runs, so the settings have to be found when it is asked and not when it is built. Members are
// destroyed in reverse order, so the lister goes first, then the settings, then the directory.
class ServerMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ZETA appears twice and out of alphabetical order, which the server list test needs, and one
    // user name has 21 characters, one more than converts. The stream is a temporary, so the file
    // is closed at the end of this statement.
    std::ofstream(dir_.File("network")) << "langroup WORKGROUP\n"
                                           "network Net\n"
                                           "  domain DOM\n"
                                           "    server ZETA\n"
                                           "      user alice\n"
                                           "      user abcdefghijklmnopqrstu\n"
                                           "      user bob\n"
                                           "      type 8\n"
                                           "    server ALPHA\n"
                                           "    server ZETA\n"
                                           "    server MIKE\n";
    // In this registry tree a key is a directory and a value is a file holding the value's text,
    // so the shares of TESTHOST are the file names below this path.
    const std::string shares =
        dir_.File("reg/TESTHOST/HKLM/System/CurrentControlSet/Services/LanmanServer/Shares");
    std::filesystem::create_directories(shares);
    std::ofstream(shares + "/DATA") << "Path=D:\\data";
    std::ofstream(shares + "/A23456789012345678901234567890XYZ") << "x";
    // A std::list builds each setting in place and does not move it when more are added.
    settings_.emplace_back("ORV_NETWORK_FILE", dir_.File("network").c_str());
    settings_.emplace_back("ORV_REGISTRY", dir_.File("reg").c_str());
    settings_.emplace_back("ORV_COMPUTERNAME", "TESTHOST");
    // E stands before C here, while the drive list is expected with C: first.
    settings_.emplace_back("ORV_DRIVES", "E=/tmp,C=/");
    // Without ORV_NETWORK_FILE the lister falls back to the user's own
    // network file: an empty configuration directory of the test's own.
    settings_.emplace_back("XDG_CONFIG_HOME", dir_.File("config").c_str());
  }
  // The dialog is installed through a free function and not on a machine or lister, so without
  // this it would stay in place for the next test.
  void TearDown() override { NETWORK_SetLoginDialog(nullptr); }

  test::ScratchDir dir_;
  std::list<test::ScopedEnv> settings_;
  CNetworkLister lister_;
};

// Attach and Detach change the use count of one table entry. An entry whose count falls to 0 stays
// in the table, and the next Attach counts it up again, so two rounds of use still leave one
// server.
TEST_F(ServerMachineTest, UseCountingKeepsOneEntryPerServer) {
  CServerMachine machine(&lister_);
  machine.SetName("ZETA");
  ServerUseEntry entry;
  ASSERT_TRUE(machine.Attach().ok());
  ASSERT_TRUE(machine.Attach().ok());
  ASSERT_TRUE(lister_.FindServer("ZETA", &entry));
  EXPECT_EQ(entry.use_count, 2);
  EXPECT_EQ(entry.registered, 1u);
  EXPECT_EQ(machine.IsRegistered(), 1u);
  machine.Detach();
  machine.Detach();
  ASSERT_TRUE(lister_.FindServer("ZETA", &entry));
  EXPECT_EQ(entry.use_count, 0);
  EXPECT_FALSE(machine.IsAttached());
  ASSERT_TRUE(machine.Attach().ok());
  ASSERT_TRUE(lister_.FindServer("ZETA", &entry));
  EXPECT_EQ(entry.use_count, 1);
  EXPECT_EQ(lister_.ServerCount(), 1u);
  machine.Detach();

  // A later attachment under another account keeps the first account.
  CServerMachine other(&lister_);
  other.SetName("ZETA");
  other.SetLogin("DOM\\OTHER", "pw");
  ASSERT_TRUE(other.Attach().ok());
  ASSERT_TRUE(lister_.FindServer("ZETA", &entry));
  EXPECT_STREQ(entry.account, machine.GetAccount());
  other.Detach();

  // Detaching a server never attached changes no entry, only the count.
  CServerMachine never(&lister_);
  never.SetName("NEVER");
  never.Detach();
  EXPECT_FALSE(lister_.FindServer("NEVER", &entry));
  EXPECT_EQ(lister_.ServerCount(), 1u);
}

// AddServer both reads and fills the entry: it sets the index, 0 for the first one. Adding the
// same name again is refused, and UpdateServer does not add a name it cannot find.
TEST_F(ServerMachineTest, TableRefusesDuplicateAddAndUnknownUpdate) {
  ServerUseEntry entry{};
  std::strcpy(entry.name, "ONE");
  ASSERT_TRUE(lister_.AddServer(&entry).ok());
  EXPECT_EQ(entry.index, 0u);
  Status twice = lister_.AddServer(&entry);
  EXPECT_EQ(twice.code(), kNetworkServerExists);
  ServerUseEntry unknown{};
  std::strcpy(unknown.name, "TWO");
  EXPECT_EQ(lister_.UpdateServer(&unknown).code(), kNetworkServerMissing);
}

// Overlong input is shortened instead of refused: 60 characters become 48, 300 become 256 and 200
// become 128. The login strings are temporaries that end with their statement, so the machine must
// hold its own copies for the checks that follow.
TEST_F(ServerMachineTest, NamesAndLoginsAreCutToTheirFields) {
  CServerMachine machine(&lister_);
  const std::string long_name(60, 'N');
  machine.SetName(long_name.c_str());
  EXPECT_EQ(std::string(machine.GetName()), std::string(48, 'N'));
  machine.SetLogin(std::string(300, 'a').c_str(), std::string(200, 'p').c_str());
  EXPECT_EQ(std::strlen(machine.GetAccount()), 256u);
  EXPECT_EQ(std::strlen(machine.GetPassword()), 128u);
  EXPECT_EQ(machine.GetKind(), 3);
}

TEST_F(ServerMachineTest, AccountIsDomainAndProcessUser) {
  std::string user;
  ASSERT_EQ(platform::ProcessUserName(&user), 0u);
  CServerMachine machine(&lister_);
  EXPECT_EQ(std::string(machine.GetAccount()), "WORKGROUP\\" + user);
  unsetenv("ORV_NETWORK_FILE");  // no LAN group: the computer name
  // A second machine is built once the variable is gone, so its account is worked out without the
  // LAN group and starts with the computer name.
  CServerMachine local(&lister_);
  EXPECT_EQ(std::string(local.GetAccount()), "TESTHOST\\" + user);
}

// Copy construction and assignment differ. A copy-constructed machine is not attached, though it
// keeps the registered flag; an assigned one takes over the attached state as well, although
// Attach was not called on it.
TEST_F(ServerMachineTest, CopiesStartWithoutAttachments) {
  CServerMachine machine(&lister_);
  machine.SetName("ZETA");
  ASSERT_TRUE(machine.Attach().ok());
  CServerMachine copy(machine);
  EXPECT_FALSE(copy.IsAttached());
  EXPECT_EQ(copy.IsRegistered(), 1u);
  CServerMachine assigned(&lister_);
  assigned = machine;
  EXPECT_TRUE(assigned.IsAttached());
  machine.Detach();
}

TEST_F(ServerMachineTest, AskLoginUpperCasesTheAccountAndKeepsThePassword) {
  CServerMachine machine(&lister_);
  machine.SetName("ZETA");
  EXPECT_EQ(machine.AskLogin(1), 0);  // no dialog installed
  // The dialog is a plain function pointer, so the lambda cannot capture. A static variable is
  // reachable without a capture.
  static std::string seen_server;
  NETWORK_SetLoginDialog([](const char* server, char* account, char* password, int) {
    seen_server = server;
    std::strcpy(account, "dom\\Admin");
    std::strcpy(password, "MiXeD pw");
    return 1;
  });
  EXPECT_EQ(machine.AskLogin(1), 1);
  EXPECT_EQ(seen_server, "ZETA");
  EXPECT_STREQ(machine.GetAccount(), "DOM\\ADMIN");
  EXPECT_STREQ(machine.GetPassword(), "MiXeD pw");
  // This dialog changes the account but returns 0. The machine must then keep its earlier login,
  // so what the dialog wrote is dropped.
  NETWORK_SetLoginDialog([](const char*, char* account, char*, int) {
    std::strcpy(account, "changed");
    return 0;
  });
  EXPECT_EQ(machine.AskLogin(1), 0);
  EXPECT_STREQ(machine.GetAccount(), "DOM\\ADMIN");
}

TEST_F(ServerMachineTest, ServerListIsSortedAndKeepsDuplicates) {
  CArrayHandle list;
  lister_.ListServers(&list);
  EXPECT_EQ(Texts(list, kServerNameSize),
            (std::vector<std::string>{"ALPHA", "MIKE", "ZETA", "ZETA"}));
  unsetenv("ORV_NETWORK_FILE");
  // The list handle still holds four servers from the first call; a count of 0 shows that listing
  // replaces the contents instead of adding to them.
  lister_.ListServers(&list);
  EXPECT_EQ(list.Count(), 0u);
}

TEST_F(ServerMachineTest, UserListComesFromTheServersAccounts) {
  CServerMachine machine(&lister_);
  // The server stands in the network file as ZETA, so this lookup ignores letter case. The second
  // ZETA there has no users and does not hide those of the first.
  machine.SetName("zeta");
  CArrayHandle list;
  lister_.ListUsers(machine, &list);
  // A name longer than 20 characters does not convert and is left out.
  EXPECT_EQ(Texts(list, kAccountListElement), (std::vector<std::string>{"alice", "bob"}));
  machine.SetName("NOWHERE");
  lister_.ListUsers(machine, &list);
  EXPECT_EQ(list.Count(), 0u);
  // An empty user list still has an array behind it: the pointer is not null while the count is 0.
  lister_.ListNoUsers(machine, &list);
  ASSERT_NE(list.Array(), nullptr);
  EXPECT_EQ(list.Count(), 0u);
}

// Drives come before shares. The local name must match exactly for drives, so "testhost" gets
// none, but it still finds the shares. ZETA is another server without shares in the registry tree
// and gives an empty list, which is still a success.
TEST_F(ServerMachineTest, DrivesOnlyForTheExactLocalNameThenShares) {
  struct Case {
    const char* name;
    std::vector<std::string> expected;
  };
  // The share file's name has 33 characters, and the list keeps the first 30, dropping XYZ.
  const std::string cut = "A23456789012345678901234567890";  // 30 characters
  const Case cases[] = {
      {"TESTHOST", {"C:", "E:", cut, "DATA"}},
      {"testhost", {cut, "DATA"}},
      {"ZETA", {}},
  };
  for (const Case& c : cases) {
    CServerMachine machine(&lister_);
    machine.SetName(c.name);
    CArrayHandle list;
    EXPECT_TRUE(lister_.ListDrives(machine, &list).ok());
    EXPECT_EQ(Texts(list, kDriveListElement), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace orv
