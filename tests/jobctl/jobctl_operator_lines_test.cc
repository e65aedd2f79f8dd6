// What the operator reads when a job cannot start or cannot use the
// installation's files, on the README's own installation run by orvqueue
// with the real jobctl: each line names what happened, the file and the
// system's reason, with the code's title and what to do. Before, a changer
// driver that could not be loaded was shown before the message file was
// read (MD-171 with its arguments only, a bare WIN32-126); a FIFO or a
// directory in the place of a file of the virtual tape library ended the
// job "SD-5 The virtual tape library cannot be read." naming nothing; a
// directory's NT-21 had no title; and a full disk was CT-37 "Writing the
// file failed." alone.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/helpers/other_user.h"
#include "tests/helpers/private_mount.h"
#include "tests/helpers/report_support.h"
#include "tests/jobctl/rotation_nights_fixture.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

constexpr int kJobLimitMillis = 120000;
constexpr int kNoMount = 77;

// A code as the error report's code line shows it, with its title after it.
std::string CodeLine(const std::string& code, const std::string& title) {
  std::string column = code;
  column.resize(13, ' ');
  return column + "  " + title;
}

// What is put in the way of the job.
enum class Planted {
  kNoDriver,        // the changer driver is not beside jobctl
  kFifoStateLock,   // a FIFO is vtl/state.lock
  kDirectoryState,  // a directory is vtl/state.bin
  kFullDisk,        // the installation lies on a file system with no room left
};

struct OperatorLines {
  const char* what;
  Planted planted;
  // Expected in orvqueue's output (wrapped report lines joined) and in
  // ORV_LOG; "{drive}" and "{inst}" stand for the drive's and the
  // installation's host directories, "{bin}" for jobctl's.
  std::vector<std::string> said;
  std::vector<std::string> logged;
};

const OperatorLines kCases[] = {
    {"a changer driver that cannot be loaded",
     Planted::kNoDriver,
     {CodeLine("MD-171", "Media Driver Error"),
      "DESCRIPTION:    The changer driver <{bin}/liborvaldrv.so> could not be loaded: "
      "{bin}/liborvaldrv.so: cannot open shared object file: No such file or directory.",
      "RECOMMENDATION: The job controller loads the changer driver from its own directory",
      CodeLine("WIN32-126", "Win32 System Error"),
      "DESCRIPTION:    The shared library could not be loaded"},
     {CodeLine("MD-171", "Media Driver Error"), CodeLine("WIN32-126", "Win32 System Error")}},
    {"a FIFO as the library's lock",
     Planted::kFifoStateLock,
     {"ended: SD-5 The virtual tape library cannot be read.",
      "    MD-172 The file <{inst}/vtl/state.lock> of the virtual tape library could not be used: "
      "a FIFO stands in its place.",
      "    NT-6 No such device or address: the name is a FIFO",
      "    What to do: Remove what stands in the file's place"},
     {CodeLine("MD-172", "Media Driver Error"), CodeLine("NT-6", "Operating System Error")}},
    {"a directory as the library's state",
     Planted::kDirectoryState,
     {"ended: SD-5 The virtual tape library cannot be read.",
      "    MD-172 The file <{inst}/vtl/state.bin> of the virtual tape library could not be used: "
      "a directory stands in its place.",
      "    NT-21 Is a directory: the name is a directory, not a regular file",
      "    What to do: Move the directory aside"},
     {CodeLine("MD-172", "Media Driver Error"), CodeLine("NT-21", "Operating System Error")}},
    {"a full disk",
     Planted::kFullDisk,
     {CodeLine("CT-37", "Record Engine Error"),
      CodeLine("NT-28", "Operating System Error"),
      "DESCRIPTION:    No space left on device: the file system that holds the file is full",
      CodeLine("DB-79", "Database Error"),
      "DESCRIPTION:    The file <C:\\KESTRALI\\STNX.OVC> could not be written"},
     {}},
};

// gtest names a case by what it plants.
void PrintTo(const OperatorLines& c, std::ostream* out) { *out << c.what; }

