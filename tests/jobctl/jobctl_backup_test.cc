// A whole backup through jobctl and the real mover: an installation made by
// orvinst (drive C: mapped into the scratch directory, the programs beside
// each other on it), a full backup with read-back run by the job-queue
// stand-in, then the medium read with the test's own decoder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "tests/helpers/sha256.h"
#include "tests/jobctl/jobctl_fixture.h"
#include "tests/mover/medium_decoder.h"
#include "tests/platform/tsa_fixture.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

class JobctlBackupTest : public JobctlTest {
 protected:
  void SetUp() override {
    JobctlTest::SetUp();
    drive_ = scratch_.File("c");
    fs::create_directories(drive_ + "/bin");
    const fs::path program(ORV_JOBCTL_PROGRAM);
    for (const fs::path& file : {program, program.parent_path() / "liborvaldrv.so",
                                 fs::path(ORV_MOVER_PROGRAM)}) {
      fs::copy_file(file, drive_ + "/bin/" + file.filename().string());
    }
    installation_ = drive_ + "/inst";
    extra_env_.push_back("ORV_DRIVES=C=" + drive_);
  }

  // The installation from the description lines, made by orvinst.
  void Install(const std::vector<std::string>& lines) {
    std::ofstream out(scratch_.File("inst.txt"));
    for (const std::string& line : lines) out << line << "\n";
    out.close();
    ChildOptions options;
    options.stdout_file = scratch_.File("orvinst.out");
    options.stderr_file = scratch_.File("orvinst.err");
    options.env = Environment();
    ChildProcess tool({ORV_ORVINST_PROGRAM, installation_, scratch_.File("inst.txt")}, options);
    ASSERT_EQ(tool.Wait(60000), 0) << ReadFile(scratch_.File("orvinst.err"));
  }

  // Runs the command file's job unattended; the job's result.
  uint32_t RunJob(const std::vector<std::string>& lines) {
    std::ofstream out(drive_ + "/job.cmd");
    for (const std::string& line : lines) out << line << "\r\n";
    out.close();
    StartWith({drive_ + "/bin/jobctl", listener_.AddressListText(), kStandInOperationIdText,
               "C:\\inst"});
    AcceptRegistration();
    EXPECT_TRUE(queue_->Send(RunRequest("C:\\job.cmd", true)));
    std::optional<Bytes> answer = queue_->Next({12}, 240000);
    EXPECT_TRUE(answer.has_value()) << Output() << Log();
    if (!answer) return 0xFFFFFFFF;
    const uint32_t result = Get32(*answer, 22);
    EXPECT_TRUE(queue_->Send(HeaderMessage(2)));
    EXPECT_EQ(child_->Wait(30000), 0) << Output();
    return result;
  }

  // The data sets of the tree by their name-space-2 names: the root
  // "DATA:", its directories and files ("DATA:dir/file").
  std::set<std::string> TreeDataSets(const std::string& root, size_t* files) {
    std::set<std::string> names = {"DATA:"};
    *files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      names.insert("DATA:" + fs::relative(entry.path(), root).generic_string());
      if (entry.is_regular_file()) ++*files;
    }
    return names;
  }

  std::string drive_;
};

const std::vector<std::string> kInstallation = {
    "system max-processes 2 user backup",
    "library LIB rotation hanoi first-set 100",
    "rotation LIB days 0x7F hour 22 minute 0 operation BF",
    "target-service 1 tsa {COMPUTER}.TSA ts {COMPUTER} default-login 1",
    "volume 1 service 1 resource DATA: name-space 2 history history",
    "vtl create --row 16 --slots 4 --drives 1",
    "vtl insert --slot 0 --kind blank --media-kind 1",
    "device DRIVE0 location D0 adapter 0 id 5 lun 0 loader-id 4 first-slot 0 last-slot 3",
    "sample-tree data directories 3 files 15 max-size 70000",
    "tsa {COMPUTER}.TSA target {COMPUTER}",
    "resource DATA: data",
    "resource C: ..",
    "history 1 root-checkpoint 0 root-save 0 root-migrate 2147483647",
};

