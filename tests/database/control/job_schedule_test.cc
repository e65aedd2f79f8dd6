// Job schedules: next-run tables for each period across month ends, leap
// years and daylight-saving changes, the limits that keep an impossible
// schedule from running forever, and the choice of the next due job.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "database/core/db_status.h"
#include "database/control/job_record.h"
#include "database/control/job_schedule.h"
#include "database/core/record_catalogue.h"
#include "tests/database/control/scd_fixture.h"

namespace orv {
namespace {

// Seconds of a local date and time in the zone in force.
int32_t Local(int year, int month, int day, int hour = 9, int minute = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // With -1, mktime decides from the zone's own rules whether summer time holds on that date. A
  // fixed 0 would put summer dates one hour too late.
  tm.tm_isdst = -1;
  return static_cast<int32_t>(std::mktime(&tm));
}

// Renders a time in the zone in force, so a failed comparison shows dates instead of seconds.
// Seconds are dropped: two times within the same minute compare equal.
std::string Text(uint32_t seconds) {
  const std::time_t t = seconds;
  std::tm tm;
  localtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M %a %Z", &tm);
  return text;
}

DateTime At(int32_t seconds) {
  DateTime dt;
  PTM_InitDateTime(&dt);
  PTM_SetDateTime(&dt, seconds);
  return dt;
}

// One row: a job's schedule and old Next Time, the moment it is advanced at, and the Next Time
// wanted. The day is a day of the month for monthly and quarterly jobs, but a day of the year
// counted from 0 for yearly ones. In bad_days bit 0 bars Sunday and bit 6 Saturday, so 0x41 bars
// the weekend. The interval is in seconds and counts for timed jobs.
struct NextRun {
  const char* what;
  uint8_t period;
  uint16_t day;
  uint8_t bad_days;
  uint32_t interval;
  int32_t next, now, expected;
};

// Tests the date arithmetic alone: the job exists only in the table's record buffer and is never
// written, so no update bracket is opened here.
class JobScheduleTest : public test::ScdTest {
 protected:
  void SetUp() override {
    test::ScdTest::SetUp();
    db_ = MakeScd();
    ASSERT_NE(db_, nullptr);
    table_ = DB_AllocTable();
    DB_InitJobTable(table_, db_, kJobIdKey);
  }
  void TearDown() override {
    DB_DeleteTable(table_);
    test::ScdTest::TearDown();
  }

  // Advances a job of the period and returns its new Next Time.
  uint32_t Advance(uint8_t period, uint16_t day, uint8_t bad_days, uint32_t interval,
                   int32_t next, int32_t now) {
    // A fresh record for every call, so that nothing from the previous row, such as an already
    // advanced Next Time, reaches this one.
    DbJobRecord job{};
    job.identifier = 1;
    job.period = period;
    job.days = day;
    job.bad_days = bad_days;
    job.time_interval = interval;
    job.next_time = static_cast<uint32_t>(next);
    DB_PutJob(table_, job);
    const DateTime at = At(now);
    // The advance works on the record held in the table, which is why the job is put there first
    // and its Next Time is read back from there.
    DB_AdvanceJobSchedule(table_, &at);
    return DB_GetJob(table_).next_time;
  }

  void ExpectTable(const std::vector<NextRun>& table) {
    for (const NextRun& c : table) {
      SCOPED_TRACE(c.what);
      const uint32_t got = Advance(c.period, c.day, c.bad_days, c.interval, c.next, c.now);
      EXPECT_EQ(Text(got), Text(static_cast<uint32_t>(c.expected)));
    }
  }

