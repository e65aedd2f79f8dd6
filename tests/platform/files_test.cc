#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <vector>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/database_files.h"
#include "platform/engine_file.h"
#include "platform/errors.h"
#include "platform/file_modes.h"
#include "platform/hold_lock.h"
#include "platform/host_path.h"
#include "platform/regular_file.h"
#include "platform/share_mode.h"
#include "platform/vtl.h"
#include "tests/helpers/other_user.h"
#include "tests/helpers/test_env.h"

namespace orv::platform {
namespace {

bool CloseOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("ORV_DRIVES"); }
  // The scratch file in the system's notation (current drive C: = /).
  std::string Sys(const std::string& name) { return FromHostPath(scratch_.File(name)); }
  std::string Contents(const std::string& name) { return test::ReadText(scratch_.File(name)); }
  test::ScratchDir scratch_;
};

TEST_F(FilesTest, CreateWriteReadAndStat) {
  int fd = CreateExclusive(Sys("A.OVC"));
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(CloseOnExec(fd));
  EXPECT_TRUE(WriteFile(fd, "hello", 5));
  EXPECT_TRUE(CloseFile(fd));

  EXPECT_EQ(CreateExclusive(Sys("A.OVC")), -1);
  EXPECT_EQ(CurrentErrno(), kErrExist);

  fd = OpenReadOnly(Sys("A.OVC"));
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(CloseOnExec(fd));
  char buffer[16] = {};
  EXPECT_EQ(ReadFile(fd, buffer, 3), 3);
  EXPECT_EQ(ReadFile(fd, buffer + 3, sizeof(buffer)), 2);
  EXPECT_EQ(ReadFile(fd, buffer, sizeof(buffer)), 0);
  EXPECT_STREQ(buffer, "hello");
  EXPECT_FALSE(WriteFile(fd, "x", 1));  // opened read-only
  CloseFile(fd);

  FileInfo info;
  ASSERT_TRUE(StatFile(Sys("A.OVC"), &info));
  EXPECT_EQ(info.type, FileType::kFile);
  EXPECT_EQ(info.size, 5u);
  ASSERT_TRUE(StatFile(FromHostPath(scratch_.path()), &info));
  EXPECT_EQ(info.type, FileType::kDirectory);
  EXPECT_FALSE(StatFile(Sys("missing"), &info));
  EXPECT_EQ(CurrentErrno(), kErrNoEnt);
  // Names are looked up exactly as spelled.
  EXPECT_FALSE(StatFile(Sys("a.ovc"), &info));
}

TEST_F(FilesTest, CreateTruncateEmptiesAnExistingFile) {
  std::ofstream(scratch_.File("f")) << "old contents";
  int fd = CreateTruncate(Sys("f"), 0600);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(CloseOnExec(fd));
  EXPECT_TRUE(WriteFile(fd, "new", 3));
  CloseFile(fd);
  EXPECT_EQ(Contents("f"), "new");
}

TEST_F(FilesTest, TimesDirectoriesAndRemoval) {
  std::ofstream(scratch_.File("f")) << "x";
  FileTime access{1000000000, 5000};
  FileTime modification{1200000000, 0};
  ASSERT_TRUE(SetFileTimes(Sys("f"), access, modification));
  FileInfo info;
  ASSERT_TRUE(StatFile(Sys("f"), &info));
  EXPECT_EQ(info.access_time.seconds, 1000000000);
  EXPECT_EQ(info.access_time.nanoseconds, 5000u);
  EXPECT_EQ(info.modification_time.seconds, 1200000000);

  ASSERT_TRUE(MakeDirectory(Sys("d")));
  EXPECT_FALSE(MakeDirectory(Sys("d")));
  EXPECT_EQ(CurrentErrno(), kErrExist);
  std::ofstream(scratch_.File("d/inner")) << "x";
  EXPECT_FALSE(RemoveDirectory(Sys("d")));
  EXPECT_EQ(CurrentErrno(), kErrNotEmpty);
  EXPECT_TRUE(RemoveFile(Sys("d\\inner")));
  EXPECT_TRUE(RemoveDirectory(Sys("d")));
  EXPECT_TRUE(RemoveFile(Sys("f")));
  EXPECT_FALSE(RemoveFile(Sys("f")));
  EXPECT_EQ(CurrentErrno(), kErrNoEnt);
}

TEST_F(FilesTest, StreamsAppendAndCloseOnExec) {
  std::FILE* out = OpenStream(Sys("LOG"), "a");
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(CloseOnExec(fileno(out)));
  std::fputs("one\n", out);
  EXPECT_TRUE(CloseStream(out));
  out = OpenStream(Sys("LOG"), "a");
  ASSERT_NE(out, nullptr);
  std::fputs("two\n", out);
  CloseStream(out);
  EXPECT_EQ(Contents("LOG"), "one\ntwo\n");
  EXPECT_EQ(OpenStream(Sys("none\\LOG"), "a"), nullptr);
}

