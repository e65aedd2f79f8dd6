// Recording a rotation: missing and named media sets, a second record in
// the same job, the operation of the day and the finish of the job.
#include <gtest/gtest.h>

#include "foundation/operation_codes.h"
#include "tests/jobctl/rotation_fixture.h"

namespace orv::test {
namespace {

constexpr uint8_t kSunToSat = 0x7F;

class RecordingTest : public RotationTest {
 protected:
  void OpenHanoi(DbMediaLibRecord lib, int planned = 8) {
    DbRotationRecord rot = Rotation(kSunToSat, 18, 0);
    rot.planned_media_sets = static_cast<uint8_t>(planned);
    rot_ = rot;
    Open(lib, rot);
  }
  Status Begin(const char* when, uint16_t op = kOpRotationJob, bool named = false,
               const char* name = "") {
    return APBU_BeginRotation(schedule_, LocalTime(when), op, false, named, name);
  }
  Status Record(uint16_t set) {
    OperationId id{};
    id.number = 7;
    id.moment = 9;
    return APBU_RecordRotation(schedule_, &id, set);
  }
  DbRotationRecord rot_{};
};

TEST_F(RecordingTest, MissingSetsUpToTheRecordedOneAreCreated) {
  DbMediaLibRecord lib = Library(kRotationTowerOfHanoi);
  lib.last_media_set = kFirstSet + 2;
  lib.active_media_sets = 2;
  OpenHanoi(lib);
  ASSERT_TRUE(Begin("2024-01-08 20:00").ok());
  ASSERT_TRUE(Record(kFirstSet + 5).ok());
  const DbMediaLibRecord after = StoredLibrary();
  EXPECT_EQ(after.active_media_sets, 5);
  EXPECT_EQ(after.last_media_set, kFirstSet + 5);
  EXPECT_EQ(after.current_media_set, kFirstSet + 5);
  EXPECT_EQ(after.auto_job_number, 7u);
  EXPECT_EQ(after.auto_job_moment, 9u);
  EXPECT_EQ(after.did_auto_rotate, 1);
  EXPECT_EQ(after.last_auto_completed, 0);
  DbMediaSetRecord set{};
  EXPECT_FALSE(ReadSet(kFirstSet + 2, &set));  // below the last set: not touched
  for (int index = 3; index <= 5; ++index) {
    ASSERT_TRUE(ReadSet(kFirstSet + index, &set)) << index;
    EXPECT_EQ(set.sequence, index);
  }
  EXPECT_STREQ(set.label, "LIB:E");
  EXPECT_EQ(set.last_rotation_time, static_cast<uint32_t>(LocalTime("2024-01-08 20:00")));
  EXPECT_EQ(schedule_->last_set_added, kFirstSet + 5);
}

// A gap below "Last media set id" is filled alone; the 8-bit count of
// active sets and the last set stay as they are.
TEST_F(RecordingTest, SetBelowTheLastIsCreatedAlone) {
  DbMediaLibRecord lib = Library(kRotationTowerOfHanoi);
  lib.last_media_set = kFirstSet + 5;
  lib.active_media_sets = 5;
  OpenHanoi(lib);
  ASSERT_TRUE(Begin("2024-01-08 20:00").ok());
  ASSERT_TRUE(Record(kFirstSet + 3).ok());
  const DbMediaLibRecord after = StoredLibrary();
  EXPECT_EQ(after.active_media_sets, 5);
  EXPECT_EQ(after.last_media_set, kFirstSet + 5);
  DbMediaSetRecord set{};
  EXPECT_TRUE(ReadSet(kFirstSet + 3, &set));
  EXPECT_FALSE(ReadSet(kFirstSet + 4, &set));
}

TEST_F(RecordingTest, SecondRecordInTheSameJobDoesNothing) {
  OpenHanoi(Library(kRotationTowerOfHanoi));
  ASSERT_TRUE(Begin("2024-01-08 20:00").ok());
  ASSERT_TRUE(Record(kFirstSet + 1).ok());
  ASSERT_TRUE(Record(kFirstSet + 2).ok());
  EXPECT_EQ(StoredLibrary().current_media_set, kFirstSet + 1);
  DbMediaSetRecord set{};
  EXPECT_FALSE(ReadSet(kFirstSet + 2, &set));
}

TEST_F(RecordingTest, NamedSetsTakeIdentifiersFrom0x8000) {
  OpenHanoi(Library(kRotationTowerOfHanoi));
  struct Case {
    std::vector<uint16_t> existing;
    uint16_t expected;  // 0: refused
  } cases[] = {{{}, 0x8000}, {{kFirstSet + 1}, 0x8000}, {{0x8005}, 0x8006}, {{0xFFFF}, 0}};
  for (const Case& c : cases) {
    DbTable* all = DB_NewMediaSetTable(db_, kMediaSetIdKey);
    (void)DB_ForEachRecord(all, 0, nullptr, [](DbTable* t, uint32_t*) { return DB_DeleteTableRecord(t); });
    DB_DeleteTable(all);
    for (uint16_t id : c.existing) ASSERT_TRUE(AddSet(id, 0).ok());
    ASSERT_TRUE(Begin("2024-01-08 20:00", 0x1106, true, "OFFSITE").ok());
    EXPECT_EQ(APBU_RotationCurrentMediaSet(schedule_), 0);
    Status status = Record(0);
    DbMediaSetRecord set{};
    if (c.expected == 0) {
      EXPECT_EQ(status.code(), kRmNoSetIdentifierLeft);
      continue;
    }
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(schedule_->last_set_added, c.expected);
    ASSERT_TRUE(ReadSet(c.expected, &set));
    EXPECT_STREQ(set.label, "OFFSITE");
    EXPECT_EQ(set.sequence, 0);
    // Named jobs find their set by label afterwards.
    ASSERT_TRUE(Begin("2024-01-08 21:00", 0x1106, true, "OFFSITE").ok());
    EXPECT_EQ(APBU_RotationCurrentMediaSet(schedule_), c.expected);
  }
}

TEST_F(RecordingTest, SetEqualToTheStateSetRecordsNoRotation) {
  DbMediaLibRecord lib = Library(kRotationTowerOfHanoi);
  lib.rotation_state = 1;
  lib.current_media_set = kFirstSet + 1;
  lib.last_rotation_time = static_cast<uint32_t>(LocalTime("2024-01-08 18:00"));
  lib.last_media_set = kFirstSet + 1;
  lib.active_media_sets = 1;
  OpenHanoi(lib);
  ASSERT_TRUE(AddSet(kFirstSet + 1, 1).ok());
  ASSERT_TRUE(Begin("2024-01-08 19:00").ok());
  ASSERT_TRUE(Record(kFirstSet + 1).ok());
  const DbMediaLibRecord after = StoredLibrary();
  EXPECT_EQ(after.rotation_state, 1u);
  EXPECT_EQ(after.last_rotation_time, lib.last_rotation_time);
  EXPECT_EQ(after.did_auto_rotate, 0);
  EXPECT_EQ(schedule_->new_set, 0u);
}

// The rotation block serves a move to a new set, the weekday's block any
// other run; archiving and migration flags choose their operations.
TEST_F(RecordingTest, OperationOfTheDay) {
  ScopedTimeZone zone("UTC");
  DbMediaLibRecord lib = Library(kRotationTowerOfHanoi);
  lib.rotation_state = 1;
  lib.current_media_set = kFirstSet + 1;
  OpenHanoi(lib);
  DbRotationRecord rot = rot_;
  rot.operations[1].operation = 0x1107;          // Monday: incremental
  rot.operations[2].perform_migration = 1;       // Tuesday: migrate
  rot.operations[7].perform_archiving = 1;       // the rotation's own: archive
  Open(lib, rot);
  ASSERT_TRUE(Begin("2024-01-08 20:00").ok());   // a Monday
  EXPECT_EQ(APBU_OperationOfDay(schedule_, kFirstSet + 2), kOpArchiveAll);  // a new set
  EXPECT_EQ(APBU_OperationOfDay(schedule_, kFirstSet + 1), 0x1107);         // the state set
  ASSERT_TRUE(Begin("2024-01-09 20:00").ok());
  EXPECT_EQ(APBU_OperationOfDay(schedule_, kFirstSet + 1), kOpMigrateAll);
  ASSERT_TRUE(Begin("2024-01-09 20:00", 0x1106).ok());
  EXPECT_EQ(APBU_OperationOfDay(schedule_, kFirstSet + 2), 0x1106);  // not a rotation job
  // 103 is a rotation operation here, though the operation table does not
  // name it: its display name is the one of unknown codes.
  ASSERT_TRUE(Begin("2024-01-09 20:00", kOpRotation103).ok());
  EXPECT_EQ(APBU_OperationOfDay(schedule_, kFirstSet + 1), kOpMigrateAll);
  EXPECT_EQ(OPCODE_MessageId(kOpRotation103), kOpcodeUnknownMessage);
  EXPECT_EQ(OPCODE_Name(kOpRotation103), "Unknown Operation");
}

// A rotation job that broke off resumes its set with the rotation block's
// operation only while a volume still goes on with it.
TEST_F(RecordingTest, ResumeCheckOfTheRotationBlock) {
  ScopedTimeZone zone("UTC");
  DbMediaLibRecord lib = Library(kRotationTowerOfHanoi);
  lib.rotation_state = 1;
  lib.current_media_set = kFirstSet + 2;
  lib.did_auto_rotate = 1;
  lib.last_auto_completed = 0;
  DbRotationRecord rot = Rotation(kSunToSat, 18, 0);
  rot.planned_media_sets = 4;
  rot.operations[7].operation = 0x1107;
  Open(lib, rot);
  ASSERT_TRUE(Begin("2024-01-08 20:00").ok());
  EXPECT_TRUE(APBU_RotationResumesSet(schedule_, kFirstSet + 2));
  EXPECT_EQ(APBU_OperationOfDay(schedule_, kFirstSet + 2), kOpBackupFull);  // no volume goes on
  DbVolumeRecord v = Volume(1);
  v.is_resource_active = 1;
  v.current_auto_op = 0x1107;
  ASSERT_TRUE(AddVolume(v).ok());
  EXPECT_EQ(APBU_OperationOfDay(schedule_, kFirstSet + 2), 0x1107);
  v = Volume(2);
  v.is_resource_active = 1;
  v.current_auto_op = kOpMaintenance;
  v.resource_is_volume = 1;
  DbTable* volumes = volumes_;
  DB_SelectKey(volumes, kVolumeIdKey);
  DbVolumeRecord first = Volume(1);
  DB_PutVolume(volumes, first);
  ASSERT_TRUE(DB_FindRecord(volumes, DB_FindKey, nullptr).ok());
  ASSERT_TRUE(DB_DeleteTableRecord(volumes).ok());
  ASSERT_TRUE(AddVolume(v).ok());
  EXPECT_EQ(APBU_OperationOfDay(schedule_, kFirstSet + 2), 0x1107);  // maintenance goes on
}

TEST_F(RecordingTest, FailedJobLeavesTheLibraryResumable) {
  OpenHanoi(Library(kRotationTowerOfHanoi));
  RunOptions failed;
  failed.completed = false;
  Run("2024-01-08 20:00", failed);
  EXPECT_EQ(StoredLibrary().last_auto_completed, 0);
  // The next run the same day resumes set A.
  Run("2024-01-08 21:00");
  EXPECT_EQ(Short(last_current_), "A");
  EXPECT_EQ(StoredLibrary().last_auto_completed, 1);
}

}  // namespace
}  // namespace orv::test
