// The end of a watched program wakes its waiter: no sleeping in steps.
#include <signal.h>

#include <chrono>

#include <gtest/gtest.h>

#include "platform/spawn.h"
#include "tests/helpers/fake_clock.h"

namespace orv {
namespace {

struct EndCase {
  const char* script;
  int exit_code;
};

class ProgramEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(ProgramEndTest, TheEndWakesTheWaitAtOnce) {
  test::FakeClock clock;
  clock.real_time = true;
  test::ScopedClock installed(&clock);
  const char* argv[] = {"/bin/sh", "-c", GetParam().script, nullptr};
  platform::WatchedProgram child;
  ASSERT_TRUE(platform::SpawnWatchedProgram("/bin/sh", argv, &child));
  ASSERT_GE(child.end, 0);
  int code = -1;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(platform::ProgramEnded(&child, 20000, &code));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(code, GetParam().exit_code);
  EXPECT_TRUE(clock.sleeps.empty()) << "looked at in steps of " << clock.sleeps.front() << " ms";
  EXPECT_FALSE(clock.waits.empty());
  EXPECT_EQ(child.end, -1);  // given back with the program
  platform::CloseProgramOutput(&child);
}

INSTANTIATE_TEST_SUITE_P(Ends, ProgramEndTest,
                         ::testing::Values(EndCase{"sleep 0.2; exit 3", 3},
                                           EndCase{"sleep 0.2; kill -9 $$", 128 + 9}));

TEST(ProgramEnd, ALookAloneDoesNotWait) {
  test::FakeClock clock;
  clock.real_time = true;
  test::ScopedClock installed(&clock);
  const char* argv[] = {"/bin/sh", "-c", "exec sleep 30", nullptr};
  platform::WatchedProgram child;
  ASSERT_TRUE(platform::SpawnWatchedProgram("/bin/sh", argv, &child));
  int code = -1;
  EXPECT_FALSE(platform::ProgramEnded(&child, 0, &code));
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_TRUE(clock.waits.empty());
  ::kill(child.pid, SIGKILL);
  EXPECT_TRUE(platform::ProgramEnded(&child, 20000, &code));
  EXPECT_EQ(code, 128 + 9);
  platform::CloseProgramOutput(&child);
}

}  // namespace
}  // namespace orv
