// Jobs that meet broken surroundings, run from end to end by the operator
// tool (orvqueue) with the real jobctl and mover over the virtual library:
// a mover killed mid-backup, a lock directory that cannot be used, a volume
// root that cannot be opened, media that run out, files that change while
// they are read and data sets that cannot be taken. Each job ends on its
// own, without an operator, with the status that says what happened.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "database/control/library_settings_records.h"
#include "database/control/system_control_db.h"
#include "database/core/db_table.h"
#include "database/core/record_catalogue.h"
#include "mover/worker_app.h"
#include "platform/device_lock.h"
#include "platform/tsa_state.h"
#include "tests/helpers/installation.h"
#include "tests/helpers/pause_points.h"
#include "tests/helpers/write_lock_holder.h"
#include "tests/jobctl/backup_records.h"
#include "tests/jobctl/jobctl_fixture.h"
#include "tests/mover/medium_decoder.h"
#include "tests/platform/tsa_fixture.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kComputer = kDriveComputer;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The lines of `text` that begin with `head` and are said again after a
// line between (a steady line is said once for as long as it holds).
std::vector<std::string> LinesSaidAgain(const std::string& text, const std::string& head) {
  std::vector<std::string> seen, again;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(head, 0) != 0) continue;
    if (std::find(seen.begin(), seen.end(), line) != seen.end()) again.push_back(line);
    seen.push_back(line);
  }
  return again;
}

// The log's report lines joined where the report wrapped them: at a blank,
// which the wrap took, or after a '/', '\' or '-', which it kept.
std::string Flat(const std::string& log) {
  std::string flat;
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i] != '\n' || i + 16 >= log.size() || log.compare(i + 1, 16, std::string(16, ' ')) != 0) {
      flat += log[i];
      continue;
    }
    if (!flat.empty() && flat.back() != '/' && flat.back() != '\\' && flat.back() != '-') flat += ' ';
    i += 16;
  }
  return flat;
}

// A file of `size` bytes of a pattern that `seed` picks.
void WriteData(const std::string& path, size_t size, uint8_t seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) & 0xFF);
  std::ofstream(path, std::ios::binary) << bytes;
}

// The target service's pauses (ORV_TEST_PAUSE_DIR): the mover stops after
// the first piece of data it read of a file named here until the test has
// changed the file.
// `prefix` names the point: "tsa-read-" after the first piece read of a
// file, "tsa-walk-" before the walk looks at a name of a directory it
// listed, "tsa-list-" before it lists a directory it returned, "tsa-open-"
// before a data set the walk returned is opened.
class ReadPauses {
 public:
  ReadPauses(const std::string& directory, const std::vector<std::string>& leaves,
             const std::string& prefix = "tsa-read-")
      : prefix_(prefix), points_(directory, Prefixed(leaves, prefix)) {}
  // Waits until the mover holds at the file (false when it never comes).
  bool Reached(const std::string& leaf, int limit_ms = 120000) {
    return points_.Reached(prefix_ + leaf, limit_ms);
  }
  // Lets the mover go on.
  void Go(const std::string& leaf) { points_.Go(prefix_ + leaf); }
  std::string Setting() const { return points_.Setting(); }

 private:
  static std::vector<std::string> Prefixed(std::vector<std::string> leaves,
                                           const std::string& prefix) {
    for (std::string& leaf : leaves) leaf.insert(0, prefix);
    return leaves;
  }
  std::string prefix_;
  PausePoints points_;
};

// One changer with two drives, the volume DATA: of this computer holding a
// small generated tree (files of at most `max_size` bytes), and the media
// `media` (orvinst's "vtl insert" words).
std::vector<std::string> Description(const std::vector<std::string>& media,
                                     int max_size = 100000) {
  std::vector<std::string> lines = TwoDriveLibraryLines("BF");
  lines.insert(lines.end(), {
      "sample-tree sample directories 2 files 6 max-size " + std::to_string(max_size),
      "tsa \"{COMPUTER}.TSA\" target {COMPUTER}",
      "resource DATA: sample",
      "resource C: ..",
      "history 1 root-checkpoint 0 root-save 0 root-migrate 2147483647",
  });
  for (const std::string& medium : media) lines.push_back("vtl insert " + medium);
  return lines;
}

class JobctlRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_ = scratch_.File("c");
    installation_ = drive_ + "/KESTRALI";
    CopyJobPrograms(ORV_JOBCTL_PROGRAM, ORV_MOVER_PROGRAM, drive_ + "/bin");
    // The maintenance worker, for the verification jobs (DV).
    fs::copy_file(ORV_MAINT_PROGRAM, drive_ + "/bin/maint");
    WriteVolumeCommandFiles(drive_, {"BF", "BI"});
  }

  std::vector<std::string> Environment(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> env = DriveEnvironment(drive_, scratch_.path());
    // A setting of `more` takes the place of the one of that name above.
    for (const std::string& setting : more) {
      const std::string name = setting.substr(0, setting.find('=') + 1);
      std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
      env.push_back(setting);
    }
    return env;
  }

  void Install(const std::vector<std::string>& lines) {
    InstallWithOrvinst(ORV_ORVINST_PROGRAM, scratch_, installation_, lines, Environment());
  }

  // The library's `media`, the volume DATA: with the file a.bin and a
  // second volume DATB: with b.bin (BFB.cmd backs it up fully), so that jobs
  // on the two volumes pause each at a file of its own.
  void InstallTwoVolumes(const std::vector<std::string>& media) {
    std::vector<std::string> lines = Description(media, 1000);
    lines.insert(lines.begin() + 6,
                 "volume 2 service 1 resource DATB: name-space 2 history history/DATB");
    lines.insert(lines.begin() + 13, "resource DATB: sampleb");
    lines.push_back("history 2 root-checkpoint 0 root-save 0 root-migrate 2147483647");
    ASSERT_NO_FATAL_FAILURE(Install(lines));
    WriteData(installation_ + "/sample/a.bin", 200000, 1);
    fs::create_directories(installation_ + "/sampleb");
    WriteData(installation_ + "/sampleb/b.bin", 200000, 2);
    std::ofstream out(drive_ + "/BFB.cmd");
    out << "/OP=BF\r\n/V\r\n[" << kComputer << ".TSA]" << kComputer << "/DATB:\r\n";
  }

  // Runs the job `op` ("BF", "BI") through orvqueue, unattended; its exit
  // code (-1 when it did not end within `limit_ms`). Output() is its output.
  int Run(const std::string& op, const std::vector<std::string>& env = {},
          int limit_ms = 120000) {
    ChildOptions options;
    options.stdout_file = scratch_.File("orvqueue.out");
    options.stderr_file = scratch_.File("orvqueue.err");
    options.env = Environment(env);
    ChildProcess tool(Command(op), options);
    return tool.Wait(limit_ms);
  }

  // orvqueue's command line for the job `op`, behind the wrapper.
  std::vector<std::string> Command(const std::string& op) const {
    std::vector<std::string> argv = wrapper_;
    for (const std::string& word :
         {std::string(ORV_ORVQUEUE_PROGRAM), std::string("--unattended"), std::string("--jobctl"),
          drive_ + "/bin/jobctl", std::string("C:\\KESTRALI"), "C:\\" + op + ".cmd"}) {
      argv.push_back(word);
    }
    return argv;
  }

  // The jobs run without the super-user's power over file permissions
  // (when this process has it: the bounding set loses it before orvqueue
  // starts, for its children as well), so that a data set of mode 000
  // cannot be read.
  void WithoutFileRights() {
    if (::geteuid() != 0) return;
    ASSERT_TRUE(fs::exists(kSetpriv));
    wrapper_ = {kSetpriv, "--bounding-set=-dac_override,-dac_read_search", "--"};
  }
  static constexpr const char* kSetpriv = "/usr/bin/setpriv";

  // Starts the job `op` through orvqueue, unattended, without waiting; its
  // output goes to `name`.out and `name`.err.
  std::unique_ptr<ChildProcess> Start(const std::string& op, const std::vector<std::string>& env,
                                      const std::string& name = "orvqueue") {
    ChildOptions options;
    options.stdout_file = scratch_.File(name + ".out");
    options.stderr_file = scratch_.File(name + ".err");
    options.env = Environment(env);
    return std::make_unique<ChildProcess>(Command(op), options);
  }

  // A backup `op` (a full one unless said) through orvqueue that holds at
  // the target service's pause `point` of `leaf` (its FIFOs in the scratch
  // directory `name`), where `act` changes the tree before it goes on; its
  // exit code (-1 when it did not hold there or did not end).
  int BackupChangedAt(const std::string& name, const std::string& point, const std::string& leaf,
                      const std::function<void()>& act, const std::string& op = "BF") {
    ReadPauses pauses(scratch_.File(name), {leaf}, point);
    std::unique_ptr<ChildProcess> job = Start(op, {pauses.Setting()});
    if (!pauses.Reached(leaf)) {
      ADD_FAILURE() << "no pause at " << point << leaf << "\n" << Output();
      return -1;
    }
    act();
    pauses.Go(leaf);
    return job->Wait(120000);
  }

  // A command file `name`.cmd for the volume: /OP=`op`, read back, marked.
  void MarkingCommand(const std::string& name, const std::string& op) {
    std::ofstream out(drive_ + "/" + name + ".cmd");
    out << "/OP=" << op << "\r\n/V\r\n/B=Y\r\n[" << kComputer << ".TSA]" << kComputer
        << "/DATA:\r\n";
  }

  // The marks of the resource DATA: by path within it.
  platform::TsaMarks Marks() const {
    platform::TsaMarks marks;
    platform::TsaLoadMarks(installation_ + "/tsa/" + kComputer + ".TSA/DATA.state", &marks);
    return marks;
  }

  // The line orvqueue gives after the job's result: what the job wrote.
  std::string Written(const std::string& op) const {
    const std::string output = Output();
    const std::string head = "Job C:\\" + op + ".cmd wrote ";
    const size_t at = output.find(head);
    if (at == std::string::npos) return "";
    return output.substr(at + head.size(), output.find('\n', at) - at - head.size());
  }

  // orvcheck on the installation; its exit code, its output in `name`.out.
  int Check(const std::string& name = "orvcheck") {
    ChildOptions options;
    options.stdout_file = scratch_.File(name + ".out");
    options.stderr_file = scratch_.File(name + ".err");
    options.env = Environment();
    ChildProcess check({ORV_ORVCHECK_PROGRAM, installation_}, options);
    return check.Wait(120000);
  }

  // orvshow's listing of the installation's records; its output in
  // orvshow.out.
  std::string Show() {
    EXPECT_EQ(RunOrvshow(ORV_ORVSHOW_PROGRAM, installation_, installation_ + "/sample",
                         Environment(), scratch_.File("orvshow.out"),
                         scratch_.File("orvshow.err")),
              0)
        << Output("orvshow");
    return Output("orvshow");
  }

  std::string Output(const std::string& name = "orvqueue") const {
    return ReadFile(scratch_.File(name + ".out")) + ReadFile(scratch_.File(name + ".err"));
  }
  std::string Log() const { return ReadFile(installation_ + "/ORV_LOG"); }
  std::string Trace() const { return ReadFile(installation_ + "/vtl/trace.log"); }
  std::string Ended(const std::string& op) const {
    return std::string("Job C:\\") + op + ".cmd ended: ";
  }

  // The data sessions of every medium of the library (media 1 to 6).
  std::vector<MediumSession> AllSessions() const { return ReadMedia(installation_ + "/vtl", 6); }

  // Each of `names` went to the media exactly once, in any session.
  void ExpectEachTakenOnce(std::initializer_list<const char*> names) const {
    std::vector<std::string> taken;
    for (const MediumSession& s : AllSessions()) {
      for (const MediumEntry& e : s.entries) taken.push_back(e.name);
    }
    for (const char* name : names) {
      EXPECT_EQ(std::count(taken.begin(), taken.end(), name), 1) << name;
    }
  }

  // The process of this test's program `name` (in the drive's bin/), -1
  // when none runs.
  pid_t ProcessOf(const std::string& name) const {
    const std::string program = fs::canonical(drive_ + "/bin/" + name).string();
    DIR* proc = ::opendir("/proc");
    pid_t found = -1;
    while (struct dirent* e = proc != nullptr ? ::readdir(proc) : nullptr) {
      const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
      if (pid <= 0) continue;
      std::error_code error;
      const std::string command = fs::read_symlink("/proc/" + std::string(e->d_name) + "/exe", error).string();
      // (A process may end while it is looked at: its files then read empty.)
      std::string state(512, '\0');
      const int fd = ::open(("/proc/" + std::string(e->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
      const ssize_t got = fd >= 0 ? ::read(fd, state.data(), state.size()) : -1;
      if (fd >= 0) ::close(fd);
      state.resize(got > 0 ? static_cast<size_t>(got) : 0);
      const size_t close = state.rfind(')');
      const bool zombie = close != std::string::npos && state.compare(close + 1, 3, " Z ") == 0;
      if (!zombie && command == program) found = pid;
    }
    if (proc != nullptr) ::closedir(proc);
    return found;
  }
  // Waits until the process of `name` has ended (false after `limit_ms`).
  bool Ends(const std::string& name, int limit_ms = 60000) const {
    for (int waited = 0; waited < limit_ms; waited += 10) {
      if (ProcessOf(name) < 0) return true;
      ::usleep(10000);
    }
    return false;
  }
  // Waits until `text` is in the output of `name` (false when `job` ended
  // without it).
  bool Shows(ChildProcess* job, const std::string& name, const std::string& text) const {
    while (Output(name).find(text) == std::string::npos) {
      if (!job->Running()) return Output(name).find(text) != std::string::npos;
      ::usleep(10000);
    }
    return true;
  }

  // The pause point a job's controller passes before each attempt it makes
  // while it waits for what other jobs hold, in the scratch directory
  // `name`.
  static constexpr const char* kAttempt = "other-jobs-attempt";
  PausePoints Attempts(const std::string& name) const {
    return PausePoints(scratch_.File(name), {kAttempt});
  }
  // Holds the waiting job at `attempts` attempts in turn, each until the
  // one before it has ended (true when they all came); `act` runs while the
  // last is held. The attempts after it pass the point.
  bool ThroughAttempts(PausePoints& points, const std::string& name, int attempts,
                       const std::function<void()>& act = [] {}) {
    for (int i = 0; i < attempts; ++i) {
      if (!points.Reached(kAttempt)) return false;
      if (i + 1 < attempts) points.Go(kAttempt);
    }
    act();
    fs::remove(scratch_.File(name) + "/" + kAttempt + ".reached");
    points.Go(kAttempt);
    return true;
  }

  ScratchDir scratch_;
  std::string drive_;
  std::string installation_;
  std::vector<std::string> wrapper_;  // words before orvqueue's own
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

// A job controller killed (SIGKILL) while its mover records a full backup's
// data sets in the history, held there after the fifth: the mover then ends
// on its own, or is killed too. The medium holds the session whole, every
// session a version of the history names has its record, and the check of
// the installation finds no version to remove (before, the session had no
// record and the next check removed every version of it).
TEST_F(JobctlRecoveryTest, AControllerKilledWhileItsMoverRecordsLeavesTheSessionItsRecord) {
  const struct {
    const char* name;
    bool mover_killed;
  } cases[] = {{"jobctl killed", false}, {"jobctl and mover killed", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(installation_);
    ASSERT_NO_FATAL_FAILURE(Install(Description({"--slot 0 --kind blank --media-kind 1"}, 1000)));
    const std::string point = "mover-recorded-5";
    PausePoints pauses(scratch_.File(std::string("pauses-") + std::to_string(&c - cases)), {point});
    std::unique_ptr<ChildProcess> job = Start("BF", {pauses.Setting()}, c.name);
    ASSERT_TRUE(pauses.Reached(point)) << Output(c.name);
    const pid_t jobctl = ProcessOf("jobctl");
    const pid_t mover = ProcessOf("mover");
    ASSERT_GT(jobctl, 0);
    ASSERT_GT(mover, 0);
    ASSERT_EQ(::kill(jobctl, SIGKILL), 0);
    if (c.mover_killed) {
      ASSERT_EQ(::kill(mover, SIGKILL), 0);
    } else {
      // Its channel closed with it; held for longer than the mover leaves
      // between two looks at the channel, the mover reads the close at its
      // next data set, whatever the load.
      ASSERT_TRUE(Ends("jobctl"));
      std::this_thread::sleep_for(std::chrono::milliseconds(2 * kAbortPollMs + 1));
      pauses.Go(point);
    }
    EXPECT_TRUE(Ends("mover")) << Output(c.name);
    EXPECT_NE(job->Wait(120000), 0) << Output(c.name);

    // The medium holds the session closed, with its index.
    uint16_t written = 0;
    for (const MediumSession& s : AllSessions()) {
      if (s.name.rfind("CP", 0) != 0) continue;
      EXPECT_EQ(s.state, 1u) << s.name;
      EXPECT_TRUE(s.index_closed) << s.name;
      written = static_cast<uint16_t>(std::stoul(s.name.substr(2)));
    }
    ASSERT_NE(written, 0) << Trace();
    // Versions were recorded, and each names a session that has its record.
    BackupRecords records;
    ASSERT_NO_FATAL_FAILURE(ReadRecords(
        installation_, std::string("[") + kComputer + ".TSA]" + kComputer + "/DATA:", &records,
        installation_ + "/history/DATA"));
    size_t versions = 0;
    for (const std::vector<uint16_t>& chain : records.checkpoints) {
      for (uint16_t session : chain) {
        ++versions;
        EXPECT_TRUE(std::any_of(records.sessions.begin(), records.sessions.end(),
                                [&](const DbSessionRecord& r) { return r.identifier == session; }))
            << "a version names the session " << session << ", which has no record";
      }
    }
    EXPECT_GE(versions, 2u);
    EXPECT_EQ(records.sessions.size(), 1u);
    if (!records.sessions.empty()) {
      EXPECT_EQ(records.sessions[0].identifier, written);
    }
    // The check removes no version.
    EXPECT_EQ(Check(), 0) << Output("orvcheck");
    const std::string checked = Output("orvcheck");
    EXPECT_EQ(checked.find("A version of "), std::string::npos) << checked;
  }
}

// A mover killed once its session is closed on the medium, before it is
// recorded, or while its data sets are recorded: the job's closing line
// says what the medium holds that the records lack, instead of "0
// sessions" or every file as recorded, and a cut recording's session
// record has no end time, which says its counts are the medium's. Killed
// after its last data set was recorded, its record has no end time either,
// but the history names every file: the closing line says nothing was cut.
// orvshow's session record says the same as the closing line.
TEST_F(JobctlRecoveryTest, AJobWhoseRecordingWasCutSaysWhatTheRecordsLack) {
  const struct {
    const char* point;  // where the mover is killed
    const char* written;  // the closing line after "wrote ", from its end
    bool cut_short;       // orvshow calls its session's recording cut short
  } cases[] = {
      {"mover-before-recording",
       "0 files, 0 bytes in 0 sessions; 1 more session it wrote on a medium was not recorded, "
       "so the history names none of its files.",
       false},
      {"mover-recording:3",
       " in 1 session; the recording of 1 session was cut short, so the history names fewer of "
       "its files.",
       true},
      // The tree's 15 data sets (12 files, 3 directories): killed after the
      // one before the last, and after the last, before the record got its
      // end time (the history names every file: nothing was cut).
      {"mover-recording:14",
       " in 1 session; the recording of 1 session was cut short, so the history names fewer of "
       "its files.",
       true},
      {"mover-recording:15", " bytes in 1 session.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    fs::remove_all(installation_);
    ASSERT_NO_FATAL_FAILURE(Install(Description(
        {"--slot 0 --kind blank --media-kind 1", "--slot 1 --kind blank --media-kind 1"}, 1000)));
    EXPECT_EQ(Run("BF", {std::string("ORV_TEST_FAILPOINT=") + c.point}), 1) << Output();
    EXPECT_NE(Output().find(Ended("BF") + "APBU-62"), std::string::npos) << Output();
    const std::string written = Written("BF");
    ASSERT_GE(written.size(), std::strlen(c.written)) << Output();
    EXPECT_EQ(written.substr(written.size() - std::strlen(c.written)), c.written) << Output();
    BackupRecords records;
    ASSERT_NO_FATAL_FAILURE(ReadRecords(
        installation_, std::string("[") + kComputer + ".TSA]" + kComputer + "/DATA:", &records,
        installation_ + "/history/DATA"));
    for (const DbSessionRecord& s : records.sessions) EXPECT_EQ(s.end_time, 0u) << s.identifier;
    const std::string shown = Show();
    EXPECT_EQ(shown.find("cut short") != std::string::npos, c.cut_short) << shown;
    if (!records.sessions.empty() && !c.cut_short) {
      EXPECT_NE(shown.find("none: the history names every file of the session"),
                std::string::npos)
          << shown;
    }
    // The next job's closing line counts only what it wrote itself.
    EXPECT_EQ(Run("BI"), 0) << Output();
    EXPECT_EQ(Written("BI").find("not recorded"), std::string::npos) << Output();
    EXPECT_EQ(Written("BI").find("cut short"), std::string::npos) << Output();
  }
}

// A check of the installation (orvcheck) or a database verification job
// (whose maintenance worker checks the volume's history) held once it has
// walked the history, before it sweeps the volume's sessions; a backup then
// runs beside it: held once its session has its record, before any data
// set of it is recorded, or run to its end. The check goes on: it leaves
// that record alone and finds nothing to repair, whatever the clocks say:
// with the machine's clock stepped back 30 seconds after the check began,
// the backup's session ends "before" the check's clock. The backup's data
// sets are recorded under the record, which has its end time, and the next
// check is clean. (Before, the check removed the record as one that no
// version named: a session ending between the walk and the sweep, or one
// whose end time read earlier than the check's start.)
TEST_F(JobctlRecoveryTest, ARecordAJobIsWritingIsLeftByACheckBesideIt) {
  const struct {
    const char* name;
    const char* point;  // where the check holds
    bool job;           // a DV job through orvqueue, else orvcheck
    bool whole;         // the backup runs to its end, else holds once recorded
    int clock_ahead;    // seconds the check's clock reads ahead of the backup's
  } cases[] = {{"orvcheck", "check-sessions-orvcheck", false, false, 0},
               {"verification", "check-sessions-maint", true, false, 0},
               {"orvcheck-whole", "check-sessions-orvcheck", false, true, 0},
               {"orvcheck-whole-stepped", "check-sessions-orvcheck", false, true, 30},
               {"verification-whole-stepped", "check-sessions-maint", true, true, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(installation_);
    ASSERT_NO_FATAL_FAILURE(Install(Description({"--slot 0 --kind blank --media-kind 1"}, 1000)));
    std::ofstream(drive_ + "/DV.cmd") << "/OP=DV\r\n" << DriveVolume() << "\r\n";
    const std::string dir = scratch_.File(std::string("pauses-") + c.name);
    PausePoints checks(dir + "-check", {c.point});
    std::vector<std::string> check_env = {checks.Setting()};
    if (c.clock_ahead != 0) {
      check_env.insert(check_env.end(),
                       {std::string("LD_PRELOAD=") + ORV_SHIFT_TIME_PRELOAD,
                        "ORV_TEST_TIME_SHIFT=" + std::to_string(c.clock_ahead),
                        // Under the sanitizers the preloaded library comes first.
                        "ASAN_OPTIONS=verify_asan_link_order=0"});
    }
    std::unique_ptr<ChildProcess> check;
    if (c.job) {
      check = Start("DV", check_env, c.name);
    } else {
      ChildOptions options;
      options.stdout_file = scratch_.File(std::string(c.name) + ".out");
      options.stderr_file = scratch_.File(std::string(c.name) + ".err");
      options.env = Environment(check_env);
      check = std::make_unique<ChildProcess>(
          std::vector<std::string>{ORV_ORVCHECK_PROGRAM, installation_}, options);
    }
    ASSERT_TRUE(checks.Reached(c.point)) << Output(c.name);
    const std::string recorded = "mover-session-recorded";
    PausePoints backups(dir + "-backup", {recorded});
    std::unique_ptr<ChildProcess> backup =
        Start("BF", c.whole ? std::vector<std::string>{} : std::vector<std::string>{backups.Setting()},
              std::string(c.name) + "-backup");
    bool held = false;
    if (c.whole) {
      EXPECT_EQ(backup->Wait(120000), 0) << Output(std::string(c.name) + "-backup");
    } else {
      held = backups.Reached(recorded);
      EXPECT_TRUE(held) << Output(std::string(c.name) + "-backup");
    }
    checks.Go(c.point);
    const int checked = check->Wait(120000);
    if (held) backups.Go(recorded);
    EXPECT_EQ(checked, 0) << Output(c.name);
    EXPECT_EQ(Output(c.name).find("Problem class 15"), std::string::npos) << Output(c.name);
    EXPECT_EQ(Output(c.name).find("DB-59"), std::string::npos) << Output(c.name);
    if (c.job) {
      EXPECT_NE(Output(c.name).find(Ended("DV") + "success"), std::string::npos) << Output(c.name);
    }
    if (!c.whole) {
      ASSERT_EQ(backup->Wait(120000), 0) << Output(std::string(c.name) + "-backup");
    }

    BackupRecords records;
    ASSERT_NO_FATAL_FAILURE(ReadRecords(
        installation_, std::string("[") + kComputer + ".TSA]" + kComputer + "/DATA:", &records,
        installation_ + "/history/DATA"));
    ASSERT_EQ(records.sessions.size(), 1u);
    EXPECT_NE(records.sessions[0].end_time, 0u);
    size_t versions = 0;
    for (const std::vector<uint16_t>& chain : records.checkpoints) {
      versions += static_cast<size_t>(
          std::count(chain.begin(), chain.end(), records.sessions[0].identifier));
    }
    EXPECT_GE(versions, 6u);
    EXPECT_EQ(Check(), 0) << Output("orvcheck");
    EXPECT_EQ(Output("orvcheck").find("DB-59"), std::string::npos) << Output("orvcheck");
  }
}

// A medium whose image another job's mover holds locked (stopped there, or
// hung): a job that needs no medium is sent, runs and ends, and orvqueue
// says each of its lines without waiting for the lock. (Before, its look at
// the media before it sent the job waited in silence for as long as the
// lock was held.)
TEST_F(JobctlRecoveryTest, AMediumAnotherJobHoldsKeepsNoLineOfTheQueueWaiting) {
  ASSERT_NO_FATAL_FAILURE(Install(Description({"--slot 0 --kind blank --media-kind 1"}, 1000)));
  ASSERT_EQ(Run("BF"), 0) << Output();
  std::ofstream(drive_ + "/DV.cmd") << "/OP=DV\r\n" << DriveVolume() << "\r\n";
  WriteLockHolder holder(installation_ + "/vtl/media/M000001.img");
  ASSERT_TRUE(holder.held());
  // (The bound only keeps a fault from hanging the test.)
  EXPECT_EQ(Run("DV", {}, 60000), 0) << Output();
  EXPECT_NE(Output().find("Job C:\\DV.cmd sent."), std::string::npos) << Output();
  EXPECT_NE(Output().find(Ended("DV") + "success"), std::string::npos) << Output();
  EXPECT_EQ(Written("DV"), "0 files, 0 bytes in 0 sessions.") << Output();
}

// A changer fault without a text of its own ends the job with words in
// the place of the device's text, never an empty "%s".
TEST_F(JobctlRecoveryTest, AChangerFaultWithoutTextIsSaidInWords) {
  std::vector<std::string> lines = Description({"--slot 0 --kind blank --media-kind 1"});
  lines.push_back("vtl fault --command move --times 1000");
  ASSERT_NO_FATAL_FAILURE(Install(lines));
  EXPECT_EQ(Run("BF"), 1) << Output();
  EXPECT_NE(Output().find("\n" + Ended("BF") + "MD-162 The device reported: a fault without a text\n"),
            std::string::npos)
      << Output();
  EXPECT_EQ(Output().find("%s"), std::string::npos) << Output();
}

// orvqueue stopped (SIGTERM, or Ctrl+C's SIGINT) while its job writes: the
// job is cancelled and ends with its line (AP-15) and its closing line
// like any job, the summary follows, and orvqueue exits 1.
TEST_F(JobctlRecoveryTest, AStoppedQueueEndsItsJobWithTheJobsLines) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    fs::remove_all(installation_);
    ASSERT_NO_FATAL_FAILURE(InstallTwoVolumes({"--slot 0 --kind blank --media-kind 1"}));
    ReadPauses pauses(scratch_.File("stop-pauses" + std::to_string(signal)), {"a.bin"});
    std::unique_ptr<ChildProcess> job = Start("BF", {pauses.Setting()});
    ASSERT_TRUE(pauses.Reached("a.bin")) << Output();
    job->Signal(signal);
    pauses.Go("a.bin");
    EXPECT_EQ(job->Wait(120000), 1) << Output();
    const std::string out = Output();
    EXPECT_NE(out.find("\n" + Ended("BF") + "AP-15 The job has been cancelled.\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\nJob C:\\BF.cmd wrote "), std::string::npos) << out;
    EXPECT_NE(out.find("\nSummary: 0 of 1 jobs succeeded."), std::string::npos) << out;
    EXPECT_TRUE(Ends("jobctl")) << out;
    EXPECT_TRUE(Ends("mover")) << out;
  }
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

// A volume whose root is a symbolic link loop, is missing, or lies in a
// directory that is gone: the reason is given once with the host directory,
// no attempt is repeated, and no medium is labelled or written.
TEST_F(JobctlRecoveryTest, VolumeRootThatCannotBeOpenedFailsOnceAndTakesNoMedium) {
  std::vector<std::string> lines = Description(
      {"--slot 0 --kind blank --media-kind 1", "--slot 1 --kind blank --media-kind 1",
       "--slot 2 --kind blank --media-kind 1"});
  *std::find(lines.begin(), lines.end(), "resource DATA: sample") = "resource DATA: sample/base";
  ASSERT_NO_FATAL_FAILURE(Install(lines));
  const std::string root = installation_ + "/sample/base";
  const struct {
    const char* what;  // the root: a link to itself, missing, its parent gone
    const char* reason;
  } cases[] = {{"link", "Too many levels of symbolic links"},
               {"missing", "No such file or directory"},
               {"parent-gone", "No such file or directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(installation_ + "/sample");
    if (std::string(c.what) != "parent-gone") fs::create_directories(installation_ + "/sample");
    if (std::string(c.what) == "link") fs::create_symlink("base", root);
    const size_t logged = Log().size();
    EXPECT_EQ(Run("BF"), 1) << Output();
    EXPECT_NE(Output().find(Ended("BF") + "APBU-33"), std::string::npos) << Output();
    const std::string log = Log().substr(logged);
    EXPECT_EQ(Count(log, "APBU-45 "), 1u) << log;  // one request for the volume
    EXPECT_EQ(Count(log, "APBU-34"), 0u) << log;   // not tried again
    // The storage-management status with its title and text, and the
    // target service's reason with the host directory it looked for.
    const std::string flat = Flat(log);
    EXPECT_EQ(Count(flat, "SMS-fffa0219   Storage Management Services Error"), 1u) << log;
    EXPECT_EQ(Count(flat, "The storage management operation <NWSMTSScanDataSetBegin> failed: The root "
                          "directory of the resource cannot be opened: " + root + " (" +
                              c.reason + ")"),
              1u)
        << log;
    EXPECT_EQ(Count(log, "BS-30"), 1u) << log;
  }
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

// A catalogue file that changes while its copy reads it leaves a copy on the
// medium that is not whole (BS-32): that catalogue is not written, and the
// night says so (APBU-152 for the volume's, APBU-153 for the set's) instead
// of ending in success.
TEST_F(JobctlRecoveryTest, ACatalogueCopyThatIsNotWholeIsNoSuccess) {
  const struct {
    const char* file;  // below the installation
    const char* left_off;
  } cases[] = {
      {"history/DATA/AVNX.OVC", "APBU-152"},
      {"ASNX.OVC", "APBU-153"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_NO_FATAL_FAILURE(Install(Description({"--slot 0 --kind blank --media-kind 1"}, 1000)));
    const std::string file = installation_ + "/" + c.file;
    const std::string leaf = fs::path(file).filename().string();
    // Its times move: the file is no longer the one the copy opened.
    EXPECT_EQ(BackupChangedAt(std::string("catalogue-") + c.left_off, "tsa-read-", leaf,
                              [&] {
                                fs::last_write_time(file, fs::last_write_time(file) +
                                                              std::chrono::seconds(10));
                              }),
              1)
        << Output();
    EXPECT_NE(Output().find(Ended("BF") + c.left_off), std::string::npos) << Output();
    const std::string log = Flat(Log());
    EXPECT_NE(log.find("BS-32"), std::string::npos) << log;
    EXPECT_NE(log.find(leaf + "> changed while it was read"), std::string::npos) << log;
    fs::remove_all(installation_);
  }
}

// Files that change while the mover reads them (grown, written in place,
// truncated) keep the length their streams announced on the medium, but none
// passes for backed up: each is named (BS-32), none is recorded or marked,
// the job ends with APBU-128 and orvqueue exits 1; the next incremental takes
// exactly those files again.
TEST_F(JobctlRecoveryTest, FilesChangedWhileReadAreNamedNotMarkedAndTakenAgain) {
  ASSERT_NO_FATAL_FAILURE(Install(Description(
      {"--slot 0 --kind blank --media-kind 1", "--slot 1 --kind blank --media-kind 1"}, 1000)));
  const std::string tree = installation_ + "/sample";
  const size_t size = 1 << 20;  // read in pieces, not ahead of the scan
  const std::vector<std::string> changed = {"grown.bin", "rewritten.bin", "truncated.bin"};
  for (size_t i = 0; i < changed.size(); ++i) {
    WriteData(tree + "/" + changed[i], size, static_cast<uint8_t>(i + 1));
  }
  MarkingCommand("BFM", "BF");
  MarkingCommand("BIM", "BI");
  ReadPauses pauses(scratch_.File("pauses"), changed);
  std::unique_ptr<ChildProcess> job = Start("BFM", {pauses.Setting()});
  // A directory's files are read in byte order of their names.
  ASSERT_TRUE(pauses.Reached("grown.bin")) << Output();
  std::ofstream(tree + "/grown.bin", std::ios::binary | std::ios::app) << std::string(100000, 'g');
  pauses.Go("grown.bin");
  ASSERT_TRUE(pauses.Reached("rewritten.bin")) << Output();
  {
    std::fstream file(tree + "/rewritten.bin", std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(size / 2);
    file << std::string(4096, 'r');
  }
  pauses.Go("rewritten.bin");
  ASSERT_TRUE(pauses.Reached("truncated.bin")) << Output();
  fs::resize_file(tree + "/truncated.bin", 10000);
  pauses.Go("truncated.bin");
  EXPECT_EQ(job->Wait(120000), 1) << Output();
  EXPECT_NE(Output().find(Ended("BFM") + "APBU-128"), std::string::npos) << Output();
  // Told apart from a failed job in the summary.
  EXPECT_NE(Output().find("jobs succeeded; 1 completed with warnings."), std::string::npos)
      << Output();
  EXPECT_NE(Output().find("completed with warnings: APBU-128"), std::string::npos) << Output();
  // What the job wrote is the files kept: not the three changed ones, whose
  // copies are not whole, nor the directories' sizes.
  size_t files = 0;
  uintmax_t bytes = 0;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(tree)) {
    const std::string leaf = e.path().filename().string();
    if (!e.is_regular_file() ||
        std::find(changed.begin(), changed.end(), leaf) != changed.end()) {
      continue;
    }
    ++files;
    bytes += e.file_size();
  }
  char written[64];
  std::snprintf(written, sizeof written, "%zu files, ", files);
  EXPECT_EQ(Written("BFM").rfind(written, 0), 0u) << Written("BFM");
  std::string digits = std::to_string(bytes);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  // The exact bytes; from a MiB on a rounded size follows in brackets.
  EXPECT_NE(Written("BFM").find(", " + digits + " bytes"), std::string::npos)
      << Written("BFM") << " " << digits;
  EXPECT_TRUE(Written("BFM").ends_with(" in 1 session.")) << Written("BFM");

  const std::string log = Flat(Log());
  EXPECT_EQ(Count(log, "BS-32"), 3u) << log;
  for (const std::string& leaf : changed) EXPECT_NE(log.find(leaf), std::string::npos) << leaf;
  EXPECT_EQ(Count(log, "BS-33"), 1u) << log;
  EXPECT_NE(log.find("<3> data sets were left out, skipped or changed"), std::string::npos) << log;
  // None of the three is marked; the tree's other files are.
  const platform::TsaMarks marks = Marks();
  EXPECT_FALSE(marks.empty());
  for (const std::string& leaf : changed) EXPECT_EQ(marks.count(leaf), 0u) << leaf;
  // On the medium each stream has the length its file had at the open, and
  // its index entry is marked failed.
  size_t seen = 0;
  for (const MediumSession& s : AllSessions()) {
    if (s.name != "CP1") continue;
    for (const MediumEntry& e : s.entries) {
      for (const std::string& leaf : changed) {
        if (e.name != "DATA:" + leaf) continue;
        ++seen;
        EXPECT_EQ(e.mark, 1u) << leaf;
        EXPECT_EQ(e.size4, size) << leaf;
      }
    }
  }
  EXPECT_EQ(seen, changed.size());

  // The next incremental takes the three files again, and no other file.
  EXPECT_EQ(Run("BIM"), 0) << Output() << Log();
  EXPECT_NE(Output().find(Ended("BIM") + "success"), std::string::npos) << Output();
  std::vector<std::string> taken;
  for (const MediumSession& s : AllSessions()) {
    if (s.name != "CP2") continue;
    for (const MediumEntry& e : s.entries) {
      if (e.flag3 == 0) taken.push_back(e.name);
    }
  }
  EXPECT_EQ(taken, (std::vector<std::string>{"DATA:grown.bin", "DATA:rewritten.bin",
                                             "DATA:truncated.bin"}));
  const platform::TsaMarks after = Marks();
  for (const std::string& leaf : changed) EXPECT_EQ(after.count(leaf), 1u) << leaf;
}

// A file renamed, or moved to another directory, while the mover reads it
// is said to be renamed or moved (BS-34), not changed (BS-32); it counts
// among the data sets left out under its old name (its new name, in a
// directory already read, is named at the end of the walk as well).
TEST_F(JobctlRecoveryTest, AFileRenamedWhileReadIsSaidToBeRenamed) {
  ASSERT_NO_FATAL_FAILURE(Install(Description(
      {"--slot 0 --kind blank --media-kind 1", "--slot 1 --kind blank --media-kind 1"}, 1000)));
  const std::string tree = installation_ + "/sample";
  fs::create_directories(tree + "/elsewhere");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"renamed.bin", "renamed-new.bin"}, {"moved.bin", "elsewhere/moved-on.bin"}};
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string& from = cases[i].first;
    const std::string& to = cases[i].second;
    SCOPED_TRACE(from);
    WriteData(tree + "/" + from, 1 << 20, static_cast<uint8_t>(i + 1));
    const size_t logged = Log().size();
    EXPECT_EQ(BackupChangedAt("rename-pauses" + std::to_string(i), "tsa-read-", from,
                              [&] { fs::rename(tree + "/" + from, tree + "/" + to); }),
              1)
        << Output();
    const std::string log = Flat(Log().substr(logged));
    EXPECT_EQ(Count(log, "BS-34 "), 1u) << log;
    EXPECT_EQ(Count(log, "the data set </" + from + "> was renamed or moved while it was read"), 1u) << log;
    EXPECT_EQ(Count(log, "BS-32 "), 0u) << log;
    EXPECT_NE(Output().find("data sets were left out, skipped or changed"), std::string::npos)
        << Output();
  }
}

// A file larger than every medium (BS-9) and a directory whose path is
// longer than a path holds (OVSM-8) are left out: the job does not end in
// success but says how many data sets are missing and where they are named.
TEST_F(JobctlRecoveryTest, DataSetsLeftOutOrSkippedEndTheJobWithTheirCount) {
  ASSERT_NO_FATAL_FAILURE(Install(Description(
      {"--slot 0 --kind blank --media-kind 1 --capacity 3000000 --ew 1"}, 1000)));
  const std::string tree = installation_ + "/sample";
  WriteData(tree + "/larger-than-a-medium.bin", 4000000, 7);
  std::string deep = tree;
  // Names of 250 bytes: the fifth directory's path passes the 1,024
  // characters a path holds.
  for (int level = 0; level < 5; ++level) {
    deep += "/" + std::string(250, static_cast<char>('a' + level));
  }
  fs::create_directories(deep);
  WriteData(deep + "/deep.bin", 100, 8);
  EXPECT_EQ(Run("BF"), 1) << Output();
  EXPECT_NE(Output().find(Ended("BF") + "APBU-128"), std::string::npos) << Output();
  const std::string log = Flat(Log());
  EXPECT_EQ(Count(log, "BS-9 "), 1u) << log;
  EXPECT_EQ(Count(log, "OVSM-8 "), 1u) << log;
  EXPECT_NE(log.find("<2> data sets were left out, skipped or changed"), std::string::npos) << log;
  EXPECT_NE(log.find(installation_.substr(drive_.size() + 1) + "\\ORV_LOG"), std::string::npos)
      << log;
}

// Three media that each take one large file of six: the worker leaves the
// next file for another medium when the room it reckons with runs out, and
// a medium on which a worker left work for another medium is not offered to
// the job again, whatever room its record still shows. Each medium goes to
// one worker (before, the job went round the three a second time: six
// workers, the second three finding nothing to take); the System Control
// Database records a session only for a session on a medium, so the closing
// line counts the files the media hold; and the job ends with the reason on
// the operator's terminal: no medium can be had (MUM-84), exit code 1.
TEST_F(JobctlRecoveryTest, MediaFoundFullGetNoEmptySessionAndTheJobSaysWhyItEnded) {
  const std::string medium = " --kind blank --media-kind 1 --capacity 4000000 --ew 1";
  ASSERT_NO_FATAL_FAILURE(Install(Description(
      {"--slot 0" + medium, "--slot 1" + medium, "--slot 2" + medium}, 1000)));
  for (int i = 1; i <= 6; ++i) {
    WriteData(installation_ + "/sample/file" + std::to_string(i) + ".bin", 2000000,
              static_cast<uint8_t>(i));
  }
  EXPECT_EQ(Run("BF"), 1) << Output();
  EXPECT_NE(Output().find(Ended("BF") + "MUM-84"), std::string::npos) << Output();
  // One worker a medium: each blank labelled once and written once.
  const std::string log = Flat(Log());
  EXPECT_EQ(Count(log, "APBU-45 "), 3u) << log;  // a worker's request started
  EXPECT_EQ(Count(log, "APBU-124 "), 3u) << log;  // a blank labelled
  EXPECT_EQ(Count(log, "BS-7 "), 3u) << log;  // each left files for another medium
  EXPECT_EQ(Count(log, "BS-26"), 0u) << log;  // none tried again and found full
  // Each medium holds one backup session with one large file; the first
  // also the small files of the tree.
  size_t files = 0;
  for (uint32_t number = 1; number <= 3; ++number) {
    std::vector<MediumSession> sessions;
    ASSERT_TRUE(ReadMedium(installation_ + "/vtl", number, &sessions)) << number;
    size_t backups = 0, large = 0;
    for (const MediumSession& s : sessions) {
      EXPECT_EQ(s.state, 1u) << number << " " << s.name;  // none discarded, none empty
      if (s.name.rfind("CP", 0) != 0) continue;
      ++backups;
      EXPECT_GT(s.data_sets, 0u) << s.name;
      for (const MediumEntry& e : s.entries) {
        if (e.flag3 != 0) continue;  // a directory
        ++files;
        if (e.name.rfind("DATA:file", 0) == 0) ++large;
      }
    }
    EXPECT_EQ(backups, 1u) << number;
    EXPECT_EQ(large, 1u) << number;
  }
  EXPECT_EQ(files, 3u + 12u);  // the sample tree: 2 directories of 6 files
  // No backup session opened on a full medium.
  size_t written = 0;
  std::istringstream trace(Trace());
  for (std::string line; std::getline(trace, line);) {
    if (line.find("open session \"CP") != std::string::npos &&
        line.find("for writing") != std::string::npos) {
      ++written;
    }
  }
  EXPECT_EQ(written, 3u) << Trace();
  // The closing line: the files on the media, in one session record each.
  EXPECT_EQ(Written("BF").rfind(std::to_string(files) + " files, ", 0), 0u) << Output();
  EXPECT_TRUE(Written("BF").ends_with(" in 3 sessions.")) << Output();
}

// A medium with room left, but not for the next file: the next job tries
// it, finds it full and takes another, and that medium gets no session (the
// directories before the first file wait for a file that fits) and no
// session record.
TEST_F(JobctlRecoveryTest, AMediumThatCannotTakeTheNextFileGetsNoSession) {
  const std::string medium = " --kind blank --media-kind 1 --capacity 4000000 --ew 1";
  ASSERT_NO_FATAL_FAILURE(Install(Description({"--slot 0" + medium, "--slot 1" + medium}, 1000)));
  WriteData(installation_ + "/sample/first.bin", 2000000, 1);
  // The tree is older than the full backup (a file changed in the step in
  // which a backup began is taken again by the next incremental).
  ASSERT_NO_FATAL_FAILURE(WaitPastTheStep());
  ASSERT_EQ(Run("BF"), 0) << Output() << Log();
  // The incremental takes the new file only; the first medium has about
  // 0.9 MB left.
  WriteData(installation_ + "/sample/second.bin", 2000000, 2);
  EXPECT_EQ(Run("BI"), 0) << Output() << Log();
  EXPECT_NE(Output().find(Ended("BI") + "success"), std::string::npos) << Output();
  EXPECT_NE(Log().find("BS-12"), std::string::npos);  // the first medium was tried
  EXPECT_TRUE(std::regex_search(Flat(Log()), std::regex("of <[0-9]+> bytes does not fit on the medium "
                                                        "\\(<[0-9]+> bytes written, limit <[0-9]+> bytes\\)")))
      << Log();
  EXPECT_EQ(Log().find("e+0"), std::string::npos) << Log();
  // The medium tried gets no session record either: one session is counted.
  EXPECT_TRUE(Written("BI").ends_with(" in 1 session.")) << Output();
  // Each medium holds one job's sessions alone: its backup, the history's
  // and the set catalogue's copies.
  std::vector<std::string> files;
  for (uint32_t number = 1; number <= 2; ++number) {
    std::vector<MediumSession> sessions;
    ASSERT_TRUE(ReadMedium(installation_ + "/vtl", number, &sessions));
    std::vector<std::string> kinds;
    for (const MediumSession& s : sessions) {
      EXPECT_EQ(s.state, 1u) << number << " " << s.name;
      kinds.push_back(s.name.substr(0, 2));
      for (const MediumEntry& e : s.entries) {
        if (e.name == "DATA:first.bin" || e.name == "DATA:second.bin") files.push_back(e.name);
      }
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"CP", "DH", "DC"})) << number;
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"DATA:first.bin", "DATA:second.bin"}));
}

// Data sets renamed or removed while the backup walks the tree (as log
// rotation does), each at a pause of the target service's walk: a file
// whose name no longer stats, a directory whose name no longer stats, and a
// directory returned that no longer lists. Each is named (OVSM-9 for the
// file, OVSM-8 for a directory and its contents), and so is the directory
// already read that holds the new name (OVSM-10); both count among the data
// sets left out: the job completes with warnings and orvqueue exits 1. A
// file removed after its read ended leaves the job a plain success.
TEST_F(JobctlRecoveryTest, DataSetsRenamedWhileTheWalkRunsAreNamedAndCounted) {
  ASSERT_NO_FATAL_FAILURE(Install(Description(
      {"--slot 0 --kind blank --media-kind 1", "--slot 1 --kind blank --media-kind 1"}, 1000)));
  const std::string tree = installation_ + "/sample";
  // Files larger than those read ahead of the walk, so that the walk looks
  // at each name as it reaches it.
  fs::create_directories(tree + "/walk-files");
  for (int i = 1; i <= 4; ++i) {
    WriteData(tree + "/walk-files/walk-a" + std::to_string(i) + ".bin", 100000,
              static_cast<uint8_t>(i));
    fs::create_directories(tree + "/walk-dirs/walk-m" + std::to_string(i));
    WriteData(tree + "/walk-dirs/walk-m" + std::to_string(i) + "/x.bin", 100000,
              static_cast<uint8_t>(i + 10));
  }
  struct Case {
    std::string point;   // where the walk waits
    std::string leaf;    // at which name
    std::string from;    // what the test renames (or removes: `to` empty)
    std::string to;
    std::string code;    // the status that names it ("" none)
    std::string named;   // its words
    std::string changed;  // the directory named as changed (OVSM-10)
  };
  const std::vector<Case> cases = {
      // The read of walk-a1.bin has ended when the walk reaches walk-a2.bin.
      {"tsa-walk-", "walk-a2.bin", "walk-files/walk-a1.bin", "", "", "", ""},
      {"tsa-walk-", "walk-a3.bin", "walk-files/walk-a3.bin", "walk-files/walk-z3.bin",
       "OVSM-9 ", "The data set <DATA:walk-files/walk-a3.bin> on", "DATA:walk-files"},
      {"tsa-walk-", "walk-m3", "walk-dirs/walk-m3", "walk-dirs/walk-z3",
       "OVSM-8 ", "The directory <DATA:walk-dirs/walk-m3> on", "DATA:walk-dirs"},
      {"tsa-list-", "walk-m2", "walk-dirs/walk-m2", "walk-dirs/walk-y2",
       "OVSM-8 ", "The directory <DATA:walk-dirs/walk-m2> on", "DATA:walk-dirs"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.point + c.leaf);
    const size_t logged = Log().size();
    const int exit = BackupChangedAt("walk-pauses" + std::to_string(i), c.point, c.leaf, [&] {
      if (c.to.empty()) {
        EXPECT_TRUE(fs::remove(tree + "/" + c.from));
      } else {
        fs::rename(tree + "/" + c.from, tree + "/" + c.to);
      }
    });
    if (c.code.empty()) {
      EXPECT_EQ(exit, 0) << Output();
      const std::string log = Flat(Log().substr(logged));
      EXPECT_NE(Output().find(Ended("BF") + "success"), std::string::npos) << Output();
      EXPECT_EQ(Count(log, "OVSM-"), 0u) << log;
      EXPECT_EQ(Count(log, "BS-33"), 0u) << log;
      continue;
    }
    EXPECT_EQ(exit, 1) << Output();
    const std::string after = Flat(Log().substr(logged));
    EXPECT_NE(Output().find(Ended("BF") + "APBU-128"), std::string::npos) << Output();
    EXPECT_NE(Output().find("completed with warnings: APBU-128"), std::string::npos) << Output();
    EXPECT_EQ(Count(after, c.code), 1u) << after;
    EXPECT_EQ(Count(after, c.named), 1u) << after;
    EXPECT_NE(after.find("renamed or removed while the walk ran"), std::string::npos) << after;
    EXPECT_EQ(Count(after, "OVSM-10 "), 1u) << after;
    EXPECT_EQ(Count(after, "The directory <" + c.changed + "> on"), 1u) << after;
    EXPECT_EQ(Count(after, "BS-33"), 1u) << after;
    EXPECT_NE(after.find("<2> data sets were left out, skipped or changed"), std::string::npos)
        << after;
  }
}

// Data sets moved while the backup walks the tree from a directory it has
// not read yet into one it has read (d25/s050 into d01, d26/f02600 into
// d02, while the walk holds before d05): the walk cannot meet them under
// either name, so they are on no medium. Each directory read that took
// them in is named as changed while the backup ran (OVSM-10) and counted
// among the data sets left out: the job completes with warnings and
// orvqueue exits 1.
TEST_F(JobctlRecoveryTest, DataSetsMovedIntoADirectoryAlreadyReadAreNamedAndCounted) {
  ASSERT_NO_FATAL_FAILURE(Install(Description({"--slot 0 --kind blank --media-kind 1"}, 1000)));
  const std::string tree = installation_ + "/sample";
  fs::remove_all(tree);
  for (int d = 0; d < 30; ++d) {
    const std::string number = std::to_string(100 + d).substr(1);
    fs::create_directories(tree + "/d" + number);
    for (int f = 0; f < 2; ++f) {
      WriteData(tree + "/d" + number + "/f0" + number + "1" + std::to_string(f), 1000,
                static_cast<uint8_t>(d + f));
    }
  }
  fs::create_directories(tree + "/d25/s050");
  for (int f = 0; f < 10; ++f) WriteData(tree + "/d25/s050/g" + std::to_string(f), 1000, 7);
  WriteData(tree + "/d26/f02600", 1000, 9);
  EXPECT_EQ(BackupChangedAt("move-pauses", "tsa-list-", "d05",
                            [&] {
                              fs::rename(tree + "/d25/s050", tree + "/d01/s050");
                              fs::rename(tree + "/d26/f02600", tree + "/d02/f02600");
                            }),
            1)
      << Output();
  const std::string log = Flat(Log());
  EXPECT_NE(Output().find(Ended("BF") + "APBU-128"), std::string::npos) << Output();
  EXPECT_EQ(Count(log, "OVSM-10 "), 2u) << log;
  for (const char* changed : {"DATA:d01", "DATA:d02"}) {
    EXPECT_EQ(Count(log, std::string("The directory <") + changed + "> on"), 1u) << changed << log;
  }
  EXPECT_NE(log.find("changed while the backup ran"), std::string::npos) << log;
  EXPECT_NE(Output().find("<2> data sets were left out, skipped or changed"), std::string::npos)
      << Output();
  // Neither name of the eleven files moved is on the medium; the other 60
  // files are.
  size_t files = 0;
  for (const MediumSession& s : AllSessions()) {
    if (s.name.rfind("CP", 0) != 0) continue;
    for (const MediumEntry& e : s.entries) {
      EXPECT_EQ(e.name.find("s050"), std::string::npos) << e.name;
      EXPECT_EQ(e.name.find("f02600"), std::string::npos) << e.name;
      if (e.name.find("/f0") != std::string::npos) ++files;
    }
  }
  EXPECT_EQ(files, 60u);
}

// Files made in a directory the walk has already read while it holds at a
// later file, in a backup whose list leaves out "*.tmp" there: the walk
// misses them, but one the job would not take is not missed. Only one the
// job's list takes names the directory (OVSM-10) and counts, once; one the
// list leaves out alone leaves the job a plain success.
TEST_F(JobctlRecoveryTest, AFileTheJobWouldNotTakeMadeInADirectoryAlreadyReadIsNotNamed) {
  ASSERT_NO_FATAL_FAILURE(Install(Description({"--slot 0 --kind blank --media-kind 1"}, 1000)));
  const std::string tree = installation_ + "/sample";
  fs::remove_all(tree);
  fs::create_directories(tree + "/d0");
  fs::create_directories(tree + "/d9");
  WriteData(tree + "/d0/kept.txt", 1000, 1);
  WriteData(tree + "/d9/later.bin", 1000, 2);
  {
    std::ofstream out(drive_ + "/BL.cmd");
    out << "/OP=BL\r\n/V\r\n/SNnfs\r\n/F+/*\r\n/F-/d0/*.tmp\r\n[" << kComputer << ".TSA]"
        << kComputer << "/DATA:\r\n";
  }
  struct Case {
    std::vector<std::string> made;  // in d0 while the walk holds at d9/later.bin
    int exit;
    size_t named;                   // OVSM-10 naming d0
    std::string left_out;           // the job's count of data sets left out
  };
  const std::vector<Case> cases = {
      {{"made1.tmp"}, 0, 0, ""},
      {{"made2.tmp", "made2.txt"}, 1, 1, "<1> data sets were left out, skipped or changed"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.made.back());
    ASSERT_NO_FATAL_FAILURE(WaitPastTheStep());  // the tree is older than the backup
    const size_t logged = Log().size();
    const int exit = BackupChangedAt(
        "selection-pauses" + std::to_string(i), "tsa-open-", "later.bin",
        [&] {
          for (const std::string& made : c.made) WriteData(tree + "/d0/" + made, 100, 3);
        },
        "BL");
    EXPECT_EQ(exit, c.exit) << Output();
    const std::string after = Flat(Log().substr(logged));
    EXPECT_EQ(Count(after, "OVSM-10 "), c.named) << after;
    EXPECT_EQ(Count(after, "The directory <DATA:d0> on"), c.named) << after;
    if (c.exit == 0) {
      EXPECT_NE(Output().find(Ended("BL") + "success"), std::string::npos) << Output();
      EXPECT_EQ(Count(after, "BS-33"), 0u) << after;
    } else {
      EXPECT_NE(Output().find(Ended("BL") + "APBU-128"), std::string::npos) << Output();
      EXPECT_NE(Output().find(c.left_out), std::string::npos) << Output();
    }
    // The list took the file made before the job and left out every
    // "*.tmp" and what the walk missed.
    bool kept = false;
    for (const MediumSession& s : AllSessions()) {
      for (const MediumEntry& e : s.entries) {
        kept = kept || e.name == "DATA:d0/kept.txt";
        EXPECT_EQ(e.name.find("made"), std::string::npos) << e.name;
      }
    }
    EXPECT_TRUE(kept);
  }
}

// A file the walk returned that is removed, or moved into a directory the
// walk has not read yet, before the backup opens it: the status says it is
// gone (BS-23 with the target service's reason), not that it is in use
// (BS-21); it counts among the data sets left out. A file moved on is taken
// under its new name.
TEST_F(JobctlRecoveryTest, AFileGoneBeforeItIsOpenedIsSaidToBeGone) {
  ASSERT_NO_FATAL_FAILURE(Install(Description({"--slot 0 --kind blank --media-kind 1"}, 1000)));
  const std::string tree = installation_ + "/sample";
  fs::create_directories(tree + "/open-a");
  fs::create_directories(tree + "/open-z");
  WriteData(tree + "/open-a/gone.bin", 1000, 1);
  WriteData(tree + "/open-a/moved.bin", 1000, 2);
  struct Case {
    std::string leaf;
    std::string to;  // "" removed
  };
  const std::vector<Case> cases = {{"gone.bin", ""}, {"moved.bin", "open-z/moved-on.bin"}};
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.leaf);
    const size_t logged = Log().size();
    const int exit = BackupChangedAt("open-pauses" + std::to_string(i), "tsa-open-", c.leaf, [&] {
      if (c.to.empty()) {
        EXPECT_TRUE(fs::remove(tree + "/open-a/" + c.leaf));
      } else {
        fs::rename(tree + "/open-a/" + c.leaf, tree + "/" + c.to);
      }
    });
    EXPECT_EQ(exit, 1) << Output();
    const std::string after = Flat(Log().substr(logged));
    EXPECT_NE(Output().find(Ended("BF") + "APBU-128"), std::string::npos) << Output();
    EXPECT_EQ(Count(after, "BS-21 "), 0u) << after;
    EXPECT_EQ(Count(after, "BS-23 "), 1u) << after;
    EXPECT_EQ(Count(after, "the data set </open-a/" + c.leaf + "> could not be opened"), 1u)
        << after;
    EXPECT_NE(after.find("renamed, moved or removed"), std::string::npos) << after;
    EXPECT_NE(Output().find("<1> data sets were left out, skipped or changed"), std::string::npos)
        << Output();
    if (c.to.empty()) continue;
    bool taken = false;
    for (const MediumSession& s : AllSessions()) {
      for (const MediumEntry& e : s.entries) taken = taken || e.name == "DATA:" + c.to;
    }
    EXPECT_TRUE(taken);
  }
}


