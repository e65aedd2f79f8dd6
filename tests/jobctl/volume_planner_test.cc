// Volume planners over crafted volume records: the order of the operations
// each class plans for a volume, the downgrades and their statuses, and the
// planning's hold on the System Control Database.
#include "jobctl/volume_planner.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "database/core/db_status.h"
#include "foundation/status_codes.h"
#include "jobctl/work_queues.h"
#include "tests/helpers/child_process.h"
#include "tests/jobctl/rotation_fixture.h"

extern char** environ;

namespace orv::test {
namespace {

constexpr uint8_t kSunToSat = 0x7F;
constexpr uint32_t kTs = 1;

class PlannerTest : public RotationTest {
 protected:
  void SetUp() override {
    RotationTest::SetUp();
    AddTs(kTs, "TSA", "SRV", "user", "pw", 1);
    targets_ = CL_NewOfRecords(kDynArrayNoLimit, 10, sizeof(NetLocation));
  }
  void TearDown() override {
    APBU_DeletePlanner(planner_);
    CL_Destroy(targets_);
    RotationTest::TearDown();
  }
  // An active volume "VOLn" of the target service.
  DbVolumeRecord Vol(int16_t id, bool is_volume = true) {
    DbVolumeRecord v = Volume(id, ("VOL" + std::to_string(id)).c_str(), kTs);
    v.is_resource_active = 1;
    v.resource_is_volume = is_volume ? 1 : 0;
    return v;
  }
  void Put(const DbVolumeRecord& v) { ASSERT_TRUE(AddVolume(v).ok()); }
  DbVolumeRecord Read(int16_t id) {
    DbTable* t = DB_NewVolumeTable(db_, kVolumeIdKey);
    DbVolumeRecord key{};
    key.identifier = id;
    DB_PutVolume(t, key);
    EXPECT_TRUE(DB_FindRecord(t, DB_FindKey, nullptr).ok());
    const DbVolumeRecord v = DB_GetVolume(t);
    DB_DeleteTable(t);
    return v;
  }
  static NetLocation Loc(const char* text) {
    NetLocation l{};
    EXPECT_NE(LOC_Parse(&l, text), 0u) << text;
    return l;
  }
  void Target(const char* text) {
    const NetLocation l = Loc(text);
    ASSERT_TRUE(CL_Append(targets_, &l).ok());
  }
  // The job at 20:00 of a day whose rotation (at 18:00) was recorded an
  // hour before it, or with `later_night`, the night before.
  void OpenRotation(uint16_t day_operation, uint8_t confirm = 0, bool later_night = false) {
    DbRotationRecord rot = Rotation(kSunToSat, 18, 0);
    rot.planned_media_sets = 4;
    for (auto& block : rot.operations) {
      block.operation = day_operation;
      block.confirm_on_disk = confirm;
    }
    DbMediaLibRecord lib = Library(kRotationTowerOfHanoi);
    lib.last_rotation_time =
        static_cast<uint32_t>(LocalTime(later_night ? "2024-01-07 19:00" : "2024-01-08 19:00"));
    Open(lib, rot);
    ASSERT_TRUE(APBU_BeginRotation(schedule_, LocalTime("2024-01-08 20:00"), kOpRotationJob,
                                   false, false, "")
                    .ok());
  }
  // Plans every volume and follows each through NextOperation with the
  // given result: "VOL1:110d,1107 VOL2:..." in planning order.
  std::string Follow(int32_t result = 0) {
    std::string out;
    PlannedVolume p{};
    Status status = planner_->ops->first(planner_, &p);
    while (!status) {
      char text[16];
      out += out.empty() ? "" : " ";
      out += std::string(std::strrchr(p.volume.text, '/') + 1) + ":";
      uint16_t op = p.operation;
      for (int step = 0; op != 0 && step < 6; ++step) {
        std::snprintf(text, sizeof(text), step == 0 ? "%x" : ",%x", op);
        out += text;
        OperationResult r{};
        r.op_code = op;
        r.result = result;
        op = planner_->ops->next_operation(planner_, &p.volume, &r);
      }
      status = planner_->ops->next(planner_, &p);
    }
    end_ = status.code();
    return out;
  }
  bool Reported(StatusCode code) const {
    return std::any_of(reported_.begin(), reported_.end(),
                       [code](const auto& chain) { return chain.front() == code; });
  }

