// Jobs started at the same moment on one volume, each by its own orvqueue
// (the job-queue service's stand-in) with the real jobctl and mover over the
// virtual library. Every job ends (the workers never wait for each other's
// database locks in a circle), every job carries an operation id of its
// own, and the library then knows the labels the jobs wrote: the next
// unattended job finds its medium in a drive and succeeds.
//
// ORV_TEST_CONCURRENT_ROUNDS sets how many rounds of two and of three jobs
// run (default 2).
//
// A job that meets the volume's history database held by another job (one
// held at a pause point inside the database) waits for it, and goes on when
// it is given back, or ends at once when it is cancelled.
//
// A job whose changer's media labels are unknown (a fresh library) learns
// them only with a drive it holds, and leaves the medium in a drive that
// another process holds where it is. A job whose medium other jobs moved
// since it looked at the changer looks again and goes on.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/device_lock.h"
#include "platform/env_var.h"
#include "platform/vtl.h"
#include "tests/helpers/pause_points.h"
#include "tests/jobctl/jobctl_fixture.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kComputer = kDriveComputer;
constexpr int kJobLimitMillis = 90000;

// One changer with two drives and `blanks` blank media, the volume DATA: of
// this computer holding a small generated tree; one worker a job.
std::vector<std::string> Description(int blanks, const std::vector<std::string>& more = {}) {
  std::vector<std::string> lines = TwoDriveLibraryLines("BF");
  lines.insert(lines.end(), {
      "sample-tree sample directories 2 files 6 max-size 50000",
      "tsa \"{COMPUTER}.TSA\" target {COMPUTER}",
      "resource DATA: sample",
      "resource C: ..",
      "history 1 root-checkpoint 0 root-save 0 root-migrate 2147483647",
  });
  for (int slot = 0; slot < blanks; ++slot) {
    lines.push_back("vtl insert --slot " + std::to_string(slot) + " --kind blank --media-kind 1");
  }
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

int Rounds() {
  const auto text = platform::GetEnvironment("ORV_TEST_CONCURRENT_ROUNDS");
  if (!text || text->empty()) return 2;
  const int rounds = std::atoi(text->c_str());
  return rounds > 0 ? rounds : 2;
}

// One installation of its own, with the programs on its drive C:.
class Installation {
 public:
  Installation() {
    drive_ = scratch_.File("c");
    installation_ = drive_ + "/KESTRALI";
    CopyJobPrograms(ORV_JOBCTL_PROGRAM, ORV_MOVER_PROGRAM, drive_ + "/bin");
    WriteVolumeCommandFiles(drive_, {"BF"});
  }

  std::vector<std::string> Environment() const { return DriveEnvironment(drive_, scratch_.path()); }

  void Install(int blanks = 2, const std::vector<std::string>& more = {}) {
    InstallWithOrvinst(ORV_ORVINST_PROGRAM, scratch_, installation_, Description(blanks, more),
                       Environment());
  }

  // orvqueue `n` running the full backup unattended, with `more` in its
  // environment.
  std::unique_ptr<ChildProcess> StartJob(int n, const std::vector<std::string>& more = {}) const {
    ChildOptions options;
    options.stdout_file = scratch_.File("orvqueue" + std::to_string(n) + ".stdout");
    options.stderr_file = scratch_.File("orvqueue" + std::to_string(n) + ".stderr");
    options.env = Environment();
    options.env.insert(options.env.end(), more.begin(), more.end());
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{ORV_ORVQUEUE_PROGRAM, "--unattended", "--jobctl",
                                 drive_ + "/bin/jobctl", "C:\\KESTRALI", "C:\\BF.cmd"},
        options);
  }

  // What orvqueue `n` wrote.
  std::string Out(int n) const {
    return ReadFile(scratch_.File("orvqueue" + std::to_string(n) + ".stdout")) +
           ReadFile(scratch_.File("orvqueue" + std::to_string(n) + ".stderr"));
  }
  std::string Log() const { return ReadFile(installation_ + "/ORV_LOG"); }
  // Waits until orvqueue `n` (the process `job`) has written `text`; false
  // when it ended without it, or did not write it within `limit_ms` (a bound
  // against hanging while another job holds it, not a verdict on timing).
  bool Shows(int n, ChildProcess* job, const std::string& text, int limit_ms = 60000) const {
    for (int waited = 0; Out(n).find(text) == std::string::npos; waited += 10) {
      if (!job->Running() || waited >= limit_ms) return Out(n).find(text) != std::string::npos;
      ::usleep(10000);
    }
    return true;
  }
  // Moves every medium in a slot of the changer into an empty slot, as
  // other jobs moving media behind the back of a job that looked at the
  // changer before would.
  void MoveSlotMedia() const {
    ASSERT_NO_FATAL_FAILURE(ChangeSlots([](std::vector<platform::VtlElement*>& slots) {
      std::vector<platform::VtlElement*> full;
      std::vector<platform::VtlElement*> empty;
      for (platform::VtlElement* slot : slots) (slot->medium != 0 ? full : empty).push_back(slot);
      if (full.empty() || empty.size() < full.size()) return false;
      for (size_t i = 0; i < full.size(); ++i) std::swap(*full[i], *empty[empty.size() - 1 - i]);
      return true;
    }));
  }
  // The changer knows the blank media in its slots as blank, as once it
  // has learned them.
  void KnowBlankLabels() const {
    ASSERT_NO_FATAL_FAILURE(ChangeSlots([](std::vector<platform::VtlElement*>& slots) {
      for (platform::VtlElement* slot : slots) {
        if (slot->medium == 0) continue;
        slot->labels[1] = platform::VtlLabel{"<<<...BLANK MEDIA...>>>", 1,
                                             platform::kVtlLabelStored};
      }
      return true;
    }));
  }
  // The element address of the changer's first slot.
  int32_t FirstSlot() const {
    platform::VtlTopology topology;
    EXPECT_EQ(platform::VtlReadTopology(installation_ + "/vtl", &topology), 0u);
    return topology.changers.empty() ? -1 : topology.changers[0].first_slot;
  }
  // Changes the slots of the changer in one transaction of the library;
  // `change` answers false when it cannot.
  template <class Change>
  void ChangeSlots(Change&& change) const {
    const std::string vtl = installation_ + "/vtl";
    platform::VtlTopology topology;
    ASSERT_EQ(platform::VtlReadTopology(vtl, &topology), 0u);
    ASSERT_FALSE(topology.changers.empty());
    const platform::VtlChanger changer = topology.changers[0];
    const uint32_t changed = platform::VtlTransact(vtl, [&](platform::VtlState& state, bool* write) {
      std::vector<platform::VtlElement*> slots;
      for (uint32_t slot = 0; slot < changer.slots; ++slot) {
        bool is_drive = false;
        const int32_t record = platform::VtlElementRecord(
            topology, 0, changer.first_slot + static_cast<int32_t>(slot), &is_drive);
        if (record < 0 || is_drive || static_cast<size_t>(record) >= state.elements.size()) {
          return 1u;
        }
        slots.push_back(&state.elements[record]);
      }
      if (!change(slots)) return 1u;
      *write = true;
      return 0u;
    });
    ASSERT_EQ(changed, 0u);
  }
  // The virtual library's drives and elements now.
  platform::VtlState Library() const {
    platform::VtlState state;
    EXPECT_EQ(platform::VtlReadState(installation_ + "/vtl", &state), 0u);
    return state;
  }
  std::string Scratch(const std::string& name) const { return scratch_.File(name); }
  // The tree the volume DATA: holds.
  std::string Tree() const { return installation_ + "/sample"; }

 private:
  ScratchDir scratch_;
  std::string drive_;
  std::string installation_;
};