TEST_F(JobctlBackupTest, FullBackupWithReadBackPutsEveryFileOnTheBlankMediumOnce) {
  ASSERT_NO_FATAL_FAILURE(Install(kInstallation));
  // targets.conf holds the generated login: mode 0600.
  EXPECT_EQ(fs::status(installation_ + "/targets.conf").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  size_t files = 0;
  const std::set<std::string> data_sets = TreeDataSets(installation_ + "/data", &files);
  ASSERT_EQ(files, 45u);
  ASSERT_EQ(data_sets.size(), 49u);

  const std::string target = std::string("[") + kStandInHost + ".TSA]" + kStandInHost + "/DATA:";
  EXPECT_EQ(RunJob({"/OP=BF", "/V", target}), 0u) << Log();

  std::vector<MediumSession> sessions;
  ASSERT_TRUE(ReadMedium(installation_ + "/vtl", 1, &sessions));
  std::map<std::string, const MediumSession*> by_name;
  for (const MediumSession& s : sessions) by_name[s.name.substr(0, 2)] = &s;
  ASSERT_EQ(sessions.size(), 3u);
  ASSERT_TRUE(by_name.count("CP") && by_name.count("DH") && by_name.count("DC"));

  // The backup's session: every directory and file once, complete, none
  // marked failed.
  const MediumSession& cp = *by_name["CP"];
  EXPECT_TRUE(cp.index_closed);
  std::multiset<std::string> backed_up;
  for (const MediumEntry& e : cp.entries) {
    EXPECT_EQ(e.mark, 0) << e.name;
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(DataSetBytes(cp, e, &bytes)) << e.name;
    backed_up.insert(e.name);
  }
  EXPECT_EQ(std::set<std::string>(backed_up.begin(), backed_up.end()), data_sets);
  EXPECT_EQ(backed_up.size(), data_sets.size());

  // Restored through the target service into a fresh directory, every file
  // is the one backed up: contents, size, modification time and mode.
  TsaFixture tsa;
  const std::string rest = tsa.scratch.File("rest");
  ::mkdir(rest.c_str(), 0755);
  tsa.WriteConf(tsa.Conf("  resource REST: " + rest + "\n"));
  ASSERT_EQ(tsa.Connect(), 0u);
  for (const MediumEntry& e : cp.entries) {
    const std::string relative = e.name.substr(5);
    if (relative.empty()) continue;  // the resource's root
    std::vector<uint8_t> bytes;
    size_t start = 0;
    ASSERT_TRUE(DataSetBytes(cp, e, &bytes) && CharacteristicsEnd(bytes, &start)) << e.name;
    std::vector<uint8_t> stream(bytes.begin() + static_cast<long>(start), bytes.end());
    EXPECT_EQ(tsa.Restore("REST:" + relative, stream, 70000), 0u) << e.name;
  }
  tsa.Release();
  for (const std::string& name : data_sets) {
    const std::string relative = name.substr(5);
    if (relative.empty()) continue;
    const std::string from = installation_ + "/data/" + relative;
    const std::string to = rest + "/" + relative;
    struct stat a{}, b{};
    ASSERT_EQ(::stat(from.c_str(), &a), 0) << name;
    ASSERT_EQ(::stat(to.c_str(), &b), 0) << "not restored: " << name;
    EXPECT_EQ(a.st_mode, b.st_mode) << name;
    if (S_ISDIR(a.st_mode)) continue;
    EXPECT_EQ(a.st_size, b.st_size) << name;
    EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec) << name;
    EXPECT_EQ(Sha256OfFile(from), Sha256OfFile(to)) << name;
  }

  // The catalogue copies: every directory above them, then the history's
  // AV*.OVC files and the System Control Database's AS??.OVC files, each
  // as its directory holds them.
  auto copied = [](const MediumSession& s) {
    std::vector<std::string> n;
    for (const MediumEntry& e : s.entries) n.push_back(e.name);
    return n;
  };
  auto on_disk = [](const std::string& directory, const std::string& prefix) {
    std::set<std::string> n;
    for (const auto& entry : fs::directory_iterator(directory)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) == 0 && entry.path().extension() == ".OVC") n.insert(name);
    }
    return n;
  };
  EXPECT_EQ(copied(*by_name["DH"]).size(), 3u + on_disk(installation_ + "/history", "AV").size());
  EXPECT_EQ(copied(*by_name["DC"]).size(), 2u + on_disk(installation_, "AS").size());
  const std::vector<std::string> dh = copied(*by_name["DH"]);
  const std::vector<std::string> dc = copied(*by_name["DC"]);
  ASSERT_GE(dh.size(), 3u);
  ASSERT_GE(dc.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(dh.begin(), dh.begin() + 3),
            (std::vector<std::string>{"C:", "C:inst", "C:inst/history"}));
  EXPECT_EQ(std::vector<std::string>(dc.begin(), dc.begin() + 2),
            (std::vector<std::string>{"C:", "C:inst"}));
  std::set<std::string> dh_files, dc_files;
  for (size_t i = 3; i < dh.size(); ++i) dh_files.insert(fs::path(dh[i]).filename().string());
  for (size_t i = 2; i < dc.size(); ++i) dc_files.insert(fs::path(dc[i]).filename().string());
  EXPECT_EQ(dh_files, on_disk(installation_ + "/history", "AV"));
  EXPECT_EQ(dc_files, on_disk(installation_, "AS"));

  // orvshow: the history holds one data set per file.
  ChildOptions options;
  options.stdout_file = scratch_.File("orvshow.out");
  options.env = Environment();
  ChildProcess show({ORV_ORVSHOW_PROGRAM, installation_, target, installation_ + "/history",
                     installation_ + "/data"},
                    options);
  EXPECT_EQ(show.Wait(30000), 0);
  const std::string shown = ReadFile(scratch_.File("orvshow.out"));
  EXPECT_NE(shown.find("data sets in the history: 45; files in the tree: 45\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("Files                            :                45"),
            std::string::npos)
      << shown;
}

