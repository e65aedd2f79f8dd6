// The end of a watched program wakes its waiter: no sleeping in steps.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "platform/spawn.h"
#include "tests/helpers/fake_clock.h"
#include "tests/helpers/test_env.h"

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

// A program started with its end descriptor: the descriptor is not readable
// while the program runs (it waits for a line on a FIFO the test holds), and
// becomes readable when it ends, though the program is reaped by itself.
TEST(ProgramEnd, TheEndDescriptorTurnsReadableWhenTheProgramEnds) {
  test::ScratchDir scratch;
  const std::string fifo = scratch.File("line");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string script = "read line < " + fifo;
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  int end = -1;
  ASSERT_TRUE(platform::SpawnProgramWithEnd("/bin/sh", argv, &end));
  ASSERT_GE(end, 0);
  // Open once the program reads: it is running.
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  EXPECT_FALSE(platform::ProgramEndSeen(end));
  ASSERT_EQ(::write(writer, "x\n", 2), 2);
  ::close(writer);
  pollfd entry{end, POLLIN, 0};
  EXPECT_EQ(::poll(&entry, 1, 20000), 1);  // a bound against hanging
  EXPECT_TRUE(platform::ProgramEndSeen(end));
  platform::CloseProgramEnd(end);
  EXPECT_FALSE(platform::ProgramEndSeen(-1));
}

}  // namespace
}  // namespace orv
