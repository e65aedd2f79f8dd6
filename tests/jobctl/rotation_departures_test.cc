// The start of a rotation job where the schedule cannot run as configured
// (no rotation day, an unknown rotation type, a clock set back), forced runs,
// labels, the 32-set widening and a daylight-saving change.
#include <gtest/gtest.h>

#include "jobctl/gfs_rotation.h"
#include "jobctl/hanoi_rotation.h"
#include "tests/jobctl/rotation_fixture.h"

namespace orv::test {
namespace {

constexpr uint8_t kMonToFri = 0x3E;
constexpr uint8_t kSunToSat = 0x7F;

class HanoiRunTest : public RotationTest {
 protected:
  void OpenHanoi(int planned, uint8_t days = kMonToFri, DbMediaLibRecord lib = Library(kRotationTowerOfHanoi)) {
    DbRotationRecord rot = Rotation(days, 18, 0);
    rot.planned_media_sets = static_cast<uint8_t>(planned);
    Open(lib, rot);
  }
};

TEST_F(HanoiRunTest, ThreeSetsCountToFourAfterTheEighth) {
  ScopedTimeZone zone("UTC");
  OpenHanoi(3, kSunToSat);
  std::string sets;
  for (int day = 1; day <= 8; ++day) {
    char when[32];
    std::snprintf(when, sizeof(when), "2024-01-%02d 20:00", day);
    Run(when);
    sets += Short(last_current_);
  }
  EXPECT_EQ(sets, "ABACABAC");
  EXPECT_EQ(StoredLibrary().rotation_state, 4u);
}

TEST_F(HanoiRunTest, ForcedRunOnStateBTakesTheNextSet) {
  ScopedTimeZone zone("UTC");
  DbMediaLibRecord lib = Library(kRotationTowerOfHanoi);
  lib.rotation_state = 0b10;
  lib.last_rotation_time = static_cast<uint32_t>(LocalTime("2024-01-09 20:00"));
  lib.current_media_set = kFirstSet + 2;
  lib.last_media_set = kFirstSet + 2;
  lib.active_media_sets = 2;
  OpenHanoi(4, kMonToFri, lib);
  RunOptions forced;
  forced.forced = true;
  Run("2024-01-09 21:00", forced);  // before the next rotation time
  EXPECT_EQ(schedule_->rotations_due, 0);
  EXPECT_EQ(Short(last_current_), "A");
  EXPECT_EQ(Short(last_alternate_), "B");
  EXPECT_EQ(StoredLibrary().current_media_set, kFirstSet + 1);
  EXPECT_EQ(StoredLibrary().rotation_state, 0b11u);
}

TEST_F(HanoiRunTest, ClockBeforeTheLastRotationIsReportedAndNothingIsDue) {
  ScopedTimeZone zone("UTC");
  DbMediaLibRecord lib = Library(kRotationTowerOfHanoi);
  lib.rotation_state = 1;
  lib.last_rotation_time = static_cast<uint32_t>(LocalTime("2024-01-10 20:00"));
  OpenHanoi(4, kMonToFri, lib);
  std::vector<std::string> args;
  reported_.clear();
  ASSERT_TRUE(APBU_BeginRotation(schedule_, LocalTime("2024-01-09 20:00"), kOpRotationJob, false,
                                 false, "")
                  .ok());
  EXPECT_EQ(schedule_->rotations_due, 0);
  ASSERT_EQ(reported_.size(), 1u);
  EXPECT_EQ(reported_[0].front(), kRmClockBeforeRotation);
  // The current set stays the state set; the next set is only the alternate.
  EXPECT_EQ(APBU_RotationCurrentMediaSet(schedule_), kFirstSet + 1);
  EXPECT_EQ(APBU_RotationAlternateMediaSet(schedule_), kFirstSet + 2);
}

TEST_F(HanoiRunTest, ClockMessageNamesLastRotationThenJobTime) {
  ScopedTimeZone zone("UTC");
  DbMediaLibRecord lib = Library(kRotationTowerOfHanoi);
  lib.last_rotation_time = static_cast<uint32_t>(LocalTime("2024-01-10 20:00"));
  OpenHanoi(4, kMonToFri, lib);
  static std::vector<std::string> texts;
  texts.clear();
  StatusRouter before = EH_SetStatusRouter([](StatusReporter*, StatusObject* chain) -> uint32_t {
    for (uint32_t i = 0; i < chain->argument_count; ++i) texts.push_back(chain->arguments[i].text);
    return chain->code;
  });
  (void)APBU_BeginRotation(schedule_, LocalTime("2024-01-09 20:00"), kOpRotationJob, false, false, "");
  EH_SetStatusRouter(before);
  EXPECT_EQ(texts, (std::vector<std::string>{"01/10/24 20:00:00", "01/09/24 20:00:00"}));
}

// A day mask without a weekday (0, or the rotation's own bit alone) is a
// configuration status that ends the count; the job fails at preparation.
TEST_F(HanoiRunTest, NoRotationDayIsAConfigurationStatus) {
  ScopedTimeZone zone("UTC");
  for (uint8_t days : {uint8_t{0}, uint8_t{0x80}}) {
    DbMediaLibRecord lib = Library(kRotationTowerOfHanoi);
    lib.last_rotation_time = static_cast<uint32_t>(LocalTime("2024-01-08 20:00"));
    OpenHanoi(4, days, lib);
    Status status = APBU_BeginRotation(schedule_, LocalTime("2024-02-08 20:00"), kOpRotationJob,
                                       false, false, "");
    EXPECT_EQ(status.code(), kRmNoRotationDay) << int{days};
    EXPECT_EQ(schedule_->rotations_due, 0);
    // A library never rotated is refused the same way.
    OpenHanoi(4, days);
    status = APBU_BeginRotation(schedule_, LocalTime("2024-02-08 20:00"), kOpRotationJob, false,
                                false, "");
    EXPECT_EQ(status.code(), kRmNoRotationDay) << int{days};
  }
}

TEST_F(HanoiRunTest, UnknownRotationTypeIsAConfigurationStatus) {
  WriteLibrary(Library(3));
  WriteRotation(Rotation(kMonToFri, 18, 0));
  RotationSchedule* schedule = nullptr;
  Status status = APBU_OpenRotation(db_, &schedule);
  EXPECT_EQ(status.code(), kRmUnknownRotationType);
  EXPECT_EQ(schedule, nullptr);
}

TEST_F(HanoiRunTest, RotationTimesOnlyOnRotationDays) {
  ScopedTimeZone zone("UTC");
  OpenHanoi(4, 0x20);  // Friday
  DateTime t;
  PTM_InitDateTime(&t);
  PTM_SetDateTime(&t, LocalTime("2024-01-12 17:00"));  // a Friday before the time
  ASSERT_TRUE(APBU_NextRotationTime(schedule_, &t).ok());
  EXPECT_EQ(t.time, LocalTime("2024-01-12 18:00"));
  ASSERT_TRUE(APBU_NextRotationTime(schedule_, &t).ok());  // at the time: a week later
  EXPECT_EQ(t.time, LocalTime("2024-01-19 18:00"));
}

// Rotation days across the change to daylight saving time keep 18:00 local.
TEST_F(HanoiRunTest, DaylightSavingChangeKeepsTheLocalRotationTime) {
  ScopedTimeZone zone("America/New_York");
  DbMediaLibRecord lib = Library(kRotationTowerOfHanoi);
  lib.last_rotation_time = static_cast<uint32_t>(LocalTime("2024-03-08 18:00"));
  lib.rotation_state = 1;
  OpenHanoi(4, kSunToSat, lib);
  DateTime t;
  PTM_InitDateTime(&t);
  PTM_SetDateTime(&t, LocalTime("2024-03-09 18:00"));
  ASSERT_TRUE(APBU_NextRotationTime(schedule_, &t).ok());
  EXPECT_EQ(t.time, LocalTime("2024-03-10 18:00"));
  EXPECT_EQ(t.time - LocalTime("2024-03-09 18:00"), 23 * 3600);
  std::vector<std::string> rows;
  for (const char* day : {"2024-03-09 20:00", "2024-03-10 20:00", "2024-03-11 20:00"}) {
    rows.push_back(Run(day));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "Sat 03-09 20:00 due=1 cur=B alt=A rec=B state=0x2",
                      "Sun 03-10 20:00 due=1 cur=A alt=B rec=A state=0x3",
                      "Mon 03-11 20:00 due=1 cur=C alt=A rec=C state=0x4"}));
}

