// Database maintenance (DM) and verification jobs run from end to end by the
// operator tool (orvqueue) with the real jobctl and the maintenance worker
// `maint`: the worker ends with its job, whichever way the job is
// cancelled while the worker waits for the volume's history database that
// another process holds, and then changes nothing; and what its check found
// decides what it answers: a history it repaired is maintained, one it could
// not check fails the volume and leaves it to be maintained.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "database/control/session_record.h"
#include "database/control/system_control_db.h"
#include "database/control/volume_ops.h"
#include "database/control/volume_record.h"
#include "database/core/db_table.h"
#include "engine/ct_engine.h"
#include "platform/share_mode.h"
#include "tests/helpers/pause_points.h"
#include "tests/jobctl/rotation_nights_fixture.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

constexpr int kJobLimitMillis = 120000;

class JobctlMaintenanceTest : public RotationNights {
 protected:
  // A new installation whose volume DATA: was backed up once (night 1) and
  // needs maintenance, as after its media set was recycled; the command
  // file of a DM job of that volume.
  void BackedUpAndRotated() {
    fs::remove_all(installation_);
    runs_ = 0;
    ASSERT_NO_FATAL_FAILURE(Install("hanoi"));
    ASSERT_EQ(RunNight(1), 0) << Output(1);
    std::ofstream(drive_ + "/maintain.cmd") << "/OP=DM\r\n" << Volume() << "\r\n";
    OnVolume([](DbTable* volume) {
      DB_SetVolumeStateBits(volume, true, kVolumeMediaRotated);
      EXPECT_TRUE(DB_WriteTableRecord(volume).ok());
    });
  }

  // The line of night `run`'s output that holds `text`, once it does; empty
  // when `job` ended without it, or had not written it after `limit_ms` (a
  // bound against hanging while the job waits, not a verdict on timing).
  std::string LineShown(int run, ChildProcess* job, const std::string& text,
                        int limit_ms = 60000) const {
    std::string out = Output(run);
    for (int waited = 0; out.find(text) == std::string::npos && job->Running() && waited < limit_ms;
         waited += 10) {
      ::usleep(10000);
      out = Output(run);
    }
    const size_t at = out.find(text);
    if (at == std::string::npos) return "";
    return out.substr(at, out.find('\n', at) - at);
  }

  // Runs `use` on the installation's control database, inside an update.
  void OnControlDatabase(const std::function<void(SystemControlDatabase*)>& use) {
    ASSERT_TRUE(WithControlDatabase(installation_, [&](SystemControlDatabase* scd) {
      ASSERT_TRUE(DB_BeginUpdate(scd).ok());
      use(scd);
      EXPECT_TRUE(DB_EndUpdate(scd).ok());
    }));
  }
  // Runs `use` on the record of the volume DATA:.
  void OnVolume(const std::function<void(DbTable*)>& use) {
    OnControlDatabase([&](SystemControlDatabase* scd) {
      DbTable* volumes = DB_NewVolumeTable(scd, kVolumeIdKey);
      uint32_t stop = 0;
      EXPECT_TRUE(DB_ForEachRecord(volumes, 1, &stop, [&](DbTable* t, uint32_t*) -> Status {
                    if (std::string(DB_GetVolume(t).resource_name) == "DATA:") use(t);
                    return Status();
                  }).ok());
      DB_DeleteTable(volumes);
    });
  }
  uint8_t VolumeState() {
    uint8_t state = 0;
    OnVolume([&](DbTable* volume) { state = DB_GetVolume(volume).state; });
    return state;
  }
  // The code of the status that says a maintenance operation succeeded.
  static constexpr const char* kMaintained = "APBU-129";

  // The host path of the volume's history lock file.
  std::string HistoryLock() const {
    return installation_ + "/history/DATA/" + kHistoryLockPrefix + "OVC.lck";
  }
};