// Two volumes that each leave data sets out (directories whose paths are
// longer than a path holds): the job's count is the sum of both volumes'.
TEST_F(JobctlRecoveryTest, TheJobCountsTheDataSetsLeftOutOfEveryVolume) {
  std::vector<std::string> lines = Description({"--slot 0 --kind blank --media-kind 1"}, 1000);
  lines.insert(lines.begin() + 6, "volume 2 service 1 resource DATA2: name-space 2 history history/DATA2");
  lines.insert(std::find(lines.begin(), lines.end(), "resource C: .."), "resource DATA2: sample2");
  lines.push_back("history 2 root-checkpoint 0 root-save 0 root-migrate 2147483647");
  const std::string second = installation_ + "/sample2";
  ASSERT_NO_FATAL_FAILURE(Install(lines));
  // Names of 250 bytes: the fifth directory's path passes the 1,024
  // characters a path holds.
  auto deep = [](const std::string& root, char first) {
    std::string path = root;
    for (int level = 0; level < 5; ++level) path += "/" + std::string(250, static_cast<char>(first + level));
    fs::create_directories(path);
  };
  deep(installation_ + "/sample", 'a');
  deep(installation_ + "/sample", 'k');
  fs::create_directories(second);
  WriteData(second + "/kept.bin", 1000, 3);
  deep(second, 'p');
  {
    std::ofstream out(drive_ + "/BOTH.cmd");
    out << "/OP=BF\r\n/V\r\n[" << kComputer << ".TSA]" << kComputer << "/DATA:\r\n["
        << kComputer << ".TSA]" << kComputer << "/DATA2:\r\n";
  }
  EXPECT_EQ(Run("BOTH"), 1) << Output();
  EXPECT_NE(Output().find(Ended("BOTH") + "APBU-128"), std::string::npos) << Output();
  const std::string log = Flat(Log());
  EXPECT_EQ(Count(log, "OVSM-8 "), 3u) << log;
  EXPECT_EQ(Count(log, "BS-33"), 2u) << log;  // one per volume
  EXPECT_NE(Output().find("<3> data sets were left out, skipped or changed"), std::string::npos)
      << Output();
}

