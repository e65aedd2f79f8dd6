/*
 * Checks the PTM functions that read operator dates, times and stamps, convert DOS times, step by
 * seconds, compare days and format dates and byte counts. Two fixtures pin the time zone, UTC or
 * New York, before they initialise a DateTime, because the same packed time gives different
 * seconds in each zone. Tables pair inputs with worked results, and the tests check both the
 * seconds since 1970 and the broken-down local fields that a DateTime holds. Rejected input is
 * judged by the status code, by the argument text it carries and, for chained errors, by the order
 * of the codes.
 */
#include "foundation/date_time.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/memory.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

// The codes of a chain, first to last.
std::vector<StatusCode> Codes(const Status& status) {
  // A null head yields an empty vector, which matches no expected list of codes. Order counts when
  // whole chains are compared: in the stamp tests the specific error comes first and the
  // summarising one after it.
  std::vector<StatusCode> codes;
  for (const StatusObject* s = status.get(); s != nullptr; s = s->next) codes.push_back(s->code);
  return codes;
}

std::string ArgText(const StatusObject* status, uint32_t index) {
  if (status == nullptr || index >= status->argument_count) return "<none>";
  return status->arguments[index].text != nullptr ? status->arguments[index].text : "<null>";
}

// Pins UTC for one test. The zone object is a member, so it is in force before the constructor
// body initialises dt_, and it outlives the test body.
class DateTimeUtcTest : public ::testing::Test {
 protected:
  DateTimeUtcTest() : zone_("UTC") { PTM_InitDateTime(&dt_); }
  test::ScopedTimeZone zone_;
  DateTime dt_;
};

// Same arrangement for a zone with clock changes: five hours behind UTC in winter, four under
// daylight saving.
class DateTimeNewYorkTest : public ::testing::Test {
 protected:
  DateTimeNewYorkTest() : zone_("America/New_York") { PTM_InitDateTime(&dt_); }
  test::ScopedTimeZone zone_;
  DateTime dt_;
};

// Times below the floor are raised to it. 315607514 is 74714 seconds after 315532800, the start of
// 1980 in UTC, hence 20:45:14 on 1 January.
TEST_F(DateTimeUtcTest, SetDateTimeKeepsTheFloor) {
  PTM_SetDateTime(&dt_, 0);
  EXPECT_EQ(dt_.time, 315607514);
  EXPECT_EQ(dt_.local.tm_year, 80);
  EXPECT_EQ(dt_.local.tm_mon, 0);
  EXPECT_EQ(dt_.local.tm_mday, 1);
  EXPECT_EQ(dt_.local.tm_hour, 20);
  EXPECT_EQ(dt_.local.tm_min, 45);
  EXPECT_EQ(dt_.local.tm_sec, 14);

  // One second above the floor must pass through unchanged, which shows that the limit replaces
  // smaller values only.
  PTM_SetDateTime(&dt_, 315607515);
  EXPECT_EQ(dt_.time, 315607515);
  EXPECT_EQ(dt_.local.tm_sec, 15);

  DateTime fresh;
  // A non-zero fill makes sure that the floor and the cleared day_first come from the call and not
  // from memory that happened to be zero.
  std::memset(&fresh, 0x5A, sizeof(fresh));
  PTM_InitDateTime(&fresh);
  EXPECT_EQ(fresh.time, kDateTimeFloor);
  EXPECT_EQ(fresh.day_first, 0u);
}

// One row for the date parser. The year, month and day are calendar values, compared after undoing
// the offsets of std::tm (years from 1900, months from 0), and are ignored when the code is not 0.
struct DateCase {
  const char* text;
  bool day_first;
  StatusCode code;  // 0: accepted
  int year, month, day;
};

