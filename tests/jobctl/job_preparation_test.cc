// Preparing a loaded job: the media preparation retried while no drive can
// be reserved, the rotation recorded, and the planner chosen. The media
// manager's steps are played by the test, so that no drive is needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "database/control/system_record.h"
#include "database/core/record_catalogue.h"
#include "foundation/operation_codes.h"
#include "jobctl/job_loading.h"
#include "jobctl/job_preparation.h"
#include "jobctl/jobctl_codes.h"
#include "jobctl/media_candidate.h"
#include "jobctl/media_manager.h"
#include "platform/clock.h"
#include "service/job_status_display.h"
#include "tests/helpers/fake_clock.h"
#include "tests/jobctl/job_fixture.h"

namespace orv {
namespace {

using test::Codes;
using test::kLibFirstSet;

// The media manager's steps as the test plays them: MUM-86 `busy` times,
// then a medium of `chosen_set` is chosen.
int g_busy = 0;
int g_prepared = 0;
uint16_t g_chosen_set = 0;
const MediaManagerOps* g_real_ops = nullptr;

Status PrepareDrives(MediaManager*) {
  ++g_prepared;
  if (g_busy > 0) {
    --g_busy;
    return STATUS_New(kMumNoDriveReserved, nullptr, "");
  }
  return nullptr;
}
Status Succeed(MediaManager*) { return nullptr; }
Status Choose(MediaManager* manager) {
  delete manager->chosen;
  manager->chosen = new MediaCandidate{};
  manager->chosen->media_set = g_chosen_set;
  return nullptr;
}
void Destroy(MediaManager* manager) { g_real_ops->destroy(manager); }
const MediaManagerOps kPlayedOps = {PrepareDrives, Succeed, Destroy, Succeed,
                                    Succeed,       Succeed, Choose};

class JobPreparationTest : public test::JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    Begin();
    AddVolume(1, "VOL1");
    AddVolume(2, "VOL2");
    End();
  }
  // Loads the job and puts the played steps into its media manager.
  void Load(const std::vector<std::string>& lines, int busy, uint16_t chosen_set,
            bool unattended = false) {
    Request(CommandFile(lines), unattended);
    Status loaded = APBU_LoadJob(&c_);
    ASSERT_TRUE(loaded.ok()) << ::testing::PrintToString(Codes(loaded));
    PTM_SetDateTime(c_.start_time, test::LocalTime("2024-01-08 20:00"));
    g_real_ops = c_.media_manager->ops;
    c_.media_manager->ops = &kPlayedOps;
    g_busy = busy;
    g_prepared = 0;
    g_chosen_set = chosen_set;
  }

  test::FakeClock clock_{1704744000};
  test::ScopedClock scoped_clock_{&clock_};
};

TEST_F(JobPreparationTest, ARotationJobWaitsForADriveThenRecordsAndPlans) {
  test::ScopedTimeZone zone("UTC");
  Load({"/OP=CC"}, 3, kLibFirstSet + 1);
  Status status = APBU_PrepareJob(&c_);
  ASSERT_TRUE(status.ok()) << ::testing::PrintToString(Codes(status));
  EXPECT_EQ(g_prepared, 4);
  EXPECT_EQ(clock_.sleeps, (std::vector<uint32_t>{1000, 1000, 1000}));
  // A library never rotated writes its first set, which the rotation made.
  EXPECT_EQ(c_.media_manager->current_set, kLibFirstSet + 1);
  const DbMediaLibRecord lib = StoredLibrary();
  EXPECT_EQ(lib.current_media_set, kLibFirstSet + 1);
  EXPECT_EQ(lib.rotation_state, 1u);
  ASSERT_NE(c_.planner, nullptr);
  EXPECT_EQ(c_.work_operation, 0x1106);
  EXPECT_EQ(c_.planner->operation, 0x1106);
  EXPECT_NE(c_.planner->rotation, nullptr);   // a rotation planner
  EXPECT_EQ(c_.job_options->media_set_bit, 1u);  // sequence 1
  // The job moved to a new set: the set was recycled with a fresh log.
  EXPECT_NE(std::find(test::job_reported.begin(), test::job_reported.end(),
                      std::vector<StatusCode>{kRmNewSetLogCleared}),
            test::job_reported.end());
  PlannedVolume planned{};
  ASSERT_TRUE(c_.planner->ops->first(c_.planner, &planned).ok());
  EXPECT_EQ(planned.operation, 0x1106);
}

