// Tower of Hanoi rotation over simulated days, its counter and its labels.
#include <gtest/gtest.h>

#include "jobctl/hanoi_rotation.h"
#include "tests/jobctl/rotation_fixture.h"

namespace orv::test {
namespace {

// Bit n stands for weekday n counted from Sunday as 0, so 0x3E sets bits 1 to 5.
constexpr uint8_t kMonToFri = 0x3E;

// Returns `count` job times, one a day from `first` on, leaving out Saturdays and Sundays. `first`
// itself is included when it is a weekday.
std::vector<std::string> Weekdays(const char* first, int count) {
  std::vector<std::string> days;
  int32_t t = LocalTime(first);
  while (static_cast<int>(days.size()) < count) {
    DateTime dt;
    PTM_InitDateTime(&dt);
    PTM_SetDateTime(&dt, t);
    if (dt.local.tm_wday >= 1 && dt.local.tm_wday <= 5) {
      char text[32];
      PTM_FormatDateTime(&dt, text, sizeof(text), "%Y-%m-%d %H:%M");
      days.push_back(text);
    }
    // The step is taken on weekend days too, or the loop would never leave a Saturday.
    PTM_AddSeconds(&dt, 86400);
    t = dt.time;
  }
  return days;
}

class HanoiTest : public RotationTest {};

// The state is a counter whose lowest set bit picks the set: 1 gives A, 2 gives B, 4 gives C, 8
// gives D, and 6 (binary 110) gives B again. After 0xf it goes back to 0x8, not to 0 or 1. Mondays
// still have due=1 because the weekend has no rotation days.
TEST_F(HanoiTest, FourSetsOverSixteenWeekdays) {
  ScopedTimeZone zone("UTC");
  DbRotationRecord rot = Rotation(kMonToFri, 18, 0);
  rot.planned_media_sets = 4;
  Open(Library(kRotationTowerOfHanoi), rot);
  std::vector<std::string> rows;
  for (const std::string& day : Weekdays("2024-01-08 20:00", 16)) rows.push_back(Run(day.c_str()));
  const std::vector<std::string> expected = {
      "Mon 01-08 20:00 due=1 cur=A alt=A rec=A state=0x1",
      "Tue 01-09 20:00 due=1 cur=B alt=A rec=B state=0x2",
      "Wed 01-10 20:00 due=1 cur=A alt=B rec=A state=0x3",
      "Thu 01-11 20:00 due=1 cur=C alt=A rec=C state=0x4",
      "Fri 01-12 20:00 due=1 cur=A alt=C rec=A state=0x5",
      "Mon 01-15 20:00 due=1 cur=B alt=A rec=B state=0x6",
      "Tue 01-16 20:00 due=1 cur=A alt=B rec=A state=0x7",
      "Wed 01-17 20:00 due=1 cur=D alt=A rec=D state=0x8",
      "Thu 01-18 20:00 due=1 cur=A alt=D rec=A state=0x9",
      "Fri 01-19 20:00 due=1 cur=B alt=A rec=B state=0xa",
      "Mon 01-22 20:00 due=1 cur=A alt=B rec=A state=0xb",
      "Tue 01-23 20:00 due=1 cur=C alt=A rec=C state=0xc",
      "Wed 01-24 20:00 due=1 cur=A alt=C rec=A state=0xd",
      "Thu 01-25 20:00 due=1 cur=B alt=A rec=B state=0xe",
      "Fri 01-26 20:00 due=1 cur=A alt=B rec=A state=0xf",
      "Mon 01-29 20:00 due=1 cur=D alt=A rec=D state=0x8",
  };
  EXPECT_EQ(rows, expected);
  const DbMediaLibRecord lib = StoredLibrary();
  EXPECT_EQ(lib.active_media_sets, 4);
  // Set identifiers start one above kFirstSet, so the fourth set is kFirstSet + 4.
  EXPECT_EQ(lib.last_media_set, kFirstSet + 4);
}
// Two years of weekday runs in a zone with daylight saving: after the first
// fifteen rotations the four sets repeat "DABACABA", and every run has
// exactly one rotation due.
TEST_F(HanoiTest, FourSetsOverTwoYears) {
  ScopedTimeZone zone("America/New_York");
  DbRotationRecord rot = Rotation(kMonToFri, 18, 0);
  rot.planned_media_sets = 4;
  Open(Library(kRotationTowerOfHanoi), rot);
  std::string sets;
  for (const std::string& day : Weekdays("2023-01-02 20:00", 522)) {
    const std::string row = Run(day.c_str());
    ASSERT_EQ(schedule_->rotations_due, 1) << row;
    sets += Short(last_current_);
  }
  EXPECT_EQ(sets.substr(0, 15), "ABACABADABACABA");
  for (size_t i = 15; i < sets.size(); ++i) {
    // Rotation 15 (counting from 0) is the first after the counter's step from 15 back to 8. From
    // there the counter runs 8 to 15 over and over, which gives the period of eight.
    ASSERT_EQ(sets[i], "DABACABA"[(i - 15) % 8]) << i;
  }
}

}  // namespace
}  // namespace orv::test