// Short years pivot at 80: 80 to 99 fall in the 1900s and 0 to 79 in the 2000s, so "1/2/79" is
// 2079 while "1/2/1979" stays 1979. Three-digit years are malformed. Slash, dot and hyphen all
// separate fields, and leap years decide whether 29 February is accepted. "13/1/96" appears twice
// because day_first alone turns it from a month error into 13 January.
TEST_F(DateTimeUtcTest, ParseDateTable) {
  const DateCase cases[] = {
      {"2/29/96", false, 0, 1996, 2, 29},
      {"2/29/97", false, kPtmDayRange, 0, 0, 0},
      {"2/29/2000", false, 0, 2000, 2, 29},
      {"4/31/96", false, kPtmDayRange, 0, 0, 0},
      {"1/0/96", false, kPtmDayRange, 0, 0, 0},
      {"13/1/96", false, kPtmMonthRange, 0, 0, 0},
      {"0/1/96", false, kPtmMonthRange, 0, 0, 0},
      {"13/1/96", true, 0, 1996, 1, 13},
      {"31.12.99", true, 0, 1999, 12, 31},
      {"12-31-99", false, 0, 1999, 12, 31},
      {"1/2/03", false, 0, 2003, 1, 2},
      {"1/2/3", false, 0, 2003, 1, 2},
      {"1/2/79", false, 0, 2079, 1, 2},
      {"1/2/80", false, 0, 1980, 1, 2},
      {"1/2/1979", false, 0, 1979, 1, 2},
      {"1/2/197", false, kPtmMalformedDate, 0, 0, 0},
      {"1/2", false, kPtmMalformedDate, 0, 0, 0},
      {"123/1/96", false, kPtmMalformedDate, 0, 0, 0},
      {"1/2/96/4", false, kPtmMalformedDate, 0, 0, 0},
      {"a/2/96", false, kPtmMalformedDate, 0, 0, 0},
      {"1//96", false, kPtmMalformedDate, 0, 0, 0},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.day_first ? " day-first" : " month-first"));
    // The order is set for each row, since dt_ is shared by the whole loop and would otherwise
    // keep the previous row's setting.
    dt_.day_first = c.day_first ? 1 : 0;
    std::tm tm{};
    Status status = PTM_ParseDate(&dt_, &tm, c.text);
    EXPECT_EQ(status.code(), c.code);
    if (c.code == 0) {
      EXPECT_EQ(tm.tm_year + 1900, c.year);
      EXPECT_EQ(tm.tm_mon + 1, c.month);
      EXPECT_EQ(tm.tm_mday, c.day);
    } else {
      // A rejected date carries its own text as the first argument, so that the message can name
      // what was typed.
      EXPECT_EQ(ArgText(status.get(), 0), c.text);
    }
  }
}

// One row for the time parser; the expected hour is on the 24-hour clock, after any am or pm
// suffix was applied.
struct TimeCase {
  const char* text;
  StatusCode code;
  int hour, minute, second;
};

// With a suffix the hour must be 1 to 12, and 12 is the special case: "12:30a" is 0:30 and
// "12:30p" stays 12:30, while "1:05pm" gains 12 hours. Without one, 0 to 23 are accepted. Hours
// and minutes are both required and seconds default to 0. An empty text is malformed here,
// although the combined parser accepts an empty time after the @ sign.
TEST_F(DateTimeUtcTest, ParseTimeTable) {
  const TimeCase cases[] = {
      {"12:30a", 0, 0, 30, 0},
      {"12:30p", 0, 12, 30, 0},
      {"1:05pm", 0, 13, 5, 0},
      {"1:05PM", 0, 13, 5, 0},
      {"11.59AM", 0, 11, 59, 0},
      {"9:5", 0, 9, 5, 0},
      {"23:59:58", 0, 23, 59, 58},
      {"0.00.7", 0, 0, 0, 7},
      {"13:00p", kPtmHourRange, 0, 0, 0},
      {"0:10a", kPtmHourRange, 0, 0, 0},
      {"10:60", kPtmMinuteRange, 0, 0, 0},
      {"24:00", kPtmHourRange, 0, 0, 0},
      {"1:05m", kPtmMalformedTime, 0, 0, 0},
      {"1:05xm", kPtmMalformedTime, 0, 0, 0},
      {"105", kPtmMalformedTime, 0, 0, 0},
      {"105:00", kPtmMalformedTime, 0, 0, 0},
      {"1:", kPtmMalformedTime, 0, 0, 0},
      {"1:05:x", kPtmMalformedTime, 0, 0, 0},
      {"", kPtmMalformedTime, 0, 0, 0},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::tm tm{};
    Status status = PTM_ParseTime(&dt_, &tm, c.text);
    EXPECT_EQ(status.code(), c.code);
    if (c.code == 0) {
      EXPECT_EQ(tm.tm_hour, c.hour);
      EXPECT_EQ(tm.tm_min, c.minute);
      EXPECT_EQ(tm.tm_sec, c.second);
    }
  }
}

