// The administration program's side of the hold on an installation's job
// queue:
// - a hold file that is there but cannot be locked as this user's own (a
//   link in its place, another user's file) refuses the installation with
//   the reason, and takes nothing; a missing one (not made) and one of this
//   user's are no refusal;
// - a mark names its program only while a process of this user runs under
//   that number: another user's process that reused it holds nothing.
#include "adminlib/queue_hold.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "adminlib/job_queue.h"
#include "platform/host_path.h"
#include "tests/helpers/other_user.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

class QueueHoldTest : public ::testing::Test {
 protected:
  std::string Installation() const { return platform::HostDirectoryToSystem(dir_.path()); }
  std::string HoldFile() const { return dir_.File(kQueueHoldFile); }
  test::ScratchDir dir_;
};

TEST_F(QueueHoldTest, AHoldFileThatCannotBeLockedRefusesTheInstallation) {
  const struct {
    const char* name;
    bool root_only;
    void (*make)(const std::string& hold, const std::string& other);
    bool refused;
  } cases[] = {
      {"missing", false, [](const std::string&, const std::string&) {}, false},
      {"own file", false, [](const std::string& hold, const std::string&) { std::ofstream(hold) << ""; }, false},
      {"a link", false,
       [](const std::string& hold, const std::string& other) {
         std::ofstream(other) << "";
         fs::create_symlink(other, hold);
       },
       true},
      {"another user's file", true,
       [](const std::string& hold, const std::string&) {
         std::ofstream(hold) << "";
         ASSERT_EQ(::chown(hold.c_str(), test::kOtherUser, test::kOtherGroup), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(HoldFile());
    fs::remove(dir_.File("other"));
    if (c.root_only && !test::CanActAsOtherUser()) {
      std::cout << "skipped: " << c.name << " (changing a file's owner needs root)\n";
      continue;
    }
    c.make(HoldFile(), dir_.File("other"));
    CQueueHold hold;
    bool dead_holder = true;
    Status status = hold.TakeForAdministration(Installation(), &dead_holder, false);
    EXPECT_FALSE(dead_holder);
    if (c.refused) {
      ASSERT_FALSE(status.ok());
      EXPECT_TRUE(STATUS_HasCode(status.get(), kJobqExclusive));
      EXPECT_EQ(STATUS_Last(status.get())->code, kJobqExclusive);
      EXPECT_FALSE(hold.held());
    } else {
      EXPECT_TRUE(status.ok()) << std::hex << status.code();
      EXPECT_EQ(hold.held(), fs::exists(HoldFile()));
    }
  }
}

TEST_F(QueueHoldTest, AMarkNamesOnlyAProcessOfThisUser) {
  const std::string own = "administration program " + std::to_string(::getpid()) + "\n";
  EXPECT_EQ(QueueHolderProcess(own), "process " + std::to_string(::getpid()));
  if (!test::CanActAsOtherUser()) GTEST_SKIP() << "another user's view needs root";
  // Seen by another user, this (running) process is not its: no holder.
  const pid_t test_process = ::getpid();
  test::OtherUserChild other([test_process] {
    const std::string theirs = QueueHolderProcess("administration program " + std::to_string(test_process) + "\n");
    const std::string mine = QueueHolderProcess("administration program " + std::to_string(::getpid()) + "\n");
    return theirs == "process unknown" && mine == "process " + std::to_string(::getpid()) ? 1 : 0;
  });
  EXPECT_EQ(other.Result(), 1);
  other.Finish();
}

}  // namespace
}  // namespace orv
