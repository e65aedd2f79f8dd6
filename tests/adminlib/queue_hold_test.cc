// The administration program's side of the hold on an installation's job
// queue:
// - a mark names its program only while a process of this user runs under
//   that number: another user's process that reused it holds nothing.
#include "adminlib/queue_hold.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/helpers/other_user.h"

namespace orv {
namespace {

TEST(QueueHoldTest, AMarkNamesOnlyAProcessOfThisUser) {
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