// The job controllers' operation ids in the log (sequence 000), without
// their sequence; the empty id of what a controller reports before it read
// its own is left out.
std::set<std::string> ControllerIds(const std::string& log) {
  std::set<std::string> ids;
  const std::regex id("([0-9]{6}:[0-9]{6}:[0-9]{6}):000");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), id); it != std::sregex_iterator();
       ++it) {
    if ((*it)[1].str() != "000000:000000:000000") ids.insert((*it)[1].str());
  }
  return ids;
}

TEST(JobctlConcurrentTest, JobsStartedTogetherAllEndWithOperationIdsOfTheirOwn) {
  const int rounds = Rounds();
  for (int round = 0; round < rounds; ++round) {
    for (int jobs : {2, 3}) {
      SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(jobs) + " jobs");
      Installation at;
      ASSERT_NO_FATAL_FAILURE(at.Install());
      std::vector<std::unique_ptr<ChildProcess>> running;
      for (int n = 0; n < jobs; ++n) running.push_back(at.StartJob(n));
      int succeeded = 0;
      for (int n = 0; n < jobs; ++n) {
        const int code = running[n]->Wait(kJobLimitMillis);
        const std::string out = at.Out(n);
        ASSERT_NE(code, -1) << "job " << n << " did not end\n" << out;
        EXPECT_NE(out.find("Job C:\\BF.cmd ended: "), std::string::npos) << out;
        // Every result line has its arguments (they come from the stored
        // statuses), and the Status Database the jobs made together never
        // failed them.
        EXPECT_EQ(out.find("<...>"), std::string::npos) << out;
        EXPECT_EQ(out.find("STNX"), std::string::npos) << out;
        if (code == 0) ++succeeded;
      }
      EXPECT_GE(succeeded, 1) << at.Log();
      EXPECT_EQ(at.Log().find("STNX"), std::string::npos) << at.Log();
      EXPECT_EQ(at.Log().find("STDT"), std::string::npos) << at.Log();
      EXPECT_EQ(ControllerIds(at.Log()).size(), static_cast<size_t>(jobs)) << at.Log();
      std::unique_ptr<ChildProcess> next = at.StartJob(jobs);
      const int code = next->Wait(kJobLimitMillis);
      EXPECT_EQ(code, 0) << "the next job\n" << at.Out(jobs);
    }
  }
}

