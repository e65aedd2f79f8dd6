// Packed timestamps, the date-time wrapper and the date and time text.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "adminlib/date_format.h"
#include "adminlib/date_time_wrapper.h"
#include "adminlib/packed_time.h"
#include "tests/helpers/test_env.h"
#include "tests/helpers/test_messages.h"

namespace orv {
namespace {

// Takes the year and month as people write them; std::tm counts years from 1900 and months from 0,
// so March 1996 becomes 96 and 2. Both fixtures that use it run in UTC.
void SetLocal(DateTime* dt, int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  PTM_MakeTime(dt, &t);
}

// The fixed zone makes the conversions between local fields and time values the same on every
// machine.
class PackedTimeTest : public ::testing::Test {
 protected:
  test::ScopedTimeZone zone_{"UTC"};
};

TEST_F(PackedTimeTest, PacksAndUnpacks) {
  struct Case {
    int year, month, day, hour, minute, second;
    uint32_t packed;
  };
  // The top seven bits hold the years since 1970 and the low 25 bits the seconds into the year,
  // with every month counted as 31 days. For 5 March 2026 that is 2 * 31 + 4 = 66 days, so 66 * 24
  // + 10 = 1594 hours and 1594 * 3600 + 1230 = 5739630 seconds. The last second of a year gives
  // 32140799, which still fits below 2^25 = 33554432.
  const Case cases[] = {
      {1996, 1, 1, 0, 0, 0, 26u << 25},
      // 31 December 23:59:59: ((11 * 31 + 30) * 24 + 23) * 3600 + 59 * 60 + 59.
      {2000, 12, 31, 23, 59, 59, (30u << 25) | (((11u * 31 + 30) * 24 + 23) * 3600 + 3599)},
      {2026, 3, 5, 10, 20, 30, (56u << 25) | (((2u * 31 + 4) * 24 + 10) * 3600 + 20 * 60 + 30)},
  };
  for (const Case& c : cases) {
    DateTime dt;
    PTM_InitDateTime(&dt);
    SetLocal(&dt, c.year, c.month, c.day, c.hour, c.minute, c.second);
    const uint32_t packed = PTM_PackTimestamp(&dt);
    EXPECT_EQ(packed, c.packed) << c.year;
    EXPECT_LT(packed & 0x1FFFFFF, 1u << 25);
    DateTime back;
    PTM_InitDateTime(&back);
    // Unpacking delivers the result twice, as the returned time value and as the local fields, and
    // both are checked.
    const int32_t time = PTM_UnpackTimestamp(&back, packed);
    EXPECT_EQ(time, dt.time);
    EXPECT_EQ(back.local.tm_mday, c.day);
    EXPECT_EQ(back.local.tm_mon, c.month - 1);
    EXPECT_EQ(back.local.tm_hour, c.hour);
  }
}

TEST_F(PackedTimeTest, YearBefore1970PacksAsTenAndUnpacksAs1980) {
  DateTime dt;
  PTM_InitDateTime(&dt);
  std::tm t{};
  t.tm_year = 65;
  t.tm_mon = 5;
  t.tm_mday = 1;
  // The fields are set directly, without PTM_MakeTime, because packing works from them. The year
  // 1965 would give 65 - 70 = -5, which the unsigned year bits cannot hold; 10 is stored instead
  // and reads back as 1970 + 10.
  dt.local = t;
  const uint32_t packed = PTM_PackTimestamp(&dt);
  EXPECT_EQ(packed >> 25, 10u);
  PTM_UnpackTimestamp(&dt, packed);
  EXPECT_EQ(dt.local.tm_year + 1900, 1980);
}

TEST_F(PackedTimeTest, EmptyPackedValueIsStartOf1970) {
  DateTime dt;
  PTM_InitDateTime(&dt);
  // With all bits zero, the year, month and day offsets are zero too, which is midnight on 1
  // January 1970, or time 0 in UTC.
  EXPECT_EQ(PTM_UnpackTimestamp(&dt, 0), 0);
  EXPECT_EQ(dt.local.tm_year, 70);
  EXPECT_EQ(dt.local.tm_mday, 1);
}

TEST_F(PackedTimeTest, TimeOfDayIgnoresTheDate) {
  CDateTime a, b;
  std::tm t{};
  // The two dates are 3 January and 20 May 2000, both at 10:00, so only a comparison that leaves
  // out the date finds them equal.
  t.tm_year = 100; t.tm_mon = 0; t.tm_mday = 3; t.tm_hour = 10;
  a.MakeTime(&t);
  t.tm_mday = 20; t.tm_mon = 4;
  b.MakeTime(&t);
  EXPECT_EQ(a.CompareTimeOfDay(b), 0);
  b.SetMinute(5);
  // The result is the difference of the first unequal field, here minutes: 0 - 5.
  EXPECT_EQ(a.CompareTimeOfDay(b), -5);
  b.SetHour(13);
  // Hours are compared before minutes: 10 - 13 gives -3, although the minutes still differ by 5.
  EXPECT_EQ(a.CompareTimeOfDay(b), -3);
}

TEST_F(PackedTimeTest, WrapperFields) {
  const struct {
    int year;
    bool leap;
  } years[] = {{2000, true}, {1900, false}, {1996, true}, {2001, false}};
  // 2000 and 1900 test the century rule: a year divisible by 100 is a leap year only if 400
  // divides it as well.
  for (const auto& y : years) {
    CDateTime dt;
    std::tm t{};
    t.tm_year = y.year - 1900; t.tm_mon = 1; t.tm_mday = 1;
    dt.GetDateTime()->local = t;  // 1900 is before the 32-bit range: fields only
    EXPECT_EQ(dt.IsLeapYear(), y.leap) << y.year;
  }
  CDateTime dt;
  std::tm t{};
  // 28 February 2024 is in a leap year, so the month still has one more day.
  t.tm_year = 124; t.tm_mon = 1; t.tm_mday = 28;
  dt.MakeTime(&t);
  EXPECT_FALSE(dt.IsLastDayOfMonth());
  dt.SetDay(29);
  EXPECT_TRUE(dt.IsLastDayOfMonth());
  dt.SetDay(30);  // normalised into March
  EXPECT_EQ(dt.GetMonth(), 2);
  // Day 30 is one past 29 February, so it becomes 1 March; GetMonth counts from 0.
  EXPECT_EQ(dt.GetDay(), 1);
  CDateTime copy(dt);
  EXPECT_EQ(copy.Difference(dt), 0);
  // The copy has a DateTime of its own, so adding 90 seconds to it leaves the original alone.
  EXPECT_NE(copy.GetDateTime(), dt.GetDateTime());
  copy.AddSeconds(90);
  EXPECT_EQ(copy.Difference(dt), 90);
  copy = dt;
  EXPECT_EQ(copy.GetTime(), dt.GetTime());
  char text[32];
  EXPECT_STREQ(dt.Format(text, sizeof(text)), "2024-03-01 00:00:00");
}

TEST(DateTimeWrapperTest, SetHourAcrossDaylightSavingKeepsTheWallClockHour) {
  test::ScopedTimeZone zone("Europe/Berlin");
  // 2024-03-31: 02:00 becomes 03:00.
  CDateTime dt;
  std::tm t{};
  t.tm_year = 124; t.tm_mon = 2; t.tm_mday = 31; t.tm_hour = 0; t.tm_min = 30;
  dt.MakeTime(&t);
  // Adding five hours of elapsed time to 00:30 would show 06:30, since the clock skips an hour at
  // 02:00. Setting the hour must give 05:30 and switch to summer time.
  dt.SetHour(5);
  EXPECT_EQ(dt.GetHour(), 5);
  EXPECT_EQ(dt.GetMinute(), 30);
  EXPECT_EQ(dt.GetDay(), 31);
  EXPECT_TRUE(dt.IsDaylightSaving());
  // The other direction has the same trap: going back four elapsed hours from 05:30 summer time
  // would land on 00:30.
  dt.SetHour(1);  // back across the change
  EXPECT_EQ(dt.GetHour(), 1);
  EXPECT_FALSE(dt.IsDaylightSaving());
}

TEST(DateTimeWrapperTest, SidfStampBothWays) {
  test::ScopedTimeZone zone("Europe/Berlin");
  CDateTime dt;
  std::tm t{};
  t.tm_year = 124; t.tm_mon = 0; t.tm_mday = 15; t.tm_hour = 10; t.tm_min = 20; t.tm_sec = 30;
  dt.MakeTime(&t);
  uint8_t stamp[kSidfDateTimeLength];
  dt.ToSidf(stamp);
  // 0x1000 + 60 minutes east, year 2024, 1-15 10:20:30 local, three zero bytes.
  const uint8_t golden[kSidfDateTimeLength] = {0x3C, 0x10, 0xE8, 0x07, 1, 15, 10, 20, 30, 0, 0, 0};
  EXPECT_EQ(std::memcmp(stamp, golden, sizeof(golden)), 0);
  CDateTime back;
  back.SetFromSidf(stamp);
  EXPECT_EQ(back.GetTime(), dt.GetTime());
  // Without the zone mark the stamp is UTC: 10:20:30 UTC is 11:20:30 here.
  const uint8_t utc[kSidfDateTimeLength] = {0, 0, 0xE8, 0x07, 1, 15, 10, 20, 30, 0, 0, 0};
  back.SetFromSidf(utc);
  EXPECT_EQ(back.GetHour(), 11);
  // The same clock reading taken as UTC is one hour later than when taken as Berlin winter time.
  EXPECT_EQ(back.GetTime(), dt.GetTime() + 3600);
}

// The international settings are shared by the whole process. Tests change them through
// DATEFMT_GetIntlSettings before calling Write, so they are loaded before each test and reset
// after it.
class DateFormatTest : public ::testing::Test {
 protected:
  void SetUp() override { DATEFMT_LoadIntlSettings(); }
  void TearDown() override { DATEFMT_ResetIntlSettings(); }