// Data sets that cannot be read (mode 000): a directory and a file. Each is
// named (BS-22) and counted once: the directory that could not be opened is
// the one data set the walk then cannot list either.
TEST_F(JobctlRecoveryTest, UnreadableDataSetsAreCountedOnceEach) {
  ASSERT_NO_FATAL_FAILURE(Install(Description({"--slot 0 --kind blank --media-kind 1"}, 1000)));
  const std::string tree = installation_ + "/sample";
  fs::create_directories(tree + "/locked-dir");
  WriteData(tree + "/locked-dir/inside.bin", 100, 1);
  WriteData(tree + "/locked.bin", 100, 2);
  ASSERT_EQ(::chmod((tree + "/locked-dir").c_str(), 0), 0);
  ASSERT_EQ(::chmod((tree + "/locked.bin").c_str(), 0), 0);
  ASSERT_NO_FATAL_FAILURE(WithoutFileRights());
  EXPECT_EQ(Run("BF"), 1) << Output();
  ::chmod((tree + "/locked-dir").c_str(), 0755);
  EXPECT_NE(Output().find(Ended("BF") + "APBU-128"), std::string::npos) << Output();
  const std::string log = Flat(Log());
  EXPECT_EQ(Count(log, "BS-22 "), 2u) << log;
  EXPECT_NE(log.find("locked-dir"), std::string::npos) << log;
  EXPECT_NE(log.find("locked.bin"), std::string::npos) << log;
  EXPECT_NE(Output().find("<2> data sets were left out, skipped or changed"), std::string::npos)
      << Output() << log;
}

