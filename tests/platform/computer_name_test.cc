/*
 * Checks that ORV_COMPUTERNAME gives the computer's name in upper case, cut to 15 characters, and
 * that the host name stands in when it is unset or empty; the fixture puts the caller's setting
 * back after each test.
 */
#include "platform/computer_name.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace orv::platform {
namespace {

class ComputerNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("ORV_COMPUTERNAME")) saved_ = old;
  }
  void TearDown() override {
    if (saved_) {
      setenv("ORV_COMPUTERNAME", saved_->c_str(), 1);
    } else {
      unsetenv("ORV_COMPUTERNAME");
    }
  }
  // Without a value when the variable was unset, which TearDown restores by unsetting; a variable
  // set to an empty string is saved as such.
  std::optional<std::string> saved_;
};

TEST_F(ComputerNameTest, SettingIsUpperCasedAndCut) {
  setenv("ORV_COMPUTERNAME", "srv", 1);
  EXPECT_EQ(ComputerName(), "SRV");
  setenv("ORV_COMPUTERNAME", "backup-server-number-one", 1);
  EXPECT_EQ(ComputerName(), "BACKUP-SERVER-N");
}

TEST_F(ComputerNameTest, HostNameIsTheFallback) {
  unsetenv("ORV_COMPUTERNAME");
  std::string name = ComputerName();
  EXPECT_FALSE(name.empty());
  EXPECT_LE(name.size(), 15u);
  EXPECT_EQ(name.find('.'), std::string::npos);
  for (char c : name) EXPECT_FALSE(c >= 'a' && c <= 'z') << name;
  setenv("ORV_COMPUTERNAME", "", 1);
  EXPECT_EQ(ComputerName(), name) << "an empty setting counts as none";
}

}  // namespace
}  // namespace orv::platform
