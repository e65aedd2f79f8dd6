#include "runtime/error_log.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/clock.h"
#include "platform/host_path.h"
#include "runtime/path_ops.h"
#include "tests/helpers/fake_clock.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

class ErrorLogTest : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("ORV_DRIVES"); }

  ErrorLog* LogAt(const std::string& host_file) {
    PathName* path = PATH_New(kPathDefaultCapacity);
    EXPECT_EQ(PATH_Set(path, platform::FromHostPath(host_file).c_str()), 0);
    return EH_OpenLogObject(path);
  }

  std::string Contents(const std::string& host_file) {
    std::ifstream in(host_file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  test::ScratchDir scratch_;
  // Whole seconds the log has waited.
  int SecondsPassed() { return static_cast<int>(clock_.MonotonicMillis() / 1000); }

  test::FakeClock clock_{1000000000};
  test::ScopedClock installed_{&clock_};
};

TEST_F(ErrorLogTest, UsersShareOneStream) {
  ErrorLog* log = LogAt(scratch_.File("ORV_LOG"));
  EXPECT_EQ(log->stream, nullptr);
  EXPECT_EQ(log->users, 0u);
  std::FILE* first = EH_OpenErrorLog(log);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(EH_OpenErrorLog(log), first);
  EXPECT_EQ(log->users, 2u);
  EH_CloseErrorLog(log);
  EXPECT_EQ(log->stream, first);  // still open
  EH_CloseErrorLog(log);
  EXPECT_EQ(log->stream, nullptr);
  EXPECT_EQ(log->users, 0u);
  EH_CloseErrorLog(log);  // nothing open: nothing happens
  EXPECT_EQ(log->users, 0u);
  EH_CloseLogObject(log);
}

TEST_F(ErrorLogTest, SuccessiveOpensAppend) {
  std::string file = scratch_.File("ORV_LOG");
  ErrorLog* log = LogAt(file);
  std::fputs("first report\n", EH_OpenErrorLog(log));
  EH_CloseErrorLog(log);
  std::fputs("second report\n", EH_OpenErrorLog(log));
  EH_CloseErrorLog(log);
  EXPECT_EQ(Contents(file), "first report\nsecond report\n");
  // Closing the object closes a stream still open.
  std::fputs("third\n", EH_OpenErrorLog(log));
  EH_CloseLogObject(log);
  EXPECT_EQ(Contents(file), "first report\nsecond report\nthird\n");
}

TEST_F(ErrorLogTest, GivesUpAfterFiveRetriesOneSecondApart) {
  ErrorLog* log = LogAt(scratch_.File("missing/ORV_LOG"));
  EXPECT_EQ(EH_OpenErrorLog(log), nullptr);
  EXPECT_EQ(SecondsPassed(), 5);
  EXPECT_EQ(log->users, 0u);
  EH_CloseLogObject(log);
}

// A process that has used up its open files cannot open the log, and no
// other process gives them back: it is not waited for (before, every report
// of such a process waited five seconds for its log).
TEST_F(ErrorLogTest, AProcessOutOfOpenFilesDoesNotWaitForTheLog) {
  ErrorLog* log = LogAt(scratch_.File("ORV_LOG"));
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  // The lowest free descriptor becomes the limit: the next open fails.
  const int lowest = ::dup(0);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  rlimit lowered = before;
  lowered.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::FILE* stream = EH_OpenErrorLog(log);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(SecondsPassed(), 0);
  EXPECT_EQ(log->users, 0u);
  // With open files to spare, the log is written.
  std::fputs("report\n", EH_OpenErrorLog(log));
  EH_CloseLogObject(log);
  EXPECT_EQ(Contents(scratch_.File("ORV_LOG")), "report\n");
}

// A log whose name is another name of a file (a hard link someone made
// where the log was missing) is not written, nor waited for: in a
// directory of the user's own the name is removed and the log made anew,
// and the file keeps its data under its other name.
TEST_F(ErrorLogTest, ALinkedFileInTheLogsPlaceIsNotWrittenNorWaitedFor) {
  const std::string other = scratch_.File("other");
  std::ofstream(other) << "another's\n";
  ASSERT_EQ(::link(other.c_str(), scratch_.File("ORV_LOG").c_str()), 0);
  ErrorLog* log = LogAt(scratch_.File("ORV_LOG"));
  std::FILE* stream = EH_OpenErrorLog(log);
  ASSERT_NE(stream, nullptr);
  std::fputs("report\n", stream);
  EXPECT_EQ(SecondsPassed(), 0);
  EH_CloseLogObject(log);
  EXPECT_EQ(Contents(other), "another's\n");
  EXPECT_EQ(Contents(scratch_.File("ORV_LOG")), "report\n");
}

TEST_F(ErrorLogTest, RetryFindsTheLogOnceItCanBeOpened) {
  std::string directory = scratch_.File("late");
  clock_.on_sleep = [&](size_t) {
    if (SecondsPassed() == 3) fs::create_directory(directory);
  };
  ErrorLog* log = LogAt(directory + "/ORV_LOG");
  EXPECT_NE(EH_OpenErrorLog(log), nullptr);
  EXPECT_EQ(SecondsPassed(), 3);
  EXPECT_EQ(log->users, 1u);
  EH_CloseLogObject(log);
}

TEST_F(ErrorLogTest, LogObjectPathCanStillChange) {
  PathName* directory = PATH_New(kPathDefaultCapacity);
  ASSERT_EQ(PATH_Set(directory, platform::FromHostPath(scratch_.path()).c_str()), 0);
  ErrorLog* log = EH_OpenLogObject(directory);
  EXPECT_EQ(log->path, directory);
  ASSERT_EQ(PATH_MakeTempFile(log->path), 0);
  std::fputs("x", EH_OpenErrorLog(log));
  EH_CloseLogObject(log);
  EXPECT_EQ(Contents(scratch_.File("TMP00000")), "x");
}

TEST_F(ErrorLogTest, TempFilePathInTheReportersDirectory) {
  test::ScopedEnv tmpdir("ORV_TMPDIR", scratch_.path().c_str());
  PathPtr path(PATH_New(kPathDefaultCapacity));
  Status status = EH_TempFilePath(nullptr, path.get());
  EXPECT_TRUE(status.ok());
  EXPECT_STREQ(PATH_LastComponent(path.get()), "TMP00000");
  EXPECT_TRUE(fs::is_regular_file(scratch_.File("TMP00000")));

  setenv("ORV_TMPDIR", scratch_.File("missing").c_str(), 1);
  Status failed = EH_TempFilePath(nullptr, path.get());
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(StatusModule(failed.code()), kModuleNt);
}

}  // namespace
}  // namespace orv