// A file larger than every medium is offered to each medium the volume's
// requests go on to (BS-9 on each), but it is one data set left out: the
// job counts it once. Three media each take one of three files of 2.5 MB.
TEST_F(JobctlRecoveryTest, AFileLargerThanEveryMediumIsCountedOnce) {
  const std::string medium = " --kind blank --media-kind 1 --capacity 4000000 --ew 1";
  ASSERT_NO_FATAL_FAILURE(Install(Description(
      {"--slot 0" + medium, "--slot 1" + medium, "--slot 2" + medium}, 1000)));
  const std::string tree = installation_ + "/sample";
  WriteData(tree + "/big.bin", 5000000, 9);
  for (int i = 1; i <= 3; ++i) {
    WriteData(tree + "/file" + std::to_string(i) + ".bin", 2500000, static_cast<uint8_t>(i));
  }
  // The clock at its own pace: each of the three workers has the whole
  // registration time, however slowly a loaded machine starts it.
  EXPECT_EQ(Run("BF", {"ORV_CLOCK_SPEEDUP=1"}), 1) << Output();
  EXPECT_NE(Output().find(Ended("BF") + "APBU-128"), std::string::npos) << Output();
  const std::string log = Flat(Log());
  EXPECT_EQ(Count(log, "APBU-45 "), 3u) << log;  // one request a medium
  EXPECT_EQ(Count(log, "BS-9 "), 3u) << log;     // the large file offered to each
  // Sizes in whole bytes.
  EXPECT_EQ(Count(log, "more than a whole medium holds (<4000000> bytes)"), 3u) << log;
  EXPECT_EQ(log.find("e+0"), std::string::npos) << log;
  EXPECT_NE(Output().find("<1> data sets were left out, skipped or changed"), std::string::npos)
      << Output() << log;
  EXPECT_TRUE(Written("BF").ends_with(" in 3 sessions.")) << Output();
}

// A file of 4 GiB and more counts with every byte: a sparse file of 4 GiB +
// 12,346 bytes and one of 3 bytes; the closing line (the sum of the session
// records' sizes) says so.
TEST_F(JobctlRecoveryTest, AFileOfFourGiBAndMoreCountsWithEveryByte) {
  ASSERT_NO_FATAL_FAILURE(Install(Description({"--slot 0 --kind blank --media-kind 1"}, 1000)));
  const std::string tree = installation_ + "/sample";
  fs::remove_all(tree);
  fs::create_directories(tree);
  std::ofstream(tree + "/large.img").close();
  fs::resize_file(tree + "/large.img", (uintmax_t{1} << 32) + 12346);
  WriteData(tree + "/small.bin", 3, 1);
  EXPECT_EQ(Run("BF"), 0) << Output() << Log();
  EXPECT_EQ(Written("BF"), "2 files, 4,294,979,645 bytes (4.0 GiB) in 1 session.") << Output();
}

// What orvqueue says a job wrote is what its sessions hold: the files
// recorded and their data bytes, without the directories around them; an
// incremental that finds nothing new wrote nothing.
TEST_F(JobctlRecoveryTest, TheJobWroteTheFilesRecordedAndTheirDataBytes) {
  ASSERT_NO_FATAL_FAILURE(Install(Description({"--slot 0 --kind blank --media-kind 1"}, 1000)));
  const std::string tree = installation_ + "/sample";
  fs::remove_all(tree);
  fs::create_directories(tree + "/a/b");
  fs::create_directories(tree + "/c");
  WriteData(tree + "/a/b/one.bin", 100000, 1);
  WriteData(tree + "/c/two.bin", 8905, 2);
  ASSERT_NO_FATAL_FAILURE(WaitPastTheStep());  // the tree is older than the backup
  EXPECT_EQ(Run("BF"), 0) << Output() << Log();
  EXPECT_EQ(Written("BF"), "2 files, 108,905 bytes in 1 session.") << Output();
  EXPECT_EQ(Run("BI"), 0) << Output() << Log();
  EXPECT_EQ(Written("BI"), "0 files, 0 bytes in 1 session.") << Output();
}

// Three jobs at once on two drives: while the workers of two jobs hold both
// drives (each paused in the middle of a file), the third job gets no drive
// and waits for one, without a refusal; once the two have ended it runs and
// succeeds.
TEST_F(JobctlRecoveryTest, AThirdJobOnTwoBusyDrivesWaitsForOneAndRuns) {
  ASSERT_NO_FATAL_FAILURE(InstallTwoVolumes(
      {"--slot 0 --kind blank --media-kind 1", "--slot 1 --kind blank --media-kind 1",
       "--slot 2 --kind blank --media-kind 1"}));
  ReadPauses pauses(scratch_.File("pauses"), {"a.bin", "b.bin"});
  std::unique_ptr<ChildProcess> first = Start("BF", {pauses.Setting()}, "first");
  ASSERT_TRUE(pauses.Reached("a.bin")) << Output("first");
  std::unique_ptr<ChildProcess> second = Start("BFB", {pauses.Setting()}, "second");
  ASSERT_TRUE(pauses.Reached("b.bin")) << Output("second");
  // Both drives are held by the paused workers.
  PausePoints attempts = Attempts("attempts");
  std::unique_ptr<ChildProcess> third = Start("BF", {attempts.Setting()}, "third");
  // The third job tries for a drive again and again (three attempts are
  // held in turn), its display saying what it waits for in one steady
  // line; it is not refused meanwhile.
  EXPECT_TRUE(ThroughAttempts(attempts, "attempts", 4)) << Output("third");
  pauses.Go("a.bin");
  pauses.Go("b.bin");
  EXPECT_EQ(first->Wait(120000), 0) << Output("first");
  EXPECT_EQ(second->Wait(120000), 0) << Output("second");
  EXPECT_EQ(third->Wait(120000), 0) << Output("third");
  const std::string out = Output("third");
  EXPECT_NE(out.find(Ended("BF") + "success"), std::string::npos) << out;
  EXPECT_EQ(Count(out, "[status] Waiting for a drive that other jobs hold:  "
                      "Preparing the drives  operation <Full Backup>\n"),
            1u)
      << out;
  EXPECT_TRUE(LinesSaidAgain(out, "[status] Waiting for a drive").empty()) << out;
  for (const char* refusal : {"MUM-74", "MUM-84", "MUM-89", "MUM-90"}) {
    EXPECT_EQ(out.find(refusal), std::string::npos) << refusal << "\n" << out;
  }
}

// A second job while the worker of the first holds one drive with the
// library's only medium: the other drive is free, but the medium the job may
// write is the first job's until it ends. The second job waits for it, as it
// waits for a drive, its status naming the medium and the drive, and is not
// refused meanwhile (before, it was refused at once saying that the drives
// were busy).
TEST_F(JobctlRecoveryTest, AJobWhoseMediumAnotherJobHoldsWaitsForIt) {
  ASSERT_NO_FATAL_FAILURE(InstallTwoVolumes({"--slot 0 --kind blank --media-kind 1"}));
  ReadPauses pauses(scratch_.File("pauses"), {"a.bin"});
  std::unique_ptr<ChildProcess> first = Start("BF", {pauses.Setting()}, "first");
  ASSERT_TRUE(pauses.Reached("a.bin")) << Output("first");
  PausePoints attempts = Attempts("attempts");
  std::unique_ptr<ChildProcess> second = Start("BFB", {attempts.Setting()}, "second");
  // It tries again and again (three attempts held in turn), its display
  // naming the medium and the drive in one steady line.
  EXPECT_TRUE(ThroughAttempts(attempts, "attempts", 4)) << Output("second");
  pauses.Go("a.bin");
  EXPECT_EQ(first->Wait(120000), 0) << Output("first");
  const int code = second->Wait(120000);
  const std::string out = Output("second");
  EXPECT_EQ(code, 0) << out;
  // (The line changes only when what it names does: the blank may be
  // labelled meanwhile.)
  const std::string waiting = "[status] Waiting for a medium that another job holds:";
  EXPECT_TRUE(LinesSaidAgain(out, waiting).empty()) << out;
  const size_t at = std::min(out.find(waiting), out.size());
  const std::string line = out.substr(at, out.find('\n', at) - at);
  EXPECT_NE(line.find("  {Blank} in DRIVE0"), std::string::npos) << out;
  for (const char* refusal : {"MUM-16", "MUM-84", "MUM-89", "MUM-90"}) {
    EXPECT_EQ(out.find(refusal), std::string::npos) << refusal << "\n" << out;
  }
}

// A job whose medium fills while the library's other medium is in the drive
// of another job (held at a file it reads): the job does not fail for want
// of a drive (it ended at once with MUM-86 and APBU-65, the files left not
// backed up); it waits for that medium as it waits for a drive, its status
// naming the medium, and goes on with it once the other job gives it back,
// or ends at once with AP-15 when it is cancelled while it waits.
TEST_F(JobctlRecoveryTest, AJobWhoseNextMediumAnotherJobHoldsWaitsForIt) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled while it waits" : "goes on");
    fs::remove_all(installation_);
    const std::string medium = " --kind blank --media-kind 1 --capacity 4000000 --ew 1";
    ASSERT_NO_FATAL_FAILURE(InstallTwoVolumes({"--slot 0" + medium, "--slot 1" + medium}));
    for (const char* name : {"first.bin", "second.bin"}) {
      WriteData(installation_ + "/sample/" + name, 2000000, static_cast<uint8_t>(name[0]));
    }
    ReadPauses pauses(scratch_.File(cancel ? "pauses-cancel" : "pauses"), {"b.bin"});
    std::unique_ptr<ChildProcess> other = Start("BFB", {pauses.Setting()}, "other");
    ASSERT_TRUE(pauses.Reached("b.bin")) << Output("other");
    std::unique_ptr<ChildProcess> job = Start("BF", {}, "job");
    // Its first medium takes a.bin and first.bin; second.bin needs the other.
    const std::string waiting = "[status] Waiting for a medium that another job holds:";
    // (The other job is let go whatever happens, so that no process is left
    // held at its pause.)
    const bool shown = Shows(job.get(), "job", waiting);
    EXPECT_TRUE(shown) << Output("job");
    if (cancel && shown) {
      // The stop signal to the job's controller.
      const pid_t controller = ChildOf(job->pid());
      EXPECT_GT(controller, 0) << Output("job");
      if (controller > 0) {
        EXPECT_EQ(::kill(controller, SIGTERM), 0);
      }
      EXPECT_EQ(job->Wait(120000), 1) << Output("job");
      EXPECT_NE(Output("job").find(Ended("BF") + "AP-15"), std::string::npos) << Output("job");
    }
    pauses.Go("b.bin");
    EXPECT_EQ(other->Wait(120000), 0) << Output("other");
    if (cancel) continue;
    EXPECT_EQ(job->Wait(120000), 0) << Output("job");
    const std::string out = Output("job");
    EXPECT_NE(out.find(Ended("BF") + "success"), std::string::npos) << out;
    // It waited once its worker had filled the first medium, for the medium
    // in the other job's drive, which it names.
    const size_t at = std::min(out.find(waiting), out.size());
    EXPECT_GT(at, out.find("[worker started]")) << out;
    const std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(line.find(" in DRIVE"), std::string::npos) << line;
    for (const char* refusal : {"MUM-84", "MUM-86", "APBU-65"}) {
      EXPECT_EQ(out.find(refusal), std::string::npos) << refusal << "\n" << out;
    }
    // Every file of the volume went to the media, the last to the other
    // job's medium after that job's session.
    ExpectEachTakenOnce({"DATA:a.bin", "DATA:first.bin", "DATA:second.bin", "DATB:b.bin"});
  }
}

// A job whose medium fills while the library's other medium is a blank in
// the drive of another job, which labels it while the first waits: the
// waiting job takes that medium once it is free, whatever it is named by
// then. It started while the other job handed the drive to its worker, and
// read the medium there as blank; it went on taking it for blank once it
// held the drive, and failed with MUM-84, asking for the medium by its new
// name though it was in a drive, its data sets left not copied. Its next
// look is held while the other job has named the medium, has given its
// drive back, and has ended.
TEST_F(JobctlRecoveryTest, AJobWaitingForABlankAnotherJobLabelsTakesItOnceItIsFree) {
  constexpr const char* kReserve = "reserve-drive";
  constexpr const char* kLabel = "label-medium";
  constexpr const char* kLabelled = "labelled-medium";
  constexpr const char* kReleased = "drive-released";
  for (const char* step : {kLabelled, kReleased, ""}) {
    SCOPED_TRACE(std::string("the waiting job looks again at ") + (*step ? step : "the end"));
    fs::remove_all(installation_);
    const std::string medium = " --kind blank --media-kind 1 --capacity 4000000 --ew 1";
    ASSERT_NO_FATAL_FAILURE(InstallTwoVolumes({"--slot 0" + medium, "--slot 1" + medium}));
    for (const char* name : {"first.bin", "second.bin"}) {
      WriteData(installation_ + "/sample/" + name, 2000000, static_cast<uint8_t>(name[0]));
    }
    const std::string tag = *step ? step : "end";
    PausePoints other_points(scratch_.File("other-" + tag),
                             {kReserve, kLabel, kLabelled, kReleased});
    std::unique_ptr<ChildProcess> other = Start("BFB", {other_points.Setting()}, "other-" + tag);
    // The other job's controller has handed its drive with the blank over
    // to its worker, which has not taken it yet: the waiting job starts and
    // looks at the changer meanwhile.
    ASSERT_TRUE(other_points.Reached(kReserve)) << Output("other-" + tag);
    PausePoints attempts = Attempts("attempts-" + tag);
    std::unique_ptr<ChildProcess> job = Start("BF", {attempts.Setting()}, "job-" + tag);
    EXPECT_TRUE(Shows(job.get(), "job-" + tag, "[worker started]")) << Output("job-" + tag);
    other_points.Go(kReserve);
    // The other job's worker holds its drive with the blank, not yet named.
    ASSERT_TRUE(other_points.Reached(kLabel)) << Output("other-" + tag);
    // Its first medium takes a.bin and first.bin; second.bin needs the blank.
    const bool waits = attempts.Reached(kAttempt, 120000);
    EXPECT_TRUE(waits) << Output("job-" + tag);
    // The other job names the medium, writes and gives its drive back, held
    // at `step` while the waiting job looks again.
    other_points.Go(kLabel);
    for (const char* point : {kLabelled, kReleased}) {
      if (std::string(point) == step) break;
      EXPECT_TRUE(other_points.Reached(point)) << point << "\n" << Output("other-" + tag);
      other_points.Go(point);
    }
    if (*step) {
      EXPECT_TRUE(other_points.Reached(step)) << Output("other-" + tag);
    } else {
      EXPECT_EQ(other->Wait(120000), 0) << Output("other-" + tag);
    }
    // The look, and every one after it, goes on.
    fs::remove(scratch_.File("attempts-" + tag) + "/" + kAttempt + ".reached");
    if (waits) attempts.Go(kAttempt);
    if (*step) {
      other_points.Go(step);
      if (std::string(step) == kLabelled) {
        EXPECT_TRUE(other_points.Reached(kReleased)) << Output("other-" + tag);
        other_points.Go(kReleased);
      }
      EXPECT_EQ(other->Wait(120000), 0) << Output("other-" + tag);
    }
    EXPECT_EQ(job->Wait(120000), 0) << Output("job-" + tag);
    const std::string out = Output("job-" + tag);
    EXPECT_NE(out.find(Ended("BF") + "success"), std::string::npos) << out;
    const std::string waiting = "[status] Waiting for a medium that another job holds:";
    const size_t at = std::min(out.find(waiting), out.size());
    const std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(line.find("{Blank} in DRIVE"), std::string::npos) << out;
    for (const char* refusal : {"MUM-74", "MUM-84", "MUM-86", "APBU-65"}) {
      EXPECT_EQ(out.find(refusal), std::string::npos) << refusal << "\n" << out;
    }
    ExpectEachTakenOnce({"DATA:a.bin", "DATA:first.bin", "DATA:second.bin", "DATB:b.bin"});
  }
}