// Three jobs on two drives with a blank medium each: every job gets its
// turn. One that meets a drive, a medium, the changer or the volume's history
// database held by another job waits until it is given back, so all three
// succeed, round after round.
TEST(JobctlConcurrentTest, ThreeJobsOnTwoDrivesTakeTheirTurnsAndAllSucceed) {
  const int rounds = Rounds();
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Installation at;
    ASSERT_NO_FATAL_FAILURE(at.Install(3));
    std::vector<std::unique_ptr<ChildProcess>> running;
    for (int n = 0; n < 3; ++n) running.push_back(at.StartJob(n));
    for (int n = 0; n < 3; ++n) {
      const int code = running[n]->Wait(kJobLimitMillis);
      const std::string out = at.Out(n);
      ASSERT_NE(code, -1) << "job " << n << " did not end\n" << out;
      EXPECT_EQ(code, 0) << "job " << n << "\n" << out << "\n" << at.Log();
    }
  }
}

// The first job is held before it opens a data set of the volume, inside
// its update of the volume's history database; the second
// job of the same volume meets the database held and waits for it (its
// worker held once at "history-wait", then let wait on), and its status
// says so, naming the volume (before, the last line stayed the note of its
// labelled medium for as long as it waited). Either the second
// goes on once the first has, and both succeed, or it is cancelled while it
// waits and ends with AP-15 while the first still holds the database, which
// then succeeds.
TEST(JobctlConcurrentTest, AJobMeetingTheHistoryDatabaseHeldWaitsForItUntilItIsGivenBackOrCancelled) {
  constexpr const char* kHeld = "tsa-open-held.txt";
  constexpr const char* kWaiting = "history-wait";
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "the waiting job cancelled" : "the waiting job goes on");
    Installation at;
    ASSERT_NO_FATAL_FAILURE(at.Install());
    std::ofstream(at.Tree() + "/held.txt") << "held\n";
    PausePoints first(at.Scratch("pauses-first"), {kHeld});
    PausePoints second(at.Scratch("pauses-second"), {kWaiting});
    std::unique_ptr<ChildProcess> holder = at.StartJob(0, {first.Setting()});
    ASSERT_TRUE(first.Reached(kHeld, kJobLimitMillis)) << at.Out(0) << at.Log();
    std::unique_ptr<ChildProcess> waiter = at.StartJob(1, {second.Setting()});
    ASSERT_TRUE(second.Reached(kWaiting, kJobLimitMillis)) << at.Out(1) << at.Log();
    second.Go(kWaiting);
    const std::string waiting =
        "[status] Waiting for the File History Database that another job or program holds:";
    EXPECT_TRUE(at.Shows(1, waiter.get(), waiting)) << at.Out(1);
    const std::string out = at.Out(1);
    const size_t at_line = std::min(out.find(waiting), out.size());
    const std::string line = out.substr(at_line, out.find('\n', at_line) - at_line);
    EXPECT_NE(line.find(std::string("[") + kComputer + ".TSA]" + kComputer + "/DATA:"),
              std::string::npos)
        << line;
    if (cancel) {
      // The stop signal to the job's controller, which stops its worker.
      const pid_t controller = ChildOf(waiter->pid());
      ASSERT_GT(controller, 0) << at.Out(1);
      ASSERT_EQ(::kill(controller, SIGTERM), 0);
      const int code = waiter->Wait(kJobLimitMillis);
      ASSERT_NE(code, -1) << "the cancelled job did not end\n" << at.Out(1);
      EXPECT_NE(code, 0) << at.Out(1);
      EXPECT_NE(at.Out(1).find("ended: AP-15"), std::string::npos) << at.Out(1);
    }
    first.Go(kHeld);
    EXPECT_EQ(holder->Wait(kJobLimitMillis), 0) << at.Out(0) << at.Log();
    if (!cancel) {
      EXPECT_EQ(waiter->Wait(kJobLimitMillis), 0) << at.Out(1) << at.Log();
    }
    for (int n : {0, 1}) {
      EXPECT_EQ(at.Out(n).find("DB-25"), std::string::npos) << at.Out(n);
      EXPECT_EQ(at.Out(n).find("APBU-55"), std::string::npos) << at.Out(n);
    }
    EXPECT_EQ(at.Log().find("is locked by another user"), std::string::npos) << at.Log();
  }
}

