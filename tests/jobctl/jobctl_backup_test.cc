// A whole backup through jobctl and the real mover: an installation made by
// orvinst (drive C: mapped into the scratch directory, the programs beside
// each other on it), a full backup with read-back run by the job-queue
// stand-in, then the medium read with the test's own decoder.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "database/control/media_record.h"
#include "database/control/session_record.h"
#include "database/control/system_control_db.h"
#include "database/control/volume_record.h"
#include "database/core/db_table.h"
#include "database/core/file_history_db.h"
#include "database/history/data_set_record.h"
#include "database/history/version_record.h"
#include "engine/ct_engine.h"
#include "media/md_codes.h"
#include "platform/vtl.h"
#include "platform/host_path.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"
#include "tests/helpers/sha256.h"
#include "tests/jobctl/backup_records.h"
#include "tests/jobctl/jobctl_fixture.h"
#include "tests/media/media_test_support.h"
#include "tests/mover/medium_decoder.h"
#include "tests/mover/round_trip_tree.h"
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
    InstallWithOrvinst(ORV_ORVINST_PROGRAM, scratch_, installation_, lines, Environment());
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

  // The catalogue copies: every directory above them, then the history's
  // AV*.OVC files and the System Control Database's AS??.OVC files, each
  // as its directory holds them.
  void ExpectCatalogueSessions(const MediumSession& dh_session, const MediumSession& dc_session) {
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
    const std::vector<std::string> dh = copied(dh_session);
    const std::vector<std::string> dc = copied(dc_session);
    EXPECT_EQ(dh.size(), 3u + on_disk(installation_ + "/history", "AV").size());
    EXPECT_EQ(dc.size(), 2u + on_disk(installation_, "AS").size());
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
  }

  // Restores every data set of the session below `rest` through the
  // target service (resource REST:); the names restored.
  std::set<std::string> RestoreSession(const MediumSession& cp, const std::string& rest,
                                       TsaFixture* tsa) {
    std::set<std::string> restored;
    tsa->WriteConf(tsa->Conf("  resource REST: " + rest + "\n"));
    EXPECT_EQ(tsa->Connect(), 0u);
    for (const MediumEntry& e : cp.entries) {
      const std::string relative = e.name.substr(5);
      if (relative.empty()) continue;  // the resource's root
      std::vector<uint8_t> bytes;
      size_t start = 0;
      EXPECT_TRUE(DataSetBytes(cp, e, &bytes) && CharacteristicsEnd(bytes, &start)) << e.name;
      if (start == 0) continue;
      std::vector<uint8_t> stream(bytes.begin() + static_cast<long>(start), bytes.end());
      EXPECT_EQ(tsa->Restore("REST:" + relative, stream, 70000), 0u) << e.name;
      restored.insert(relative);
    }
    tsa->Release();
    return restored;
  }

  size_t SpanTwoMedia(const std::string& medium_options);
  uint32_t cut_medium_ = 0;  // the medium holding the cut data set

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
  ASSERT_NO_FATAL_FAILURE(RestoreSession(cp, rest, &tsa));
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

  ExpectCatalogueSessions(*by_name["DH"], *by_name["DC"]);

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