  SystemControlDatabase* db_ = nullptr;
  DbTable* table_ = nullptr;
};

TEST_F(JobScheduleTest, NextRunsAcrossMonthEndsAndLeapYearsInUtc) {
  // The zone has to be set before the table is built, because Local converts each date while the
  // rows are being initialised.
  test::ScopedTimeZone utc("UTC");
  // Day 31 yields to the end of a short month but is not forgotten: 29 February in one row, 31
  // March in another. A barred day moves forward: 30 June 2024 is a Sunday, so the run lands on
  // Monday 1 July. Yearly day 59 is 29 February in 2024 but 1 March in 2025. Timed jobs step from
  // their old Next Time, not from now: hourly from 08:00, at 10:30, gives 11:00.
  const std::vector<NextRun> table = {
      {"day 31 past mid February of a leap year", kJobPeriodMonthly, 31, 0, 0,
       Local(2024, 1, 31), Local(2024, 2, 15), Local(2024, 2, 29)},
      {"day 31 past mid February of a common year", kJobPeriodMonthly, 31, 0, 0,
       Local(2023, 1, 31), Local(2023, 2, 15), Local(2023, 2, 28)},
      {"day 31 past 1 March: back to the 31st", kJobPeriodMonthly, 31, 0, 0,
       Local(2024, 1, 31), Local(2024, 3, 1, 0), Local(2024, 3, 31)},
      {"15 December to 15 January", kJobPeriodMonthly, 15, 0, 0, Local(2023, 12, 15),
       Local(2023, 12, 20), Local(2024, 1, 15)},
      {"several months behind", kJobPeriodMonthly, 10, 0, 0, Local(2023, 9, 10),
       Local(2024, 1, 11), Local(2024, 2, 10)},
      {"day 30 of a month ending on a barred Sunday", kJobPeriodMonthly, 30, 0x41, 0,
       Local(2024, 5, 30), Local(2024, 6, 1), Local(2024, 7, 1)},
      {"quarterly 30 November to leap February", kJobPeriodQuarterly, 30, 0, 0,
       Local(2023, 11, 30), Local(2023, 12, 1), Local(2024, 2, 29)},
      {"quarterly 30 November to common February", kJobPeriodQuarterly, 30, 0, 0,
       Local(2022, 11, 30), Local(2022, 12, 1), Local(2023, 2, 28)},
      {"quarterly 31 January to 30 April", kJobPeriodQuarterly, 31, 0, 0, Local(2024, 1, 31),
       Local(2024, 2, 1), Local(2024, 4, 30)},
      {"yearly from 29 February", kJobPeriodYearly, 59, 0, 0, Local(2024, 2, 29),
       Local(2024, 3, 1), Local(2025, 3, 1)},
      {"yearly day 0 on a barred Monday", kJobPeriodYearly, 0, 0x02, 0, Local(2023, 1, 1),
       Local(2023, 6, 1), Local(2024, 1, 2)},
      {"yearly to another day of the year", kJobPeriodYearly, 100, 0, 0, Local(2023, 1, 1),
       Local(2023, 1, 2), Local(2024, 4, 10)},
      {"daily from Friday over a barred weekend", kJobPeriodTimed, 0, 0x41, 86400,
       Local(2024, 3, 8), Local(2024, 3, 8, 10), Local(2024, 3, 11)},
      {"hourly", kJobPeriodTimed, 0, 0, 3600, Local(2024, 3, 8, 8), Local(2024, 3, 8, 10, 30),
       Local(2024, 3, 8, 11)},
      {"no period: now", kJobPeriodNone, 0, 0, 0, Local(2020, 1, 1), Local(2024, 3, 8, 10, 30),
       Local(2024, 3, 8, 10, 30)},
      {"unknown period: now", 9, 0, 0, 0, Local(2020, 1, 1), Local(2024, 3, 8, 10, 30),
       Local(2024, 3, 8, 10, 30)},
      {"already due later", kJobPeriodMonthly, 15, 0, 0, Local(2024, 5, 15),
       Local(2024, 3, 1), Local(2024, 5, 15)},
  };
  ExpectTable(table);
}

TEST_F(JobScheduleTest, NextRunsKeepTheHourAcrossDaylightSavingChanges) {
  test::ScopedTimeZone new_york("America/New_York");
  // In 2024 this zone's clocks go forward on 10 March and back on 3 November. Every row expects
  // 09:00 local time on both sides, so a daily interval of 86400 must act as a calendar day.
  const std::vector<NextRun> table = {
      {"daily across the spring change", kJobPeriodTimed, 0, 0, 86400, Local(2024, 3, 9),
       Local(2024, 3, 10, 8), Local(2024, 3, 10)},
      {"daily across the autumn change", kJobPeriodTimed, 0, 0, 86400, Local(2024, 11, 2),
       Local(2024, 11, 3, 8), Local(2024, 11, 3)},
      {"monthly across the autumn change", kJobPeriodMonthly, 15, 0, 0, Local(2024, 10, 15),
       Local(2024, 10, 20), Local(2024, 11, 15)},
      {"monthly across the spring change", kJobPeriodMonthly, 31, 0, 0, Local(2024, 1, 31),
       Local(2024, 3, 1), Local(2024, 3, 31)},
      {"yearly into summer time", kJobPeriodYearly, 180, 0, 0, Local(2023, 6, 30),
       Local(2023, 7, 1), Local(2024, 6, 29)},
  };
  ExpectTable(table);
  // The spring step is one hour short of a day, the autumn one an hour long.
  EXPECT_EQ(Advance(kJobPeriodTimed, 0, 0, 86400, Local(2024, 3, 9), Local(2024, 3, 10, 8)) -
                static_cast<uint32_t>(Local(2024, 3, 9)),
            86400u - 3600u);
  // From 09:00 on 2 November to 09:00 on 3 November 90000 seconds pass, as the night holds one
  // hour twice.
  EXPECT_EQ(Advance(kJobPeriodTimed, 0, 0, 86400, Local(2024, 11, 2), Local(2024, 11, 3, 8)) -
                static_cast<uint32_t>(Local(2024, 11, 2)),
            86400u + 3600u);
}

TEST_F(JobScheduleTest, ImpossibleSchedulesLeaveNextTimeAsItWas) {
  test::ScopedTimeZone utc("UTC");
  const int32_t next = Local(2024, 3, 3);  // a Sunday
  // Now is 17 days past Next Time, so the job does need a step. An unchanged value therefore means
  // that the search gave up, not that the job was already due later.
  const int32_t now = Local(2024, 3, 20);
  // 0x7F sets all seven weekday bits, which leaves no day to move to.
  EXPECT_EQ(Advance(kJobPeriodMonthly, 3, 0x7F, 0, next, now), static_cast<uint32_t>(next));
  // An interval of zero would never carry Next Time past now.
  EXPECT_EQ(Advance(kJobPeriodTimed, 0, 0, 0, next, now), static_cast<uint32_t>(next));
  // Weekly steps from a Sunday land on Sundays only.
  EXPECT_EQ(Advance(kJobPeriodTimed, 0, 0x01, 7 * 86400, next, now),
            static_cast<uint32_t>(next));
}

TEST_F(JobScheduleTest, AllowedDaysFollowTheBadDaysMask) {
  DbJobRecord job{};
  // Bits 0 and 6 are set, so the first and last characters of the expected text, Sunday and
  // Saturday, are 0.
  job.bad_days = 0x41;
  DB_PutJob(table_, job);
  std::string allowed;
  for (int day = 0; day < 7; ++day) allowed += DB_IsJobAllowedDay(table_, day) ? '1' : '0';
  EXPECT_EQ(allowed, "0111110");
}

// The next due job, from records written to a real database.
class NextDueJobTest : public test::ScdTest {
 protected:
  void SetUp() override {
    test::ScdTest::SetUp();
    db_ = UpdatingScd();
    ASSERT_NE(db_, nullptr);
    table_ = DB_AllocTable();
    DB_InitJobTable(table_, db_, kJobIdKey);
  }
  // The table is deleted and the update bracket that Add wrote in is ended before the base fixture
  // takes down the rest.
  void TearDown() override {
    DB_DeleteTable(table_);
    (void)DB_EndUpdate(db_);
    test::ScdTest::TearDown();
  }
  void Add(uint32_t id, uint8_t state, uint8_t period, int32_t next, uint32_t previous = 0,
           uint8_t automatic = 1, uint32_t repeat = 0) {
    DbJobRecord job{};
    job.identifier = id;
    job.state = state;
    job.period = period;
    job.next_time = static_cast<uint32_t>(next);
    job.previous_job = previous;
    job.is_automatic = automatic;
    job.repeat_times = repeat;
    job.time_interval = 86400;
    // Resetting first makes each call add a job of its own; the tests rely on several jobs
    // standing side by side.
    DB_ResetTableRecord(table_);
    DB_PutJob(table_, job);
    // A failed ASSERT leaves only this helper, so the calling test would carry on without the job.
    ASSERT_TRUE(DB_WriteTableRecord(table_).ok());
  }
  Status Find(int32_t now) {
    const DateTime at = At(now);
    return DB_FindNextDueJob(table_, &at);
  }
  SystemControlDatabase* db_ = nullptr;
  DbTable* table_ = nullptr;
  // As a member it is in place before SetUp and until after TearDown, so every Local call in these
  // tests means UTC.
  test::ScopedTimeZone utc_{"UTC"};
};

// Jobs 3 to 7 all have earlier times than job 2, and each breaks one condition: it follows another
// job, is not automatic, is inactive, is done, or is submitted with a repeat count of 1. If one of
// those conditions were dropped, that job would win instead. Job 8 ties with job 2 and loses by
// key order.
TEST_F(NextDueJobTest, TheEarliestIdleFirstOfChainIsChosen) {
  Add(1, kJobIdle, kJobPeriodTimed, Local(2024, 3, 8, 10));
  Add(2, kJobIdle, kJobPeriodTimed, Local(2024, 3, 8, 9));
  Add(3, kJobIdle, kJobPeriodTimed, Local(2024, 3, 8, 8), /*previous=*/2);
  Add(4, kJobIdle, kJobPeriodTimed, Local(2024, 3, 8, 7), 0, /*automatic=*/0);
  Add(5, kJobInactive, kJobPeriodTimed, Local(2024, 3, 8, 6));
  Add(6, kJobDone, kJobPeriodNone, Local(2024, 3, 8, 5));
  Add(7, kJobSubmitted, kJobPeriodTimed, Local(2024, 3, 8, 4), 0, 1, /*repeat=*/1);
  Add(8, kJobIdle, kJobPeriodTimed, Local(2024, 3, 8, 9));  // same time, later in key order
  // Now is midnight, before all the stored times: the job found is the next to come due and need
  // not be due yet.
  Status status = Find(Local(2024, 3, 8, 0));
  EXPECT_TRUE(status.ok()) << std::hex << status.code();
  EXPECT_EQ(DB_GetJob(table_).identifier, 2u);
}

TEST_F(NextDueJobTest, NoCandidateIsDb54) {
  Add(6, kJobDone, kJobPeriodNone, Local(2024, 3, 8, 5));
  Add(5, kJobInactive, kJobPeriodTimed, Local(2024, 3, 8, 6));
  EXPECT_EQ(Find(Local(2024, 3, 8)).code(), kDbNoJobDue);
  // When nothing qualifies, the table is left with an empty job, not with the last one looked at.
  EXPECT_EQ(DB_GetJob(table_).identifier, 0u);
}

TEST_F(NextDueJobTest, ASubmittedRepeatingJobIsChosenAdvancedWithDb53) {
  Add(9, kJobSubmitted, kJobPeriodTimed, Local(2024, 3, 7, 8));
  // This status is not ok, yet a job was chosen and is in the table, so a caller must not treat it
  // like kDbNoJobDue.
  EXPECT_EQ(Find(Local(2024, 3, 8, 12)).code(), kDbJobStillRunning);
  const DbJobRecord chosen = DB_GetJob(table_);
  EXPECT_EQ(chosen.identifier, 9u);
  // Daily steps from 7 March 08:00 pass 8 March 08:00, which is before now at 12:00, and stop at 9
  // March 08:00.
  EXPECT_EQ(Text(chosen.next_time), Text(Local(2024, 3, 9, 8)));
  // The stored record was not changed.
  DbJobRecord key{};
  key.identifier = 9;
  // Putting the bare key overwrites the advanced copy in the buffer, so the Next Time compared
  // below comes from the database.
  DB_PutJob(table_, key);
  ASSERT_TRUE(DB_FindRecord(table_, DB_FindKey, nullptr).ok());
  EXPECT_EQ(Text(DB_GetJob(table_).next_time), Text(Local(2024, 3, 7, 8)));
}

}  // namespace
}  // namespace orv
