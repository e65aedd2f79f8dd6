// Directory trees, removal, copies, path status and prefixing, locations.
#include "foundation/fs_helpers.h"

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/net_location.h"
#include "runtime/path.h"
#include "platform/files.h"
#include "platform/host_path.h"
#include "platform/share_mode.h"
#include "runtime/path_ops.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

// Expected code for a failure of the operating system itself. The tables put it first in a chain,
// so {Nt(2), kOvclibCopySourceOpen} reads as the system's refusal followed by the copy's own
// status.
constexpr StatusCode Nt(uint32_t system_errno) { return MakeStatusCode(kModuleNt, system_errno); }

// Follows next from the leading status, so the vector keeps the chain's order. A null head gives
// an empty vector, which is how the tables spell success.
std::vector<StatusCode> Codes(const Status& status) {
  std::vector<StatusCode> codes;
  for (const StatusObject* s = status.get(); s != nullptr; s = s->next) codes.push_back(s->code);
  return codes;
}

// The "%s" argument of the last status of the chain.
std::string LastArgument(const Status& status) {
  const StatusObject* last = STATUS_Last(status.get());
  // Anything but exactly one text argument becomes "", so a status of the wrong shape fails the
  // caller's comparison instead of being dereferenced.
  if (last == nullptr || last->argument_count != 1 || last->arguments[0].text == nullptr) return "";
  return last->arguments[0].text;
}

// Sys() and Host() name the same place in two notations: the functions under test get Sys(), while
// std::filesystem and the streams get Host(). Mixing them up would make a check look at a
// different path.
class FsHelpersTest : public ::testing::Test {
 protected:
  // The system's notation of a place in the scratch directory.
  std::string Sys(const std::string& relative = "") const {
    // An empty name means the scratch directory itself. CopyFailures relies on this for its copy
    // of a file into the directory that already holds it.
    return platform::FromHostPath(relative.empty() ? scratch_.path() : scratch_.File(relative));
  }
  std::string Host(const std::string& relative) const { return scratch_.File(relative); }

