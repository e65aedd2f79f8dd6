// Jobs after an installation database was damaged (a file cut to half its
// length, as a full disk or a copy that broke off leaves it, or bytes
// written over its index nodes, headers or records), run by the operator
// tool (orvqueue) with the real jobctl and mover over the virtual library. A
// damaged Status Database is set aside and replaced, and the jobs go on; a
// damaged System Control Database fails the job with a reason that names
// the file and the way out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/jobctl/jobctl_fixture.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

class JobctlDamagedDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_ = scratch_.File("c");
    installation_ = drive_ + "/KESTRALI";
    CopyJobPrograms(ORV_JOBCTL_PROGRAM, ORV_MOVER_PROGRAM, drive_ + "/bin");
    WriteVolumeCommandFiles(drive_, {"BF", "BI"});
    env_ = DriveEnvironment(drive_, scratch_.path());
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

// Where the block of the volume's record starts in the file (ASDB.OVC): a
// record block is the marker 0xFAFA, then its space and length; a volume
// record is 552 bytes long. The record itself follows the block's 6 bytes.
size_t VolumeBlock(const std::string& file) {
  const std::string bytes = ReadFile(file);
  const std::string marker("\xFA\xFA", 2);
  size_t found = std::string::npos;
  for (size_t at = bytes.find(marker); at != std::string::npos; at = bytes.find(marker, at + 1)) {
    if (at + 6 <= bytes.size() && static_cast<uint8_t>(bytes[at + 4]) == 0x28 &&
        static_cast<uint8_t>(bytes[at + 5]) == 0x02) {
      found = at;
    }
  }
  return found;
}
constexpr size_t kBlockHeader = 6;

// Writes `bytes` into the file at `offset`.
void WriteAt(const std::string& file, size_t offset, const std::string& bytes) {
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// `count` bytes that stand for random ones, the same every run: none is 0,
// the first few are control characters.
std::string Scribble(size_t count) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 37 + 11) % 255 + 1);
  return bytes;
}

// The block of the volume's record zeroed, as a file cut short and grown
// again by later writes leaves it.
void ZeroVolumeBlock(const std::string& file) {
  const size_t found = VolumeBlock(file);
  ASSERT_NE(found, std::string::npos);
  WriteAt(file, found, std::string(kBlockHeader, '\0'));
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


// The geometry of an index file, from its header: the node size (offset 2),
// the number of member indexes (offset 60), each with a header of 64 bytes
// after the host's; nodes start after the headers, at a multiple of the node
// size.
struct IndexLayout {
  uint32_t node_size = 0;
  uint32_t members = 0;
  uint32_t FirstNode() const { return ((members + 1) * 64 + node_size - 1) / node_size * node_size; }
};
IndexLayout ReadIndexLayout(const std::string& file) {
  const std::string bytes = ReadFile(file);
  IndexLayout layout;
  if (bytes.size() < 64) return layout;
  auto u16 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) |
                                 static_cast<uint8_t>(bytes[at + 1]) << 8);
  };
  layout.node_size = u16(2);
  layout.members = u16(60);
  return layout;
}