TEST_F(FilesTest, RefusedPathsFailWithoutTouchingTheDisk) {
  EXPECT_EQ(CreateExclusive("C:\\..\\x"), -1);
  EXPECT_EQ(CurrentErrno(), kErrAccess);
  EXPECT_EQ(OpenStream("\\\\OTHER\\..\\x", "a"), nullptr);
  EXPECT_EQ(CurrentErrno(), kErrAccess);
}

// What stands where a file of the user's alone (a log, a trace, a hold
// file, a counter) is written: a missing file is made, the user's own is
// written; a symbolic link, another user's file or a pipe is refused with
// EPERM, and neither it nor what a link leads to is written, truncated, or
// waited on.
enum class InPlace { kNothing, kOwnFile, kLink, kOtherUsersFile, kPipe };

struct OwnFileCase {
  const char* name;
  InPlace in_place;
  bool used;
};

class OwnFileTest : public ::testing::TestWithParam<OwnFileCase> {
 protected:
  // Puts the case's thing at `path`; false when that needs root.
  bool Place(const std::string& path) {
    switch (GetParam().in_place) {
      case InPlace::kNothing:
        return true;
      case InPlace::kOwnFile:
        std::ofstream(path) << "OLD\n";
        return true;
      case InPlace::kLink:
        return symlink(precious_.c_str(), path.c_str()) == 0;
      case InPlace::kOtherUsersFile:
        std::ofstream(path) << "OLD\n";
        return test::CanActAsOtherUser() && chown(path.c_str(), test::kOtherUser, test::kOtherGroup) == 0;
      case InPlace::kPipe:
        return mkfifo(path.c_str(), 0600) == 0;
    }
    return false;
  }
  test::ScratchDir scratch_;
  std::string precious_ = scratch_.File("precious");
};

