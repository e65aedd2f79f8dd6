// The rotation job report over several nights of a Tower of Hanoi library:
// the job's rotation steps are played in the controller's order and the
// report is written as the end of a rotation job writes it. The expected
// texts are built by hand from the report's order and formats and the
// message texts of tools/rsc/messages.txt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/status/status_db.h"
#include "runtime/error_log.h"
#include "jobctl/jobctl_codes.h"
#include "jobctl/media_manager.h"
#include "jobctl/rotation_recording.h"
#include "jobctl/rotation_report.h"
#include "tests/helpers/fake_clock.h"
#include "tests/helpers/report_support.h"
#include "tests/jobctl/job_fixture.h"

namespace orv {
namespace {

using test::kLibFirstSet;
using test::LocalTime;

constexpr uint16_t kSetA = kLibFirstSet + 1;
constexpr uint16_t kSetB = kLibFirstSet + 2;
constexpr uint16_t kSetC = kLibFirstSet + 3;
// A volume whose item is still queued when the job ends.
constexpr int32_t kLeftQueued = -1;

// The attached report of every reported chain that has one.
std::vector<std::string> g_reports;
StatusRouter g_inner = nullptr;

uint32_t KeepReports(StatusReporter* reporter, StatusObject* chain) {
  if (chain->attached_file != nullptr) {
    g_reports.push_back(test::ReadTextFile(PATH_FullText(chain->attached_file)));
  }
  return g_inner(reporter, chain);
}

class RotationReportTest : public test::JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    g_reports.clear();
    g_inner = EH_SetStatusRouter(KeepReports);
    Begin();
    DbMediaLibRecord lib = Library();
    lib.last_media_set = kSetC;
    lib.active_media_sets = 3;
    WriteLibrary(lib);
    AddSet(kSetA, 1, "LIB:A", 1);
    AddSet(kSetB, 2, "LIB:B", 0);
    AddSet(kSetC, 3, "LIB:C", 0);
    AddMedium(1, kSetA, "LIB:A:1");
    AddVolume(1, "VOL1");
    AddVolume(2, "VOL2");
    End();
  }
  void TearDown() override {
    EH_SetStatusRouter(g_inner);
    JobTest::TearDown();
  }

  // One night's rotation job at `when`: begin, record the set of the day,
  // plan the volumes, give each its result (or leave it queued), finish the
  // rotation, and write the report with the automatic job due a day later.
  void Night(const char* when, const std::vector<int32_t>& results, bool completed,
             bool planned = true, bool automatic_job = true) {
    const int32_t start = LocalTime(when);
    clock_.SetSeconds(start + 3600);
    APBU_ReleaseJob(&c_);
    PTM_SetDateTime(c_.start_time, start);
    c_.operation = kOpRotationJob;
    ASSERT_TRUE(APBU_OpenRotation(Db(), &c_.rotation).ok());
    ASSERT_TRUE(APBU_BeginRotation(c_.rotation, start, kOpRotationJob, false, false, "").ok());
    const uint16_t set = APBU_RotationCurrentMediaSet(c_.rotation);
    c_.media_manager = MUM_NewMediaSetLister(c_.rotation);
    c_.media_manager->current_set = set;
    ASSERT_TRUE(APBU_RecordRotation(c_.rotation, c_.operation_id, set).ok());
    if (planned) {
      c_.planner = APBU_NewRotationPlannerA(c_.rotation->operation, c_.rotation);
      std::vector<PlannedVolume> volumes;
      PlannedVolume volume{};
      Status step = c_.planner->ops->first(c_.planner, &volume);
      while (step.ok()) {
        volumes.push_back(volume);
        step = c_.planner->ops->next(c_.planner, &volume);
      }
      ASSERT_EQ(step.code(), kApbuNoMoreVolumes);
      ASSERT_EQ(volumes.size(), results.size());
      c_.planning_complete = 1;
      for (size_t i = 0; i < volumes.size(); ++i) {
        if (results[i] == kLeftQueued) {
          WorkItem* item = APBU_NewWorkItem(&volumes[i].volume, 0, volumes[i].target_service);
          item->operation = volumes[i].operation;
          ASSERT_TRUE(APBU_EnqueueItem(c_.work_queues, item).ok());
          continue;
        }
        OperationResult result{};
        result.op_code = volumes[i].operation;
        result.result = results[i];
        EXPECT_EQ(c_.planner->ops->next_operation(c_.planner, &volumes[i].volume, &result), 0);
      }
    }
    ASSERT_TRUE(APBU_FinishRotation(c_.rotation, completed).ok());
    if (automatic_job) {
      Begin();
      SetAutomaticJob(start + 86400);
      End();
    }
    const size_t before = test::job_reported.size();
    APBU_WriteRotationReport(&c_, completed);
    ASSERT_EQ(test::job_reported.size(), before + 1);
    ASSERT_FALSE(g_reports.empty());
  }
  StatusCode LastOutcome() { return test::job_reported.back().front(); }

