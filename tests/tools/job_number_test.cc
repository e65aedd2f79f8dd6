// The job counter orvqueue numbers its jobs from: numbers follow one another
// up to 999999 and start again at 1, a counter that does not read starts
// from the clock's number, and processes that take numbers at the same
// moment each get one of their own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/helpers/test_env.h"
#include "tools/queue/job_number.h"

namespace orv::test {
namespace {

struct CounterCase {
  const char* stored;  // the counter file's text; null: no file
  uint32_t fallback;
  uint32_t expected;
};

TEST(JobNumberTest, NumbersFollowTheCounterAndWrapAfterTheLargest) {
  const CounterCase cases[] = {
      {nullptr, 4711, 4711},     // no counter yet: the clock's number
      {nullptr, 0, 1},           // which is taken into the range
      {nullptr, 1000000, 1},
      {"41\n", 4711, 42},
      {"999997\n", 5, 999998},   // the largest number, n - 1, n and n + 1
      {"999998\n", 5, 999999},
      {"999999\n", 5, 1},
      {"1000000\n", 5, 5},       // not a number the counter can hold
      {"0\n", 5, 5},
      {"12ab\n", 5, 5},
      {"", 5, 5},
  };
  for (const CounterCase& c : cases) {
    ScratchDir dir;
    ScopedEnv locks("ORV_LOCKDIR", dir.path().c_str());
    const std::string counter = dir.File("OrvJobNumber.txt");
    if (c.stored != nullptr) std::ofstream(counter) << c.stored;
    const std::string what = c.stored != nullptr ? c.stored : "(none)";
    EXPECT_EQ(NextJobNumber(dir.path(), c.fallback), c.expected) << what;
    std::ifstream in(counter);
    uint32_t kept = 0;
    EXPECT_TRUE(in >> kept) << what;
    EXPECT_EQ(kept, c.expected) << what;
  }
}

TEST(JobNumberTest, ProcessesTakingNumbersAtOnceGetNumbersOfTheirOwn) {
  ScratchDir dir;
  ScopedEnv locks("ORV_LOCKDIR", dir.path().c_str());
  constexpr int kProcesses = 4;
  constexpr int kEach = 25;
  int go[2], numbers[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(numbers), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(go[1]);
      char byte = 0;
      if (::read(go[0], &byte, 1) < 0) _exit(3);  // all start together
      for (int i = 0; i < kEach; ++i) {
        const uint32_t number = NextJobNumber(dir.path(), 7);
        if (::write(numbers[1], &number, sizeof number) != sizeof number) _exit(2);
      }
      _exit(0);
    }
    children.push_back(child);
  }
  ::close(go[0]);
  ::close(go[1]);
  ::close(numbers[1]);
  std::set<uint32_t> seen;
  uint32_t number = 0;
  while (::read(numbers[0], &number, sizeof number) == sizeof number) {
    EXPECT_NE(number, 0u);
    EXPECT_TRUE(seen.insert(number).second) << number << " given twice";
  }
  ::close(numbers[0]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kProcesses * kEach));
  EXPECT_EQ(*seen.begin(), 7u);
  EXPECT_EQ(*seen.rbegin(), 7u + kProcesses * kEach - 1);
}

}  // namespace
}  // namespace orv::test