TEST_P(OwnFileTest, OnlyAFileOfTheUsersOwnIsWritten) {
  unsetenv("ORV_DRIVES");
  std::ofstream(precious_) << "PRECIOUS\n";
  struct Way {
    const char* name;
    std::function<bool(const std::string&)> write;  // true when it wrote
  };
  // A line written through a stream opened with `mode`.
  const auto through_stream = [](const char* mode) {
    return [mode](const std::string& host) {
      std::FILE* stream = OpenStream(FromHostPath(host), mode);
      if (stream == nullptr) return false;
      std::fputs("NEW\n", stream);
      return CloseStream(stream);
    };
  };
  const std::vector<Way> ways = {
      {"a log appended to", through_stream("a")},
      {"a report rewritten", through_stream("w")},
      {"a file written whole",
       [](const std::string& host) { return WriteHostFile(host, "NEW\n", kOwnFileMode); }},
      {"a hold file marked",
       [](const std::string& host) {
         HoldLockFile hold;
         return hold.Open(host, true) && hold.WriteMark("NEW\n");
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    const std::string path = scratch_.File(std::string("own-") + way.name);
    if (!Place(path)) GTEST_SKIP() << "needs root to make another user's file";
    errno = 0;
    const bool wrote = way.write(path);
    EXPECT_EQ(wrote, GetParam().used);
    EXPECT_EQ(test::ReadText(precious_), "PRECIOUS\n");
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    if (GetParam().used) {
      EXPECT_NE(test::ReadText(path).find("NEW\n"), std::string::npos);
      // Made exactly 0600; one that was there keeps its mode.
      if (GetParam().in_place == InPlace::kNothing) {
        EXPECT_EQ(st.st_mode & 07777, 0600u);
      }
    } else {
      EXPECT_EQ(errno, EPERM);
      if (S_ISREG(st.st_mode)) {
        EXPECT_EQ(test::ReadText(path), "OLD\n");
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    InPlace, OwnFileTest,
    ::testing::Values(OwnFileCase{"Nothing", InPlace::kNothing, true},
                      OwnFileCase{"OwnFile", InPlace::kOwnFile, true},
                      OwnFileCase{"SymbolicLink", InPlace::kLink, false},
                      OwnFileCase{"OtherUsersFile", InPlace::kOtherUsersFile, false},
                      OwnFileCase{"Pipe", InPlace::kPipe, false}),
    [](const auto& info) { return std::string(info.param.name); });

// What stands where the system opens a file of its places (a database
// file, its journal and lock file, a message resource file, a medium's
// image, a file it reads or makes): only a regular file is opened. A FIFO
// nobody writes, a device, a directory or (where the opening does not
// follow links) a symbolic link is refused at once, with the reason in
// errno, and is neither waited on, read, written nor truncated.
enum class Standing { kFile, kFifo, kDevice, kDirectory, kLink };

struct StandingCase {
  const char* name;
  Standing standing;
};

class PlaceFileTest : public ::testing::TestWithParam<StandingCase> {
 protected:
  // Puts the case's thing at `path`; the host path the opening is given
  // (a device is /dev/null itself where the path may be chosen). Empty
  // when the thing cannot be made here.
  std::string Place(const std::string& path, bool path_chosen) {
    switch (GetParam().standing) {
      case Standing::kFile:
        std::ofstream(path) << "OLD\n";
        break;
      case Standing::kFifo:
        if (mkfifo(path.c_str(), 0600) != 0) return "";
        break;
      case Standing::kDevice:
        if (path_chosen) return "/dev/null";
        if (mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) return "";
        break;
      case Standing::kDirectory:
        if (mkdir(path.c_str(), 0700) != 0) return "";
        break;
      case Standing::kLink:
        if (symlink(precious_.c_str(), path.c_str()) != 0) return "";
        break;
    }
    return path;
  }
  test::ScratchDir scratch_;
  std::string precious_ = scratch_.File("precious");
};

// A descriptor of the stream's file (-1 for no stream); the stream closed.
int DescriptorOf(std::FILE* stream) {
  if (stream == nullptr) return -1;
  const int fd = ::dup(::fileno(stream));
  std::fclose(stream);
  return fd;
}

TEST_P(PlaceFileTest, OnlyARegularFileIsOpenedAndNothingElseHoldsTheOpening) {
  unsetenv("ORV_DRIVES");
  std::ofstream(precious_) << "PRECIOUS\n";
  // The library's directory (the user's own), where medium 1's image lies.
  const std::string library = scratch_.File("vtl");
  ASSERT_EQ(mkdir(library.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((library + "/media").c_str(), 0700), 0);
  struct Way {
    const char* name;
    bool follows_links;  // a file the user names, read through a link
    std::string place;   // where the opening looks; empty: a path of the test's choice
    std::function<int(const std::string&)> open;  // a descriptor, or -1 with errno
  };
  const std::vector<Way> ways = {
      {"a database file opened for an update", false, "",
       [](const std::string& host) {
         return EngineOpen(FromHostPath(host).c_str(), EngineAccess::kReadWrite,
                           EngineShare::kDenyWrite);
       }},
      {"a database file opened to read", false, "",
       [](const std::string& host) {
         return EngineOpen(FromHostPath(host).c_str(), EngineAccess::kReadOnly,
                           EngineShare::kDenyNone);
       }},
      {"a database's lock file", false, "",
       [](const std::string& host) { return OpenDatabaseLockFile(FromHostPath(host)).fd; }},
      {"a file made or emptied", false, "",
       [](const std::string& host) { return CreateTruncate(FromHostPath(host)); }},
      {"a file read", true, "", [](const std::string& host) { return OpenReadOnly(FromHostPath(host)); }},
      {"a stream read", true, "",
       [](const std::string& host) { return DescriptorOf(OpenStream(FromHostPath(host), "r")); }},
      {"a medium's image", false, VtlImagePath(library, 1),
       [&](const std::string&) {
         VtlImageFile image;
         const uint32_t error = image.Open(library, 1, true, false);
         if (error != 0) errno = ToHostErrno(error);
         return error == 0 ? ::dup(STDERR_FILENO) : -1;
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    const std::string made =
        way.place.empty() ? scratch_.File(std::string("place-") + way.name) : way.place;
    const std::string path = Place(made, way.place.empty());
    if (path.empty()) {
      if (GetParam().standing == Standing::kDevice) continue;  // no mknod here
      FAIL() << std::strerror(errno);
    }
    // (A bound against an opening that waits for a FIFO's writer, not a
    // verdict on timing: the writer then comes and ends the wait.)
    auto opening = std::async(std::launch::async, [&] {
      const int fd = way.open(path);
      return std::make_pair(fd, fd < 0 ? errno : 0);
    });
    if (opening.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the opening waited on what stands in the file's place";
      ::close(::open(path.c_str(), O_RDWR | O_NONBLOCK));
    }
    const auto [fd, error] = opening.get();
    if (fd >= 0) ::close(fd);
    const Standing standing = GetParam().standing;
    if (standing == Standing::kFile || (standing == Standing::kLink && way.follows_links)) {
      EXPECT_GE(fd, 0) << std::strerror(error);
    } else {
      EXPECT_EQ(fd, -1);
      const int expected = standing == Standing::kDirectory ? EISDIR
                           : standing == Standing::kLink    ? ELOOP
                                                            : kNotRegularFileErrno;
      EXPECT_EQ(error, expected) << std::strerror(error);
    }
    EXPECT_EQ(test::ReadText(precious_), "PRECIOUS\n");
    std::filesystem::remove_all(made);
  }
}

INSTANTIATE_TEST_SUITE_P(Standing, PlaceFileTest,
                         ::testing::Values(StandingCase{"RegularFile", Standing::kFile},
                                           StandingCase{"Fifo", Standing::kFifo},
                                           StandingCase{"Device", Standing::kDevice},
                                           StandingCase{"Directory", Standing::kDirectory},
                                           StandingCase{"SymbolicLink", Standing::kLink}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilesTest, CurrentDirectoryInSystemNotation) {
  std::string directory;
  ASSERT_TRUE(CurrentDirectory(&directory));
  EXPECT_EQ(directory.substr(0, 3), "C:\\");
  std::string host;
  ASSERT_TRUE(ToHostPath(directory, &host));
  EXPECT_EQ(std::filesystem::path(host), std::filesystem::current_path());
}

}  // namespace
}  // namespace orv::platform
