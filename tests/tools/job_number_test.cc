// The job counter orvqueue numbers its jobs from: numbers follow one another
// up to 999999 and start again at 1, a counter that does not read starts
// from the clock's number, and processes that take numbers at the same
// moment each get one of their own. The counter lies in the lock
// directory, which must be the user's own and closed to others, and is
// replaced whole, never written through its name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "media/md_codes.h"
#include "platform/device_lock.h"
#include "tests/helpers/other_user.h"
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

// The counter is replaced whole: a link in its place (or a file a writer
// that died left half-made beside it) is replaced, and what the link led to
// keeps its text.
TEST(JobNumberTest, TheCounterIsReplacedNeverWrittenThroughItsName) {
  ScratchDir dir;
  const std::string locks = dir.File("locks");
  ASSERT_EQ(::mkdir(locks.c_str(), 0700), 0);
  ScopedEnv setting("ORV_LOCKDIR", locks.c_str());
  const std::string precious = dir.File("precious");
  std::ofstream(precious) << "PRECIOUS-DATA\n";
  ASSERT_EQ(::symlink(precious.c_str(), (locks + "/OrvJobNumber.txt").c_str()), 0);
  std::ofstream(locks + "/OrvJobNumber.txt.new") << "half";
  EXPECT_EQ(NextJobNumber(dir.path(), 7), 7u);
  EXPECT_EQ(ReadText(precious), "PRECIOUS-DATA\n");
  struct stat st;
  ASSERT_EQ(::lstat((locks + "/OrvJobNumber.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadText(locks + "/OrvJobNumber.txt"), "7\n");
  EXPECT_NE(::access((locks + "/OrvJobNumber.txt.new").c_str(), F_OK), 0);
  EXPECT_EQ(NextJobNumber(dir.path(), 7), 8u);
}

// Another user makes the lock directory first (as /tmp/<name> could be
// made by anyone), links the counter's name to a file that only this user
// may write. The directory is refused, saying why, for the counter and a
// drive's lock alike; the file keeps its text.
TEST(JobNumberTest, ALockDirectoryAnotherUserMadeIsRefused) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "needs root to start a child as another user";
  ScratchDir dir;
  const std::string shared = dir.File("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  const std::string precious = dir.File("precious");
  std::ofstream(precious) << "PRECIOUS-ROOT-DATA\n";
  ASSERT_EQ(::chmod(precious.c_str(), 0600), 0);
  const std::string locks = shared + "/locks";
  OtherUserChild other([&] {
    if (::mkdir(locks.c_str(), 0755) != 0 ||
        ::symlink(precious.c_str(), (locks + "/OrvJobNumber.txt").c_str()) != 0) {
      return 1;
    }
    return 0;
  });
  ASSERT_EQ(other.Result(), 0);
  ScopedEnv setting("ORV_LOCKDIR", locks.c_str());

  EXPECT_EQ(NextJobNumber(dir.path(), 7), 0u);
  EXPECT_EQ(ReadText(precious), "PRECIOUS-ROOT-DATA\n");

  platform::DeviceLockHandle drive;
  uint32_t error = 0;
  std::string why;
  EXPECT_FALSE(drive.Open("OrvDeviceDRIVE0", &error, &why));
  EXPECT_EQ(error, 5u);  // access denied
  EXPECT_EQ(why, "it belongs to another user (uid 65534)");

  Status refused = CheckLockDirectory(dir.path());
  ASSERT_TRUE(refused);
  EXPECT_TRUE(STATUS_HasCode(refused.get(), kLockDirectoryRefused));
}

}  // namespace
}  // namespace orv::test
