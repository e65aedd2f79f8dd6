// The account stand-in's groups: members of global and local groups, the
// groups of an account (a local group reached through a domain's global
// group), domain controllers, refused queries; and a fuzz run of the
// network file's reader.
#include "platform/accounts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/helpers/test_env.h"

namespace orv::platform {
namespace {

// HOST and DC belong to CORP from the first line, LABDC to LAB by its own. Administrators on HOST
// holds a local account, a global group of CORP and a member from a domain that has no server
// here. Type 0x8 marks a domain controller. LABDC refuses account queries with 1326, which the
// tests expect as kErrorLogonFailure.
constexpr const char* kFile = R"(langroup CORP
server HOST
  user local
  localgroup Administrators
    member local
    member CORP\Domain Admins
    member OTHER\x
server DC
  type 0x8
  user alice
  user bob
  group Domain Admins
    member alice
server LABDC
  type 0x8
  domain LAB
  refuse 1326
)";

class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_.File("network")) << kFile;
    network_.emplace("ORV_NETWORK_FILE", dir_.File("network").c_str());
    computer_.emplace("ORV_COMPUTERNAME", "HOST");
  }
  // Declared first so that it is destroyed last, after the settings, one of which points into it.
  test::ScratchDir dir_;
  std::optional<test::ScopedEnv> network_;
  std::optional<test::ScopedEnv> computer_;
};

TEST_F(AccountsTest, GroupsOfAccounts) {
  struct Case {
    const char* server;
    const char* account;
    uint32_t error;
    std::vector<std::string> local_groups;
  };
  // Server and account names match without regard to case, and a server may carry leading
  // backslashes. The account bob exists but is in no group, so it gives an empty list without an
  // error. LAB\x counts as not found when asked through HOST, while asking LABDC itself passes on
  // its refusal.
  const Case cases[] = {
      {"HOST", "local", 0, {"Administrators"}},
      {"\\\\HOST", "HOST\\LOCAL", 0, {"Administrators"}},
      {"HOST", "corp\\alice", 0, {"Administrators"}},  // through Domain Admins
      {"HOST", "CORP\\bob", 0, {}},
      {"HOST", "CORP\\nobody", kErrorUserNotFound, {}},
      {"HOST", "LAB\\x", kErrorUserNotFound, {}},
      {"NOWHERE", "local", kErrorBadNetPath, {}},
      {"LABDC", "x", kErrorLogonFailure, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.server) + " " + c.account);
    // The stale entry shows that the list is emptied on a failure as well as on an empty answer.
    std::vector<std::string> groups = {"stale"};
    EXPECT_EQ(ListUserLocalGroups(c.server, c.account, &groups), c.error);
    EXPECT_EQ(groups, c.local_groups);
  }
  std::vector<std::string> groups;
  EXPECT_EQ(ListUserGroups("DC", "ALICE", &groups), 0u);
  EXPECT_EQ(groups, std::vector<std::string>{"Domain Admins"});
  EXPECT_EQ(ListUserGroups("DC", "carol", &groups), kErrorUserNotFound);
  EXPECT_EQ(ListGroupMembers("DC", "domain admins", &groups), 0u);
  EXPECT_EQ(groups, std::vector<std::string>{"alice"});
  EXPECT_EQ(ListGroupMembers("DC", "Nobody", &groups), kErrorGroupNotFound);
  EXPECT_EQ(ListLocalGroupMembers("HOST", "Users", &groups), kErrorNoSuchAlias);
  EXPECT_EQ(FindUser("DC", "Bob"), 0u);
  EXPECT_EQ(FindUser("HOST", "bob"), kErrorUserNotFound);
  EXPECT_EQ(ListNormalUsers("LABDC", &groups), kErrorLogonFailure);
}

TEST_F(AccountsTest, ControllersAndTheWorkstation) {
  std::string name, group;
  EXPECT_EQ(WorkstationInfo(&name, &group), 0u);
  EXPECT_EQ(name, "HOST");
  EXPECT_EQ(group, "CORP");
  EXPECT_EQ(FindDomainController("corp", &name), 0u);
  EXPECT_EQ(name, "DC");
  // Refusing account queries does not keep LABDC from being found as LAB's controller.
  EXPECT_EQ(FindDomainController("LAB", &name), 0u);
  EXPECT_EQ(name, "LABDC");
  EXPECT_EQ(FindDomainController("NONE", &name), kErrorNoDomainController);
  std::vector<ServerTypeEntry> servers;
  EXPECT_EQ(ListDomainServers(&servers), 0u);  // the workstation's domain only
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[1].name, "DC");
  EXPECT_EQ(servers[1].type_bits, kServerTypeDomainController);
}

// Mutated files are read without harm.
TEST_F(AccountsTest, FuzzTheNetworkFile) {
  const std::string seed = kFile;
  // The fixed seed makes the same build repeat the same 400 files, so a failure can be reproduced.
  std::mt19937 random(20261215);
  const char alphabet[] = " \n\\#abcdefgrsu0x18";
  for (int round = 0; round < 400; ++round) {
    std::string text = seed;
    const int edits = 1 + static_cast<int>(random() % 12);
    // Erasing can empty the text, and random() % 0 is undefined, so the edits stop there.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = random() % text.size();
      switch (random() % 3) {
        // sizeof counts the closing NUL, so one is taken off to draw only from the characters
        // spelled out.
        case 0: text[at] = alphabet[random() % (sizeof(alphabet) - 1)]; break;
        case 1: text.erase(at, 1 + random() % 8); break;
        default: text.insert(at, std::string(1 + random() % 4, alphabet[random() % (sizeof(alphabet) - 1)]));
      }
    }
    // The temporary stream closes at the end of this statement, so the whole text is written
    // before the queries below, whose results do not matter here.
    std::ofstream(dir_.File("network"), std::ios::trunc) << text;
    std::vector<std::string> list;
    std::vector<ServerTypeEntry> servers;
    std::string name;
    (void)ListUserLocalGroups("HOST", "CORP\\alice", &list);
    (void)ListUserGroups("DC", "alice", &list);
    (void)ListLocalGroupMembers("HOST", "Administrators", &list);
    (void)ListDomainServers(&servers);
    (void)FindDomainController("CORP", &name);
    (void)ListNormalUsers("DC", &list);
  }
}

}  // namespace
}  // namespace orv::platform
