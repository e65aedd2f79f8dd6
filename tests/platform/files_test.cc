#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/errors.h"
#include "platform/host_path.h"
#include "tests/helpers/test_env.h"

namespace orv::platform {
namespace {

bool CloseOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("ORV_DRIVES"); }
  // The scratch file in the system's notation (current drive C: = /).
  std::string Sys(const std::string& name) { return FromHostPath(scratch_.File(name)); }
  std::string Contents(const std::string& name) {
    std::ifstream in(scratch_.File(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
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