// Two jobs meeting at the lock of a database of the installation: the
// waiting job is held before one of its updates of the database (its
// controller's first update of the Status Database, before it connected;
// the controller's first update of the System Control Database, while it
// loads the job, and a later one; its worker's first and a later one),
// while the other job's controller
// holds the database inside its first update. The waiting job says on its
// output what it waits for, and goes on once the database is given back
// (before, it waited without a word, and its orvqueue gave up after 30
// seconds when the wait came before its controller connected).
TEST_F(JobctlRecoveryTest, AJobMeetingADatabaseAnotherJobHoldsSaysSoAndGoesOn) {
  struct Case {
    const char* lock;     // the database's lock file, without ".lck"
    const char* name;     // the database as the wait names it
    const char* program;  // the waiting job's program that meets it
    int update;           // at its update
    const char* line;     // what the wait's line begins with
  };
  const Case cases[] = {
      {"TMPCDOVC", "System Control Database", "jobctl", 1, "[status] "},
      {"TMPCDOVC", "System Control Database", "jobctl", 5, "[status] "},
      {"TMPCDOVC", "System Control Database", "mover", 1, "[status] "},
      {"TMPCDOVC", "System Control Database", "mover", 3, "[status] "},
      // (The jobs before made the Status Database: none makes it here.)
      {"TMPSDOVC", "Status Database", "jobctl", 1, "jobctl: "},
  };
  ASSERT_NO_FATAL_FAILURE(InstallTwoVolumes({"--slot 0 --kind blank --media-kind 1",
                                             "--slot 1 --kind blank --media-kind 1"}));
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + c.program + " at its update " +
                 std::to_string(c.update));
    const std::string text =
        std::string("Waiting for the ") + c.name + " that another job or program holds:";
    const std::string n = std::to_string(round++);
    const std::string before = std::string("db-lock-") + c.lock + "-" + c.program + "-" +
                               std::to_string(c.update);
    const std::string held = std::string("db-locked-") + c.lock + "-jobctl-1";
    PausePoints waiter_points(scratch_.File("waiter-" + n), {before});
    std::unique_ptr<ChildProcess> waiter = Start("BF", {waiter_points.Setting()}, "waiter-" + n);
    ASSERT_TRUE(waiter_points.Reached(before)) << Output("waiter-" + n);
    PausePoints holder_points(scratch_.File("holder-" + n), {held});
    std::unique_ptr<ChildProcess> holder = Start("BFB", {holder_points.Setting()}, "holder-" + n);
    const bool holds = holder_points.Reached(held);
    EXPECT_TRUE(holds) << Output("holder-" + n);
    // Each point holds once.
    fs::remove(scratch_.File("waiter-" + n) + "/" + before + ".reached");
    fs::remove(scratch_.File("holder-" + n) + "/" + held + ".reached");
    waiter_points.Go(before);
    // (A bound against hanging while the other job holds the database, not
    // a verdict on timing.)
    bool said = false;
    for (int waited = 0; !said && waited < 60000 && waiter->Running(); waited += 10) {
      said = Output("waiter-" + n).find(c.line + text) != std::string::npos;
      if (!said) ::usleep(10000);
    }
    EXPECT_TRUE(said) << Output("waiter-" + n);
    if (holds) holder_points.Go(held);
    EXPECT_EQ(holder->Wait(120000), 0) << Output("holder-" + n);
    EXPECT_EQ(waiter->Wait(120000), 0) << Output("waiter-" + n);
    const std::string out = Output("waiter-" + n);
    EXPECT_NE(out.find(Ended("BF") + "success"), std::string::npos) << out;
    EXPECT_EQ(out.find("DB-25"), std::string::npos) << out;
    EXPECT_EQ(out.find("did not connect"), std::string::npos) << out;
  }
}

// A job stopped (SIGTERM to its orvqueue) while it waits for the System
// Control Database that another job holds, in its controller or in its
// worker: the wait ends with the stop, the job ends with AP-15 while the
// other job still holds the database, and nothing of it is left running
// (before the wait looked at the stop, it went on waiting for as long as
// the other job held the database).
TEST_F(JobctlRecoveryTest, AJobStoppedWhileItWaitsForADatabaseAnotherJobHoldsEnds) {
  ASSERT_NO_FATAL_FAILURE(InstallTwoVolumes({"--slot 0 --kind blank --media-kind 1",
                                             "--slot 1 --kind blank --media-kind 1"}));
  const std::string held = "db-locked-TMPCDOVC-jobctl-1";
  int round = 0;
  for (const char* before : {"db-lock-TMPCDOVC-jobctl-1", "db-lock-TMPCDOVC-mover-1"}) {
    SCOPED_TRACE(before);
    const std::string n = std::to_string(round++);
    PausePoints waiter_points(scratch_.File("stop-waiter-" + n), {before});
    std::unique_ptr<ChildProcess> waiter = Start("BF", {waiter_points.Setting()}, "stop-waiter-" + n);
    ASSERT_TRUE(waiter_points.Reached(before)) << Output("stop-waiter-" + n);
    PausePoints holder_points(scratch_.File("stop-holder-" + n), {held});
    std::unique_ptr<ChildProcess> holder = Start("BFB", {holder_points.Setting()}, "stop-holder-" + n);
    ASSERT_TRUE(holder_points.Reached(held)) << Output("stop-holder-" + n);
    fs::remove(scratch_.File("stop-waiter-" + n) + "/" + before + ".reached");
    fs::remove(scratch_.File("stop-holder-" + n) + "/" + held + ".reached");
    waiter_points.Go(before);
    EXPECT_TRUE(Shows(waiter.get(), "stop-waiter-" + n,
                      "Waiting for the System Control Database that another job or program holds:"))
        << Output("stop-waiter-" + n);
    waiter->Signal(SIGTERM);
    // (A bound against a wait that goes on, not a verdict on timing.)
    EXPECT_EQ(waiter->Wait(120000), 1) << Output("stop-waiter-" + n);
    EXPECT_NE(Output("stop-waiter-" + n).find(Ended("BF") + "AP-15 The job has been cancelled."),
              std::string::npos)
        << Output("stop-waiter-" + n);
    // The other job still holds the database; once it lets go and ends,
    // no controller or worker of either job runs.
    EXPECT_TRUE(holder->Running());
    holder_points.Go(held);
    EXPECT_EQ(holder->Wait(120000), 0) << Output("stop-holder-" + n);
    EXPECT_TRUE(Ends("jobctl")) << Output("stop-waiter-" + n);
    EXPECT_TRUE(Ends("mover")) << Output("stop-waiter-" + n);
  }
}

// A jobctl that waits for a database another job holds before it has
// connected to its orvqueue (the other job's controller held inside its
// first update of the Status Database) is waited for past orvqueue's 30
// seconds: orvqueue says that it has not connected and still runs, the
// jobctl has said what it waits for, and the job runs once the database is
// given back (before, orvqueue gave up after 30 seconds, ending with 1, and
// the job never ran).
TEST_F(JobctlRecoveryTest, AJobctlWaitingForADatabaseBeforeItConnectsIsWaitedFor) {
  ASSERT_NO_FATAL_FAILURE(InstallTwoVolumes({"--slot 0 --kind blank --media-kind 1",
                                             "--slot 1 --kind blank --media-kind 1"}));
  // The first job makes the Status Database.
  ASSERT_EQ(Run("BFB"), 0) << Output();
  const std::string held = "db-locked-TMPSDOVC-jobctl-1";
  PausePoints holder_points(scratch_.File("holder"), {held});
  std::unique_ptr<ChildProcess> holder = Start("BFB", {holder_points.Setting()}, "holder");
  ASSERT_TRUE(holder_points.Reached(held)) << Output("holder");
  fs::remove(scratch_.File("holder") + "/" + held + ".reached");
  std::unique_ptr<ChildProcess> waiter = Start("BF", {}, "waiter");
  // (A bound against hanging, well past orvqueue's 30 seconds.)
  bool late = false;
  for (int waited = 0; !late && waited < 120000 && waiter->Running(); waited += 10) {
    late = Output("waiter").find("has not connected within 30 seconds; it still runs") !=
           std::string::npos;
    if (!late) ::usleep(10000);
  }
  EXPECT_TRUE(late) << Output("waiter");
  holder_points.Go(held);
  EXPECT_EQ(holder->Wait(120000), 0) << Output("holder");
  EXPECT_EQ(waiter->Wait(120000), 0) << Output("waiter");
  const std::string out = Output("waiter");
  EXPECT_NE(out.find("jobctl: Waiting for the Status Database that another job or program holds:"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(Ended("BF") + "success"), std::string::npos) << out;
}

// A job whose next medium waits for drives that no process holds by a
// reservation: another program holds the hand-over lock of both drives
// (as a job does for a moment while it hands a drive to its worker), so no
// drive looks held. The job's wait is said from its first line on, stays
// one steady line through the attempts it makes meanwhile (before, each
// attempt's steps changed the line several times), and ends once the
// drives are free, without a refusal.
TEST_F(JobctlRecoveryTest, AWaitForDrivesNoneLooksHeldIsSaidSteadilyAndEndsWhenTheyAreFree) {
  const std::string medium = " --kind blank --media-kind 1 --capacity 4000000 --ew 1";
  ASSERT_NO_FATAL_FAILURE(InstallTwoVolumes({"--slot 0" + medium, "--slot 1" + medium}));
  for (const char* name : {"first.bin", "second.bin"}) {
    WriteData(installation_ + "/sample/" + name, 2000000, static_cast<uint8_t>(name[0]));
  }
  const std::string read = "tsa-read-a.bin";
  PausePoints pauses(scratch_.File("pauses"), {read, kAttempt});
  std::unique_ptr<ChildProcess> job = Start("BF", {pauses.Setting()}, "job");
  ASSERT_TRUE(pauses.Reached(read)) << Output("job");
  // The worker holds its drive now; the controller gives up the hand-over
  // lock of that drive once it sees so (a round later at most).
  // (The locks of this test's installation, for this process only while
  // the test runs.)
  struct LockDirectory {
    explicit LockDirectory(const std::string& path) { ::setenv("ORV_LOCKDIR", path.c_str(), 1); }
    ~LockDirectory() { ::unsetenv("ORV_LOCKDIR"); }
  } lock_directory(installation_ + "/locks");
  platform::DeviceLockHandle hand_overs[2];
  uint32_t error = 0;
  ASSERT_TRUE(hand_overs[0].Open("OrvHandoverD0", &error)) << error;
  ASSERT_TRUE(hand_overs[1].Open("OrvHandoverD1", &error)) << error;
  for (platform::DeviceLockHandle& lock : hand_overs) {
    while (lock.TryAcquire() != platform::DeviceLockWait::kAcquired) ::usleep(10000);
  }
  pauses.Go(read);
  // Three attempts while it waits, each held until the one before it ended;
  // the drives are set free while the fourth is held.
  EXPECT_TRUE(ThroughAttempts(pauses, "pauses", 4, [&] {
    for (platform::DeviceLockHandle& lock : hand_overs) lock.Release();
  })) << Output("job");
  for (platform::DeviceLockHandle& lock : hand_overs) lock.Release();
  EXPECT_EQ(job->Wait(120000), 0) << Output("job");
  const std::string out = Output("job");
  EXPECT_NE(out.find(Ended("BF") + "success"), std::string::npos) << out;
  // From the first worker's end to the second's start: the first attempt's
  // steps, then the wait's line, which names what it waits for and changes
  // at most once (when the scheduler's own message follows the attempt's).
  const size_t ended = out.find("[worker ended]");
  ASSERT_NE(ended, std::string::npos) << out;
  const size_t started = out.find("[worker started]", ended);
  ASSERT_NE(started, std::string::npos) << out;
  const std::string between = out.substr(ended, started - ended);
  const std::string waiting =
      "[status] Waiting for a drive that other jobs hold:  ";
  const size_t first = between.find(waiting);
  ASSERT_NE(first, std::string::npos) << between;
  EXPECT_NE(between.find("operation <Full Backup>", first), std::string::npos) << between;
  EXPECT_LE(Count(between, waiting), 2u) << between;
  EXPECT_TRUE(LinesSaidAgain(between, waiting).empty()) << between;
  for (const char* refusal : {"MUM-84", "MUM-86", "MUM-87", "APBU-65"}) {
    EXPECT_EQ(out.find(refusal), std::string::npos) << refusal << "\n" << out;
  }
}

// Changes that the target service's two-second times cannot show: a file
// that grew, one rewritten with the same size (each with its modification
// time set back into the step it had) and one whose mode changed. Each
// reaches the next differential and incremental (the installation's default
// classes), and the next again while a differential took it; a change after
// an incremental likewise. Untouched files are not taken.
class ChangeWithinTheStepTest : public JobctlRecoveryTest {
 protected:
  // Sets the modification (and access) time of `path`.
  static void SetTime(const std::string& path, int64_t seconds, long nanoseconds = 0) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }
  // The files (not directories) the data session `name` holds, sorted.
  std::vector<std::string> Taken(const std::string& name) const {
    std::vector<std::string> taken;
    for (const MediumSession& s : AllSessions()) {
      if (s.name != name) continue;
      for (const MediumEntry& e : s.entries) {
        if (e.flag3 == 0) taken.push_back(e.name);
      }
    }
    std::sort(taken.begin(), taken.end());
    return taken;
  }
};

TEST_F(ChangeWithinTheStepTest, ChangesWithinTheTimeStepReachTheNextDifferentialAndIncremental) {
  ASSERT_NO_FATAL_FAILURE(Install(Description(
      {"--slot 0 --kind blank --media-kind 1", "--slot 1 --kind blank --media-kind 1"}, 1000)));
  const std::string tree = installation_ + "/sample";
  // An even second long past: the start of a step.
  const int64_t step = (static_cast<int64_t>(std::time(nullptr)) - 100000) & ~int64_t{1};
  for (const char* leaf : {"grown.txt", "same.txt", "mode.txt"}) {
    std::ofstream(tree + "/" + leaf) << "first contents\n";
    ASSERT_NO_FATAL_FAILURE(SetTime(tree + "/" + leaf, step));
  }
  MarkingCommand("BFM", "BF");
  MarkingCommand("BIM", "BI");
  MarkingCommand("BDM", "BD");
  ASSERT_NO_FATAL_FAILURE(WaitPastTheStep());
  ASSERT_EQ(Run("BFM"), 0) << Output() << Log();

  std::ofstream(tree + "/grown.txt", std::ios::app) << "note 2\n";
  ASSERT_NO_FATAL_FAILURE(SetTime(tree + "/grown.txt", step + 1));
  std::ofstream(tree + "/same.txt") << "other contents\n";
  ASSERT_NO_FATAL_FAILURE(SetTime(tree + "/same.txt", step + 1));
  ASSERT_EQ(::chmod((tree + "/mode.txt").c_str(), 0600), 0);
  const std::vector<std::string> three = {"DATA:grown.txt", "DATA:mode.txt", "DATA:same.txt"};

  // Two differentials, then an incremental: each takes the three (each
  // job begins in a later step than the changes: none is taken for that).
  ASSERT_NO_FATAL_FAILURE(WaitPastTheStep());
  EXPECT_EQ(Run("BDM"), 0) << Output() << Log();
  EXPECT_EQ(Taken("CP2"), three);
  EXPECT_EQ(Run("BDM"), 0) << Output() << Log();
  EXPECT_EQ(Taken("CP3"), three);
  ASSERT_NO_FATAL_FAILURE(WaitPastTheStep());
  EXPECT_EQ(Run("BIM"), 0) << Output() << Log();
  EXPECT_EQ(Taken("CP4"), three);

  // After that incremental: grown.txt changes again within its step.
  std::ofstream(tree + "/grown.txt", std::ios::app) << "note 3\n";
  ASSERT_NO_FATAL_FAILURE(SetTime(tree + "/grown.txt", step + 1));
  ASSERT_NO_FATAL_FAILURE(WaitPastTheStep());
  EXPECT_EQ(Run("BDM"), 0) << Output() << Log();
  EXPECT_EQ(Taken("CP5"), std::vector<std::string>{"DATA:grown.txt"});
  EXPECT_EQ(Run("BIM"), 0) << Output() << Log();
  EXPECT_EQ(Taken("CP6"), std::vector<std::string>{"DATA:grown.txt"});
}