TEST_F(DateTimeUtcTest, ParseDateTimeCombinesDateAndTime) {
  // Blanks are allowed anywhere, even inside a field group, and the time follows the @ sign.
  // 820587900 is midnight, 820540800, plus 47100 seconds for 13:05.
  ASSERT_TRUE(PTM_ParseDateTime(&dt_, " 1 / 2 / 96 @ 1 : 05 pm ").ok());
  EXPECT_EQ(dt_.time, 820587900);  // 1996-01-02 13:05:00 UTC

  // A date without a time is midnight; an empty time counts as none.
  ASSERT_TRUE(PTM_ParseDateTime(&dt_, "1/2/96@").ok());
  EXPECT_EQ(dt_.time, 820540800);
  EXPECT_EQ(dt_.local.tm_hour, 0);

  // The default time stands in for a missing one, not for a given one.
  ASSERT_TRUE(PTM_ParseDateTime(&dt_, "1/2/96", "1:05p").ok());
  EXPECT_EQ(dt_.time, 820587900);
  ASSERT_TRUE(PTM_ParseDateTime(&dt_, "1/2/96@", "1:05p").ok());
  EXPECT_EQ(dt_.time, 820587900);
  ASSERT_TRUE(PTM_ParseDateTime(&dt_, "1/2/96@0:00", "1:05p").ok());
  EXPECT_EQ(dt_.time, 820540800);
}

