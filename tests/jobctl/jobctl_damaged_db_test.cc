// Jobs after an installation database was damaged (a file cut to half its
// length, as a full disk or a copy that broke off leaves it), run by the
// operator tool (orvqueue) with the real jobctl and mover over the virtual
// library. A damaged Status Database is set aside and replaced, and the jobs
// go on; a damaged System Control Database fails the job with a reason that
// names the file and the way out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/jobctl/jobctl_fixture.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kComputer = "KESTRALI";

class JobctlDamagedDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_ = scratch_.File("c");
    installation_ = drive_ + "/KESTRALI";
    CopyJobPrograms(ORV_JOBCTL_PROGRAM, ORV_MOVER_PROGRAM, drive_ + "/bin");
    const std::string volume = std::string("[") + kComputer + ".TSA]" + kComputer + "/DATA:";
    for (const char* op : {"BF", "BI"}) {
      std::ofstream(drive_ + "/" + op + ".cmd") << "/OP=" << op << "\r\n/V\r\n" << volume << "\r\n";
    }
    env_ = {"ORV_DRIVES=C=" + drive_, std::string("ORV_COMPUTERNAME=") + kComputer,
            "ORV_TMPDIR=" + scratch_.path(), "ORV_CLOCK_SPEEDUP=50"};
    InstallWithOrvinst(
        ORV_ORVINST_PROGRAM, scratch_, installation_,
        {"system max-processes 1 user backup", "library LIB rotation hanoi first-set 100",
         "rotation LIB days 0x7F hour 22 minute 0 operation BF",
         "media-set 100 label \"SET 100\"",
         "target-service 1 tsa \"{COMPUTER}.TSA\" ts {COMPUTER} default-login 1",
         "volume 1 service 1 resource DATA: name-space 2 history history/DATA",
         "vtl create --row 16 --slots 2 --drives 1",
         "device DRIVE0 location D0 adapter 0 id 5 lun 0 loader-id 4 first-slot 0 last-slot 1",
         "sample-tree sample directories 2 files 6 max-size 10000",
         "tsa \"{COMPUTER}.TSA\" target {COMPUTER}", "resource DATA: sample", "resource C: ..",
         "history 1 root-checkpoint 0 root-save 0 root-migrate 2147483647",
         "vtl insert --slot 0 --kind blank --media-kind 1",
         "vtl insert --slot 1 --kind blank --media-kind 1"},
        env_);
  }

  // Runs the job `op` ("BF", "BI") through orvqueue, unattended; its exit
  // code (-1 when it did not end in time).
  int Run(const std::string& op) {
    ChildOptions options;
    options.stdout_file = scratch_.File("orvqueue.out");
    options.stderr_file = scratch_.File("orvqueue.err");
    options.env = env_;
    ChildProcess tool({ORV_ORVQUEUE_PROGRAM, "--unattended", "--jobctl", drive_ + "/bin/jobctl",
                       "C:\\KESTRALI", "C:\\" + op + ".cmd"},
                      options);
    return tool.Wait(120000);
  }

  // Cuts an installation file to half its length.
  void CutToHalf(const std::string& name) {
    const std::string file = installation_ + "/" + name;
    const uintmax_t size = fs::file_size(file);
    ASSERT_GT(size, 0u) << name;
    fs::resize_file(file, size / 2);
  }

  std::string Output() const {
    return ReadFile(scratch_.File("orvqueue.out")) + ReadFile(scratch_.File("orvqueue.err"));
  }
  std::string Log() const { return ReadFile(installation_ + "/ORV_LOG"); }
  std::string Ended(const std::string& op) const {
    return std::string("Job C:\\") + op + ".cmd ended: ";
  }

  ScratchDir scratch_;
  std::string drive_;
  std::string installation_;
  std::vector<std::string> env_;
};