// A file rewritten during a full backup after it was read (same size, its
// modification time put back): the full backup keeps what it read, and the
// next incremental and differential take the file.
TEST_F(ChangeWithinTheStepTest, AFileChangedDuringAFullBackupAfterItsReadReachesTheNextBackups) {
  ASSERT_NO_FATAL_FAILURE(Install(Description(
      {"--slot 0 --kind blank --media-kind 1", "--slot 1 --kind blank --media-kind 1"}, 1000)));
  const std::string dir = installation_ + "/sample/during";
  fs::create_directories(dir);
  std::ofstream(dir + "/during-a.txt") << "read first\n";
  std::ofstream(dir + "/during-b.txt") << "read next\n";
  MarkingCommand("BIM", "BI");
  MarkingCommand("BDM", "BD");
  ASSERT_NO_FATAL_FAILURE(WaitPastTheStep());
  struct stat before = {};
  ASSERT_EQ(::stat((dir + "/during-a.txt").c_str(), &before), 0);
  // While the backup opens during-b.txt, during-a.txt has been read.
  const int code = BackupChangedAt("during", "tsa-open-", "during-b.txt", [&] {
    std::ofstream(dir + "/during-a.txt") << "READ FIRST\n";
    SetTime(dir + "/during-a.txt", before.st_mtim.tv_sec, before.st_mtim.tv_nsec);
  });
  ASSERT_NE(code, -1) << Output();
  ASSERT_NO_FATAL_FAILURE(WaitPastTheStep());
  EXPECT_NE(Output().find(Ended("BF")), std::string::npos) << Output();
  EXPECT_EQ(Taken("CP1").size() > 2, true);
  EXPECT_EQ(Run("BDM"), 0) << Output() << Log();
  EXPECT_EQ(Taken("CP2"), std::vector<std::string>{"DATA:during/during-a.txt"});
  EXPECT_EQ(Run("BIM"), 0) << Output() << Log();
  EXPECT_EQ(Taken("CP3"), std::vector<std::string>{"DATA:during/during-a.txt"});
}

// The marking job held, and the job after it.
struct MarkAfterReadJobs {
  std::string held;  // BFM or BIM
  std::string next;  // BDM or BIM
};
void PrintTo(const MarkAfterReadJobs& jobs, std::ostream* out) {
  *out << jobs.held << " then " << jobs.next;
}

// A marking backup (/B=Y) marks a data set only while it is the very one it
// read. While the job reads d9/zz.bin, the files of d0, read before, change
// in three ways that keep their size and modification time: mode.bin its
// mode, same.bin rewritten (its time put back), over.bin replaced by a new
// file of its size, mode and time renamed over it (as rsync does). The job
// succeeds and marks none of the three as it is now; the next differential,
// or the next incremental, takes each of them, and the medium holds its new
// mode and bytes. For a marking full backup and a marking incremental.
class MarkAfterReadTest : public ChangeWithinTheStepTest,
                          public ::testing::WithParamInterface<MarkAfterReadJobs> {
 protected:
  const std::vector<std::string> changed_ = {"d0/mode.bin", "d0/over.bin", "d0/same.bin"};
  std::string Tree() const { return installation_ + "/sample"; }

  // The three files of d0 with the pattern `seed` and `size` bytes each, and
  // d9/zz.bin, read in pieces (not ahead of the scan).
  void WriteTree(uint8_t seed, size_t size) {
    fs::create_directories(Tree() + "/d0");
    fs::create_directories(Tree() + "/d9");
    for (const std::string& leaf : changed_) WriteData(Tree() + "/" + leaf, size, seed);
    WriteData(Tree() + "/d9/zz.bin", 1 << 20, seed);
  }

  // The three changes; same.bin then holds the pattern `seed`, over.bin
  // `seed` + 1.
  void ChangeAfterRead(uint8_t seed, mode_t mode) {
    const std::string d0 = Tree() + "/d0";
    // The replacement must be told from a file moved in, by a birth time
    // after the walk's start (which was before the job's pause).
    ASSERT_NO_FATAL_FAILURE(WaitForStampsPastNow(installation_));
    ASSERT_EQ(::chmod((d0 + "/mode.bin").c_str(), mode), 0);
    struct stat same = {};
    ASSERT_EQ(::stat((d0 + "/same.bin").c_str(), &same), 0);
    WriteData(d0 + "/same.bin", static_cast<size_t>(same.st_size), seed);
    ASSERT_NO_FATAL_FAILURE(SetTime(d0 + "/same.bin", same.st_mtim.tv_sec, same.st_mtim.tv_nsec));
    struct stat over = {};
    ASSERT_EQ(::stat((d0 + "/over.bin").c_str(), &over), 0);
    const std::string replacement = d0 + "/.over.bin.new";
    WriteData(replacement, static_cast<size_t>(over.st_size), static_cast<uint8_t>(seed + 1));
    ASSERT_EQ(::chmod(replacement.c_str(), over.st_mode & 07777), 0);
    ASSERT_NO_FATAL_FAILURE(SetTime(replacement, over.st_mtim.tv_sec, over.st_mtim.tv_nsec));
    ASSERT_EQ(::rename(replacement.c_str(), (d0 + "/over.bin").c_str()), 0);
  }

  // Whether the target service's mark of `leaf` is of the data set as it is.
  bool MarkedAsItIs(const std::string& leaf) const {
    const platform::TsaMarks marks = Marks();
    const auto it = marks.find(leaf);
    struct stat st = {};
    return it != marks.end() && ::stat((Tree() + "/" + leaf).c_str(), &st) == 0 &&
           it->second.identity == platform::TsaIdentityOf(st);
  }

  // Restores the files of d0 that the session `name` holds into a directory
  // of their own, through the target service; that directory.
  std::string Restored(const std::string& name) {
    TsaFixture tsa;
    const std::string rest = tsa.scratch.File("rest");
    fs::create_directories(rest + "/d0");
    const std::string copy = scratch_.File("restored-" + name);
    tsa.WriteConf(tsa.Conf("  resource REST: " + rest + "\n"));
    EXPECT_EQ(tsa.Connect(), 0u);
    for (const MediumSession& s : AllSessions()) {
      if (s.name != name) continue;
      for (const MediumEntry& e : s.entries) {
        const std::string relative = e.name.substr(e.name.find(':') + 1);
        if (e.flag3 != 0 || relative.rfind("d0/", 0) != 0) continue;
        std::vector<uint8_t> bytes;
        size_t start = 0;
        EXPECT_TRUE(DataSetBytes(s, e, &bytes) && CharacteristicsEnd(bytes, &start)) << e.name;
        const std::vector<uint8_t> stream(bytes.begin() + static_cast<long>(start), bytes.end());
        EXPECT_EQ(tsa.Restore("REST:" + relative, stream, 70000), 0u) << e.name;
      }
    }
    tsa.Release();
    fs::copy(rest, copy, fs::copy_options::recursive);
    return copy;
  }
};