// A drive held by this process, as another job would hold it: the device
// lock "OrvDevice<location>" in a lock directory that the jobs started
// meanwhile share (ORV_LOCKDIR, set for this process and its children
// until the holder is gone).
class HeldDrive {
 public:
  HeldDrive(const std::string& locks, const std::string& location) {
    // The user's own, closed to others, as every lock directory must be.
    fs::create_directories(locks);
    fs::permissions(locks, fs::perms::owner_all);
    ::setenv("ORV_LOCKDIR", locks.c_str(), 1);
    uint32_t error = 0;
    opened_ = lock_.Open("OrvDevice" + location, &error);
  }
  ~HeldDrive() {
    lock_.Close();
    ::unsetenv("ORV_LOCKDIR");
  }
  bool Take() { return opened_ && lock_.TryAcquire() == platform::DeviceLockWait::kAcquired; }
  void Release() { lock_.Release(); }

 private:
  platform::DeviceLockHandle lock_;
  bool opened_ = false;
};

// A fresh library: the changer knows no label of its blank media, and each
// job's media preparation learns them by loading them into a drive. The
// first job holds D0 (D1 was taken when it started) and is held as it is
// about to learn; the second job takes D1 and learns with it, never with
// the first job's D0. Both then succeed.
TEST(JobctlConcurrentTest, AJobLearnsTheChangerWithItsOwnDriveWhileAnotherJobHoldsTheOther) {
  constexpr const char* kLearning = "learn-changers";
  Installation at;
  ASSERT_NO_FATAL_FAILURE(at.Install(3));
  HeldDrive other(at.Scratch("locks"), "D1");
  ASSERT_TRUE(other.Take());
  PausePoints first(at.Scratch("pauses-first"), {kLearning});
  std::unique_ptr<ChildProcess> holder = at.StartJob(0, {first.Setting()});
  ASSERT_TRUE(first.Reached(kLearning, kJobLimitMillis)) << at.Out(0) << at.Log();
  other.Release();
  std::unique_ptr<ChildProcess> second = at.StartJob(1);
  const int code = second->Wait(kJobLimitMillis);
  first.Go(kLearning);
  ASSERT_NE(code, -1) << "the second job did not end\n" << at.Out(1);
  EXPECT_EQ(code, 0) << at.Out(1) << at.Log();
  EXPECT_EQ(at.Out(1).find("MD-68"), std::string::npos) << at.Out(1);
  EXPECT_EQ(holder->Wait(kJobLimitMillis), 0) << at.Out(0) << at.Log();
}