// 200 bytes written into the System Control Database's index file after a
// full backup, where a job meets them:
// - across the end of one node and the header of the next: the job ends
//   with its result, which names the file and the check to run, rather
//   than jobctl ending without one;
// - over member headers: jobctl cannot open the installation and takes no
//   job; what it says names the file and the check to run.
TEST_F(JobctlDamagedDatabaseTest, BytesWrittenIntoTheIndexFileAreNamedWithTheCheckToRun) {
  ASSERT_EQ(Run("BF"), 0) << Output() << Log();
  const std::string file = installation_ + "/ASNX.OVC";
  const IndexLayout layout = ReadIndexLayout(file);
  ASSERT_EQ(layout.node_size, 512u);
  ASSERT_EQ(layout.members, 13u);
  struct Case {
    const char* what;
    size_t offset;
    bool job_taken;
  };
  constexpr size_t kBytes = 200;
  // The bytes end 16 bytes into the seventh node: its 14-byte header is
  // gone. The job's search for its volume passes there.
  const size_t node = layout.FirstNode() + 6 * layout.node_size;
  const Case cases[] = {
      {"a node's end and the next node's header", node + 16 - kBytes, true},
      {"the headers of members 8 to 11", 8 * 64, false},
  };
  const std::string saved = scratch_.File("saved");
  fs::copy_file(file, saved, fs::copy_options::overwrite_existing);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAt(file, c.offset, Scribble(kBytes));
    // Each job after the damage, not only the first that meets it.
    for (int job = 1; job <= 2; ++job) {
      SCOPED_TRACE(job);
      EXPECT_EQ(Run("BI"), 1) << Output() << Log();
      const std::string output = Output();
      EXPECT_EQ(output.find("no result"), std::string::npos) << output;
      if (c.job_taken) {
        EXPECT_NE(output.find(Ended("BI")), std::string::npos) << output;
        EXPECT_NE(output.find("DB-74 The <System Control Database> file <C:\\KESTRALI\\ASNX.OVC> "
                              "cannot be read: it is damaged."),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("What to do: Run orvcheck INSTALLATION"), std::string::npos)
            << output;
      } else {
        EXPECT_NE(output.find("jobctl ended (exit code 1) before it took a job"),
                  std::string::npos)
            << output;
        // Shown as a report, the path wraps after the directory.
        EXPECT_NE(output.find("ASNX.OVC> cannot be read: it is damaged."), std::string::npos)
            << output;
        EXPECT_NE(output.find("RECOMMENDATION: Run orvcheck INSTALLATION"), std::string::npos)
            << output;
        // The log keeps it too.
        EXPECT_NE(Log().find("DB-74"), std::string::npos) << Log();
      }
    }
    fs::copy_file(saved, file, fs::copy_options::overwrite_existing);
  }
  // The file put back, the jobs run again.
  EXPECT_EQ(Run("BI"), 0) << Output() << Log();
}

// Bytes written into the body of the volume's record: its history location
// no longer a text that ends inside its field. The job fails before a worker
// looks for a history database there, naming the record's position, its file
// and the database, and the check to run. (Control characters in a location
// that ends inside its field are no damage: any character may stand in it.)
TEST_F(JobctlDamagedDatabaseTest, ADamagedVolumeRecordIsNamedWithItsFileAndPosition) {
  ASSERT_EQ(Run("BF"), 0) << Output() << Log();
  const std::string file = installation_ + "/ASDB.OVC";
  const size_t block = VolumeBlock(file);
  ASSERT_NE(block, std::string::npos);
  const size_t record = block + kBlockHeader;
  constexpr size_t kLocationOffset = 28;  // "HDB Location", 348 bytes
  constexpr size_t kLocationSize = 348;
  struct Case {
    const char* what;
    size_t length;
  };
  const Case cases[] = {
      {"the whole location, no end inside the field", kLocationSize},
  };
  const std::string saved = scratch_.File("saved");
  fs::copy_file(file, saved, fs::copy_options::overwrite_existing);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAt(file, record + kLocationOffset, Scribble(c.length));
    EXPECT_EQ(Run("BI"), 1) << Output() << Log();
    const std::string output = Output();
    EXPECT_NE(output.find(Ended("BI") + "DB-13 The record at position <" + std::to_string(record) +
                          "> of file <1> of the <System Control Database>"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("DB-74 The <System Control Database> file <C:\\KESTRALI\\ASDB.OVC> "
                          "cannot be read: it is damaged."),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("What to do: Run orvcheck INSTALLATION"), std::string::npos) << output;
    EXPECT_EQ(output.find("APBU-55"), std::string::npos) << output;
    fs::copy_file(saved, file, fs::copy_options::overwrite_existing);
  }
  EXPECT_EQ(Run("BI"), 0) << Output() << Log();
}

}  // namespace
}  // namespace orv::test