// Each row expects a chain of exactly one code whose argument is the part at fault: only the date
// or only the time once the text was split, but the whole text for a wrong length. The default
// time is validated too, as the "24:00" row shows.
TEST_F(DateTimeUtcTest, ParseDateTimeErrors) {
  const struct {
    const char* text;
    const char* default_time;
    StatusCode code;
    const char* argument;
  } cases[] = {
      {"", "", kPtmEmptyText, ""},
      {" \t ", "", kPtmEmptyText, ""},
      {"1/2/", "", kPtmWrongLength, "1/2/"},
      {"01/02/1996@12:30:45pmx", "", kPtmWrongLength, "01/02/1996@12:30:45pmx"},
      {"1/2/96@10:60", "", kPtmMinuteRange, "10:60"},
      {"1/2/96", "24:00", kPtmHourRange, "24:00"},
      {"2/30/96@10:00", "", kPtmDayRange, "2/30/96"},
      {"1-2@10:00", "", kPtmMalformedDate, "1-2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A failed parse must leave the earlier time in place, so the value is noted before each call.
    const int32_t before = dt_.time;
    Status status = PTM_ParseDateTime(&dt_, c.text, c.default_time);
    EXPECT_EQ(Codes(status), std::vector<StatusCode>{c.code});
    EXPECT_EQ(ArgText(status.get(), 0), c.argument);
    EXPECT_EQ(dt_.time, before);
  }
}

TEST_F(DateTimeUtcTest, StampTextIsReadMonthDayYear) {
  // The stamp is six date digits, one separator and six time digits: 10 24 95, then 14 05 09.
  ASSERT_TRUE(PTM_ParseStampText(&dt_, "102495:140509", false).ok());
  EXPECT_EQ(dt_.time, 814543509);  // 1995-10-24 14:05:09 UTC

  // Day-first date-times still read the stamp's digits as month, day, year,
  // and keep their own order for later operator text.
  dt_.day_first = 1;
  // Going back to the floor keeps the next check from passing on the time left by the stamp read
  // before.
  PTM_SetDateTime(&dt_, 0);
  ASSERT_TRUE(PTM_ParseStampText(&dt_, "102495-140509", true).ok());
  EXPECT_EQ(dt_.time, 814543509);
  EXPECT_EQ(dt_.day_first, 1u);
  PTM_SetDateTime(&dt_, 0);
  ASSERT_TRUE(PTM_ParseStampText(&dt_, "102495.140509", false).ok());
  EXPECT_EQ(dt_.time, 814543509);
  EXPECT_EQ(dt_.day_first, 1u);
}

// Two kinds of failure end in different summaries. Bad length, separator or digits give
// kPtmMalformedStamp; well-formed digits with impossible values give kPtmMalformedStampDate, and
// then the first argument is the rebuilt field, "13-24-95", instead of the stamp's own text.
TEST_F(DateTimeUtcTest, StampTextErrors) {
  const struct {
    const char* text;
    std::vector<StatusCode> codes;
    const char* first_argument;
  } cases[] = {
      {"102495:14050", {kPtmWrongLength, kPtmMalformedStamp}, "102495:14050"},
      {"102495x140509", {kPtmWrongSeparator, kPtmMalformedStamp}, "x140509"},
      {"10a495:140509", {kPtmMalformedDate, kPtmMalformedStamp}, "10a495:140509"},
      {"102495:14b509", {kPtmMalformedTime, kPtmMalformedStamp}, "102495:14b509"},
      {"132495:140509", {kPtmMonthRange, kPtmMalformedStampDate}, "13-24-95"},
      {"102495:146009", {kPtmMinuteRange, kPtmMalformedStampDate}, "14:60:09"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Status status = PTM_ParseStampText(&dt_, c.text, false);
    EXPECT_EQ(Codes(status), c.codes);
    EXPECT_EQ(ArgText(status.get(), 0), c.first_argument);
  }

  // PTM-12 names the stamp and the text rebuilt from it.
  Status status = PTM_ParseStampText(&dt_, "132495:140509", false);
  const StatusObject* last = STATUS_Last(status.get());
  ASSERT_NE(last, nullptr);
  EXPECT_STREQ(last->format, "%s%s");
  EXPECT_EQ(ArgText(last, 0), "132495:140509");
  EXPECT_EQ(ArgText(last, 1), "13-24-95@14:05:09");
}

// Packed values worked out by hand from the bit layout (year-1980 << 25 |
// month << 21 | day << 16 | hour << 11 | minute << 5 | seconds / 2).
struct DosCase {
  int year, month, day, hour, minute, second;
  // The first row worked through: year 15, month 10 and day 24 make the high half 0x1F58; hour 14,
  // minute 5 and 8 / 2 = 4 make the low half 0x70A4.
  uint32_t packed;
};
constexpr DosCase kDosCases[] = {
    {1995, 10, 24, 14, 5, 8, 0x1F5870A4},
    {2005, 2, 28, 23, 59, 58, 0x325CBF7D},
    {1980, 1, 1, 0, 0, 0, 0x00210000},
    {2107, 12, 31, 23, 59, 58, 0xFF9FBF7D},
    {1996, 2, 29, 9, 30, 17, 0x205D4BC8},  // odd seconds are halved down
};

TEST_F(DateTimeUtcTest, DosTimePacking) {
  for (const DosCase& c : kDosCases) {
    SCOPED_TRACE(c.packed);
    std::tm tm{};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    EXPECT_EQ(PTM_EncodeDosTime(&tm), c.packed);

    PTM_SetFromDosTime(&dt_, c.packed);
    EXPECT_EQ(dt_.local.tm_year + 1900, c.year);
    EXPECT_EQ(dt_.local.tm_mon + 1, c.month);
    EXPECT_EQ(dt_.local.tm_mday, c.day);
    EXPECT_EQ(dt_.local.tm_hour, c.hour);
    EXPECT_EQ(dt_.local.tm_min, c.minute);
    // Packing drops the lowest bit of the seconds, so 17 comes back as 16.
    EXPECT_EQ(dt_.local.tm_sec, c.second & ~1);
  }

  // The seven year bits cover 1980 to 2107. Years on either side cannot be packed and give 0.
  std::tm before_1980{};
  before_1980.tm_year = 79;
  before_1980.tm_mon = 11;
  before_1980.tm_mday = 31;
  EXPECT_EQ(PTM_EncodeDosTime(&before_1980), 0u);
  std::tm after_2107{};
  after_2107.tm_year = 208;
  after_2107.tm_mday = 1;
  EXPECT_EQ(PTM_EncodeDosTime(&after_2107), 0u);

  // A packed 0 would mean month 0 and day 0, so it is read as the floor.
  PTM_SetFromDosTime(&dt_, 0);
  EXPECT_EQ(dt_.time, kDateTimeFloor);
  PTM_SetFromDosTime(&dt_, 0x1F5870A4);
  EXPECT_EQ(dt_.time, 814543508);
}

TEST_F(DateTimeNewYorkTest, DosTimeIsLocalTime) {
  PTM_SetFromDosTime(&dt_, 0x1F5870A4);  // 1995-10-24 14:05:08, daylight saving
  // The packed hour is local and daylight saving is four hours behind UTC, so the seconds are
  // 14400 more than the UTC reading of the same value.
  EXPECT_EQ(dt_.time, 814543508 + 4 * 3600);
  EXPECT_TRUE(PTM_IsDaylightSaving(&dt_));
  EXPECT_EQ(PTM_EncodeDosTime(&dt_.local), 0x1F5870A4u);
}

TEST_F(DateTimeNewYorkTest, WholeDaysKeepTheHourAcrossDaylightSaving) {
  // Spring forward (2024-03-10): the day is 23 hours long.
  PTM_SetDateTime(&dt_, 1710003600);  // 2024-03-09 12:00 EST
  EXPECT_FALSE(PTM_IsDaylightSaving(&dt_));
  // 86400 here means one calendar day. Noon to noon over this change is 82800 seconds, and a plain
  // addition would land on 13:00.
  PTM_AddSeconds(&dt_, 86400);
  EXPECT_EQ(dt_.time, 1710086400);
  EXPECT_EQ(dt_.local.tm_mday, 10);
  EXPECT_EQ(dt_.local.tm_hour, 12);
  EXPECT_TRUE(PTM_IsDaylightSaving(&dt_));

  // And back over the same change.
  PTM_AddSeconds(&dt_, -86400);
  EXPECT_EQ(dt_.time, 1710003600);
  EXPECT_EQ(dt_.local.tm_hour, 12);

  // Fall back (2024-11-03): the day is 25 hours long.
  PTM_SetDateTime(&dt_, 1730563200);  // 2024-11-02 12:00 EDT
  // The opposite case: noon to noon takes 90000 seconds, where a plain addition would give 11:00.
  PTM_AddSeconds(&dt_, 86400);
  EXPECT_EQ(dt_.time, 1730653200);
  EXPECT_EQ(dt_.local.tm_mday, 3);
  EXPECT_EQ(dt_.local.tm_hour, 12);
  EXPECT_FALSE(PTM_IsDaylightSaving(&dt_));

  // A week of steps lands on the same hour.
  PTM_SetDateTime(&dt_, 1730563200);
  for (int i = 0; i < 7; ++i) PTM_AddSeconds(&dt_, 86400);
  EXPECT_EQ(dt_.local.tm_mday, 9);
  EXPECT_EQ(dt_.local.tm_hour, 12);

  // Steps that cross no change are plain additions.
  PTM_SetDateTime(&dt_, 1730563200);
  PTM_AddSeconds(&dt_, 90);
  EXPECT_EQ(dt_.time, 1730563290);
}

// Conversions repeat (a scan gives many data sets the same times), so the
// same packed times and seconds are converted twice in each zone, the zones
// taking turns: every result must be the zone's, never one remembered from
// another zone. The times lie right beside both daylight-saving changes.
TEST(DateTimeRepeatTest, RepeatedConversionsFollowTheZone) {
  struct Case {
    uint32_t packed;
    int32_t new_york;  // the packed time read in New York
    bool new_york_daylight;
    int32_t utc;
  };
  // The rows stop short of the hour that occurs twice in November, so each packed time has one
  // reading. The zone difference is 14400 seconds in daylight time and 18000 in standard time.
  const Case cases[] = {
      {0x5963077D, 1730609998, true, 1730595598},   // 2024-11-03 00:59:58
      {0x59631800, 1730620800, false, 1730602800},  // 2024-11-03 03:00:00
      {0x586A0F7D, 1710053998, false, 1710035998},  // 2024-03-10 01:59:58
      {0x586A1800, 1710054000, true, 1710039600},   // 2024-03-10 03:00:00
  };
  for (const char* zone : {"America/New_York", "UTC", "America/New_York", "UTC"}) {
    SCOPED_TRACE(zone);
    test::ScopedTimeZone scoped(zone);
    const bool new_york = std::strcmp(zone, "UTC") != 0;
    for (int round = 0; round < 2; ++round) {
      for (const Case& c : cases) {
        DateTime dt;
        PTM_InitDateTime(&dt);
        PTM_SetFromDosTime(&dt, c.packed);
        EXPECT_EQ(dt.time, new_york ? c.new_york : c.utc) << std::hex << c.packed;
        EXPECT_EQ(PTM_IsDaylightSaving(&dt), new_york && c.new_york_daylight);
        // The round trip is exact because the packed seconds are even by construction.
        EXPECT_EQ(PTM_EncodeDosTime(&dt.local), c.packed);

        // The seconds of New York's reading, read back in this zone.
        PTM_SetDateTime(&dt, c.new_york);
        // The expected hour is worked out by arithmetic, apart from the functions under test:
        // 1730609998 falls in UTC hour 4, and minus the offset 4 that is hour 0 in New York.
        const int utc_hour = static_cast<int>((c.new_york / 3600) % 24);
        const int offset = c.new_york_daylight ? 4 : 5;
        EXPECT_EQ(dt.local.tm_hour, new_york ? (utc_hour + 24 - offset) % 24 : utc_hour);
        EXPECT_EQ(PTM_IsDaylightSaving(&dt), new_york && c.new_york_daylight);
      }
    }
  }
}

TEST(DateTimeMidnightChangeTest, DayThatStartsAtOneKeepsHourZero) {
  // A zone whose clocks jump from 00:00 to 01:00 on the second Sunday of March.
  test::ScopedTimeZone zone("XST5XDT,M3.2.0/0,M11.1.0/1");
  DateTime dt;
  PTM_InitDateTime(&dt);
  PTM_SetDateTime(&dt, 1709960400);  // 2024-03-09 00:00 XST (05:00 UTC)
  ASSERT_EQ(dt.local.tm_hour, 0);
  PTM_AddSeconds(&dt, 86400);
  EXPECT_EQ(dt.local.tm_mday, 10);
  EXPECT_EQ(dt.local.tm_hour, 0);
  // Midnight of the 10th does not exist on this clock. The expected seconds are 04:00 UTC,
  // midnight counted with the daylight offset of four hours, so the step is 82800 seconds and the
  // local fields still say hour 0.
  EXPECT_EQ(dt.time, 1709960400 + 86400 - 3600);
}

TEST_F(DateTimeUtcTest, LastDayOfMonthAndYear) {
  const struct {
    const char* date;
    // The last day of the year is counted from 0, as in tm_yday: 364 in a common year and 365 in a
    // leap year.
    int last_day;
    int last_yday;
  } cases[] = {
      {"2/1/96", 29, 365}, {"2/29/96", 29, 365}, {"2/10/97", 28, 364}, {"2/1/2000", 29, 365},
      {"4/30/97", 30, 364}, {"12/31/97", 31, 364}, {"1/1/04", 31, 365}, {"9/15/05", 30, 364},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    ASSERT_TRUE(PTM_ParseDateTime(&dt_, c.date).ok());
    EXPECT_EQ(PTM_LastDayOfMonth(&dt_), c.last_day);
    EXPECT_EQ(PTM_LastDayOfYear(&dt_), c.last_yday);
  }
}

// The starting hours are awkward ones: 2:30 is skipped on 10 March and 1:30 occurs twice on 3
// November. Neither may shift the month's last day.
TEST_F(DateTimeNewYorkTest, LastDayOfMonthAcrossDaylightSaving) {
  ASSERT_TRUE(PTM_ParseDateTime(&dt_, "3/1/24@2:30").ok());
  EXPECT_EQ(PTM_LastDayOfMonth(&dt_), 31);
  ASSERT_TRUE(PTM_ParseDateTime(&dt_, "11/1/24@1:30").ok());
  EXPECT_EQ(PTM_LastDayOfMonth(&dt_), 30);
  EXPECT_EQ(PTM_LastDayOfYear(&dt_), 365);
}

TEST_F(DateTimeUtcTest, CompareDay) {
  DateTime other;
  PTM_InitDateTime(&other);
  ASSERT_TRUE(PTM_ParseDateTime(&dt_, "3/1/96@23:00").ok());
  ASSERT_TRUE(PTM_ParseDateTime(&other, "2/28/96@1:00").ok());
  // The hours are ignored: these times are 2 days and 22 hours apart, and 29 February 1996 lies
  // between them.
  EXPECT_EQ(PTM_CompareDay(&dt_, &other), 2);
  EXPECT_EQ(PTM_CompareDay(&other, &dt_), -2);
  ASSERT_TRUE(PTM_ParseDateTime(&other, "3/1/96@0:00").ok());
  EXPECT_EQ(PTM_CompareDay(&dt_, &other), 0);
  ASSERT_TRUE(PTM_ParseDateTime(&other, "12/31/94").ok());
  // Across years the result is no longer in days: it is 1996 - 1994 = 2, although 426 days lie
  // between. Callers may use it as a day count only within one year.
  EXPECT_EQ(PTM_CompareDay(&dt_, &other), 2);
}

TEST_F(DateTimeUtcTest, FormatDateTime) {
  ASSERT_TRUE(PTM_ParseStampText(&dt_, "102495:140509", false).ok());
  char buffer[64];
  EXPECT_EQ(PTM_FormatDateTime(&dt_, buffer, sizeof(buffer), "%A %B %d %Y %H:%M:%S"), buffer);
  EXPECT_STREQ(buffer, "Tuesday October 24 1995 14:05:09");

  // Without a buffer the function allocates one of the given size, and the caller frees it.
  char* owned = PTM_FormatDateTime(&dt_, nullptr, 16, "%m/%d/%y");
  EXPECT_STREQ(owned, "10/24/95");
  MEM_Free(owned);

  // Too small a buffer gives an empty text, never a cut one.
  char small[8];
  // "10/24/1995" needs 11 bytes with its terminator and the buffer has 8. The fill shows that the
  // empty text was really written.
  std::memset(small, 'x', sizeof(small));
  PTM_FormatDateTime(&dt_, small, sizeof(small), "%m/%d/%Y");
  EXPECT_STREQ(small, "");
}

TEST(ByteCountTest, FormatTable) {
  const struct {
    double count;
    // The width includes the terminator, so a text has width - 1 columns, filled from the left
    // with blanks. "10.000M" needs 7 columns and width 7 leaves 6, hence six asterisks. Width 1
    // has room for the terminator alone. Fractions are cut, not rounded: 999.9 shows 999.
    uint32_t width;
    const char* text;
  } cases[] = {
      {9999999, 15, "     9,999,999"},
      {10 * 1048576.0, 10, "  10.000M"},
      {12.5 * 1048576, 8, "12.500M"},
      {1073741824.0 * 3.25, 8, " 3.250G"},
      {1099511627776.0 * 2, 8, " 2.000T"},
      {123, 3, "**"},
      {123, 4, "123"},
      {0, 4, "  0"},
      {999.9, 5, " 999"},
      {1000, 6, "1,000"},
      {1234567, 12, "  1,234,567"},
      {10 * 1048576.0, 7, "******"},
      {5, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    char buffer[32];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(PTM_FormatByteCount(&c.count, buffer, c.width), buffer);
    EXPECT_STREQ(buffer, c.text);
  }
}

// Indexes count from 1 so that 0 can mean no bit. The top bit is not looked at: 0x80000000 gives
// 0, and 0xC0000000 gives 31 for the bit below it.
TEST(TextHelpersTest, LowestBitIndex) {
  const struct {
    uint32_t value;
    int index;
  } cases[] = {{8, 4}, {1, 1}, {0, 0}, {0x80000000u, 0}, {0xC0000000u, 31}, {0x30, 5}};
  for (const auto& c : cases) EXPECT_EQ(PTM_LowestBitIndex(c.value), c.index) << c.value;
}

// Blanks, tabs and newlines are removed in place, so the argument must be a writable array.
TEST(TextHelpersTest, RemoveSpacesAndIsDigits) {
  char text[] = " 1 /\t2/ 96\n@ 10 ";
  PTM_RemoveSpaces(text);
  EXPECT_STREQ(text, "1/2/96@10");
  char empty[] = "   ";
  PTM_RemoveSpaces(empty);
  EXPECT_STREQ(empty, "");

  // An empty text counts as all digits; a caller that needs at least one digit has to test for
  // that itself.
  EXPECT_TRUE(PTM_IsDigits(""));
  EXPECT_TRUE(PTM_IsDigits("0123456789"));
  EXPECT_FALSE(PTM_IsDigits("12a"));
  EXPECT_FALSE(PTM_IsDigits(" 12"));
  EXPECT_FALSE(PTM_IsDigits("-1"));
}

}  // namespace
}  // namespace orv