  test::FakeClock clock_{0};
  test::ScopedClock scoped_clock_{&clock_};
};

// The lines every report starts with.
std::string Header(const char* rotation, const char* started, const char* set) {
  return std::string("ROTATION JOB REPORT\n") +
         "Rotation:         " + rotation + "\n" +
         "Job started:      " + started + "\n" +
         "Media set used:   " + set + "\n\n";
}
std::string Volume(const char* path, const char* result) {
  return std::string(path) + "\n        Full Backup               :  " + result + "\n";
}

TEST_F(RotationReportTest, ThreeNightsAdvanceTheSetsAndReportEach) {
  test::ScopedTimeZone zone("UTC");

  // Monday: the first rotation of the library writes set A.
  Night("2024-01-08 20:00", {0, 0}, true);
  EXPECT_EQ(LastOutcome(), kApbuRotationCompleted);
  EXPECT_EQ(g_reports.back(),
            Header("Scheduled media set", "01/08/24 20:00:00", "LIB:A") +
                Volume("[TSA]SRV/VOL1", "Completed") + Volume("[TSA]SRV/VOL2", "Completed") +
                "NEXT ROTATION JOB\n"
                "Rotation:         Media set other than the scheduled one\n"
                "Job starts:       01/09/24 20:00:00\n"
                "Media set:        LIB:B\n"
                "First medium:     (new) LIB:B:1\n"
                "Further media:\n");
  DbMediaLibRecord lib = StoredLibrary();
  EXPECT_EQ(lib.current_media_set, kSetA);
  EXPECT_EQ(lib.last_auto_failed, 0);

  // Tuesday: set B; the next job goes back to A, which holds a medium.
  Night("2024-01-09 20:00", {0, 0}, true);
  EXPECT_EQ(LastOutcome(), kApbuRotationCompleted);
  EXPECT_EQ(g_reports.back(),
            Header("Scheduled media set", "01/09/24 20:00:00", "LIB:B") +
                Volume("[TSA]SRV/VOL1", "Completed") + Volume("[TSA]SRV/VOL2", "Completed") +
                "NEXT ROTATION JOB\n"
                "Rotation:         Media set other than the scheduled one\n"
                "Job starts:       01/10/24 20:00:00\n"
                "Media set:        LIB:A\n"
                "First medium:     LIB:A:1\n"
                "Further media:\n"
                "\t\t(new) LIB:A:2\n");
  EXPECT_EQ(StoredLibrary().current_media_set, kSetB);

  // Wednesday: set A again, the set the rotation schedules; VOL1's worker
  // is lost and VOL2 is still queued when the job ends. The rotation did
  // not complete: the next job resumes A.
  Night("2024-01-10 20:00", {kApbuWorkerLost, kLeftQueued}, false);
  EXPECT_EQ(LastOutcome(), kApbuRotationFailed);
  EXPECT_EQ(g_reports.back(),
            Header("Scheduled media set", "01/10/24 20:00:00", "LIB:A") +
                Volume("[TSA]SRV/VOL1", "Failed") +
                Volume("[TSA]SRV/VOL2", "Not started: the job ended before") +
                "NEXT ROTATION JOB\n"
                "Rotation:         Resumed media set\n"
                "Job starts:       01/11/24 20:00:00\n"
                "Media set:        LIB:A\n"
                "First medium:     LIB:A:1\n"
                "Further media:\n"
                "\t\t(new) LIB:A:2\n");
  lib = StoredLibrary();
  EXPECT_EQ(lib.current_media_set, kSetA);
  EXPECT_EQ(lib.last_auto_failed, 1);
  EXPECT_EQ(lib.last_auto_completed, 0);
  EXPECT_EQ(ReadVolume(2).backup.result, kResultNotDone);
}