// A fresh library whose drive D0 holds a medium of unknown label while
// another process holds D0: the job learns with D1 and leaves that medium
// in D0 (no move out of a drive it does not hold); it writes a blank from a
// slot and succeeds.
TEST(JobctlConcurrentTest, AJobLearningTheChangerLeavesTheMediumInADriveAnotherProcessHolds) {
  Installation at;
  ASSERT_NO_FATAL_FAILURE(at.Install(2, {"vtl insert --drive 0 --kind blank --media-kind 1"}));
  HeldDrive other(at.Scratch("locks"), "D0");
  ASSERT_TRUE(other.Take());
  const platform::VtlState before = at.Library();
  ASSERT_FALSE(before.drives.empty());
  ASSERT_NE(before.drives[0].medium, 0u);
  std::unique_ptr<ChildProcess> job = at.StartJob(0);
  const int code = job->Wait(kJobLimitMillis);
  ASSERT_NE(code, -1) << "the job did not end\n" << at.Out(0);
  EXPECT_EQ(code, 0) << at.Out(0) << at.Log();
  EXPECT_EQ(at.Out(0).find("MD-68"), std::string::npos) << at.Out(0);
  const platform::VtlState after = at.Library();
  ASSERT_FALSE(after.drives.empty());
  EXPECT_EQ(after.drives[0].medium, before.drives[0].medium);
  EXPECT_EQ(after.drives[0].load_count, before.drives[0].load_count);
}

// Other jobs move media while a job works with what it saw of the changer:
// the medium it is about to move has left its slot. The job looks at the
// changer again and goes on with the media where they are now, whether it
// was learning the labels of a fresh library (held before it loads the
// medium of the first slot) or loading the one blank, from the first slot
// (held before the load, the label known).
TEST(JobctlConcurrentTest, AJobWhoseMediumOtherJobsMovedLooksAtTheChangerAgain) {
  for (bool learning : {true, false}) {
    SCOPED_TRACE(learning ? "while learning" : "while loading");
    Installation at;
    ASSERT_NO_FATAL_FAILURE(at.Install(learning ? 3 : 1));
    if (!learning) {
      ASSERT_NO_FATAL_FAILURE(at.KnowBlankLabels());
    }
    const std::string point =
        (learning ? "learn-medium" : "mount-candidate") + std::to_string(at.FirstSlot());
    PausePoints pauses(at.Scratch("pauses"), {point});
    std::unique_ptr<ChildProcess> job = at.StartJob(1, {pauses.Setting()});
    ASSERT_TRUE(pauses.Reached(point, kJobLimitMillis)) << at.Out(1) << at.Log();
    at.MoveSlotMedia();
    pauses.Go(point);
    const int code = job->Wait(kJobLimitMillis);
    ASSERT_NE(code, -1) << "the job did not end\n" << at.Out(1);
    EXPECT_EQ(code, 0) << at.Out(1) << at.Log();
    EXPECT_EQ(at.Out(1).find("MC-2"), std::string::npos) << at.Out(1);
  }
}

}  // namespace
}  // namespace orv::test
