// Date-time values.
//
// A DateTime holds one point in time twice: as 32-bit seconds since 1970 and
// as the broken-down local calendar time of the C library. It is set from
// seconds, from a broken-down time, from an MS-DOS packed date and time, or
// read from operator and command-file text; it steps by seconds without
// drifting across daylight-saving changes and prints through strftime.
//
// The module also holds the small text helpers the parsers use and the
// formatter of byte counts shown on the status display.
#pragma once

#include <cstdint>
#include <ctime>
#include <string_view>

#include "runtime/status.h"

namespace orv {

// The earliest time PTM_SetDateTime stores: 1980-01-01 20:45:14 UTC.
inline constexpr int32_t kDateTimeFloor = 315607514;

struct DateTime {
  int32_t time;        // seconds since 1970-01-01 00:00 UTC
  std::tm local;       // broken-down local time of `time`
  uint32_t day_first;  // 1: dates are read day before month; 0: month first
};

// Status codes of the date-time module (module PTM). Each carries "%s" and the
// offending text unless noted.
inline constexpr StatusCode kPtmEmptyText = MakeStatusCode(kModulePtm, 1);
inline constexpr StatusCode kPtmWrongLength = MakeStatusCode(kModulePtm, 2);
inline constexpr StatusCode kPtmMalformedDate = MakeStatusCode(kModulePtm, 3);
inline constexpr StatusCode kPtmMonthRange = MakeStatusCode(kModulePtm, 4);
inline constexpr StatusCode kPtmDayRange = MakeStatusCode(kModulePtm, 5);
inline constexpr StatusCode kPtmMalformedTime = MakeStatusCode(kModulePtm, 6);
inline constexpr StatusCode kPtmMinuteRange = MakeStatusCode(kModulePtm, 7);
inline constexpr StatusCode kPtmHourRange = MakeStatusCode(kModulePtm, 8);
inline constexpr StatusCode kPtmMalformedStamp = MakeStatusCode(kModulePtm, 10);
// Carries the stamp text from its seventh character on.
inline constexpr StatusCode kPtmWrongSeparator = MakeStatusCode(kModulePtm, 11);
// "%s%s": the stamp text and the date-time text rebuilt from it.
inline constexpr StatusCode kPtmMalformedStampDate = MakeStatusCode(kModulePtm, 12);

// Zeroes every field, then sets the floor time.
void PTM_InitDateTime(DateTime* dt);
// Releases nothing; present for symmetry with init.
void PTM_DestroyDateTime(DateTime* dt);
// A new initialised DateTime (MEM_Alloc); give it back with PTM_DeleteDateTime.
[[nodiscard]] DateTime* PTM_NewDateTime();
void PTM_DeleteDateTime(DateTime* dt);

// Sets the time (raised to kDateTimeFloor when smaller) and its local time.
void PTM_SetDateTime(DateTime* dt, int32_t seconds);
// The local zone's standard offset east of UTC in minutes (the C library's
// `timezone`, negated), for the TZ the conversions here follow.
int32_t StandardZoneMinutesEast();
// PTM_SetDateTime with the current clock's time.
void PTM_SetToNow(DateTime* dt);
// Copies the broken-down time, lets the library decide daylight saving and
// takes the time (and the normalised local time) from mktime. A time that
// does not fit 32 bits becomes -1, mktime's failure value.
void PTM_MakeTime(DateTime* dt, const std::tm* broken_down);

// strftime of the local time into `buffer` of `size` bytes, or, with a null
// buffer, into a new MEM_Alloc block of `size` bytes that the caller frees
// with MEM_Free. The text is empty when strftime fails. Returns the text.
char* PTM_FormatDateTime(const DateTime* dt, char* buffer, uint16_t size, const char* format);

// Steps the time by `seconds`. A step that crosses a daylight-saving change
// is corrected by an hour, so stepping by whole days keeps the hour of day.
void PTM_AddSeconds(DateTime* dt, int32_t seconds);
bool PTM_IsDaylightSaving(const DateTime* dt);
// Years (since 1900) of a minus b when they differ, else day of year of a minus b.
int PTM_CompareDay(const DateTime* a, const DateTime* b);
// The last day (28-31) of the date-time's month.
int PTM_LastDayOfMonth(const DateTime* dt);
// The 0-based day of year (364 or 365) of the last day of the date-time's year.
int PTM_LastDayOfYear(const DateTime* dt);

// Reads "date[@time]" (white space ignored). A missing or empty time is
// `default_time` when that is not empty, else midnight. Dates are read day
// first when dt->day_first is set.
Status PTM_ParseDateTime(DateTime* dt, std::string_view text, std::string_view default_time = {});
// Fills year, month and day of `broken_down` from "m/d/y" (or "d/m/y" when
// dt->day_first); separators "-", "/", "."; a 1- or 2-digit year 80-99 is
// 1980-1999, 0-79 is 2000-2079; a 4-digit year is taken as it is.
Status PTM_ParseDate(const DateTime* dt, std::tm* broken_down, std::string_view text);
// Fills hour, minute and second from "h:m[:s]" with an optional "a", "p",
// "am" or "pm" for a 12-hour time; separators ":" or ".".
Status PTM_ParseTime(const DateTime* dt, std::tm* broken_down, std::string_view text);
// Reads the 13-character stamp "MMDDYY?hhmmss" (? one of "-/.:"). The digits
// are always month, day, year; `day_first` says in which order dt reads the
// rebuilt date text and is in force only for this call.
Status PTM_ParseStampText(DateTime* dt, std::string_view text, bool day_first);

// The MS-DOS packed form of a broken-down time: bits 25-31 year - 1980,
// 21-24 month (1-12), 16-20 day, 11-15 hour, 5-10 minute, 0-4 seconds / 2.
// 0 for a year before 1980 or after 2107, which the form cannot hold.
uint32_t PTM_EncodeDosTime(const std::tm* broken_down);
// Sets the date-time from a packed value; 0 sets the floor time.
void PTM_SetFromDosTime(DateTime* dt, uint32_t moment);

// Removes white space from a NUL-terminated text in place.
void PTM_RemoveSpaces(char* text);
// True when every character is a decimal digit (also for an empty text).
bool PTM_IsDigits(std::string_view text);
// 1-based position of the lowest set bit among bits 0 to 30; 0 when none.
int PTM_LowestBitIndex(uint32_t value);

// Writes `width` - 1 characters and a terminator into `buffer` (of `width`
// bytes): the count right-aligned ("1,234,567" below ten million, else
// "12.500M", "G" or "T"), or all "*" when it does not fit. Returns buffer.
char* PTM_FormatByteCount(const double* count, char* buffer, uint32_t width);

}  // namespace orv