// A night whose every volume operation ran to its end, one of them ending
// with errors: the rotation completed, so the outcome says so with the
// exception (APBU-155, not APBU-77) and the next job goes on to set A.
TEST_F(RotationReportTest, AVolumeThatEndedWithErrorsLeavesTheRotationGoingOn) {
  test::ScopedTimeZone zone("UTC");
  Night("2024-01-08 20:00", {0, 0}, true);
  Night("2024-01-09 20:00", {kApbuResultErrors, 0}, true);
  EXPECT_EQ(LastOutcome(), kApbuRotationCompletedWithExceptions);
  EXPECT_EQ(g_reports.back(),
            Header("Scheduled media set", "01/09/24 20:00:00", "LIB:B") +
                Volume("[TSA]SRV/VOL1", "Ended with errors") +
                Volume("[TSA]SRV/VOL2", "Completed") +
                "NEXT ROTATION JOB\n"
                "Rotation:         Media set other than the scheduled one\n"
                "Job starts:       01/10/24 20:00:00\n"
                "Media set:        LIB:A\n"
                "First medium:     LIB:A:1\n"
                "Further media:\n"
                "\t\t(new) LIB:A:2\n");
  const DbMediaLibRecord lib = StoredLibrary();
  EXPECT_EQ(lib.last_auto_failed, 1);
  EXPECT_EQ(lib.last_auto_completed, 1);
}

// The outcome with its report reaches the Status Database and ORV_LOG.
TEST_F(RotationReportTest, TheReportIsStoredAndLoggedWithItsOutcome) {
  test::ScopedTimeZone zone("UTC");
  Night("2024-01-08 20:00", {0, 0}, true);
  const std::string report = g_reports.back();

  StatusDatabase* status_db = c_.reporter->status_database;
  ASSERT_TRUE(DB_BeginUpdate(status_db).ok());
  DbTablePtr statuses(DB_NewStatusTable(status_db));
  std::vector<std::string> stored;
  Status walk = DB_ForEachRecord(statuses.get(), 0, nullptr, [&](DbTable* t, uint32_t*) {
    Status status;
    if (DB_StatusFromRecord(t, &status).ok() && status.code() == kApbuRotationCompleted &&
        status->attached_file != nullptr) {
      stored.push_back(test::ReadTextFile(PATH_FullText(status->attached_file)));
    }
    return Status();
  });
  statuses.reset();
  ASSERT_TRUE(DB_EndUpdate(status_db).ok());
  ASSERT_TRUE(walk.ok()) << std::hex << walk.code();
  EXPECT_EQ(stored, std::vector<std::string>{report});

  const std::string log = test::ReadTextFile(PATH_FullText(c_.error_log->path));
  EXPECT_NE(log.find(report), std::string::npos) << log;
}

// A job that failed before its planning: every volume's entries are
// cleared and the report says so. Without an automatic job the next
// rotation job is the one the rotation's days and hour give (the job queue
// runs it then): it resumes the set this job moved to.
TEST_F(RotationReportTest, AJobThatFailedBeforePlanning) {
  test::ScopedTimeZone zone("UTC");
  Night("2024-01-08 20:00", {0, 0}, true, true, false);
  ASSERT_NE(ReadVolume(1).backup.op_code, 0);
  Night("2024-01-09 20:00", {}, false, false, false);
  EXPECT_EQ(LastOutcome(), kApbuRotationFailed);
  EXPECT_EQ(g_reports.back(),
            Header("Scheduled media set", "01/09/24 20:00:00", "LIB:B") +
                "The volume operations were not planned: the job failed before.\n"
                "NEXT ROTATION JOB\n"
                "Rotation:         Resumed media set\n"
                "Job starts:       01/10/24 20:00:00\n"
                "Media set:        LIB:B\n"
                "First medium:     (new) LIB:B:1\n"
                "Further media:\n");
  for (int16_t id : {1, 2}) {
    const DbVolumeRecord volume = ReadVolume(id);
    EXPECT_EQ(volume.maintenance.op_code, 0);
    EXPECT_EQ(volume.archive.op_code, 0);
    EXPECT_EQ(volume.backup.op_code, 0);
  }
  EXPECT_EQ(StoredLibrary().last_auto_failed, 1);
}

}  // namespace
}  // namespace orv