// Backs up a tree larger than one of the two blank media (their `vtl
// insert` options) and checks that the two together hold every file exactly
// once complete; a cut one (the early warning) is marked failed on the first
// medium. The number of data sets marked failed.
size_t JobctlBackupTest::SpanTwoMedia(const std::string& medium_options) {
  std::vector<std::string> lines = kInstallation;
  for (std::string& line : lines) {
    if (line.rfind("vtl insert", 0) == 0) {
      line += " " + medium_options;
    } else if (line.rfind("sample-tree", 0) == 0) {
      line = "sample-tree data directories 3 files 15 max-size 140000";
    }
  }
  lines.insert(lines.begin() + 7, "vtl insert --slot 1 --kind blank --media-kind 1 " + medium_options);
  Install(lines);
  if (HasFatalFailure()) return 0;
  size_t files = 0;
  const std::set<std::string> data_sets = TreeDataSets(installation_ + "/data", &files);
  const std::string target = std::string("[") + kStandInHost + ".TSA]" + kStandInHost + "/DATA:";
  EXPECT_EQ(RunJob({"/OP=BF", "/V", target}), 0u) << Log();

  std::multiset<std::string> complete;
  size_t marked = 0;
  size_t media_used = 0;
  for (uint32_t medium : {1u, 2u}) {
    std::vector<MediumSession> sessions;
    EXPECT_TRUE(ReadMedium(installation_ + "/vtl", medium, &sessions)) << medium;
    if (!sessions.empty()) ++media_used;
    for (const MediumSession& session : sessions) {
      if (session.name.rfind("CP", 0) != 0) continue;
      EXPECT_TRUE(session.index_closed) << medium << " " << session.name;
      for (const MediumEntry& e : session.entries) {
        if (e.mark != 0) {
          // The cut data set ends the first medium that was written.
          if (cut_medium_ == 0) cut_medium_ = medium;
          EXPECT_EQ(medium, cut_medium_) << e.name;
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
  return marked;
}

// Media of 3 MiB whose remaining capacity is unknown: the first request
// leaves the files that do not fit for another medium by the capacity rule
// (its Backup List handed back by jobctl), and the second medium takes the
// rest. A medium is offered once in a job, so each must hold its share in
// one request: room for the catalogues (1 MiB) is kept back on each.
TEST_F(JobctlBackupTest, TreeLargerThanOneMediumSpansOntoASecondMedium) {
  EXPECT_LE(SpanTwoMedia("--capacity 3145728 --ew 524288 --unknown-remaining"), 1u);
}

// Media of 8 MiB whose early warning comes after 2 MiB, inside the tree's
// 3 MB: the first request ends with BS-6 at the warning, its session index
// and both catalogues written in the warning zone, and answers APBU-32 with
// the Backup List's extension; jobctl hands it back and a second medium
// completes the volume.
TEST_F(JobctlBackupTest, TreeCrossingTheEarlyWarningSpansOntoASecondMedium) {
  EXPECT_EQ(SpanTwoMedia("--capacity 8388608 --ew 6291456"), 1u);
  std::vector<MediumSession> first;
  ASSERT_NE(cut_medium_, 0u);
  ASSERT_TRUE(ReadMedium(installation_ + "/vtl", cut_medium_, &first));
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].name.substr(0, 2), "CP");
  EXPECT_EQ(first[1].name.substr(0, 2), "DH");
  EXPECT_EQ(first[2].name.substr(0, 2), "DC");
  for (const MediumSession& s : first) {
    EXPECT_EQ(s.state, platform::kVtlSessionClosed) << s.name;
    EXPECT_TRUE(s.index_closed) << s.name;
  }
  const std::string log = Log();
  EXPECT_NE(log.find(" BS-6 "), std::string::npos) << log;
}

// The odd tree of the mover's round trip, backed up by jobctl with
// read-back onto a blank medium, read with the independent decoder and
// restored through the target service into a fresh directory.
TEST_F(JobctlBackupTest, RoundTripOfTheOddTreeThroughJobctl) {
  // A medium of 6 GiB: the sparse file's 5 GiB count against the room.
  std::vector<std::string> lines;
  for (const std::string& line : kInstallation) {
    if (line.rfind("sample-tree", 0) == 0) continue;
    lines.push_back(line.rfind("vtl insert", 0) == 0 ? line + " --capacity 6442450944" : line);
  }
  ASSERT_NO_FATAL_FAILURE(Install(lines));
  const std::string data = installation_ + "/data";
  fs::create_directories(data);
  ASSERT_NO_FATAL_FAILURE(MakeRoundTripTree(data));
  const std::string target = std::string("[") + kStandInHost + ".TSA]" + kStandInHost + "/DATA:";
  const uint32_t result = RunJob({"/OP=BF", "/V", target});
  const std::string log = Log();

  std::vector<MediumSession> sessions;
  ASSERT_TRUE(ReadMedium(installation_ + "/vtl", 1, &sessions));
  std::map<std::string, const MediumSession*> by_name;
  for (const MediumSession& s : sessions) by_name[s.name.substr(0, 2)] = &s;
  ASSERT_EQ(sessions.size(), 3u) << log;
  ASSERT_TRUE(by_name.count("CP") && by_name.count("DH") && by_name.count("DC"));
  const MediumSession& cp = *by_name["CP"];
  EXPECT_TRUE(cp.index_closed);
  EXPECT_EQ(cp.declared, cp.entries.size());
  std::set<std::string> names;
  for (const MediumEntry& e : cp.entries) {
    EXPECT_EQ(e.mark, 0) << e.name;
    EXPECT_TRUE(names.insert(e.name).second) << "twice: " << e.name;
  }

  // The part of the deep chain too deep for a path is reported (OVSM-8),
  // and the job completes, with the warning that one data set was skipped
  // (APBU-128), not with plain success.
  EXPECT_EQ(result, 0x210080u) << log;
  EXPECT_NE(log.find(" OVSM-8 "), std::string::npos) << log;

  // Restore every complete data set into a fresh directory and compare.
  TsaFixture tsa;
  const std::string rest = tsa.scratch.File("rest");
  ::mkdir(rest.c_str(), 0755);
  std::set<std::string> restored;
  ASSERT_NO_FATAL_FAILURE(restored = RestoreSession(cp, rest, &tsa));
  size_t files = 0;
  const size_t compared = CompareRestoredTree(data, rest, restored, &files);
  EXPECT_GT(compared, 850u);

  // The history: one checkpoint version per file, naming the session.
  BackupRecords records;
  ASSERT_NO_FATAL_FAILURE(ReadRecords(installation_, target, &records));
  const uint16_t number = static_cast<uint16_t>(std::stoul(cp.name.substr(2)));
  size_t history_files = 0;
  for (const std::vector<uint16_t>& chain : records.checkpoints) {
    if (chain.empty()) continue;  // a directory's record
    ++history_files;
    EXPECT_EQ(chain, std::vector<uint16_t>{number});
  }
  EXPECT_EQ(history_files, files);

  // The session, media and volume records carry the session's figures.
  ASSERT_EQ(records.sessions.size(), 1u);
  const DbSessionRecord& session = records.sessions[0];
  EXPECT_EQ(session.identifier, number);
  EXPECT_EQ(session.files, cp.data_sets);
  EXPECT_GE(session.size, 4294967295.0);  // the sparse file's apparent size counts
  EXPECT_GT(session.bytes_written, 1000000u);
  ASSERT_EQ(records.media.size(), 1u);
  EXPECT_EQ(records.media[0].identifier, session.media_id);
  EXPECT_EQ(records.media[0].last_file_set, number);
  EXPECT_EQ(records.media[0].last_operation, session.op_code);
  EXPECT_GE(records.media[0].bytes_written, static_cast<double>(session.bytes_written));
  EXPECT_EQ(records.volume.last_op, static_cast<int16_t>(session.op_code));
  EXPECT_EQ(records.volume.last_dir_avid, static_cast<int16_t>(session.media_id));
  EXPECT_EQ(records.volume.last_hdb_avid, static_cast<int16_t>(session.media_id));

  ExpectCatalogueSessions(*by_name["DH"], *by_name["DC"]);
}

// A job that backs nothing up is never answered as a success: through the
// operator tool, jobctl and the real mover, a refused or missing
// targets.conf fails the volume and so the job, and a restore job, which
// this system cannot run, is refused before any worker starts. The same
// installation with its targets.conf in order succeeds.
TEST_F(JobctlBackupTest, JobsThatBackNothingUpAreNotAnsweredAsSuccess) {
  const std::string conf = installation_ + "/targets.conf";
  const std::string target = std::string("[") + kStandInHost + ".TSA]" + kStandInHost + "/DATA:";
  // jobctl and the worker see drive C: only: the paths in its notation.
  auto write_job = [&](const std::string& name, const std::vector<std::string>& lines) {
    std::ofstream out(drive_ + "/" + name);
    for (const std::string& line : lines) out << line << "\r\n";
    return "C:\\" + name;
  };
  const std::string backup = write_job("backup.cmd", {"/OP=BF", "/V", target});
  const std::string restore = write_job("restore.cmd", {"/OP=RF", target});
  struct Case {
    const char* what;
    std::function<bool()> arrange;  // false: not possible here, skipped
    const std::string* job;
    const char* ended;   // the result orvqueue prints
    int exit_code;
    bool worker;         // a worker was started
  };
  const Case cases[] = {
      {"targets.conf of mode 0644", [&] { return ::chmod(conf.c_str(), 0644) == 0; }, &backup,
       "ended: APBU-33", 1, true},
      {"targets.conf of another owner",
       [&] { return ::geteuid() == 0 && ::chown(conf.c_str(), 65534, 65534) == 0; }, &backup,
       "ended: APBU-33", 1, true},
      {"targets.conf missing", [&] { return ::unlink(conf.c_str()) == 0; }, &backup,
       "ended: APBU-33", 1, true},
      {"a restore job", [] { return true; }, &restore, "ended: APBU-110", 1, false},
      {"targets.conf in order", [] { return true; }, &backup, "ended: success", 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Each job on a fresh installation: a failed one may have used its medium.
    fs::remove_all(installation_);
    ASSERT_NO_FATAL_FAILURE(Install(kInstallation));
    if (!k.arrange()) continue;
    ChildOptions options;
    options.stdout_file = scratch_.File("orvqueue.out");
    options.stderr_file = scratch_.File("orvqueue.err");
    options.env = Environment();
    ChildProcess tool({ORV_ORVQUEUE_PROGRAM, "--unattended", "--jobctl", drive_ + "/bin/jobctl",
                       "C:\\inst", *k.job},
                      options);
    const int exit_code = tool.Wait(240000);
    const std::string out = ReadFile(scratch_.File("orvqueue.out"));
    EXPECT_EQ(exit_code, k.exit_code) << out;
    EXPECT_NE(out.find(k.ended), std::string::npos) << out;
    EXPECT_EQ(out.find("[worker started]") != std::string::npos, k.worker) << out;
  }
}

// ---- Damaged media and sparse files ----------------------------------------

// The records of a medium's first session whose name begins with `prefix`:
// where each lies in the image, its length and part.
struct ImageRecord {
  uint64_t offset = 0;
  uint32_t length = 0;
  uint16_t part = 0;
};

std::vector<ImageRecord> SessionRecords(const std::string& library, uint32_t medium,
                                        const std::string& prefix) {
  std::vector<ImageRecord> records;
  platform::VtlImageFile file;
  platform::VtlImage image;
  if (file.Open(library, medium, false) != 0 || file.ReadHead(&image) != 0) return records;
  for (size_t i = 0; i < image.sessions.size(); ++i) {
    if (image.sessions[i].name.rfind(prefix, 0) != 0) continue;
    const uint64_t limit = i + 1 < image.sessions.size() ? image.sessions[i + 1].first_record
                                                         : image.header.data_end;
    for (uint64_t at = image.sessions[i].first_record; at < limit;) {
      uint32_t block = 0;
      uint16_t session = 0, part = 0;
      std::vector<uint8_t> bytes;
      uint64_t next = 0;
      if (file.ReadRecord(at, limit, &block, &session, &part, &bytes, &next) != 0) break;
      records.push_back({at, static_cast<uint32_t>(bytes.size()), part});
      at = next;
    }
    break;
  }
  return records;
}

// The image's session count and a digest of everything from its records on.
std::pair<size_t, std::string> ImageContents(const std::string& library, uint32_t medium) {
  platform::VtlImageFile file;
  platform::VtlImage image;
  if (file.Open(library, medium, false) != 0 || file.ReadHead(&image) != 0) return {0, ""};
  const std::string bytes = ReadFile(platform::VtlImagePath(library, medium));
  return {image.sessions.size(), Sha256(std::string_view(bytes).substr(platform::kVtlRecordsOffset))};
}

struct MediumDamage {
  const char* what;
  StatusCode code;  // what the job reports
  // Damages the image of the medium whose backup session's records are given.
  std::function<void(const std::string& image, const std::vector<ImageRecord>& cp)> damage;
};

class DamagedMediumTest : public JobctlBackupTest,
                          public ::testing::WithParamInterface<MediumDamage> {};

// A medium damaged between jobs: the next job reports it by name with the
// damage, appends nothing to it, marks it suspect and goes on with the other
// blank medium; so does a later job.
TEST_P(DamagedMediumTest, JobNamesTheDamageAndGoesOnWithAnotherMedium) {
  const MediumDamage& c = GetParam();
  std::vector<std::string> lines = kInstallation;
  lines.insert(lines.begin() + 7, "vtl insert --slot 1 --kind blank --media-kind 1");
  ASSERT_NO_FATAL_FAILURE(Install(lines));
  const std::string target = std::string("[") + kStandInHost + ".TSA]" + kStandInHost + "/DATA:";
  const std::string library = installation_ + "/vtl";
  ASSERT_EQ(RunJob({"/OP=BF", target}), 0u) << Log();
  // The medium the backup went to, and the other (blank) one.
  const uint32_t written = SessionRecords(library, 1, "CP").empty() ? 2 : 1;
  const uint32_t other = 3 - written;
  const std::vector<ImageRecord> cp = SessionRecords(library, written, "CP");
  ASSERT_GE(cp.size(), 4u);
  ASSERT_EQ(cp.back().part, 1u);
  platform::VtlImageFile file;
  platform::VtlImage image;
  ASSERT_EQ(file.Open(library, written, false), 0u);
  ASSERT_EQ(file.ReadHead(&image), 0u);
  file.Close();
  const std::string label = image.header.header_text;
  c.damage(platform::VtlImagePath(library, written), cp);
  const std::pair<size_t, std::string> damaged = ImageContents(library, written);
  ASSERT_EQ(damaged.first, 3u);

  std::ofstream(installation_ + "/data/new.txt") << "written after the damage";
  const uint32_t second = RunJob({"/OP=BI", target});
  std::string log = Log();
  // The damage is named with the medium, by its name as the job's other
  // statuses name it (without the label's tag).
  const std::string named = " is damaged: ";
  const size_t at = log.find(named);
  ASSERT_NE(at, std::string::npos) << log;
  ASSERT_GT(label.size(), 7u);
  EXPECT_NE(log.rfind("<" + label.substr(7) + ">", at), std::string::npos) << log;
  EXPECT_EQ(log.find(label), std::string::npos) << log;
  char code[16];
  std::snprintf(code, sizeof code, " MD-%u ", c.code & 0xFFFF);
  EXPECT_NE(log.find(code), std::string::npos) << c.what << "\n" << log;
  EXPECT_EQ(ImageContents(library, written), damaged) << "appended to the damaged medium";
  // The work went on on the other medium: the damaged one was suspect for
  // the rest of the job (the job's end clears the mark).
  std::vector<MediumSession> sessions;
  ASSERT_TRUE(ReadMedium(library, other, &sessions));
  ASSERT_FALSE(sessions.empty()) << log;
  bool has_new = false;
  for (const MediumSession& session : sessions) {
    if (session.name.rfind("CP", 0) != 0) continue;
    for (const MediumEntry& e : session.entries) has_new = has_new || e.name == "DATA:new.txt";
  }
  EXPECT_TRUE(has_new);
  EXPECT_EQ(second, 0u) << log;

  // A later job: the damaged medium is refused again, untouched (shown once:
  // the damage found is the same whatever it is).
  if (c.code != kMdRecordsBreakOff || std::string(c.what).find("cut") == std::string::npos) return;
  const size_t on_second = sessions.size();
  std::ofstream(installation_ + "/data/newer.txt") << "written by the next day";
  RunJob({"/OP=BI", target});
  EXPECT_EQ(ImageContents(library, written), damaged);
  ASSERT_TRUE(ReadMedium(library, other, &sessions));
  EXPECT_GT(sessions.size(), on_second) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedMediumTest,
    ::testing::Values(
        MediumDamage{"cut to 100,000 bytes", kMdRecordsBreakOff,
                     [](const std::string& image, const std::vector<ImageRecord>&) {
                       ASSERT_EQ(::truncate(image.c_str(), 100000), 0);
                     }},
        MediumDamage{"a byte of a data block", kMdRecordFailsCheck,
                     [](const std::string& image, const std::vector<ImageRecord>& cp) {
                       FlipImageByte(image, cp[1].offset + 16 + cp[1].length / 2);
                     }},
        MediumDamage{"the length in a record header", kMdRecordsBreakOff,
                     [](const std::string& image, const std::vector<ImageRecord>& cp) {
                       FlipImageByte(image, cp[2].offset + 4 + 3);
                     }},
        MediumDamage{"a byte of the session index", kMdRecordFailsCheck,
                     [](const std::string& image, const std::vector<ImageRecord>& cp) {
                       FlipImageByte(image, cp.back().offset + 16 + 3);
                     }}));

// The data regions of a file: (offset, bytes) for each stretch SEEK_DATA finds.
std::vector<std::pair<off_t, std::string>> DataRegions(const std::string& path) {
  std::vector<std::pair<off_t, std::string>> regions;
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return regions;
  for (off_t at = 0;;) {
    const off_t start = ::lseek(fd, at, SEEK_DATA);
    if (start < 0) break;
    const off_t end = ::lseek(fd, start, SEEK_HOLE);
    std::string bytes(static_cast<size_t>(end - start), '\0');
    if (::pread(fd, bytes.data(), bytes.size(), start) != static_cast<ssize_t>(bytes.size())) break;
    regions.emplace_back(start, bytes);
    at = end;
  }
  ::close(fd);
  return regions;
}

// A file of 4 GiB apparent size holding 80 KB of data goes whole onto media
// of 64 MiB: its stream carries the data, not the holes. Read back and
// restored, it is the file it was.
TEST_F(JobctlBackupTest, SparseFileFarLargerThanTheMediumIsBackedUpWhole) {
  std::vector<std::string> lines;
  for (const std::string& line : kInstallation) {
    lines.push_back(line.rfind("vtl insert", 0) == 0 ? line + " --capacity 67108864" : line);
  }
  ASSERT_NO_FATAL_FAILURE(Install(lines));
  const std::string sparse = installation_ + "/data/sparse.img";
  {
    const int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 32), 0);
    for (int k = 0; k < 5; ++k) {
      const std::string data = Pattern(16000, static_cast<uint32_t>(k + 1));
      const off_t at = (off_t{1} << 32) / 5 * k + 4096 * k;
      ASSERT_EQ(::pwrite(fd, data.data(), data.size(), at & ~off_t{4095}),
                static_cast<ssize_t>(data.size()));
    }
    ::close(fd);
  }
  const std::string target = std::string("[") + kStandInHost + ".TSA]" + kStandInHost + "/DATA:";
  const uint32_t result = RunJob({"/OP=BF", "/V", target});
  const std::string log = Log();
  EXPECT_EQ(result, 0u) << log;
  EXPECT_EQ(log.find(" BS-9 "), std::string::npos) << log;
  EXPECT_EQ(log.find(" BS-25 "), std::string::npos) << log;

  std::vector<MediumSession> sessions;
  ASSERT_TRUE(ReadMedium(installation_ + "/vtl", 1, &sessions));
  const MediumSession* cp = nullptr;
  for (const MediumSession& s : sessions) {
    if (s.name.rfind("CP", 0) == 0) cp = &s;
  }
  ASSERT_NE(cp, nullptr);
  bool found = false;
  for (const MediumEntry& e : cp->entries) {
    if (e.name != "DATA:sparse.img") continue;
    found = true;
    EXPECT_EQ(e.mark, 0);
  }
  ASSERT_TRUE(found) << log;

  TsaFixture tsa;
  const std::string rest = tsa.scratch.File("rest");
  ::mkdir(rest.c_str(), 0755);
  std::set<std::string> restored;
  ASSERT_NO_FATAL_FAILURE(restored = RestoreSession(*cp, rest, &tsa));
  ASSERT_EQ(restored.count("sparse.img"), 1u);
  struct stat a{}, b{};
  ASSERT_EQ(::stat(sparse.c_str(), &a), 0);
  ASSERT_EQ(::stat((rest + "/sparse.img").c_str(), &b), 0);
  EXPECT_EQ(a.st_size, b.st_size);
  EXPECT_EQ(DataRegions(sparse), DataRegions(rest + "/sparse.img"));
}

}  // namespace
}  // namespace orv::test
