// Jobs that meet broken surroundings, run from end to end by the operator
// tool (orvqueue) with the real jobctl and mover over the virtual library:
// a mover killed mid-backup, a lock directory that cannot be used, a volume
// root that cannot be opened and media that run out. Each job ends on its
// own, without an operator, with the status that says what happened.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/jobctl/jobctl_fixture.h"
#include "tests/mover/medium_decoder.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kComputer = "KESTRALI";

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One changer with two drives, the volume DATA: of this computer holding a
// small generated tree (files of at most `max_size` bytes), and the media
// `media` (orvinst's "vtl insert" words).
std::vector<std::string> Description(const std::vector<std::string>& media,
                                     int max_size = 100000) {
  std::vector<std::string> lines = {
      "system max-processes 1 user backup",
      "library LIB rotation hanoi first-set 100",
      "rotation LIB days 0x7F hour 22 minute 0 operation BF",
      "media-set 100 label \"SET 100\"",
      "target-service 1 tsa \"{COMPUTER}.TSA\" ts {COMPUTER} default-login 1",
      "volume 1 service 1 resource DATA: name-space 2 history history/DATA",
      "vtl create --row 16 --slots 6 --drives 2",
      "device DRIVE0 location D0 adapter 0 id 5 lun 0 loader-id 4 first-slot 0 last-slot 5",
      "device DRIVE1 location D1 adapter 0 id 6 lun 0 loader-id 4 first-slot 0 last-slot 5",
      "sample-tree sample directories 2 files 6 max-size " + std::to_string(max_size),
      "tsa \"{COMPUTER}.TSA\" target {COMPUTER}",
      "resource DATA: sample",
      "resource C: ..",
      "history 1 root-checkpoint 0 root-save 0 root-migrate 2147483647",
  };
  for (const std::string& medium : media) lines.push_back("vtl insert " + medium);
  return lines;
}

class JobctlRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_ = scratch_.File("c");
    installation_ = drive_ + "/KESTRALI";
    fs::create_directories(drive_ + "/bin");
    const fs::path program(ORV_JOBCTL_PROGRAM);
    for (const fs::path& file : {program, program.parent_path() / "liborvaldrv.so",
                                 fs::path(ORV_MOVER_PROGRAM)}) {
      fs::copy_file(file, drive_ + "/bin/" + file.filename().string());
    }
    for (const char* op : {"BF", "BI"}) {
      std::ofstream out(drive_ + "/" + op + ".cmd");
      out << "/OP=" << op << "\r\n/V\r\n[" << kComputer << ".TSA]" << kComputer << "/DATA:\r\n";
    }
  }

  std::vector<std::string> Environment(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> env = {"ORV_DRIVES=C=" + drive_,
                                    std::string("ORV_COMPUTERNAME=") + kComputer,
                                    "ORV_TMPDIR=" + scratch_.path(), "ORV_CLOCK_SPEEDUP=50"};
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }

  void Install(const std::vector<std::string>& lines) {
    InstallWithOrvinst(ORV_ORVINST_PROGRAM, scratch_, installation_, lines, Environment());
  }

  // Runs the job `op` ("BF", "BI") through orvqueue, unattended; its exit
  // code (-1 when it did not end within `limit_ms`). Output() is its output.
  int Run(const std::string& op, const std::vector<std::string>& env = {},
          int limit_ms = 120000) {
    ChildOptions options;
    options.stdout_file = scratch_.File("orvqueue.out");
    options.stderr_file = scratch_.File("orvqueue.err");
    options.env = Environment(env);
    ChildProcess tool({ORV_ORVQUEUE_PROGRAM, "--unattended", "--jobctl", drive_ + "/bin/jobctl",
                       "C:\\KESTRALI", "C:\\" + op + ".cmd"},
                      options);
    return tool.Wait(limit_ms);
  }

  std::string Output() const {
    return ReadFile(scratch_.File("orvqueue.out")) + ReadFile(scratch_.File("orvqueue.err"));
  }
  std::string Log() const { return ReadFile(installation_ + "/ORV_LOG"); }
  std::string Trace() const { return ReadFile(installation_ + "/vtl/trace.log"); }
  std::string Ended(const std::string& op) const {
    return std::string("Job C:\\") + op + ".cmd ended: ";
  }

  // The data sessions of every medium of the library (media 1 to 6).
  std::vector<MediumSession> AllSessions() const {
    std::vector<MediumSession> all;
    for (uint32_t medium = 1; medium <= 6; ++medium) {
      std::vector<MediumSession> sessions;
      if (ReadMedium(installation_ + "/vtl", medium, &sessions)) {
        all.insert(all.end(), sessions.begin(), sessions.end());
      }
    }
    return all;
  }

  ScratchDir scratch_;
  std::string drive_;
  std::string installation_;
};