TEST_P(MarkAfterReadTest, ADataSetChangedAfterItsReadIsNotMarkedAndTheNextBackupTakesIt) {
  ASSERT_NO_FATAL_FAILURE(Install(Description(
      {"--slot 0 --kind blank --media-kind 1", "--slot 1 --kind blank --media-kind 1"}, 1000)));
  MarkingCommand("BFM", "BF");
  MarkingCommand("BIM", "BI");
  MarkingCommand("BDM", "BD");
  const MarkAfterReadJobs jobs = GetParam();
  // The files' pattern is the number of the session that reads them.
  size_t size = 3000;
  int session = 1;
  WriteTree(1, size);
  if (jobs.held == "BIM") {
    // Marked by a full backup first; then each file is new (another size),
    // for the incremental to take.
    ASSERT_NO_FATAL_FAILURE(WaitPastTheStep());
    ASSERT_EQ(Run("BFM"), 0) << Output() << Log();
    size = 3010;
    WriteTree(2, size);
    ++session;
  }
  ASSERT_NO_FATAL_FAILURE(WaitPastTheStep());
  const int code = BackupChangedAt("held", "tsa-read-", "zz.bin",
                                   [&] { ChangeAfterRead(7, 0600); }, jobs.held);
  ASSERT_EQ(code, 0) << Output() << Log();
  EXPECT_NE(Output().find(Ended(jobs.held) + "success"), std::string::npos) << Output();
  const std::string held = "CP" + std::to_string(session);
  const std::vector<std::string> three = {"DATA:d0/mode.bin", "DATA:d0/over.bin",
                                          "DATA:d0/same.bin"};
  const std::vector<std::string> taken = Taken(held);
  for (const std::string& name : three) {
    EXPECT_NE(std::find(taken.begin(), taken.end(), name), taken.end()) << name;
  }
  // What the job read and did not change since is marked; the three are not.
  EXPECT_TRUE(MarkedAsItIs("d9/zz.bin"));
  for (const std::string& leaf : changed_) EXPECT_FALSE(MarkedAsItIs(leaf)) << leaf;

  // The next job takes the three, and no other file, and marks them as they
  // are now.
  EXPECT_EQ(Run(jobs.next), 0) << Output() << Log();
  const std::string next = "CP" + std::to_string(session + 1);
  EXPECT_EQ(Taken(next), three);
  for (const std::string& leaf : changed_) EXPECT_TRUE(MarkedAsItIs(leaf)) << leaf;
  // The medium holds the three as they are now, and the held job's session
  // what it read.
  const auto pattern = [size](uint8_t seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) & 0xFF);
    return bytes;
  };
  const std::string restored = Restored(next);
  struct stat st = {};
  ASSERT_EQ(::stat((restored + "/d0/mode.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadFile(restored + "/d0/same.bin"), pattern(7));
  EXPECT_EQ(ReadFile(restored + "/d0/over.bin"), pattern(8));
  const std::string read = Restored(held);
  ASSERT_EQ(::stat((read + "/d0/mode.bin").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 07777, 0600u);
  const uint8_t written = static_cast<uint8_t>(session);
  EXPECT_EQ(ReadFile(read + "/d0/same.bin"), pattern(written));
  EXPECT_EQ(ReadFile(read + "/d0/over.bin"), pattern(written));
}

INSTANTIATE_TEST_SUITE_P(MarkingJobs, MarkAfterReadTest,
                         ::testing::Values(MarkAfterReadJobs{"BFM", "BIM"},
                                           MarkAfterReadJobs{"BFM", "BDM"},
                                           MarkAfterReadJobs{"BIM", "BIM"},
                                           MarkAfterReadJobs{"BIM", "BDM"}),
                         [](const ::testing::TestParamInfo<MarkAfterReadJobs>& info) {
                           return (info.param.held == "BFM" ? std::string("MarkingFull")
                                                            : std::string("MarkingIncremental")) +
                                  "Then" + (info.param.next == "BIM" ? "Incremental" : "Differential");
                         });


// Migration after an archive: a file rewritten after its archive with 1,000
// more bytes and one rewritten with the same size (each with its time set
// back into the step it had) are kept with their new contents and named
// (APBU-136); the files that are what the medium holds are removed, and the
// medium holds each of those whole.
TEST_F(ChangeWithinTheStepTest, MigrationRemovesOnlyFilesThatAreWhatTheMediumHolds) {
  std::vector<std::string> lines = Description(
      {"--slot 0 --kind blank --media-kind 1", "--slot 1 --kind blank --media-kind 1"}, 1000);
  for (std::string& line : lines) {
    if (line.rfind("history 1 ", 0) == 0) line = "history 1 root-checkpoint 0 root-save 0 root-migrate 0";
  }
  ASSERT_NO_FATAL_FAILURE(Install(lines));
  // The library keeps one archive copy: a file archived once may migrate.
  ASSERT_TRUE(WithControlDatabase(installation_, [](SystemControlDatabase* db) {
    DbTablePtr archive(DB_NewArchiveTable(db, kScdTypeCodeKey));
    ASSERT_TRUE(DB_FindRecord(archive.get(), DB_FirstKey, DB_NextKey).ok());
    DbArchiveRecord record;
    DB_DecodeArchive(archive->record->buffer, &record);
    record.archive_copies = 1;
    DB_EncodeArchive(record, archive->record->buffer);
    ASSERT_TRUE(DB_BeginUpdate(db).ok());
    EXPECT_TRUE(DB_WriteTableRecord(archive.get()).ok());
    EXPECT_TRUE(DB_EndUpdate(db).ok());
  }));
  const std::string tree = installation_ + "/sample";
  const int64_t step = (static_cast<int64_t>(std::time(nullptr)) - 100000) & ~int64_t{1};
  std::map<std::string, std::string> archived;
  for (const char* leaf : {"kept.bin", "grown.bin", "same.bin"}) {
    std::string bytes(2000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + leaf[0]) & 0xFF);
    std::ofstream(tree + "/" + leaf, std::ios::binary) << bytes;
    ASSERT_NO_FATAL_FAILURE(SetTime(tree + "/" + leaf, step));
    archived[leaf] = bytes;
  }
  for (const char* op : {"AA", "MA"}) {
    std::ofstream out(drive_ + "/" + op + ".cmd");
    out << "/OP=" << op << "\r\n[" << kComputer << ".TSA]" << kComputer << "/DATA:\r\n";
  }
  ASSERT_NO_FATAL_FAILURE(WaitPastTheStep());
  ASSERT_EQ(Run("AA"), 0) << Output() << Log();

  const std::string grown(3000, 'g'), same(2000, 's');
  std::ofstream(tree + "/grown.bin", std::ios::binary) << grown;
  ASSERT_NO_FATAL_FAILURE(SetTime(tree + "/grown.bin", step + 1));
  std::ofstream(tree + "/same.bin", std::ios::binary) << same;
  ASSERT_NO_FATAL_FAILURE(SetTime(tree + "/same.bin", step));
  ASSERT_NO_FATAL_FAILURE(WaitPastTheStep());
  Run("MA");
  EXPECT_NE(Output().find(Ended("MA")), std::string::npos) << Output();
  EXPECT_NE(Output().find("APBU-136"), std::string::npos) << Output();

  EXPECT_FALSE(fs::exists(tree + "/kept.bin"));
  EXPECT_EQ(ReadFile(tree + "/grown.bin"), grown);
  EXPECT_EQ(ReadFile(tree + "/same.bin"), same);
  const std::string log = Flat(Log());
  EXPECT_EQ(Count(log, "APBU-136"), 2u) << log;
  EXPECT_NE(log.find("grown.bin"), std::string::npos) << log;
  EXPECT_NE(log.find("same.bin"), std::string::npos) << log;
  // Every file the migration removed is on the medium whole: restored from
  // it through the target service, the test's files are what they were
  // when archived.
  TsaFixture tsa;
  const std::string rest = tsa.scratch.File("rest");
  ASSERT_EQ(::mkdir(rest.c_str(), 0755), 0);
  tsa.WriteConf(tsa.Conf("  resource REST: " + rest + "\n"));
  ASSERT_EQ(tsa.Connect(), 0u);
  size_t removed = 0;
  for (const MediumSession& s : AllSessions()) {
    if (s.name.rfind("SV", 0) != 0) continue;
    for (const MediumEntry& e : s.entries) {
      const std::string relative = e.name.substr(e.name.find(':') + 1);
      if (e.flag3 != 0 || fs::exists(tree + "/" + relative)) continue;
      ++removed;
      std::vector<uint8_t> bytes;
      size_t start = 0;
      ASSERT_TRUE(DataSetBytes(s, e, &bytes) && CharacteristicsEnd(bytes, &start)) << e.name;
      if (archived.count(relative) == 0) continue;
      const std::vector<uint8_t> stream(bytes.begin() + static_cast<long>(start), bytes.end());
      EXPECT_EQ(tsa.Restore("REST:" + relative, stream, 70000), 0u) << e.name;
      EXPECT_EQ(ReadFile(rest + "/" + relative), archived[relative]) << e.name;
    }
  }
  tsa.Release();
  EXPECT_GT(removed, 1u);
}

// A full backup of the volume that holds the installation meets the job's
// own reservations of its drive (locks/OrvDeviceD0, OrvHandoverD0): they are
// no writer of those files, and no warning comes of them; a marking backup
// (/B=Y) marks them. A file that another process holds with a write lock is
// copied in the fallback mode and not marked: every job, marking or not,
// says so (BS-20, once).
TEST_F(JobctlRecoveryTest, OnlyAForeignWriterKeepsABackupFromMarkingAndEveryJobSaysSo) {
  std::vector<std::string> lines = Description({"--slot 0 --kind blank --media-kind 1"}, 1000);
  lines.insert(lines.begin() + 6, "volume 2 service 1 resource C: name-space 2 history history/C");
  lines.push_back("history 2 root-checkpoint 0 root-save 0 root-migrate 2147483647");
  ASSERT_NO_FATAL_FAILURE(Install(lines));
  for (const std::string marking : {"", "/B=Y\r\n"}) {
    std::ofstream out(drive_ + (marking.empty() ? "/BFC.cmd" : "/BFCM.cmd"));
    out << "/OP=BF\r\n" << marking << "[" << kComputer << ".TSA]" << kComputer << "/C:\r\n";
  }
  WriteData(installation_ + "/sample/held.bin", 1000, 1);
  WriteLockHolder writer(installation_ + "/sample/held.bin");
  ASSERT_TRUE(writer.held());
  const std::string kept = "the data set </KESTRALI/sample/held.bin> could only be opened in the "
                           "fallback mode; it was copied but not marked as backed up";
  for (const std::string op : {"BFC", "BFCM"}) {
    SCOPED_TRACE(op);
    const size_t logged = Log().size();
    EXPECT_EQ(Run(op, {}, 90000), 0) << Output();
    EXPECT_NE(Output().find(Ended(op) + "success"), std::string::npos) << Output();
    const std::string log = Flat(Log().substr(logged));
    EXPECT_EQ(Count(log, "BS-20 "), 1u) << log;
    EXPECT_EQ(Count(log, kept), 1u) << log;
    for (const char* lock : {"OrvDevice", "OrvHandover"}) {
      EXPECT_EQ(log.find(lock), std::string::npos) << lock << "\n" << log;
    }
    if (pid_t left = ProcessOf("mover"); left > 0) ::kill(left, SIGKILL);
    if (pid_t left = ProcessOf("jobctl"); left > 0) ::kill(left, SIGKILL);
  }
  platform::TsaMarks marks;
  platform::TsaLoadMarks(installation_ + "/tsa/" + kComputer + ".TSA/C.state", &marks);
  EXPECT_EQ(marks.count("KESTRALI/locks/OrvDeviceD0"), 1u);
  EXPECT_EQ(marks.count("KESTRALI/sample/held.bin"), 0u);
}

// A worker that cannot take its medium (another process holds the image,
// as the walk of a volume holding the installation did) ends when it is
// stopped (SIGTERM) and when its job controller is gone (killed), and the
// drive it held serves the next job: no refusal (MUM-90).
TEST_F(JobctlRecoveryTest, AStoppedWorkerOrOneWhoseControllerIsGoneEndsAndGivesTheDriveBack) {
  ASSERT_NO_FATAL_FAILURE(Install(Description({"--slot 0 --kind blank --media-kind 1",
                                                "--slot 1 --kind blank --media-kind 1",
                                                "--slot 2 --kind blank --media-kind 1"},
                                               1000)));
  struct Case {
    const char* name;
    const char* program;  // the process stopped
    int signal;
  };
  const Case cases[] = {{"controller-gone", "jobctl", SIGKILL}, {"stopped", "mover", SIGTERM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every medium image held under a read lock.
    std::vector<int> images;
    for (const auto& file : fs::directory_iterator(installation_ + "/vtl/media")) {
      images.push_back(::open(file.path().c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_GE(images.back(), 0);
      struct flock lock = {};
      lock.l_type = F_RDLCK;
      lock.l_whence = SEEK_SET;
      ASSERT_EQ(::fcntl(images.back(), F_OFD_SETLK, &lock), 0);
    }
    std::unique_ptr<ChildProcess> job = Start("BF", {}, c.name);
    // The worker has the request and has identified the medium in the drive
    // (the library's trace, under its process id): it waits to write the
    // medium next.
    ASSERT_TRUE(Shows(job.get(), c.name, "[worker started]")) << Output(c.name);
    const pid_t worker = ProcessOf("mover");
    ASSERT_GT(worker, 0) << Output(c.name);
    const auto identified = [&] {
      std::istringstream trace(Trace());
      for (std::string line; std::getline(trace, line);) {
        if (line.find(" " + std::to_string(worker) + " drive D") != std::string::npos &&
            line.find(" identified medium ") != std::string::npos) {
          return true;
        }
      }
      return false;
    };
    for (int waited = 0; !identified() && waited < 60000; waited += 10) ::usleep(10000);
    ASSERT_TRUE(identified()) << Trace() << Output(c.name);
    const pid_t stopped = ProcessOf(c.program);
    ASSERT_GT(stopped, 0) << Output(c.name);
    ASSERT_EQ(::kill(stopped, c.signal), 0);
    EXPECT_TRUE(Ends("mover")) << Output(c.name);
    for (int image : images) ::close(image);
    if (job->Wait(120000) < 0) ADD_FAILURE() << "the job did not end\n" << Output(c.name);
    if (pid_t left = ProcessOf("mover"); left > 0) ::kill(left, SIGKILL);
    if (pid_t left = ProcessOf("jobctl"); left > 0) ::kill(left, SIGKILL);
    ASSERT_TRUE(Ends("mover") && Ends("jobctl"));
    EXPECT_EQ(Run("BF"), 0) << Output();
    EXPECT_NE(Output().find(Ended("BF") + "success"), std::string::npos) << Output();
    EXPECT_EQ(Output().find("MUM-90"), std::string::npos) << Output();
  }
}

// A volume whose directory holds the installation (the resource C:): its
// full backups end, one after the other, in success, without a warning of
// data sets left out, and no medium image of the virtual library is among
// the data sets on the media (before, the second backup took its own medium
// as a data set and waited for ever).
TEST_F(JobctlRecoveryTest, AVolumeHoldingTheInstallationIsBackedUpWithoutTheMedia) {
  std::vector<std::string> lines = Description(
      {"--slot 0 --kind blank --media-kind 1", "--slot 1 --kind blank --media-kind 1"}, 1000);
  lines.insert(lines.begin() + 6, "volume 2 service 1 resource C: name-space 2 history history/C");
  lines.push_back("history 2 root-checkpoint 0 root-save 0 root-migrate 2147483647");
  ASSERT_NO_FATAL_FAILURE(Install(lines));
  {
    std::ofstream out(drive_ + "/BFC.cmd");
    out << "/OP=BF\r\n/V\r\n[" << kComputer << ".TSA]" << kComputer << "/C:\r\n";
  }
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(Run("BFC", {}, 90000), 0) << Output();
    EXPECT_NE(Output().find(Ended("BFC") + "success"), std::string::npos) << Output();
    for (const char* warning : {"OVSM-10", "APBU-128", "left out"}) {
      EXPECT_EQ(Output().find(warning), std::string::npos) << warning << "\n" << Output();
    }
    if (pid_t left = ProcessOf("mover"); left > 0) ::kill(left, SIGKILL);
    if (pid_t left = ProcessOf("jobctl"); left > 0) ::kill(left, SIGKILL);
  }
  size_t files = 0;
  for (const MediumSession& s : AllSessions()) {
    for (const MediumEntry& e : s.entries) {
      EXPECT_EQ(e.name.find("vtl/media/"), std::string::npos) << e.name;
      files += e.name.find("KESTRALI/sample/") != std::string::npos;
    }
  }
  EXPECT_GT(files, 0u);
}

// While the backup of the volume holding the installation reads the
// installation's message file, another job opens the installation and tells
// its refusal with the status's text (the backup's read once looked to every
// other open like an open denying them the file), and the backup ends in
// success.
TEST_F(JobctlRecoveryTest, AJobStartedWhileABackupReadsTheMessageFileHasItsTexts) {
  std::vector<std::string> lines = Description({"--slot 0 --kind blank --media-kind 1"}, 1000);
  lines.insert(lines.begin() + 6, "volume 2 service 1 resource C: name-space 2 history history/C");
  lines.push_back("history 2 root-checkpoint 0 root-save 0 root-migrate 2147483647");
  ASSERT_NO_FATAL_FAILURE(Install(lines));
  {
    std::ofstream out(drive_ + "/BFC.cmd");
    out << "/OP=BF\r\n/V\r\n[" << kComputer << ".TSA]" << kComputer << "/C:\r\n";
    std::ofstream bad(drive_ + "/BAD.cmd");
    bad << "/OP=BF\r\n/NOSUCHSWITCH\r\n[" << kComputer << ".TSA]" << kComputer << "/DATA:\r\n";
  }
  ReadPauses pauses(scratch_.File("message-file"), {"KSTRDAT.RSF"});
  std::unique_ptr<ChildProcess> backup = Start("BFC", {pauses.Setting()}, "backup");
  ASSERT_TRUE(pauses.Reached("KSTRDAT.RSF")) << Output("backup");
  EXPECT_EQ(Run("BAD"), 1) << Output();
  EXPECT_NE(Output().find("ended: CMD-1 </NOSUCHSWITCH> is not a valid switch or value."),
            std::string::npos)
      << Output();
  pauses.Go("KSTRDAT.RSF");
  EXPECT_EQ(backup->Wait(120000), 0) << Output("backup");
  EXPECT_NE(Output("backup").find(Ended("BFC") + "success"), std::string::npos) << Output("backup");
}

// What happens in the tree while the backup walks it, and what the end of
// the walk says of it: a directory already read is named (OVSM-10, once)
// only for the data sets now in it that the walk did not take, each counted
// among those left out. A file changed after its read, and a file that
// came and went, leave the job a plain success; three files moved in count
// three; a directory moved out while another came in under its name names
// only the directory that took it in.
TEST_F(JobctlRecoveryTest, TheEndOfTheWalkNamesADirectoryOnlyForDataSetsItDidNotTake) {
  ASSERT_NO_FATAL_FAILURE(Install(Description(
      {"--slot 0 --kind blank --media-kind 1", "--slot 1 --kind blank --media-kind 1"}, 1000)));
  const std::string tree = installation_ + "/sample";
  struct Case {
    std::string name;
    std::string point, leaf;  // where the walk holds
    std::function<void()> act;
    std::string changed;  // the directory named ("" none)
    std::string count;    // the data sets left out
  };
  const std::vector<Case> cases = {
      // The walk reads e/big.bin, a later file; d0 was read before.
      {"changed-after-read", "tsa-read-", "big.bin",
       [&] {
         std::ofstream(tree + "/d0/f1", std::ios::app) << "123456789\n";
         std::ofstream(tree + "/d0/tmp.new") << "x\n";
         fs::remove(tree + "/d0/tmp.new");
       },
       "", ""},
      {"three-moved-in", "tsa-read-", "big.bin",
       [&] {
         for (const char* leaf : {"g1", "g2", "g3"}) {
           fs::rename(tree + "/z/" + leaf, tree + "/d0/" + leaf);
         }
       },
       "DATA:d0", "<3>"},
      // The walk holds before it lists walk/d2: walk/d0 (read) leaves the
      // tree and walk/d3/sub (not read) comes in as walk/d0.
      {"moved-out-and-in", "tsa-list-", "d2",
       [&] {
         fs::rename(tree + "/walk/d0", scratch_.File("d0-out"));
         fs::rename(tree + "/walk/d3/sub", tree + "/walk/d0");
       },
       "DATA:walk", "<1>"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    fs::remove_all(tree);
    fs::remove_all(scratch_.File("d0-out"));
    for (const char* dir : {"d0", "e", "z", "walk/d1", "walk/d2", "walk/d3/sub"}) {
      fs::create_directories(tree + "/" + dir);
    }
    for (const char* file : {"d0/f1", "d0/f2", "z/g1", "z/g2", "z/g3", "walk/d0/a", "walk/d3/sub/b"}) {
      fs::create_directories(fs::path(tree + "/" + file).parent_path());
      WriteData(tree + "/" + file, 1000, 3);
    }
    WriteData(tree + "/e/big.bin", 400000, 4);
    const size_t logged = Log().size();
    const int exit = BackupChangedAt("edge-pauses" + std::to_string(i), c.point, c.leaf, c.act);
    const std::string log = Flat(Log().substr(logged));
    if (c.changed.empty()) {
      EXPECT_EQ(exit, 0) << Output();
      EXPECT_NE(Output().find(Ended("BF") + "success"), std::string::npos) << Output();
      EXPECT_EQ(Count(log, "OVSM-"), 0u) << log;
      continue;
    }
    EXPECT_EQ(exit, 1) << Output();
    EXPECT_EQ(Count(log, "OVSM-10 "), 1u) << log;
    EXPECT_EQ(Count(log, "The directory <" + c.changed + "> on"), 1u) << log;
    EXPECT_EQ(Count(log, "OVSM-8 ") + Count(log, "OVSM-9 "), 0u) << log;
    EXPECT_NE(Output().find(c.count + " data sets were left out, skipped or changed"), std::string::npos)
        << Output();
  }
}

// A command file of binary bytes: orvqueue shows its line escaped (control
// characters and bytes outside UTF-8 as \xNN), never raw, so that no byte of
// it reaches the terminal as a control sequence; UTF-8 text stays as it is.
TEST_F(JobctlRecoveryTest, ACommandFileOfBinaryBytesIsShownEscaped) {
  ASSERT_NO_FATAL_FAILURE(Install(Description({"--slot 0 --kind blank --media-kind 1"}, 1000)));
  {
    std::ofstream out(drive_ + "/BIN.cmd", std::ios::binary);
    out << "/OP=BF\r\n\x01\x02\xFF\xFE\x1B[31mred M\xC3\xBCller\x7F\r\n[" << kComputer << ".TSA]"
        << kComputer << "/DATA:\r\n";
  }
  EXPECT_EQ(Run("BIN"), 1) << Output();
  const std::string out = Output();
  EXPECT_NE(out.find("<\\x01\\x02\\xFF\\xFE\\x1B[31mred M\xC3\xBCller\\x7F>"), std::string::npos) << out;
  for (const char raw : {'\x01', '\x02', '\x1B', '\x7F'}) {
    EXPECT_EQ(out.find(raw), std::string::npos) << static_cast<int>(raw);
  }
  EXPECT_EQ(out.find('\xFF'), std::string::npos);
}

// A name space written like /OP= (/SN=nfs) is the command file's own
// refusal: the job's result leads with it and names the line, not with the
// message file's end of the name-space keywords.
TEST_F(JobctlRecoveryTest, ANameSpaceWrittenWithAnEqualsSignIsTheCommandFilesRefusal) {
  ASSERT_NO_FATAL_FAILURE(Install(Description({"--slot 0 --kind blank --media-kind 1"}, 1000)));
  std::ofstream(drive_ + "/BL.cmd") << "/OP=BL\r\n/SN=nfs\r\n/F+/a\r\n[" << kComputer << ".TSA]"
                                    << kComputer << "/DATA:\r\n";
  EXPECT_EQ(Run("BL"), 1) << Output();
  const std::string out = Output();
  EXPECT_NE(out.find(Ended("BL") + "CMD-27 <=nfs> is not a known name space."), std::string::npos)
      << out;
  EXPECT_NE(out.find("CMD-19 Line <2> of the command file is not valid: </SN=nfs>."),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("RSC-1"), std::string::npos) << out;
}

// A read-only installation: the jobs could reserve no drive there (each
// lock is a file made in the lock directory), and their statuses cannot be
// stored, so a job's end could only be told by its bare code. orvqueue
// says so before any job, the lock directory named and why, and exits 1.
TEST_F(JobctlRecoveryTest, AReadOnlyInstallationIsRefusedBeforeAnyJobSayingWhy) {
  ASSERT_NO_FATAL_FAILURE(Install(Description({"--slot 0 --kind blank --media-kind 1"})));
  WithoutFileRights();
  const auto write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  std::vector<fs::path> places = {installation_};
  for (const auto& e : fs::recursive_directory_iterator(installation_)) places.push_back(e.path());
  for (const fs::path& p : places) fs::permissions(p, write, fs::perm_options::remove);
  const int code = Run("BF");
  for (const fs::path& p : places) fs::permissions(p, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(code, 1) << Output();
  EXPECT_NE(Output().find("orvqueue: the jobs cannot be numbered and their drives cannot be "
                          "reserved:\n  LOCK-4 The lock directory <" + installation_ +
                          "/locks> is not used: it cannot be written (Permission denied).\n"),
            std::string::npos)
      << Output();
  EXPECT_EQ(Output().find("<...>"), std::string::npos) << Output();
  EXPECT_EQ(Output().find("Job C:\\BF.cmd sent."), std::string::npos) << Output();
}

}  // namespace
}  // namespace orv::test