// The Status Database cut after a full backup: the next jobs run. The first
// finds the damage, sets the database aside under the names it tells, and
// starts a new one.
TEST_F(JobctlDamagedDatabaseTest, ADamagedStatusDatabaseIsSetAsideAndTheJobsRun) {
  ASSERT_EQ(Run("BF"), 0) << Output() << Log();
  ASSERT_NO_FATAL_FAILURE(CutToHalf("STDT.OVC"));
  EXPECT_EQ(Run("BI"), 0) << Output() << Log();
  EXPECT_NE(Output().find(Ended("BI") + "success"), std::string::npos) << Output();
  EXPECT_TRUE(fs::exists(installation_ + "/STDT.BAD"));
  EXPECT_TRUE(fs::exists(installation_ + "/STNX.BAD"));
  // The text log names the files set aside.
  const std::string log = Log();
  EXPECT_NE(log.find("EHMGR-17"), std::string::npos) << log;
  EXPECT_NE(log.find("<C:\\KESTRALI\\STDT.OVC>"), std::string::npos) << log;
  EXPECT_NE(log.find("<C:\\KESTRALI\\STDT.BAD>"), std::string::npos) << log;
  // The new database takes the statuses of the jobs after.
  EXPECT_EQ(Run("BF"), 0) << Output() << Log();
  EXPECT_NE(Output().find(Ended("BF") + "success"), std::string::npos) << Output();
}

// The block of the volume's record zeroed, as a file cut short and grown
// again by later writes leaves it.
void ZeroVolumeBlock(const std::string& file) {
  const std::string bytes = ReadFile(file);
  // A record block: the marker 0xFAFA, then its space and length; a volume
  // record is 552 bytes long.
  const std::string marker("\xFA\xFA", 2);
  size_t found = std::string::npos;
  for (size_t at = bytes.find(marker); at != std::string::npos; at = bytes.find(marker, at + 1)) {
    if (at + 6 <= bytes.size() && static_cast<uint8_t>(bytes[at + 4]) == 0x28 &&
        static_cast<uint8_t>(bytes[at + 5]) == 0x02) {
      found = at;
    }
  }
  ASSERT_NE(found, std::string::npos);
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(found));
  out.write(std::string(6, '\0').data(), 6);
}

// A System Control Database file damaged after a full backup: the next jobs
// fail, and the reason names the damaged file and the check that mends it,
// rather than a bare read error or a volume said to be unknown.
TEST_F(JobctlDamagedDatabaseTest, ADamagedControlDatabaseFileIsNamedWithTheCheckToRun) {
  struct Case {
    const char* file;
    bool volume_block;  // the volume record's block zeroed, else the file cut to half
  };
  for (const Case& c : {Case{"ASNX.OVC", false}, Case{"ASDB.OVC", false},
                        Case{"ASDB.OVC", true}}) {
    SCOPED_TRACE(std::string(c.file) + (c.volume_block ? " volume block" : " cut"));
    ASSERT_EQ(Run("BF"), 0) << Output() << Log();
    const std::string file = installation_ + "/" + c.file;
    const std::string saved = scratch_.File("saved");
    fs::copy_file(file, saved, fs::copy_options::overwrite_existing);
    if (c.volume_block) {
      ASSERT_NO_FATAL_FAILURE(ZeroVolumeBlock(file));
    } else {
      ASSERT_NO_FATAL_FAILURE(CutToHalf(c.file));
    }
    // Each job after the damage, not only the first that meets it.
    for (int job = 1; job <= 2; ++job) {
      SCOPED_TRACE(job);
      EXPECT_EQ(Run("BI"), 1) << Output() << Log();
      const std::string output = Output();
      EXPECT_NE(output.find(Ended("BI")), std::string::npos) << output;
      EXPECT_NE(output.find(std::string("C:\\KESTRALI\\") + c.file + "> cannot be read"),
                std::string::npos)
          << output;
      EXPECT_NE(output.find("Run orvcheck INSTALLATION"), std::string::npos) << output;
      EXPECT_EQ(output.find("not a known volume"), std::string::npos) << output;
    }
    fs::copy_file(saved, file, fs::copy_options::overwrite_existing);
  }
}

}  // namespace
}  // namespace orv::test