// A mover killed once its backup session is open leaves that session open
// on the medium. The next jobs take the medium again without an operator:
// the left-open session is discarded once, reported once, and the sessions
// written before it still read back.
TEST_F(JobctlRecoveryTest, KilledMoverLeavesNoBlockedMedium) {
  ASSERT_NO_FATAL_FAILURE(Install(Description(
      {"--slot 0 --kind blank --media-kind 1", "--slot 1 --kind blank --media-kind 1"})));
  ASSERT_EQ(Run("BF"), 0) << Output() << Log();
  // SIGKILL at the second block the mover writes.
  EXPECT_EQ(Run("BF", {"ORV_TEST_FAILPOINT=mover-block-written:2"}), 1) << Output();
  EXPECT_NE(Output().find(Ended("BF") + "APBU-62"), std::string::npos) << Output();
  ASSERT_EQ(Count(Trace(), "open session \"CP2\" for writing"), 1u) << Trace();
  ASSERT_EQ(Count(Trace(), "close session \"CP2\""), 0u) << Trace();

  EXPECT_EQ(Run("BI"), 0) << Output() << Log();
  EXPECT_NE(Output().find(Ended("BI") + "success"), std::string::npos) << Output();
  EXPECT_EQ(Run("BF"), 0) << Output() << Log();
  EXPECT_NE(Output().find(Ended("BF") + "success"), std::string::npos) << Output();

  const std::string log = Log();
  EXPECT_EQ(Count(log, "MD-169"), 1u) << log;   // the discarded session, reported once
  EXPECT_EQ(Count(log, "MD-64 "), 0u) << log;   // no drive refused
  EXPECT_EQ(Count(log, "MD-161"), 0u) << log;   // nothing called in use
  EXPECT_EQ(Count(Trace(), "discard session \"CP2\" left open"), 1u) << Trace();

  // The sessions written before the kill, and those after, read back whole.
  std::vector<MediumSession> sessions = AllSessions();
  bool first = false, after = false;
  for (const MediumSession& s : sessions) {
    if (s.name == "CP2") {
      EXPECT_EQ(s.state, 2u);  // discarded
      continue;
    }
    if (s.name != "CP1" && s.name != "CP3" && s.name != "CP4") continue;
    EXPECT_EQ(s.state, 1u) << s.name;
    EXPECT_TRUE(s.index_closed) << s.name;
    for (const MediumEntry& e : s.entries) {
      std::vector<uint8_t> bytes;
      EXPECT_TRUE(DataSetBytes(s, e, &bytes)) << s.name << " " << e.name;
    }
    if (s.name == "CP1") first = !s.entries.empty();
    if (s.name == "CP4") after = !s.entries.empty();
  }
  EXPECT_TRUE(first && after);
}

// A lock directory that nobody can use (its path runs through a regular
// file: not even root makes it) fails the job with the lock's status at
// once instead of waiting for a drive for ever.
TEST_F(JobctlRecoveryTest, UnusableLockDirectoryFailsTheJobWithTheLockError) {
  ASSERT_NO_FATAL_FAILURE(Install(Description({"--slot 0 --kind blank --media-kind 1"})));
  std::ofstream(scratch_.File("plain")) << "a file, not a directory\n";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run("BF", {"ORV_LOCKDIR=" + scratch_.File("plain") + "/locks"}, 30000), 1)
      << Output();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_NE(Output().find(Ended("BF") + "LOCK-3"), std::string::npos) << Output();
  EXPECT_NE(Log().find("OrvDeviceD"), std::string::npos) << Log();
  EXPECT_EQ(Count(Trace(), "open session"), 0u);
}

// A volume whose root is a symbolic link loop: the reason is given once, no
// attempt is repeated, and no medium is labelled or written.
TEST_F(JobctlRecoveryTest, VolumeRootThatCannotBeOpenedFailsOnceAndTakesNoMedium) {
  ASSERT_NO_FATAL_FAILURE(Install(Description(
      {"--slot 0 --kind blank --media-kind 1", "--slot 1 --kind blank --media-kind 1",
       "--slot 2 --kind blank --media-kind 1"})));
  fs::remove_all(installation_ + "/sample");
  fs::create_symlink("sample", installation_ + "/sample");
  EXPECT_EQ(Run("BF"), 1) << Output();
  EXPECT_NE(Output().find(Ended("BF") + "APBU-33"), std::string::npos) << Output();
  const std::string log = Log();
  EXPECT_EQ(Count(log, "APBU-45 "), 1u) << log;  // one request for the volume
  EXPECT_EQ(Count(log, "APBU-34"), 0u) << log;   // not tried again
  // The target service's reason, as the error report wraps it.
  EXPECT_EQ(Count(log, "<The root directory of the\n                resource cannot be opened.>"), 1u)
      << log;
  EXPECT_EQ(Count(log, "BS-30"), 1u) << log;
  const std::string trace = Trace();
  EXPECT_EQ(Count(trace, "D0 label \"") + Count(trace, "D1 label \""), 0u) << trace;
  EXPECT_EQ(Count(trace, " format medium"), 0u) << trace;
  EXPECT_EQ(Count(trace, "open session"), 0u) << trace;
}

// Media that run out: three small media without an early-warning zone and
// files of up to 900 kB. Once a medium cannot take one more file, it gets no
// session that counts and no catalogue copies (before, the job went round
// the full media writing empty sessions and catalogues); the job ends, with
// the media manager's status that no medium can be had.
TEST_F(JobctlRecoveryTest, MediaRunningOutEndTheJobWithoutEmptySessions) {
  const std::string small = " --kind blank --media-kind 1 --capacity 1300000 --ew 1";
  ASSERT_NO_FATAL_FAILURE(Install(
      Description({"--slot 0" + small, "--slot 1" + small, "--slot 2" + small}, 900000)));
  EXPECT_EQ(Run("BF"), 1) << Output();
  EXPECT_NE(Output().find(Ended("BF")), std::string::npos) << Output();
  const std::string log = Log();
  EXPECT_NE(log.find("MUM-84"), std::string::npos) << log;  // no medium can be had
  size_t backups = 0, catalogues = 0;
  for (const MediumSession& s : AllSessions()) {
    if (s.state != 1) continue;  // discarded: does not count
    if (s.name.rfind("CP", 0) == 0) {
      ++backups;
      EXPECT_GT(s.data_sets, 0u) << s.name;
    } else if (s.name.rfind("DH", 0) == 0) {
      ++catalogues;
    }
  }
  EXPECT_GT(backups, 0u);
  EXPECT_EQ(catalogues, backups);  // one catalogue copy per backup session
}

}  // namespace
}  // namespace orv::test