  // PrependDirectory passes small capacities to provoke overflow. The check on PATH_Set is not
  // fatal, so a text that does not fit is reported and the test goes on.
  static PathPtr MakePath(const std::string& text, uint16_t capacity = kPathDefaultCapacity) {
    PathPtr path(PATH_New(capacity));
    EXPECT_EQ(PATH_Set(path.get(), text.c_str()), 0) << text;
    return path;
  }
  void WriteFile(const std::string& relative, const std::string& content) const {
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before the next call. Parent directories are not made here and must already exist.
    std::ofstream(Host(relative), std::ios::binary) << content;
  }
  // A file that cannot be opened reads as "", so a missing copy shows up as a content mismatch.
  std::string ReadFile(const std::string& relative) const {
    std::ifstream in(Host(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  test::ScratchDir scratch_;
};

TEST_F(FsHelpersTest, CreateDirectoryTree) {
  // The rows below run in order on one tree. With "a" already there, the first row has to add only
  // b and c, and the second finds its whole target existing.
  fs::create_directory(Host("a"));
  WriteFile("file", "x");
  struct Case {
    const char* target;
    std::vector<StatusCode> codes;
    const char* named;  // the text of the last status, when there is one
  };
  // The last row names file/x, the first level that could not be made, and not the full target
  // file/x/y. An existing target is reported as a status too, with one code for a directory and
  // two for a file.
  const Case cases[] = {
      {"a/b/c", {}, nullptr},
      {"a", {kOvclibPathExists}, "a"},
      {"file", {kOvclibCreateDirectory, kOvclibPathExists}, "file"},
      {"file/x/y", {Nt(20), kOvclibCreateDirectory}, "file/x"},  // ENOTDIR below a file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    PathPtr path = MakePath(Sys(c.target));
    Status result = OVCLIB_CreateDirectoryTree(path.get());
    EXPECT_EQ(Codes(result), c.codes);
    if (c.named != nullptr) {
      EXPECT_EQ(LastArgument(result), Sys(c.named));
    }
    // The caller's path must come back whole, even in the row whose status names the shorter
    // file/x.
    EXPECT_EQ(std::string(PATH_Text(path.get())), Sys(c.target));
    EXPECT_EQ(path->longest_end, path->end);
  }
  EXPECT_TRUE(fs::is_directory(Host("a/b/c")));
}

TEST_F(FsHelpersTest, RemoveDirectoryTakesEmptyParents) {
  // This file keeps the scratch directory from being empty. Without it, the climb through empty
  // parents would not have to stop there.
  WriteFile("keep", "x");
  fs::create_directories(Host("x/y/z"));
  PathPtr path = MakePath(Sys("x/y/z"));
  EXPECT_EQ(OVCLIB_RemoveDirectory(path.get()), 0);
  EXPECT_FALSE(fs::exists(Host("x")));
  EXPECT_EQ(std::string(PATH_Text(path.get())), Sys());  // the first one not removed
  // One component was cut for each directory removed (z, y, x), so redoing three brings the full
  // text back.
  EXPECT_EQ(PATH_Redo(path.get(), 3), 3);
  EXPECT_EQ(std::string(PATH_Text(path.get())), Sys("x/y/z"));

  fs::create_directories(Host("full/sub"));
  WriteFile("full/sub/f", "x");
  PathPtr busy = MakePath(Sys("full/sub"));
  // A directory with content is no error: the result is still 0, nothing is removed and the path
  // keeps its text. The return value alone therefore does not tell whether anything was deleted.
  EXPECT_EQ(OVCLIB_RemoveDirectory(busy.get()), 0);
  EXPECT_TRUE(fs::exists(Host("full/sub/f")));
  EXPECT_EQ(std::string(PATH_Text(busy.get())), Sys("full/sub"));
}

TEST_F(FsHelpersTest, CopyIntoDirectoryAndOverExistingFile) {
  WriteFile("src.dat", "payload");
  fs::create_directory(Host("dest"));
  PathPtr source = MakePath(Sys("src.dat"));
  // The target is a directory, so the copy takes the source's last component as its name. That
  // component must be gone from the target path again afterwards.
  PathPtr target = MakePath(Sys("dest"));
  EXPECT_TRUE(OVCLIB_CopyFile(source.get(), target.get()).ok());
  EXPECT_EQ(ReadFile("dest/src.dat"), "payload");
  EXPECT_EQ(std::string(PATH_Text(target.get())), Sys("dest"));
  EXPECT_EQ(target->longest_end, target->end);

  // The old content is 25 bytes and the new one 7, so a copy that did not cut the old file would
  // leave a visible tail.
  WriteFile("old", "a much longer old content");
  PathPtr old = MakePath(Sys("old"));
  EXPECT_TRUE(OVCLIB_CopyFile(source.get(), old.get()).ok());
  EXPECT_EQ(ReadFile("old"), "payload");
}

TEST_F(FsHelpersTest, CopyKeepsTimesAndLargeContent) {
  std::string content;
  // Since 7 is odd, the low byte runs through all 256 values before repeating (i = 37 gives 259,
  // stored as 3). Zero bytes and line ends are thus included, and a copy that treats them
  // specially would fail.
  for (int i = 0; i < 100000; ++i) content.push_back(static_cast<char>(i * 7));
  WriteFile("big", content);
  const platform::FileTime access{1000000000, 0};
  // The 500 nanoseconds make a copy that keeps whole seconds only fail the comparison below.
  const platform::FileTime modified{1234567890, 500};
  ASSERT_TRUE(platform::SetFileTimes(Sys("big"), access, modified));
  PathPtr source = MakePath(Sys("big"));
  PathPtr target = MakePath(Sys("copy"));
  ASSERT_TRUE(OVCLIB_CopyFile(source.get(), target.get()).ok());
  // The times are looked at before the copy is read here: that read moves
  // the copy's access time (its change time, from setting the times, is
  // later than the access time set).
  platform::FileInfo info;
  ASSERT_TRUE(platform::StatFile(Sys("copy"), &info));
  EXPECT_EQ(info.modification_time.seconds, modified.seconds);
  EXPECT_EQ(info.modification_time.nanoseconds, modified.nanoseconds);
  // Reading the source may itself move its access time; the copy has the
  // source's access time as it stands after the copy.
  platform::FileInfo source_info;
  ASSERT_TRUE(platform::StatFile(Sys("big"), &source_info));
  EXPECT_EQ(info.access_time.seconds, source_info.access_time.seconds);
  EXPECT_EQ(info.access_time.nanoseconds, source_info.access_time.nanoseconds);
  EXPECT_EQ(ReadFile("copy"), content);
}

TEST_F(FsHelpersTest, CopyFailures) {
  WriteFile("src", "data");
  WriteFile("file", "x");
  fs::create_directory(Host("dir"));
  // The name is too long but its directory exists, so the failure comes from creating the target
  // and not from the check for its directory.
  const std::string long_name = "dir/" + std::string(300, 'n');  // beyond the name limit
  struct Case {
    const char* what;
    std::string source;
    std::string target;
    std::vector<StatusCode> codes;
    std::string named;
  };
  // Rows without Nt() are refused with no system error leading the chain. In the last row the
  // target is the scratch directory, so adding the source's name leads back to src itself, and src
  // is what the status names.
  const Case cases[] = {
      {"missing directory", "src", "nodir/t", {kOvclibCopyTargetDirMissing}, "nodir"},
      {"parent is a file", "src", "file/t", {kOvclibCopyTargetDirMissing}, "file"},
      {"missing source", "nosrc", "dir/t", {Nt(2), kOvclibCopySourceOpen}, "nosrc"},
      {"target not creatable", "src", long_name, {Nt(38), kOvclibCopyTargetCreate}, long_name},
      {"onto itself", "src", "src", {kOvclibCopyTargetCreate}, "src"},
      {"onto itself by directory", "src", "", {kOvclibCopyTargetCreate}, "src"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PathPtr source = MakePath(Sys(c.source));
    PathPtr target = MakePath(Sys(c.target));
    Status result = OVCLIB_CopyFile(source.get(), target.get());
    EXPECT_EQ(Codes(result), c.codes);
    EXPECT_EQ(LastArgument(result), Sys(c.named));
    // The target text is unchanged after a failure as well, including the row where a name had to
    // be added to a directory.
    EXPECT_EQ(std::string(PATH_Text(target.get())), Sys(c.target));
  }
  EXPECT_EQ(ReadFile("src"), "data");  // never truncated by a copy onto itself
  // The row with the missing source must not leave an empty target behind.
  EXPECT_FALSE(fs::exists(Host("dir/t")));
}

// The operating system's failure leads the chain, with a debug file.
TEST_F(FsHelpersTest, OsFailureLeadsWithDebugFile) {
  fs::create_directory(Host("tmp"));
  Status result;
  {
    // The variable is set only around the copy. The status outlives this scope, so removing its
    // debug file later must work without the variable.
    test::ScopedEnv tmpdir("ORV_TMPDIR", Host("tmp").c_str());
    PathPtr source = MakePath(Sys("missing"));
    PathPtr target = MakePath(Sys("copy"));
    result = OVCLIB_CopyFile(source.get(), target.get());
  }
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result->code, Nt(2));
  EXPECT_EQ(result->os_error, 2u);
  // The leading system status carries no path; the copy status behind it does, as LastArgument()
  // shows in CopyFailures.
  EXPECT_EQ(result->argument_count, 0u);
  EXPECT_NE(result->debug_file, nullptr);
  EXPECT_FALSE(fs::is_empty(Host("tmp")));
  result.reset();
  EXPECT_TRUE(fs::is_empty(Host("tmp")));  // freed with the status
}

// A source that another open holds exclusively is refused as the system
// refuses it (access denied), not read behind the holder's back.
TEST_F(FsHelpersTest, CopyOfExclusivelyHeldSourceIsRefused) {
  WriteFile("held", "data");
  // The holder is in this same process, so the refusal must also work between two opens of one
  // process.
  platform::ShareOpenResult holder = platform::OpenWithShare(
      Host("held"), 0, 0, platform::FileAccess::kReadWrite, platform::FileShare::kExclusive);
  ASSERT_GE(holder.fd, 0);
  PathPtr source = MakePath(Sys("held"));
  PathPtr target = MakePath(Sys("copy"));
  Status result = OVCLIB_CopyFile(source.get(), target.get());
  EXPECT_EQ(Codes(result), (std::vector<StatusCode>{Nt(13), kOvclibCopySourceOpen}));
  EXPECT_FALSE(fs::exists(Host("copy")));
  platform::CloseShared(holder.fd);
  // The same two path objects now succeed, which ties the refusal to the holder and shows that a
  // failed copy leaves the paths usable.
  EXPECT_TRUE(OVCLIB_CopyFile(source.get(), target.get()).ok());
}

// A write that fails part-way (the file-size limit stands in for a full disk)
// leaves no target. Run in a child so the limit stays there.
TEST_F(FsHelpersTest, FailedWriteLeavesNoTargetDeathTest) {
  // In this style the child starts the binary again and runs this test from its beginning, so the
  // files and paths below are set up in the child too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  WriteFile("big", std::string(100000, 'b'));
  PathPtr source = MakePath(Sys("big"));
  PathPtr target = MakePath(Sys("copy"));
  auto copy_under_limit = [&] {
    // By default SIGXFSZ ends the process. Ignored, it lets the write return EFBIG, which the copy
    // can then report.
    std::signal(SIGXFSZ, SIG_IGN);
    // Half of the 100000 bytes fit, so the target exists and is partly written when the failure
    // comes.
    rlimit limit{50000, 50000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(3);
    Status result = OVCLIB_CopyFile(source.get(), target.get());
    const std::vector<StatusCode> want = {Nt(27), kOvclibCopyTargetWrite};  // EFBIG
    const bool as_wanted = Codes(result) == want;
    // The chain's debug file goes with it; _Exit would leave it behind.
    result.reset();
    // Exit codes tell the failures apart: 1 for a wrong chain, 2 for a target left behind, 3 for a
    // limit that could not be set.
    if (!as_wanted) std::_Exit(1);
    if (fs::exists(Host("copy"))) std::_Exit(2);
    std::_Exit(0);
  };
  EXPECT_EXIT(copy_under_limit(), ::testing::ExitedWithCode(0), "");
}

TEST_F(FsHelpersTest, StatPath) {
  WriteFile("f", "x");
  platform::FileInfo info;
  // An empty path is not an error here: it must report a directory, as the root does.
  PathPtr empty(PATH_New(kPathDefaultCapacity));
  EXPECT_EQ(OVCLIB_StatPath(empty.get(), &info), 0);
  EXPECT_EQ(info.type, platform::FileType::kDirectory);
  PathPtr root = MakePath("\\");
  EXPECT_EQ(OVCLIB_StatPath(root.get(), &info), 0);
  EXPECT_EQ(info.type, platform::FileType::kDirectory);
  PathPtr file = MakePath(Sys("f"));
  EXPECT_EQ(OVCLIB_StatPath(file.get(), &info), 0);
  EXPECT_EQ(info.type, platform::FileType::kFile);
  PathPtr missing = MakePath(Sys("none"));
  EXPECT_EQ(OVCLIB_StatPath(missing.get(), &info), -1);
}

TEST_F(FsHelpersTest, PrependDirectory) {
  struct Case {
    const char* path;
    const char* directory;
    uint16_t capacity;
    int result;
    const char* text;
  };
  // Joining leaves one separator whichever side brings it, and a leading ".." takes away the
  // directory's last component. In the capacity rows \long\dir has 9 characters and the joined
  // text would need 16, while \long\directory is too long by itself with 15. Both must leave the
  // path as it was.
  const Case cases[] = {
      {"x\\y", "\\a\\b\\", 1024, 0, "\\a\\b\\x\\y"},
      {"\\x", "\\a", 1024, 0, "\\a\\x"},
      {"", "\\a\\b", 1024, 0, "\\a\\b"},
      {"\\", "\\a", 1024, 0, "\\a"},
      {"..\\x", "\\a\\b", 1024, 0, "\\a\\x"},
      {"x", "\\", 1024, 0, "\\x"},
      {"abcdef", "\\long\\dir", 10, -1, "abcdef"},
      {"abc", "\\long\\directory", 10, -1, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " <- " + c.directory);
    PathPtr path = MakePath(c.path, c.capacity);
    EXPECT_EQ(OVCLIB_PrependDirectory(path.get(), c.directory), c.result);
    EXPECT_STREQ(PATH_Text(path.get()), c.text);
  }
  PathPtr checked = MakePath("x");
  // With the check on, the doubled separator in the directory is refused, again without touching
  // the path.
  PATH_SetSeparatorCheck(checked.get(), 1);
  EXPECT_EQ(OVCLIB_PrependDirectory(checked.get(), "\\a\\\\b"), -1);
  EXPECT_STREQ(PATH_Text(checked.get()), "x");
}

TEST_F(FsHelpersTest, ResolveRelative) {
  std::string cwd;
  ASSERT_TRUE(platform::CurrentDirectory(&cwd));
  PathPtr relative = MakePath("sub\\f");
  OVCLIB_ResolveRelative(relative.get());
  // In a root directory the text already ends in a separator. Cutting it turns "\" into "", so the
  // expected text is \sub\f and not \\sub\f.
  const std::string base = cwd.back() == '\\' ? cwd.substr(0, cwd.size() - 1) : cwd;
  EXPECT_EQ(std::string(PATH_Text(relative.get())), base + "\\sub\\f");
  PathPtr absolute = MakePath("\\abs\\f");
  OVCLIB_ResolveRelative(absolute.get());
  EXPECT_STREQ(PATH_Text(absolute.get()), "\\abs\\f");
}

// The environment belongs to the whole process, so the computer name is put back after each test.
// If there was none before, the variable is removed instead of being left empty.
class LocationHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("ORV_COMPUTERNAME")) saved_ = old;
    // Lower case on purpose: the expected TESTPC shows that completion also folds the name to
    // upper case.
    setenv("ORV_COMPUTERNAME", "testpc", 1);
  }
  void TearDown() override {
    if (saved_.empty()) unsetenv("ORV_COMPUTERNAME");
    else setenv("ORV_COMPUTERNAME", saved_.c_str(), 1);
  }
  std::string saved_;
};

TEST_F(LocationHelpersTest, CompleteLocation) {
  struct Case {
    const char* text;  // null: an empty location
    uint32_t notation;
    const char* completed;
  };
  // Only what is missing gets filled in: an empty location gains server and volume, "VOL:" gains
  // just the server, and a share or a full name stays as it is.
  const Case cases[] = {
      {nullptr, kLocServerVolume, "TESTPC/SYS"},
      {"VOL:", kLocServerVolume, "TESTPC/VOL:"},
      {"\\\\SRV\\SHARE", kLocShare, "\\\\SRV\\SHARE"},
      {"OTHER/VOL:", kLocServerVolume, "OTHER/VOL:"},
  };
  for (const Case& c : cases) {
    NetLocation* location = LOC_New();
    if (c.text != nullptr) {
      ASSERT_NE(LOC_Parse(location, c.text), 0u) << c.text;
    }
    OVCLIB_CompleteLocation(location);
    EXPECT_EQ(location->notation, c.notation);
    EXPECT_STREQ(location->text, c.completed);
    LOC_Delete(location);
  }
}

TEST_F(LocationHelpersTest, CompareVolumeName) {
  NetLocation* location = LOC_New();
  ASSERT_EQ(LOC_Parse(location, "SRV/Data"), kLocServerVolume);
  EXPECT_EQ(OVCLIB_CompareVolumeName(location, "DATA"), 0);
  // The result has a sign like strcmp: "Data" sorts before "DATB" once case is ignored.
  EXPECT_LT(OVCLIB_CompareVolumeName(location, "DATB"), 0);
  location->case_flag = kLocCaseSensitive;
  EXPECT_NE(OVCLIB_CompareVolumeName(location, "DATA"), 0);
  EXPECT_EQ(OVCLIB_CompareVolumeName(location, "Data"), 0);
  ASSERT_EQ(LOC_Parse(location, "\\\\SRV\\Share"), kLocShare);
  // The flag was set above on this same object, so it is cleared by hand before Share is compared
  // with SHARE.
  location->case_flag = 0;
  EXPECT_EQ(OVCLIB_CompareVolumeName(location, "SHARE"), 0);
  LOC_Delete(location);
}

}  // namespace
}  // namespace orv