// A tree larger than one small medium (2 MiB, remaining capacity unknown):
// each request leaves the files that do not fit for another medium (its
// Backup List handed back by jobctl), and the two blank media together end
// up holding every file exactly once complete.
TEST_F(JobctlBackupTest, TreeLargerThanOneMediumSpansOntoASecondMedium) {
  std::vector<std::string> lines = kInstallation;
  for (std::string& line : lines) {
    if (line.rfind("vtl insert", 0) == 0) {
      line += " --capacity 2097152 --ew 524288 --unknown-remaining";
    } else if (line.rfind("sample-tree", 0) == 0) {
      line = "sample-tree data directories 3 files 15 max-size 140000";
    }
  }
  lines.insert(lines.begin() + 7, "vtl insert --slot 1 --kind blank --media-kind 1 --capacity 2097152 --ew 524288 --unknown-remaining");
  ASSERT_NO_FATAL_FAILURE(Install(lines));
  size_t files = 0;
  const std::set<std::string> data_sets = TreeDataSets(installation_ + "/data", &files);
  const std::string target = std::string("[") + kStandInHost + ".TSA]" + kStandInHost + "/DATA:";
  EXPECT_EQ(RunJob({"/OP=BF", "/V", target}), 0u) << Log();

  // Each data set complete exactly once across both media; a cut one is
  // marked failed on the first.
  std::multiset<std::string> complete;
  size_t marked = 0;
  size_t media_used = 0;
  for (uint32_t medium : {1u, 2u}) {
    std::vector<MediumSession> sessions;
    ASSERT_TRUE(ReadMedium(installation_ + "/vtl", medium, &sessions)) << medium;
    if (!sessions.empty()) ++media_used;
    for (const MediumSession& session : sessions) {
      if (session.name.rfind("CP", 0) != 0) continue;
      for (const MediumEntry& e : session.entries) {
        if (e.mark != 0) {
          ++marked;
          continue;
        }
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(DataSetBytes(session, e, &bytes)) << e.name;
        complete.insert(e.name);
      }
    }
  }
  EXPECT_EQ(media_used, 2u);
  EXPECT_LE(marked, 1u);
  std::set<std::string> expected;
  for (const std::string& n : data_sets) {
    if (n.find('/') != std::string::npos) expected.insert(n);  // the files
  }
  std::multiset<std::string> complete_files;
  for (const std::string& n : complete) {
    if (n.find('/') != std::string::npos) complete_files.insert(n);
  }
  EXPECT_EQ(std::set<std::string>(complete_files.begin(), complete_files.end()), expected);
  EXPECT_EQ(complete_files.size(), expected.size());
}

}  // namespace
}  // namespace orv::test