TEST_F(JobPreparationTest, AnOrdinaryJobPlansItsTargets) {
  test::ScopedTimeZone zone("UTC");
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    bool rotation_planner;
  };
  const Case cases[] = {
      {"the /MM form", {"/OP=BI", "[TSA]SRV/VOL1", "[TSA]SRV/VOL2"}, false},
      {"a named set", {"/OP=BI", "[TSA]SRV/VOL1", "/MN=AT", "/L{named}WEEKLY:1"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Load(c.lines, 0, kLibFirstSet + 1);
    Status status = APBU_PrepareJob(&c_);
    ASSERT_TRUE(status.ok()) << ::testing::PrintToString(Codes(status));
    ASSERT_NE(c_.planner, nullptr);
    EXPECT_EQ(c_.work_operation, 0x1107);
    EXPECT_EQ(c_.planner->rotation, nullptr);
    EXPECT_EQ(c_.planner->targets, c_.targets);
    PlannedVolume planned{};
    ASSERT_TRUE(c_.planner->ops->first(c_.planner, &planned).ok());
    EXPECT_STREQ(planned.volume.text, "[TSA]SRV/VOL1");
    // Finish the planning's update before the next case.
    while (c_.planner->ops->next(c_.planner, &planned).ok()) {
    }
    APBU_ReleaseJob(&c_);
  }
}

TEST_F(JobPreparationTest, ACancelWhileWaitingForADriveEndsThePreparation) {
  test::ScopedTimeZone zone("UTC");
  JobStatusDisplay* display = SPUI_NewDisplay();
  display->stop_signal = c_.stop_signal;
  c_.status_display = display;
  Load({"/OP=CC"}, 100, 0);
  clock_.on_sleep = [&](size_t count) {
    if (count == 2) AP_RequestStop(&c_);
  };
  Status status = APBU_PrepareJob(&c_);
  c_.status_display = nullptr;
  c_.media_manager->display = nullptr;
  SPUI_DeleteDisplay(display);
  EXPECT_EQ(status.code(), kApJobCancelled);
  EXPECT_EQ(clock_.sleeps.size(), 2u);
  EXPECT_EQ(c_.planner, nullptr);
  // Nothing was recorded.
  EXPECT_EQ(StoredLibrary().rotation_state, 0u);
}

// While no drive can be reserved a job waits, attended or not, whatever the
// installation's time-outs say (0, as orvinst leaves them, or a few
// seconds): past them too, until a drive is free. The display says what it
// waits for while it waits.
TEST_F(JobPreparationTest, AJobWaitsForADriveUntilItGetsOneWhateverTheTimeOuts) {
  test::ScopedTimeZone zone("UTC");
  struct Case {
    uint32_t backup_timeout;
    uint32_t utility_timeout;
    int busy;
    bool unattended;
  };
  const Case cases[] = {
      {2, 0, 1, true},  {2, 0, 2, true},     {2, 0, 3, true},     {1, 60, 3, true},
      {0, 0, 1, true},  {0, 0, 3601, true},  {0xFFFFFFFF, 0, 5, true},
      {0, 0, 3, false}, {2, 0, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.backup_timeout << " s, busy " << c.busy
                                      << (c.unattended ? ", unattended" : ", attended"));
    Begin();
    Write(OVCLIB_NewSystemTable(Db(), kScdSingletonKey),
          [&](DbTable* t) {
            DbSystemRecord system = DB_GetSystem(t);
            system.backup_timeout = c.backup_timeout;
            system.utility_timeout = c.utility_timeout;
            DB_PutSystem(t, system);
          },
          true);
    End();
    JobStatusDisplay* display = SPUI_NewDisplay();
    c_.status_display = display;
    Load({"/OP=CC"}, c.busy, kLibFirstSet + 1, c.unattended);
    clock_.sleeps.clear();
    Status status = APBU_PrepareJob(&c_);
    EXPECT_EQ(clock_.sleeps, std::vector<uint32_t>(c.busy, 1000));
    const uint32_t shown = MSG_GetU32(display->record.status_id);
    c_.status_display = nullptr;
    c_.media_manager->display = nullptr;
    SPUI_DeleteDisplay(display);
    EXPECT_TRUE(status.ok()) << ::testing::PrintToString(Codes(status));
    EXPECT_NE(c_.planner, nullptr);
    EXPECT_EQ(shown, 0u);  // the wait is over
    APBU_ReleaseJob(&c_);
  }
}

}  // namespace
}  // namespace orv