  // Runs a formatter through its full course: init, name bases, write, done. The seconds are fixed
  // at 7, so output with seconds ends in ":07". The text is copied into a string before the
  // formatter is finished and the local buffer goes away.
  std::string Write(int year, int month, int day, int hour, int minute, bool four_digit,
                    bool seconds, bool long_date, uint32_t months = 0, uint32_t days = 0) {
    DateTime dt;
    PTM_InitDateTime(&dt);
    SetLocal(&dt, year, month, day, hour, minute, 7);
    DateFormatter f;
    DATEFMT_Init(&f, &dt, four_digit, seconds);
    DATEFMT_SetNameIds(&f, months, days);
    char buffer[128];
    std::string text = DATEFMT_Write(&f, buffer, sizeof(buffer), long_date ? 1 : 0);
    DATEFMT_Done(&f);
    return text;
  }

  test::ScopedTimeZone zone_{"UTC"};
};

TEST_F(DateFormatTest, TwelveHourClock) {
  // The cases sit at the edges of the half days: hour 0 is written as 12 AM, hour 12 stays 12 but
  // is PM, and 23 becomes 11 PM.
  const struct {
    int hour, minute;
    const char* time;
  } cases[] = {{0, 30, "12:30 AM"}, {12, 15, "12:15 PM"}, {23, 5, "11:05 PM"}, {11, 59, "11:59 AM"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Write(1996, 3, 5, c.hour, c.minute, true, false, false),
              std::string("03/05/1996  ") + c.time);
  }
  // The 24-hour clock writes the hour as it is and leaves out the AM or PM text.
  DATEFMT_GetIntlSettings()->clock_24 = 1;
  EXPECT_EQ(Write(1996, 3, 5, 23, 5, true, true, false), "03/05/1996  23:05:07");
}

TEST_F(DateFormatTest, DateOrders) {
  IntlSettings* s = DATEFMT_GetIntlSettings();
  std::strcpy(s->date_separator, ".");
  // Order 0 is month, day, year; 1 is day, month, year; 2 is year, month, day. Without four_digit
  // the century is dropped, so 1996 becomes 96.
  const struct {
    uint16_t order;
    bool four_digit;
    const char* date;
  } cases[] = {{0, true, "03.05.1996"}, {1, true, "05.03.1996"}, {2, true, "1996.03.05"},
               {2, false, "96.03.05"}, {0, false, "03.05.96"}};
  for (const auto& c : cases) {
    s->date_order = c.order;
    EXPECT_EQ(Write(1996, 3, 5, 13, 0, c.four_digit, false, false),
              std::string(c.date) + "  01:00 PM") << c.order;
  }
}

TEST_F(DateFormatTest, LongDateWithAndWithoutNames) {
  test::TestMessages messages;
  // A name's message number is its base plus an index counted from 0: 0x690001 + 2 for March and
  // 0x690010 + 2 for Tuesday.
  messages.Texts({{0x690003, "March"}, {0x690012, "Tuesday"}});
  IntlSettings* s = DATEFMT_GetIntlSettings();
  // 5 March 1996 was a Tuesday (weekday 2); March is month 2.
  EXPECT_EQ(Write(1996, 3, 5, 9, 0, true, false, true, 0x690001, 0x690010),
            "Tuesday, March 5, 1996  09:00 AM");
  s->date_order = 1;
  EXPECT_EQ(Write(1996, 3, 5, 9, 0, true, false, true, 0x690001, 0x690010),
            "Tuesday, 5 March, 1996  09:00 AM");
  s->date_order = 2;
  EXPECT_EQ(Write(1996, 3, 5, 9, 0, true, false, true, 0x690001, 0x690010),
            "Tuesday, 1996 March 5  09:00 AM");
  // Without name bases, or with a missing text, the names are empty.
  s->date_order = 0;
  // Only the names disappear; the commas and spaces around them stay, so the text begins with a
  // comma.
  EXPECT_EQ(Write(1996, 3, 5, 9, 0, true, false, true), ",  5, 1996  09:00 AM");
  // With just the weekday's text removed, the month name must still be found.
  messages.Remove(1, 0x690012);
  EXPECT_EQ(Write(1996, 3, 5, 9, 0, true, false, true, 0x690001, 0x690010),
            ", March 5, 1996  09:00 AM");
}

TEST_F(DateFormatTest, SixByteHalfDayTextsAndShortBuffersAreBounded) {
  IntlSettings* s = DATEFMT_GetIntlSettings();
  std::strcpy(s->afternoon, "p.m.X");  // five characters: the whole room
  EXPECT_EQ(Write(1996, 3, 5, 15, 0, true, false, false), "03/05/1996  03:00 p.m.X");
  // No time is set, because only the length of the output matters in this part.
  DateTime dt;
  PTM_InitDateTime(&dt);
  DateFormatter f;
  DATEFMT_Init(&f, &dt, true, true);
  char small[8];
  // The filler makes the check meaningful: a length of 7 in 8 bytes shows that the text was cut
  // and that the last byte holds the terminator.
  std::memset(small, 'x', sizeof(small));
  DATEFMT_Write(&f, small, sizeof(small), 0);
  EXPECT_EQ(std::strlen(small), 7u);
  DATEFMT_Done(&f);
}

}  // namespace
}  // namespace orv
