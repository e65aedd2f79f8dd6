// The user's own configuration of the platform layer's stand-ins: the
// variables win, the per-user places serve when they are unset, and the
// account and browsing stand-ins read the per-user network file.
#include "platform/user_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/accounts.h"
#include "platform/registry.h"
#include "tests/helpers/test_env.h"

namespace orv::platform {
namespace {

using test::ScopedEnv;

// Checks, against a scratch home directory, where the platform layer looks for its per-user files
// and what its registry and account calls read there. The fixture points HOME at the scratch
// directory and unsets the overriding variables, so a test starts from the fallback places
// whatever the developer's own environment holds. A test then shadows a variable with a scoped
// one, or writes files below the home, and compares the answers.
class UserConfigTest : public ::testing::Test {
 protected:
  test::ScratchDir home_;
  // Must stay below home_: members are initialised in declaration order, and this one takes its
  // path from home_.
  ScopedEnv home_env_{"HOME", home_.path().c_str()};
  ScopedEnv xdg_{"XDG_CONFIG_HOME", nullptr};
  ScopedEnv registry_{"ORV_REGISTRY", nullptr};
  ScopedEnv network_{"ORV_NETWORK_FILE", nullptr};
  ScopedEnv computer_{"ORV_COMPUTERNAME", "DEMO"};
};

TEST_F(UserConfigTest, TheVariablesWinOverThePerUserPlaces) {
  const std::string config = home_.File(".config/kestrali");
  EXPECT_EQ(UserConfigDirectory(), config);
  EXPECT_EQ(RegistryRoot(), config + "/registry");
  EXPECT_EQ(NetworkFile(), "");  // no file yet
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", home_.File("xdg").c_str());
    EXPECT_EQ(UserConfigDirectory(), home_.File("xdg/kestrali"));
    // The fallback is .config below HOME, not the absolute value the guard above had set.
    ScopedEnv relative("XDG_CONFIG_HOME", "xdg");  // not absolute: ignored
    EXPECT_EQ(UserConfigDirectory(), config);
  }
  ASSERT_TRUE(MakeUserDirectory(config));
  // The mask keeps the group, other and set-id bits, so only a mode of exactly 0700 passes.
  EXPECT_EQ(std::filesystem::status(config).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  std::ofstream(config + "/network") << "server DEMO\n  user ALICE\n";
  EXPECT_EQ(NetworkFile(), config + "/network");
  {
    ScopedEnv set("ORV_NETWORK_FILE", "/elsewhere/network");
    EXPECT_EQ(NetworkFile(), "/elsewhere/network");
    ScopedEnv empty("ORV_NETWORK_FILE", "");  // set empty: none
    EXPECT_EQ(NetworkFile(), "");
    ScopedEnv registry("ORV_REGISTRY", "/elsewhere/registry");
    EXPECT_EQ(RegistryRoot(), "/elsewhere/registry");
  }
  // XDG_CONFIG_HOME is unset again here, so no base directory remains and the paths come back
  // empty.
  ScopedEnv no_home("HOME", nullptr);
  EXPECT_EQ(UserConfigDirectory(), "");
  EXPECT_EQ(RegistryRoot(), "");
  EXPECT_FALSE(MakeUserDirectory(""));
}

TEST_F(UserConfigTest, TheStandInsReadThePerUserFiles) {
  const std::string config = home_.File(".config/kestrali");
  // Each key is a directory below the computer's HKLM, and the value is a file named after it.
  const std::string shares = config + "/registry/DEMO/HKLM/System/CurrentControlSet/Services/LanmanServer/Shares";
  std::filesystem::create_directories(shares);
  std::ofstream(shares + "/C") << "Path=C:\\";
  std::ofstream(config + "/network") << "langroup HOMENET\nnetwork N\n  server DEMO\n    user ALICE\n";
  std::string data;
  ASSERT_EQ(ReadRegistryValue("DEMO", "System\\CurrentControlSet\\Services\\LanmanServer\\Shares", "C", &data),
            RegistryResult::kOk);
  EXPECT_EQ(data, "Path=C:\\");
  std::string domain;
  EXPECT_EQ(AccountDomain(&domain), 0u);
  EXPECT_EQ(domain, "HOMENET");
  std::vector<std::string> users;
  EXPECT_EQ(ListNormalUsers("DEMO", &users), 0u);
  EXPECT_EQ(users, std::vector<std::string>{"ALICE"});
  // The files are still on disk; without a home there is no registry root to find them by.
  ScopedEnv no_home("HOME", nullptr);
  EXPECT_EQ(ReadRegistryValue("DEMO", "System", "C", &data), RegistryResult::kNoConnection);
}

}  // namespace
}  // namespace orv::platform