TEST(HanoiArithmetic, LabelsAndStates) {
  char label[40];
  APBU_HanoiLabel("LIB", 1, label, sizeof(label));
  EXPECT_STREQ(label, "LIB:A");
  APBU_HanoiLabel("LIB", 26, label, sizeof(label));
  EXPECT_STREQ(label, "LIB:Z");
  APBU_HanoiLabel("LIB", 27, label, sizeof(label));
  EXPECT_STREQ(label, "LIB:BA");
  EXPECT_EQ(APBU_HanoiStateUpdate(0b0101, 3, 3), 0b0100u);
  EXPECT_EQ(APBU_HanoiStateUpdate(0b0100, 1, 3), 0b0101u);
  EXPECT_EQ(APBU_HanoiNextIndex(0, 4), 1);
  EXPECT_EQ(APBU_HanoiNextIndex(1, 4), 2);
  EXPECT_EQ(APBU_HanoiNextIndex(3, 4), 3);
  EXPECT_EQ(APBU_HanoiNextIndex(0b1111, 4), 4);  // beyond the planned sets: the last
  EXPECT_EQ(APBU_HanoiNextIndex(5, 0), 0);
  // A named set (sequence 0) only masks the state.
  EXPECT_EQ(APBU_HanoiStateUpdate(0b1101, 0, 3), 0b101u);
}

