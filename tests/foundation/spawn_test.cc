/*
 * Checks PROC_SpawnProgram by starting spawn_child and reading back the file it writes: its
 * process id, its blocked and ignored signal masks, then its arguments, one a line. The child runs
 * on its own, so the tests poll for the file, which appears complete because it is renamed into
 * place. Refused names are checked by their status code and by the file staying absent.
 */
#include "foundation/spawn.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/helpers/test_env.h"

namespace orv {
namespace {

// The low 16 bits hold the errno value: 2 is ENOENT, and 0x16 in the next constant is 22.
constexpr StatusCode kNotFound = 0x7C0002;
constexpr StatusCode kRefused = 0x7C0016;  // EINVAL

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Waits up to a minute for `done` (a loaded machine may take its time).
template <class Done>
bool WaitFor(Done done) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The kernel prints the mask in hex with signal n at bit n - 1: SIGTERM, 15, is 0x4000 and SIGINT,
// 2, is 0x2.
bool SignalBitSet(const std::string& hex_mask, int signal) {
  uint64_t mask = std::stoull(hex_mask, nullptr, 16);
  return (mask >> (signal - 1)) & 1;
}

// Gone from the process table: reaped, not left as a zombie.
bool Reaped(const std::string& pid) { return !Exists("/proc/" + pid); }

class SpawnTest : public ::testing::Test {
 protected:
  test::ScratchDir scratch_;
  // Built from scratch_, so it must stay declared after it; members are initialised in declaration
  // order.
  std::string out_ = scratch_.File("out");
};

TEST_F(SpawnTest, AProgramBesideUsStartsWithItsArgumentsAndIsReaped) {
  // This process blocks the stop signals, as a program with a stop signal
  // does; the child must not inherit that.
  sigset_t stop, previous;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, &previous);

  for (const std::string& program : {std::string("spawn_child"), test::TestProgram("spawn_child")}) {
    SCOPED_TRACE(program);
    // The file of the previous round would satisfy WaitFor at once and give an old process id and
    // old arguments.
    std::remove(out_.c_str());
    Status status = PROC_SpawnProgram(program.c_str(), "spawn_child", out_.c_str(),
                                      "two words", "", "; echo not a shell", nullptr);
    ASSERT_TRUE(status.ok()) << std::hex << status.code();
    ASSERT_TRUE(WaitFor([&] { return Exists(out_); }));
    std::vector<std::string> lines = ReadLines(out_);
    // Three lines of process data and five arguments, argv[0] included; the empty argument still
    // takes a line of its own.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_FALSE(SignalBitSet(lines[1], SIGTERM));
    EXPECT_FALSE(SignalBitSet(lines[1], SIGINT));
    EXPECT_FALSE(SignalBitSet(lines[2], SIGTERM));
    EXPECT_EQ(lines[3], "spawn_child");
    EXPECT_EQ(lines[4], out_);
    EXPECT_EQ(lines[5], "two words");
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines[7], "; echo not a shell");
    // Nothing in this test waits for the child, so its /proc entry goes away only if the spawning
    // side reaps it.
    EXPECT_TRUE(WaitFor([&] { return Reaped(lines[0]); })) << "pid " << lines[0];
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

TEST_F(SpawnTest, NamesThatAreNotBesideUsStartNothing) {
  struct Case {
    const char* program;
    StatusCode code;
  };
  const Case cases[] = {
      {"no_such_child", kNotFound},
      {"true", kNotFound},  // on the search path, which is never used
      {"", kRefused},
      {"../tests/spawn_child", kRefused},
      {"./spawn_child", kRefused},
      {"sub/spawn_child", kRefused},
      {"..", kRefused},
      {"tests\\spawn_child", kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    // The leading null ends the argument list after the output path, so a child started by mistake
    // would know where to write.
    EXPECT_EQ(STATUS_TakeCode(PROC_SpawnProgram(c.program, "spawn_child", out_.c_str(), nullptr)),
              c.code);
  }
  // Had any of them started the child, it would have written its file.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(Exists(out_));
}

TEST_F(SpawnTest, TheArgumentListEndsAtItsFirstNull) {
  Status status = PROC_SpawnProgram("spawn_child", "spawn_child", out_.c_str(), nullptr, "unseen");
  ASSERT_TRUE(status.ok());
  ASSERT_TRUE(WaitFor([&] { return Exists(out_); }));
  std::vector<std::string> lines = ReadLines(out_);
  // Three lines of process data, argv[0] and the path make five; "unseen" would have been a sixth.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4], out_);
  EXPECT_TRUE(WaitFor([&] { return Reaped(lines[0]); }));
}

}  // namespace
}  // namespace orv
