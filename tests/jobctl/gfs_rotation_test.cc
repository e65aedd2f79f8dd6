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
      // The state set is always the set of the last rotation.
      const DbMediaLibRecord lib = StoredLibrary();
      const int index = APBU_RotationSetIndex(schedule_, lib.current_media_set);
      ASSERT_GE(index, 1) << row;
      EXPECT_EQ(lib.rotation_state, 1U << (index - 1)) << row;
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

// The end of daylight saving time (27 October in Berlin) moves nothing.
TEST_F(GfsTest, DailyAcrossTheEndOfDaylightSaving) {
  ScopedTimeZone zone("Europe/Berlin");
  OpenGfs(Rotation(kSunToSat, 22, 0));
  DateTime t;
  PTM_InitDateTime(&t);
  PTM_SetDateTime(&t, LocalTime("2024-10-26 23:00"));
  ASSERT_TRUE(APBU_NextRotationTime(schedule_, &t).ok());
  EXPECT_EQ(t.time, LocalTime("2024-10-27 22:00"));
  EXPECT_EQ(t.time - LocalTime("2024-10-26 22:00"), 25 * 3600);
  ExpectRuns({{"2024-10-26 23:00", "Saturday/Sunday 1"},
              {"2024-10-27 21:00", "Saturday/Sunday 0"},
              {"2024-10-27 23:00", "Sunday/Saturday 1"},
              {"2024-10-28 23:00", "Monday/Sunday 1"}});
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

// The administration program's defaults run every day for two years (with
// the leap day of 2024): the last day of a month takes that month's set,
// another Friday the set of its week of the month, any other day its
// weekday's set.
TEST_F(GfsTest, AdministrationDefaultsOverTwoYears) {
  ScopedTimeZone zone("UTC");
  DbRotationRecord rot = Rotation(kFriday, 0, 0);
  rot.number_of_weeks = 5;
  rot.number_of_months = 12;
  OpenGfs(rot);
  static const char* const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
  static const char* const kMonths[] = {"January", "February", "March",     "April",
                                        "May",     "June",     "July",      "August",
                                        "September", "October", "November", "December"};
  DateTime day;
  PTM_InitDateTime(&day);
  PTM_SetDateTime(&day, LocalTime("2023-01-01 23:00"));
  int runs = 0;
  while (day.local.tm_year < 125) {
    char when[32];
    PTM_FormatDateTime(&day, when, sizeof(when), "%Y-%m-%d %H:%M");
    const std::string row = Run(when);
    std::string expected;
    if (runs == 0) {
      expected = "December";  // a new library: the month before the first
    } else if (day.local.tm_mday == PTM_LastDayOfMonth(&day)) {
      expected = kMonths[day.local.tm_mon];
    } else if (day.local.tm_wday == 5) {
      expected = "Week" + std::to_string((day.local.tm_mday - 1) / 7 + 1);
    } else {
      expected = kDays[day.local.tm_wday];
    }
    ASSERT_EQ(Short(last_current_), expected) << row;
    ASSERT_EQ(schedule_->rotations_due, 1) << row;
    PTM_AddSeconds(&day, 86400);
    ++runs;
  }
  EXPECT_EQ(runs, 731);
}

// "Quarterly backup month" stored as 0 to 11 is the month within the
// quarter taken mod 3: the same marks, quarters numbered from January's.
TEST_F(GfsTest, QuarterlyMonthIsTakenWithinTheQuarter) {
  ScopedTimeZone zone("UTC");
  for (uint8_t month : {uint8_t{2}, uint8_t{5}, uint8_t{8}, uint8_t{11}}) {
    SCOPED_TRACE(month);
    DbMediaLibRecord lib = Library(kRotationGfs);
    DbRotationRecord rot = Rotation(kSunToSat, 22, 0);
    rot.number_of_quarters = 4;
    rot.quarterly_backup_month = month;
    Open(lib, rot);
    ExpectRuns({{"2024-03-31 23:00", "Quarter1/Sunday 1"},
                {"2024-04-01 23:00", "Monday/Quarter1 1"},
                {"2024-06-30 23:00", "Quarter2/Monday 90"},
                {"2024-12-31 23:00", "Quarter4/Quarter2 184"}});
    // The next library starts afresh.
    DbTable* sets = DB_NewMediaSetTable(db_, kMediaSetIdKey);
    (void)DB_ForEachRecord(sets, 0, nullptr, [](DbTable* t, uint32_t*) { return DB_DeleteTableRecord(t); });
    DB_DeleteTable(sets);
  }
}

// Three months with quarters: the month's place in its quarter picks the set.
TEST_F(GfsTest, ThreeMonthsWithQuartersFollowTheQuarterMonth) {
  ScopedTimeZone zone("UTC");
  DbRotationRecord rot = Rotation(kSunToSat, 22, 0);
  rot.number_of_months = 3;
  rot.number_of_quarters = 1;
  rot.quarterly_backup_month = 7;  // the second month of each quarter
  rot.quarterly_backup_day = 10;
  rot.monthly_backup_day = 20;
  OpenGfs(rot);
  ExpectRuns({{"2024-02-10 23:00", "Quarter1/Sunday 1"},
              {"2024-02-20 23:00", "Month1/Quarter1 10"},
              {"2024-03-20 23:00", "Month2/Month1 29"},
              {"2024-04-20 23:00", "Month3/Month2 31"}});
}

// "Yearly backup day" 1 to 365 names a month and day of a common year: day
// 60 is 1 March, also in a leap year; 29 February lies before it.
TEST_F(GfsTest, YearlyDayIsAMonthAndDayOfACommonYear) {
  ScopedTimeZone zone("UTC");
  DbMediaLibRecord lib = Library(kRotationGfs);
  lib.last_rotation_time = static_cast<uint32_t>(LocalTime("2024-02-27 23:00"));
  lib.rotation_state = 1U << 2;  // Tuesday
  lib.last_media_set = kFirstSet + 8;
  lib.active_media_sets = 8;
  DbRotationRecord rot = Rotation(kSunToSat, 22, 0);
  rot.number_of_years = 1;
  rot.yearly_backup_day = 60;
  Open(lib, rot);
  ASSERT_TRUE(AddSet(kFirstSet + 3, 3).ok());
  ASSERT_TRUE(AddSet(kFirstSet + 8, 8).ok());
  DbMediaSetRecord set{};
  ASSERT_TRUE(ReadSet(kFirstSet + 3, &set));
  set.last_rotation_time = lib.last_rotation_time;
  DB_SetFieldText(set.label, "LIB:Tuesday");
  DB_PutMediaSet(sets_, set);
  ASSERT_TRUE(DB_WriteTableRecord(sets_).ok());
  ASSERT_TRUE(ReadSet(kFirstSet + 8, &set));
  set.last_rotation_time = static_cast<uint32_t>(LocalTime("2023-03-01 23:00"));
  DB_SetFieldText(set.label, "LIB:Year1");
  DB_PutMediaSet(sets_, set);
  ASSERT_TRUE(DB_WriteTableRecord(sets_).ok());
  ExpectRuns({{"2024-02-28 23:00", "Wednesday/Tuesday 1"},
              {"2024-02-29 23:00", "Thursday/Wednesday 1"},
              {"2024-03-01 23:00", "Year1/Thursday 1"}});
}

TEST_F(GfsTest, YearlyDay366IsTheLastDayOfTheYear) {
  ScopedTimeZone zone("UTC");
  DbRotationRecord rot = Rotation(kSunToSat, 22, 0);
  rot.number_of_years = 2;
  rot.yearly_backup_day = 400;
  OpenGfs(rot);
  ExpectRuns({{"2023-12-31 23:00", "Year1/Sunday 1"},
              {"2024-12-30 23:00", "Monday/Year1 365"},
              {"2024-12-31 23:00", "Year2/Monday 1"}});
}

// A set picked by formula that is the state set (the set of the last
// rotation) gives way to the next set of its level; the level's last set
// wraps to its first. Each row rotates a fresh library twice: the first job
// makes its set the state set, the second picks by formula a year later.
struct NextSetCase {
  const char* what;
  int weeks, months;
  const char* first;  // job time -> expected set
  const char* first_set;
  const char* second;
  const char* second_set;
};

TEST_F(GfsTest, NextSetRuleAtTheLevelsLastSet) {
  ScopedTimeZone zone("UTC");
  const NextSetCase cases[] = {
      // Five weeks: a Friday's day of month d picks Week((d - 1) / 7 + 1).
      {"weekly: the state set before the last", 5, 0, "2024-03-22 23:00", "Week4",
       "2024-11-22 23:00", "Week5"},
      {"weekly: the state set is the last", 5, 0, "2024-03-29 23:00", "Week5", "2024-11-29 23:00",
       "Week1"},
      {"weekly: the last while the state set is the first", 5, 0, "2024-03-01 23:00", "Week1",
       "2024-11-29 23:00", "Week5"},
      // Twelve months: the last day of a month picks its month.
      {"monthly: the state set before the last", 5, 12, "2024-11-30 23:00", "November",
       "2025-11-30 23:00", "December"},
      {"monthly: the state set is the last", 5, 12, "2024-12-31 23:00", "December",
       "2025-12-31 23:00", "January"},
      {"monthly: the last while the state set is the first", 5, 12, "2025-01-31 23:00", "January",
       "2025-12-31 23:00", "December"},
  };
  for (const NextSetCase& k : cases) {
    SCOPED_TRACE(k.what);
    DbTable* sets = DB_NewMediaSetTable(db_, kMediaSetIdKey);
    (void)DB_ForEachRecord(sets, 0, nullptr, [](DbTable* t, uint32_t*) { return DB_DeleteTableRecord(t); });
    DB_DeleteTable(sets);
    DbRotationRecord rot = Rotation(kFriday, 22, 0);
    rot.number_of_weeks = static_cast<uint8_t>(k.weeks);
    rot.number_of_months = static_cast<uint8_t>(k.months);
    Open(Library(kRotationGfs), rot);
    std::string row = Run(k.first);
    ASSERT_EQ(Short(last_current_), k.first_set) << row;
    row = Run(k.second);
    EXPECT_EQ(Short(last_current_), k.second_set) << row;
  }
}

}  // namespace
}  // namespace orv::test
