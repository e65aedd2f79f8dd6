// GFS rotation over simulated days: the daily, weekly, monthly, quarterly
// and yearly rules, the sets they pick and the labels of those sets.
#include <gtest/gtest.h>

#include "tests/jobctl/rotation_fixture.h"

namespace orv::test {
namespace {

constexpr uint8_t kSunToSat = 0x7F;
constexpr uint8_t kFriday = 0x20;
constexpr uint8_t kMonToFri = 0x3E;

class GfsTest : public RotationTest {
 protected:
  void OpenGfs(DbRotationRecord rot) { Open(Library(kRotationGfs), rot); }
  // Each run: "when" -> the expected "cur/alt due" digest.
  void ExpectRuns(const std::vector<std::pair<const char*, const char*>>& runs) {
    for (const auto& [when, expected] : runs) {
      const std::string row = Run(when);
      char digest[96];
      std::snprintf(digest, sizeof(digest), "%s/%s %u", Short(last_current_).c_str(),
                    Short(last_alternate_).c_str(), schedule_->rotations_due);
      EXPECT_EQ(digest, std::string(expected)) << row;
    }
  }
};

TEST_F(GfsTest, DailyOnly) {
  ScopedTimeZone zone("UTC");
  OpenGfs(Rotation(kSunToSat, 22, 0));
  ExpectRuns({{"2024-01-07 23:00", "Sunday/Sunday 1"},
              {"2024-01-08 23:00", "Monday/Sunday 1"},
              {"2024-01-09 21:00", "Monday/Tuesday 0"},
              {"2024-01-09 23:00", "Tuesday/Monday 1"},
              {"2024-01-09 23:30", "Tuesday/Wednesday 0"},
              {"2024-01-10 01:00", "Tuesday/Wednesday 0"},
              {"2024-01-13 23:00", "Saturday/Tuesday 4"},
              {"2024-01-16 23:00", "Tuesday/Saturday 3"}});
}

TEST_F(GfsTest, DailyOnNewLibraryStepsPastTheStateSet) {
  ScopedTimeZone zone("UTC");
  OpenGfs(Rotation(kSunToSat, 22, 0));
  ExpectRuns({{"2024-01-09 23:00", "Tuesday/Sunday 1"},
              {"2024-01-16 23:00", "Wednesday/Tuesday 7"},
              {"2024-01-20 23:00", "Saturday/Wednesday 4"},
              {"2024-01-27 23:00", "Sunday/Saturday 7"}});
}

TEST_F(GfsTest, FourWeeksOnFridays) {
  ScopedTimeZone zone("UTC");
  DbRotationRecord rot = Rotation(kFriday, 22, 0);
  rot.number_of_weeks = 4;
  OpenGfs(rot);
  ExpectRuns({{"2024-01-10 23:00", "Week1/Sunday 1"},
              {"2024-01-11 23:00", "Thursday/Week1 1"},
              {"2024-01-12 21:00", "Thursday/Week2 0"},
              {"2024-01-12 23:00", "Week2/Thursday 1"},
              {"2024-01-13 23:00", "Saturday/Week2 1"},
              {"2024-01-19 23:00", "Week3/Saturday 6"},
              {"2024-01-26 23:00", "Week4/Week3 7"},
              {"2024-02-02 23:00", "Week1/Week4 7"}});
}

TEST_F(GfsTest, FourWeeksMondayToFriday) {
  ScopedTimeZone zone("UTC");
  DbRotationRecord rot = Rotation(kMonToFri, 22, 0);
  rot.number_of_weeks = 4;
  OpenGfs(rot);
  ExpectRuns({{"2024-01-10 23:00", "Week1/Sunday 1"},
              {"2024-01-12 23:00", "Friday/Week1 2"},
              {"2024-01-15 23:00", "Week2/Friday 3"},
              {"2024-01-22 23:00", "Week3/Week2 7"}});
}

// The administration program's defaults: five weeks, twelve months, Friday,
// rotation at midnight.
TEST_F(GfsTest, AdministrationDefaults) {
  ScopedTimeZone zone("UTC");
  DbRotationRecord rot = Rotation(kFriday, 0, 0);
  rot.number_of_weeks = 5;
  rot.number_of_months = 12;
  OpenGfs(rot);
  ExpectRuns({{"2024-01-08 23:00", "December/Sunday 1"},
              {"2024-01-12 23:00", "Week2/December 4"},
              {"2024-01-31 23:00", "January/Week2 19"},
              {"2024-02-02 23:00", "Week1/January 2"}});
  EXPECT_EQ(APBU_RotationSetIndex(schedule_, last_current_), 8);
  DbMediaSetRecord set{};
  ASSERT_TRUE(ReadSet(kFirstSet + 24, &set));
  EXPECT_STREQ(set.label, "LIB:December");
  ASSERT_TRUE(ReadSet(kFirstSet + 9, &set));
  EXPECT_STREQ(set.label, "LIB:Week2");
}

TEST_F(GfsTest, ThreeMonthsWithoutQuartersTakeTheOldest) {
  ScopedTimeZone zone("UTC");
  DbRotationRecord rot = Rotation(kFriday, 22, 0);
  rot.number_of_months = 3;
  OpenGfs(rot);
  ExpectRuns({{"2024-01-10 23:00", "Month1/Sunday 1"},
              {"2024-01-31 23:00", "Month2/Month1 21"},
              {"2024-02-29 23:00", "Month3/Month2 29"},
              {"2024-03-31 23:00", "Month1/Month3 31"}});
}

TEST_F(GfsTest, RetireMonthlyRetiresOnlyMonthlySets) {
  ScopedTimeZone zone("UTC");
  DbRotationRecord rot = Rotation(kFriday, 0, 0);
  rot.number_of_weeks = 5;
  rot.number_of_months = 12;
  rot.retire_monthly = 1;
  OpenGfs(rot);
  DbMediaRecord jan = Medium(1, "JAN-1");
  jan.media_set_id = kFirstSet + 13;
  DbMediaRecord thu = Medium(2, "THU-1");
  thu.media_set_id = kFirstSet + 5;
  ASSERT_TRUE(AddMedium(jan).ok());
  ASSERT_TRUE(AddMedium(thu).ok());
  Run("2024-01-30 23:00");  // December's set
  reported_.clear();
  Run("2024-01-31 23:00");  // January's set, completed
  EXPECT_EQ(Short(last_current_), "January");
  DbMediaRecord m{};
  ASSERT_TRUE(ReadMedium(1, &m));
  EXPECT_EQ(m.is_retired, 1);
  bool retired_reported = false;
  for (const auto& chain : reported_) retired_reported |= chain.front() == kApbuMediaRetired;
  EXPECT_TRUE(retired_reported);
  Run("2024-02-01 23:00");  // Thursday's daily set
  EXPECT_EQ(Short(last_current_), "Thursday");
  ASSERT_TRUE(ReadMedium(2, &m));
  EXPECT_EQ(m.is_retired, 0);
}

}  // namespace
}  // namespace orv::test