// A process holding the volume's history database as a job inside its
// update holds it: its lock file, opened for update.
class HeldHistory {
 public:
  explicit HeldHistory(const std::string& lock_file) {
    fd_ = platform::OpenWithShare(lock_file, O_CREAT, 0660, platform::FileAccess::kReadWrite,
                                  platform::FileShare::kDenyWrite)
              .fd;
  }
  ~HeldHistory() { Release(); }
  bool held() const { return fd_ >= 0; }
  void Release() {
    platform::CloseShared(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A DM job whose maint waits for the history database that another process
// holds is cancelled: its orvqueue is stopped (SIGTERM; jobctl cancels the
// job and tells its worker to stop), maint itself is stopped, or jobctl is
// killed (the worker's controller is gone). Each time maint ends while the
// database is still held, and once it is given back nothing has checked it
// or cleared the volume's maintenance state. Where jobctl tells its worker
// to stop, it is held once it has waited for its workers: maint has ended
// by then, on the message alone.
TEST_F(JobctlMaintenanceTest, TheWorkerEndsWithItsCancelledJobWhileItWaitsForTheHistory) {
  enum class Cancel { kQueueStopped, kWorkerStopped, kControllerKilled };
  const struct {
    const char* name;
    Cancel cancel;
  } cases[] = {{"orvqueue stopped", Cancel::kQueueStopped},
               {"maint stopped", Cancel::kWorkerStopped},
               {"jobctl killed", Cancel::kControllerKilled}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(BackedUpAndRotated());
    const uint8_t state = VolumeState();
    ASSERT_NE(state & kVolumeMediaRotated, 0);

    HeldHistory holder(HistoryLock());
    ASSERT_TRUE(holder.held());
    std::vector<std::string> points = {"history-wait"};
    if (c.cancel == Cancel::kQueueStopped) points.push_back("workers-stopped");
    PausePoints pauses(scratch_.File(std::string("pauses-") + std::to_string(&c - cases)), points);
    std::unique_ptr<ChildProcess> queue =
        StartNight(1, 10, "C:\\maintain.cmd", {pauses.Setting()});
    ASSERT_TRUE(pauses.Reached("history-wait")) << Output(runs_);
    // The wait is on the worker's status, naming the volume.
    const std::string waiting = LineShown(
        runs_, queue.get(),
        "[status] Waiting for the File History Database that another job or program holds:");
    EXPECT_NE(waiting.find(Volume()), std::string::npos) << Output(runs_);
    const pid_t jobctl = ChildOf(queue->pid());
    ASSERT_GT(jobctl, 0);
    const pid_t maint = ChildOf(jobctl);
    ASSERT_GT(maint, 0);
    pauses.Go("history-wait");

    switch (c.cancel) {
      case Cancel::kQueueStopped:
        queue->Signal(SIGTERM);
        ASSERT_TRUE(pauses.Reached("workers-stopped")) << Output(runs_);
        EXPECT_TRUE(ProcessEnds(maint)) << Output(runs_);
        pauses.Go("workers-stopped");
        break;
      case Cancel::kWorkerStopped:
        ASSERT_EQ(::kill(maint, SIGTERM), 0);
        EXPECT_TRUE(ProcessEnds(maint)) << Output(runs_);
        break;
      case Cancel::kControllerKilled:
        ASSERT_EQ(::kill(jobctl, SIGKILL), 0);
        EXPECT_TRUE(ProcessEnds(maint)) << Output(runs_);
        break;
    }
    EXPECT_NE(queue->Wait(kJobLimitMillis), 0) << Output(runs_);
    EXPECT_TRUE(ProcessEnds(jobctl));
    holder.Release();

    EXPECT_EQ(VolumeState(), state);
    const std::string log = Log();
    EXPECT_EQ(log.find("DB-57"), std::string::npos) << log;  // the check found no problems
    EXPECT_EQ(log.find(kMaintained), std::string::npos) << log;
  }
}

// What the volume's history check found decides what the DM answers. A
// check that repaired the history (the versions of a session whose record
// is gone taken out) maintained the volume: the job succeeds and the
// volume's maintenance state is cleared. A check that cannot be made (a
// file of the history gone) fails the volume: the job fails, names it, and
// the volume still needs its maintenance.
TEST_F(JobctlMaintenanceTest, WhatTheCheckFoundDecidesTheMaintenancesAnswer) {
  const struct {
    const char* name;
    bool repairable;
  } cases[] = {{"repaired", true}, {"not checked", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(BackedUpAndRotated());
    if (c.repairable) {
      OnControlDatabase([&](SystemControlDatabase* scd) {
        DbTable* sessions = DB_NewSessionTable(scd, kSessionIdKey);
        EXPECT_TRUE(DB_FindRecord(sessions, DB_FirstKey, DB_NextKey).ok());
        EXPECT_TRUE(DB_DeleteTableRecord(sessions).ok());
        DB_DeleteTable(sessions);
      });
    } else {
      ASSERT_TRUE(fs::remove(installation_ + "/history/DATA/AVFS.OVC"));
    }
    const int code = RunNight(1, 10, "C:\\maintain.cmd");
    const std::string output = Output(runs_);
    const uint8_t state = VolumeState();
    if (c.repairable) {
      EXPECT_EQ(code, 0) << output;
      EXPECT_NE(output.find("DB-59"), std::string::npos) << output;  // found problems, corrected them
      EXPECT_NE(output.find(kMaintained), std::string::npos) << output;
      EXPECT_EQ(state & kVolumeMaintenanceBits, 0) << output;
    } else {
      EXPECT_EQ(code, 1) << output;
      EXPECT_EQ(output.find(kMaintained), std::string::npos) << output;
      EXPECT_NE(output.find("failed volume: " + Volume()), std::string::npos) << output;
      EXPECT_NE(state & kVolumeMediaRotated, 0) << output;
    }
  }
}

// A rotation night whose volume needs maintenance, with its maint killed
// (SIGKILL) before it registers: jobctl sees the worker's end at once, as a
// lost worker's (not after the registration time-out), the volume goes on
// to its backup, and the job's end on the terminal names the lost
// maintenance; the night's report says the maintenance failed, not that it
// was not started.
TEST_F(JobctlMaintenanceTest, AMaintWorkerKilledBeforeItRegistersIsLostAtOnce) {
  ASSERT_NO_FATAL_FAILURE(BackedUpAndRotated());
  std::unique_ptr<ChildProcess> night =
      StartNight(2, 0, "C:\\rotation.cmd", {"ORV_TEST_FAILPOINT=maint-before-register"});
  EXPECT_EQ(night->Wait(kJobLimitMillis), 1) << Output(runs_);
  const std::string output = Output(runs_);
  const std::string log = Log();
  EXPECT_EQ(log.find("APBU-75"), std::string::npos) << log;  // not the time-out's drop
  EXPECT_EQ(output.find("APBU-65"), std::string::npos) << output;
  EXPECT_NE(output.find("ended: APBU-62"), std::string::npos) << output;
  EXPECT_NE(output.find("Database Maintenance"), std::string::npos) << output;
  // The night's report: the maintenance failed (its worker ended early, as
  // APBU-62 says), and the backup after it was done.
  EXPECT_EQ(log.find("Not started"), std::string::npos) << log;
  EXPECT_NE(log.find("Database Maintenance      :  Failed\n"
                     "        Full Backup               :  Completed\n"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace orv::test