std::string Placed(std::string text, const std::vector<std::pair<std::string, std::string>>& places) {
  for (const auto& [name, value] : places) {
    for (size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
  }
  return text;
}

class JobctlOperatorLinesTest : public RotationNights,
                                public ::testing::WithParamInterface<OperatorLines> {
 protected:
  // Runs the backup job through orvqueue; its exit code.
  int RunJob() { return StartNight(1, 0, "C:\\bf.cmd")->Wait(kJobLimitMillis); }

  // The job run in a mount namespace of its own in which the installation
  // lies on a small tmpfs without a byte of room: its exit code, kNoMount
  // when no such file system can be made here.
  int RunJobOnFullDisk() {
    const std::string saved = scratch_.File("installation-copy");
    fs::copy(installation_, saved, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    struct stat top {};
    EXPECT_EQ(::stat(installation_.c_str(), &top), 0);
    OtherUserChild on_full_disk(
        [&] {
          if (!MountPrivateTmpfs(installation_, "64m")) return kNoMount;
          std::error_code error;
          fs::copy(saved, installation_,
                   fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
          if (error || ::chmod(installation_.c_str(), top.st_mode & 07777) != 0) return 2;
          // Every block taken, down to the last one.
          const std::string filler = installation_ + "/filler";
          const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
          if (fd < 0) return 3;
          const std::vector<char> block(65536, 'x');
          for (size_t size = block.size(); size > 0; size /= 2) {
            while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
            }
          }
          const bool full = errno == ENOSPC;
          ::close(fd);
          if (!full) return 4;
          return RunJob();
        },
        true);
    return on_full_disk.Result();
  }
};

TEST_P(JobctlOperatorLinesTest, EachLineSaysWhatHappenedWhereAndWhatToDo) {
  const OperatorLines& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(InstallReadme());
  std::ofstream(drive_ + "/bf.cmd") << "/OP=BF\r\n" << Volume() << "\r\n";
  const std::string vtl = installation_ + "/vtl";
  int exit_code = 0;
  switch (c.planted) {
    case Planted::kNoDriver:
      ASSERT_TRUE(fs::remove(drive_ + "/bin/liborvaldrv.so"));
      exit_code = RunJob();
      break;
    case Planted::kFifoStateLock:
      fs::remove(vtl + "/state.lock");
      ASSERT_EQ(::mkfifo((vtl + "/state.lock").c_str(), 0600), 0) << std::strerror(errno);
      // The opening does not wait for a writer of the FIFO: the job ends.
      exit_code = RunJob();
      break;
    case Planted::kDirectoryState:
      fs::rename(vtl + "/state.bin", scratch_.File("state.bin"));
      ASSERT_EQ(::mkdir((vtl + "/state.bin").c_str(), 0700), 0) << std::strerror(errno);
      exit_code = RunJob();
      break;
    case Planted::kFullDisk:
      exit_code = RunJobOnFullDisk();
      if (exit_code == kNoMount) GTEST_SKIP() << "no private tmpfs can be made here";
      break;
  }
  const std::string output = Output(1);
  EXPECT_EQ(exit_code, 1) << output;
  const std::vector<std::pair<std::string, std::string>> places = {
      {"{bin}", fs::canonical(drive_ + "/bin").string()},
      {"{inst}", installation_},
      {"{drive}", drive_}};
  const std::string said = JoinedReport(output);
  for (const std::string& line : c.said) {
    EXPECT_NE(said.find(Placed(line, places)), std::string::npos)
        << c.what << ": " << Placed(line, places) << "\n" << said;
  }
  const std::string log = Log();
  for (const std::string& line : c.logged) {
    EXPECT_NE(log.find(Placed(line, places)), std::string::npos)
        << c.what << ": " << Placed(line, places) << "\n" << log;
  }
}

std::string CaseName(const ::testing::TestParamInfo<OperatorLines>& info) {
  static const char* const kNames[] = {"NoDriver", "FifoStateLock", "DirectoryState", "FullDisk"};
  return kNames[static_cast<int>(info.param.planted)];
}

INSTANTIATE_TEST_SUITE_P(Planted, JobctlOperatorLinesTest, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace orv::test