  DynArray* targets_ = nullptr;
  VolumePlanner* planner_ = nullptr;
  StatusCode end_ = 0;
};

TEST_F(PlannerTest, PlannerAMaintenanceFirstThenTheJobsOperation) {
  DbVolumeRecord v1 = Vol(1);
  v1.state = kVolumeNeedsMaintenance;
  DbVolumeRecord v2 = Vol(2);
  v2.state = kVolumeNeedsMaintenance | kVolumeFullBackupRequired;
  Put(v1);
  Put(v2);
  Put(Vol(3));
  Target("[TSA]SRV/VOL1");
  Target("[TSA]SRV/GONE");
  Target("[TSA]SRV/VOL2");
  Target("[TSA]SRV/VOL3");
  planner_ = APBU_NewVolumePlannerA(kOpBackupIncremental, targets_);
  EXPECT_EQ(Follow(), "VOL1:110d,1107 VOL2:110d,1106 VOL3:1107");
  EXPECT_EQ(end_, kApbuNoMoreVolumes);
  EXPECT_TRUE(Reported(kApbuUnknownTarget));
  EXPECT_TRUE(Reported(kApbuFullBackupNeeded));
  // A successful full backup clears the full-backup bit; maintenance is done.
  EXPECT_EQ(Read(2).state & kVolumeFullBackupRequired, 0);
  EXPECT_EQ(Read(1).maintenance_done, 0);
  EXPECT_EQ(Read(1).current_backup_op, 0);
}

TEST_F(PlannerTest, PlannerAVerificationHasNoMaintenanceStep) {
  DbVolumeRecord v1 = Vol(1);
  v1.state = kVolumeNeedsMaintenance;
  Put(v1);
  Target("[TSA]SRV/VOL1");
  planner_ = APBU_NewVolumePlannerA(kOpVerify, targets_);
  EXPECT_EQ(Follow(), "VOL1:110e");
}

TEST_F(PlannerTest, PlannerBDowngradesResourcesThatAreNoVolume) {
  Put(Vol(1, false));
  Put(Vol(2));
  Target("[TSA]SRV/VOL1");
  Target("[TSA]SRV/VOL2");
  planner_ = APBU_NewVolumePlannerB(kOpBackupDifferential, targets_);
  EXPECT_EQ(Follow(), "VOL1:1106 VOL2:1108");
  EXPECT_TRUE(Reported(kApbuNotAVolume));
}

// No target is a known volume: the first walk ends with each target's
// APBU-18, with its name, before APBU-67, so the job's result names them;
// with one known target the end stays APBU-67 alone.
TEST_F(PlannerTest, NoKnownTargetLeadsTheEndWithTheUnknownTargets) {
  Put(Vol(1));
  Target("[TSA]SRV/GONE");
  Target("[TSA]SRV/LOST");
  planner_ = APBU_NewVolumePlannerA(kOpBackupFull, targets_);
  PlannedVolume p{};
  Status end = planner_->ops->first(planner_, &p);
  std::vector<std::string> chain;
  for (StatusObject* s = end.get(); s != nullptr; s = s->next) {
    char code[32];
    std::string line = EH_CodeText(s, code, sizeof code);
    if (s->arguments != nullptr && s->arguments[0].letter == 's') {
      line += std::string(" ") + s->arguments[0].text;
    }
    chain.push_back(line);
  }
  EXPECT_EQ(chain, (std::vector<std::string>{"APBU-18 [TSA]SRV/GONE", "APBU-18 [TSA]SRV/LOST",
                                             "APBU-67"}));
  APBU_DeletePlanner(planner_);
  Target("[TSA]SRV/VOL1");
  planner_ = APBU_NewVolumePlannerA(kOpBackupFull, targets_);
  EXPECT_EQ(Follow(), "VOL1:1106");
  EXPECT_EQ(end_, kApbuNoMoreVolumes);
}

// A volume record whose history location does not end inside its field
// is damage: each planner that meets it ends the planning with the failure
// that names the record's position and its file (DB-13, DB-74), and plans
// nothing for it; the volume before it is planned.
TEST_F(PlannerTest, AVolumeRecordOutsideItsBoundsEndsThePlanningNamed) {
  Put(Vol(1));
  DbVolumeRecord damaged = Vol(2);
  std::memset(damaged.hdb_location, 'x', sizeof damaged.hdb_location);
  Put(damaged);
  Target("[TSA]SRV/VOL1");
  Target("[TSA]SRV/VOL2");
  OpenRotation(kOpBackupFull);
  struct Case {
    const char* planner;
    std::function<VolumePlanner*()> make;
  };
  const Case cases[] = {
      {"A", [this] { return APBU_NewVolumePlannerA(kOpBackupFull, targets_); }},
      {"B", [this] { return APBU_NewVolumePlannerB(kOpBackupFull, targets_); }},
      {"rotation A", [this] { return APBU_NewRotationPlannerA(kOpBackupFull, schedule_); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.planner);
    APBU_DeletePlanner(planner_);
    planner_ = c.make();
    EXPECT_EQ(Follow(), "VOL1:1106");
    EXPECT_EQ(end_, kDbRecordReadFailed);
  }
  PlannedVolume p{};
  APBU_DeletePlanner(planner_);
  planner_ = APBU_NewVolumePlannerA(kOpBackupFull, targets_);
  ASSERT_TRUE(planner_->ops->first(planner_, &p).ok());
  Status end = planner_->ops->next(planner_, &p);
  ASSERT_NE(end->next, nullptr);
  EXPECT_EQ(end->next->code, kDbFileDamaged);
  EXPECT_EQ(end->next->next, nullptr);
}

TEST_F(PlannerTest, EmptyTargetListEndsAtOnce) {
  planner_ = APBU_NewVolumePlannerA(kOpBackupFull, targets_);
  PlannedVolume p{};
  EXPECT_EQ(planner_->ops->first(planner_, &p).code(), kClOutOfRange);
}

TEST_F(PlannerTest, RotationAArchiveThenTheDaysBackup) {
  OpenRotation(kOpBackupFull);
  DbVolumeRecord v1 = Vol(1);
  v1.state = kVolumeNeedsMaintenance;
  Put(v1);
  Put(Vol(2, false));  // archives of a non-volume become full backups
  Put(Vol(3));
  planner_ = APBU_NewRotationPlannerA(kOpArchiveAll, schedule_);
  EXPECT_EQ(Follow(), "VOL1:110d,1102,1106 VOL2:1106 VOL3:1102,1106");
  EXPECT_EQ(end_, kApbuNoMoreVolumes);
  const DbVolumeRecord v = Read(3);
  EXPECT_EQ(v.archive.op_code, kOpArchiveAll);
  EXPECT_EQ(v.archive.result, 0);
  EXPECT_EQ(v.backup.op_code, kOpBackupFull);
  EXPECT_EQ(v.current_auto_op, 0);
}

TEST_F(PlannerTest, RotationAConfirmOnDiskDay) {
  OpenRotation(kOpBackupIncremental, 1);
  Put(Vol(1));
  planner_ = APBU_NewRotationPlannerA(kOpBackupIncremental, schedule_);
  EXPECT_EQ(Follow(), "VOL1:110d,1107");
}

// The day's migration ends the volume; the process goes on.
TEST_F(PlannerTest, RotationAMigrationDayEndsTheVolume) {
  OpenRotation(kOpBackupFull);
  Put(Vol(1));
  planner_ = APBU_NewRotationPlannerA(kOpMigrateAll, schedule_);
  EXPECT_EQ(Follow(), "VOL1:1104");
  EXPECT_FALSE(Reported(kApbuNoNextStep));
}

// A day block whose operation is maintenance would repeat maintenance for
// ever: the volume ends after it.
TEST_F(PlannerTest, ChainStepRepeatingTheOperationEndsTheVolume) {
  OpenRotation(kOpMaintenance);
  Put(Vol(1));
  planner_ = APBU_NewRotationPlannerA(kOpMaintenance, schedule_);
  EXPECT_EQ(Follow(), "VOL1:110d");
}

// An operation outside the chain: the volume is done and APBU-28 reported.
TEST_F(PlannerTest, OperationOutsideTheChainIsReported) {
  OpenRotation(kOpBackupFull);
  Put(Vol(1));
  planner_ = APBU_NewRotationPlannerA(kOpBackupList, schedule_);
  EXPECT_EQ(Follow(), "VOL1:1109");
  EXPECT_TRUE(Reported(kApbuNoNextStep));
}

TEST_F(PlannerTest, RotationBResumesInterruptedMaintenance) {
  OpenRotation(kOpBackupIncremental);
  DbVolumeRecord v1 = Vol(1);
  v1.current_auto_op = kOpMaintenance;  // the job broke off in maintenance
  Put(v1);
  DbVolumeRecord v2 = Vol(2);
  v2.current_auto_op = kOpBackupIncremental;
  Put(v2);
  Put(Vol(3));  // nothing under way: not planned
  planner_ = APBU_NewRotationPlannerB(kOpBackupIncremental, schedule_);
  EXPECT_EQ(Follow(), "VOL1:110d,1107 VOL2:1107");
  EXPECT_EQ(Read(1).resume_backup_op, 0);
  EXPECT_EQ(Read(1).maintenance_done, 0);
}

// A resumed job on a later night than the one it resumes plans every active
// volume: the ones whose work was left take it up (maintenance first when
// it was left in it), the others get the night's operation; each volume's
// entries say what this night gave.
TEST_F(PlannerTest, RotationBOnALaterNightPlansEveryActiveVolume) {
  OpenRotation(kOpBackupIncremental, 0, true);
  DbVolumeRecord v1 = Vol(1);
  v1.current_auto_op = kOpMaintenance;
  Put(v1);
  DbVolumeRecord v2 = Vol(2);  // done the night before, with notes
  v2.backup.op_code = kOpBackupFull;
  v2.backup.result = static_cast<int32_t>(kApbuResultNotes);
  Put(v2);
  DbVolumeRecord v3 = Vol(3);  // its backup left after its maintenance
  v3.current_auto_op = kOpBackupFull;
  v3.maintenance.op_code = kOpMaintenance;
  Put(v3);
  DbVolumeRecord idle = Vol(4);
  idle.is_resource_active = 0;
  Put(idle);
  planner_ = APBU_NewRotationPlannerB(kOpBackupIncremental, schedule_);
  EXPECT_EQ(Follow(), "VOL1:110d,1107 VOL2:1107 VOL3:1106");
  EXPECT_EQ(end_, kApbuNoMoreVolumes);
  EXPECT_EQ(Read(2).backup.op_code, kOpBackupIncremental);
  EXPECT_EQ(Read(2).backup.result, 0);
  EXPECT_EQ(Read(3).maintenance.op_code, 0);
  EXPECT_EQ(Read(3).backup.result, 0);
}

// A backup that did not succeed (its worker lost or ended with errors)
// ends the volume's work in its job but stays its operation, so the job
// that resumes the set takes it again; one that ended with notes is done.
TEST_F(PlannerTest, RotationBTakesAgainABackupThatDidNotSucceed) {
  OpenRotation(kOpBackupFull);
  Put(Vol(1));
  Put(Vol(2));
  planner_ = APBU_NewRotationPlannerA(kOpBackupFull, schedule_);
  PlannedVolume p{};
  for (Status status = planner_->ops->first(planner_, &p); !status;
       status = planner_->ops->next(planner_, &p)) {
    OperationResult r{};
    r.op_code = p.operation;
    r.result = static_cast<int32_t>(std::string(p.volume.text).ends_with("VOL1")
                                        ? kApbuResultErrors
                                        : kApbuResultNotes);
    EXPECT_EQ(planner_->ops->next_operation(planner_, &p.volume, &r), 0);
  }
  EXPECT_EQ(Read(1).current_auto_op, kOpBackupFull);
  EXPECT_EQ(Read(2).current_auto_op, 0);
  APBU_DeletePlanner(planner_);
  planner_ = APBU_NewRotationPlannerB(kOpBackupFull, schedule_);
  EXPECT_EQ(Follow(), "VOL1:1106");
  EXPECT_EQ(Read(1).current_auto_op, 0);
  EXPECT_EQ(Read(1).backup.result, 0);
}

// A volume that only needs maintenance (its maintenance lost after the
// backup went on) is maintained and then backed up.
TEST_F(PlannerTest, RotationBFollowsAResumedMaintenanceWithTheBackup) {
  OpenRotation(kOpBackupFull);
  DbVolumeRecord v1 = Vol(1);
  v1.state = kVolumeMediaRotated;
  Put(v1);
  Put(Vol(2));  // done: not planned
  planner_ = APBU_NewRotationPlannerB(kOpBackupFull, schedule_);
  EXPECT_EQ(Follow(), "VOL1:110d,1106");
  EXPECT_EQ(Read(1).resume_backup_op, 0);
}

// A resumed job with no volume left to work on plans every active volume
// with the rotation's operation; without active volumes it has none.
TEST_F(PlannerTest, RotationBWithNothingToResumePlansEveryActiveVolume) {
  OpenRotation(kOpBackupFull);
  DbVolumeRecord idle = Vol(1);
  idle.is_resource_active = 0;
  Put(idle);
  planner_ = APBU_NewRotationPlannerB(kOpBackupFull, schedule_);
  EXPECT_EQ(Follow(), "");
  EXPECT_EQ(end_, kApbuNoVolumeNeedsWork);
  Put(Vol(2));
  Put(Vol(3));
  APBU_DeletePlanner(planner_);
  planner_ = APBU_NewRotationPlannerB(kOpBackupFull, schedule_);
  EXPECT_EQ(Follow(), "VOL2:1106 VOL3:1106");
  EXPECT_EQ(end_, kApbuNoMoreVolumes);
}

TEST_F(PlannerTest, RotationWithoutVolumesGivesApbu29) {
  OpenRotation(kOpBackupFull);
  DbVolumeRecord idle = Vol(1);
  idle.is_resource_active = 0;
  Put(idle);
  planner_ = APBU_NewRotationPlannerA(kOpBackupFull, schedule_);
  EXPECT_EQ(Follow(), "");
  EXPECT_EQ(end_, kApbuNoVolumeNeedsWork);
}

// A failed full backup after a move to a new set makes the next backup
// full (APBU-80); a second failure reports APBU-81.
TEST_F(PlannerTest, FailedFullBackupsOnANewSet) {
  OpenRotation(kOpBackupFull);
  schedule_->new_set = 1;
  Put(Vol(1));
  planner_ = APBU_NewRotationPlannerA(kOpBackupFull, schedule_);
  EXPECT_EQ(Follow(kApbuResultErrors), "VOL1:1106");
  EXPECT_NE(Read(1).state & kVolumeFullBackupRequired, 0);
  EXPECT_EQ(Read(1).backup.result, static_cast<int32_t>(kApbuResultErrors));
  EXPECT_FALSE(Reported(kApbuFullBackupFailedAgain));
  APBU_DeletePlanner(planner_);
  planner_ = APBU_NewRotationPlannerA(kOpBackupIncremental, schedule_);
  planner_->new_set = 1;
  EXPECT_EQ(Follow(kApbuResultErrors), "VOL1:1106");
  EXPECT_TRUE(Reported(kApbuFullBackupNeeded));
  EXPECT_TRUE(Reported(kApbuFullBackupFailedAgain));
}

// Items left when the job ends: the operation under way and every later one
// of the chain are marked "not done".
TEST_F(PlannerTest, UnfinishedMarksTheRestOfTheChain) {
  OpenRotation(kOpBackupFull);
  Put(Vol(1));
  planner_ = APBU_NewRotationPlannerA(kOpArchiveAll, schedule_);
  PlannedVolume p{};
  ASSERT_TRUE(planner_->ops->first(planner_, &p).ok());
  EXPECT_EQ(p.operation, kOpArchiveAll);
  WorkItem* item = APBU_NewWorkItem(&p.volume, 0, 0);
  item->operation = p.operation;
  planner_->ops->unfinished(planner_, item);
  APBU_DeleteWorkItem(item);
  const DbVolumeRecord v = Read(1);
  EXPECT_EQ(v.archive.result, kResultNotDone);
  EXPECT_EQ(v.backup.result, 0);  // not chosen before: only a chosen entry becomes 2
}

// Between First and the end of the volumes no other process can update the
// System Control Database.
TEST_F(PlannerTest, PlanningHoldsTheDatabaseAgainstOtherProcesses) {
  Put(Vol(1));
  Put(Vol(2));
  Target("[TSA]SRV/VOL1");
  Target("[TSA]SRV/VOL2");
  while (db_->update_count > 0) ASSERT_TRUE(DB_EndUpdate(db_).ok());
  auto child = [this]() { return test::RunTestProgram("scd_update_child", {dir_}); };
  ASSERT_EQ(child(), 0);
  planner_ = APBU_NewVolumePlannerB(kOpBackupFull, targets_);
  PlannedVolume p{};
  ASSERT_TRUE(planner_->ops->first(planner_, &p).ok());
  EXPECT_EQ(child(), 10);
  ASSERT_TRUE(planner_->ops->next(planner_, &p).ok());
  EXPECT_EQ(child(), 10);
  EXPECT_EQ(planner_->ops->next(planner_, &p).code(), kApbuNoMoreVolumes);
  EXPECT_EQ(child(), 0);
  ASSERT_TRUE(DB_BeginUpdate(db_).ok());  // the fixture ends one bracket
}

}  // namespace
}  // namespace orv::test