// The record allows 32 planned sets: the counter works on 32 bits, and every
// library of at most 15 sets keeps the results of 16 bits.
TEST(HanoiArithmetic, ThirtyTwoSets) {
  EXPECT_EQ(APBU_HanoiNextIndex(0x7FFFFFFF, 32), 32);
  EXPECT_EQ(APBU_HanoiNextIndex(0xFFFFFFFF, 32), 32);
  EXPECT_EQ(APBU_HanoiStateUpdate(0x7FFFFFFF, 32, 32), 0x80000000u);
  EXPECT_EQ(APBU_HanoiStateUpdate(0x80000000, 1, 32), 0x80000001u);
  EXPECT_EQ(APBU_HanoiStateUpdate(0x3FFF, 15, 15), 0x4000u);
  for (uint32_t state = 0; state < 0x8000; state += 97) {
    for (int s = 1; s <= 15; ++s) {
      uint32_t t = state & ~((1U << s) - 1);
      t |= 1U << (s - 1);
      t &= (1U << 15) - 1;
      EXPECT_EQ(APBU_HanoiStateUpdate(state, s, 15), t == 0 ? 1 : t);
    }
  }
  // GFS: recording sequence 32 leaves set 32 as the state set.
  EXPECT_EQ(APBU_GfsStateUpdate(0, 32, 0), 0x80000000u);
  EXPECT_EQ(APBU_LowestBit32(0x80000000u), 32);
}

TEST_F(HanoiRunTest, StateSetOfSequence32) {
  DbMediaLibRecord lib = Library(kRotationGfs);
  lib.rotation_state = 0x80000000u;
  DbRotationRecord rot = Rotation(kSunToSat, 22, 0);
  rot.number_of_weeks = 25;
  Open(lib, rot);
  EXPECT_EQ(APBU_RotationStateMediaSet(schedule_), kFirstSet + 32);
}

TEST_F(HanoiRunTest, ThirdMediumOfSetA) {
  OpenHanoi(4);
  ASSERT_TRUE(AddSet(kFirstSet + 1, 1).ok());
  DbMediaSetRecord set{};
  ASSERT_TRUE(ReadSet(kFirstSet + 1, &set));
  set.media_ever_in_set = 2;
  DB_SetFieldText(set.label, "LIB:A");
  DB_PutMediaSet(sets_, set);
  ASSERT_TRUE(DB_WriteTableRecord(sets_).ok());
  DbMediaRecord medium = Medium(0, "");
  medium.media_set_id = kFirstSet + 1;
  DB_PutMedia(media_, medium);
  ASSERT_TRUE(MUM_LabelNewMedium(schedule_, media_).ok());
  EXPECT_STREQ(DB_GetMedia(media_).label, "LIB:A:3");
  // A set still to be created: its label is composed, nothing is written.
  medium.media_set_id = kFirstSet + 27;
  DB_PutMedia(media_, medium);
  ASSERT_TRUE(MUM_LabelNewMedium(schedule_, media_).ok());
  EXPECT_STREQ(DB_GetMedia(media_).label, "LIB:BA:1");
  EXPECT_FALSE(ReadSet(kFirstSet + 27, &set));
}

}  // namespace
}  // namespace orv::test
