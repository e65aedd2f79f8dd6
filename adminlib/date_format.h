// Date and time text for people: one process-wide record of international
// settings (order of day, month and year, separators, 12- or 24-hour clock,
// morning and afternoon texts) and a formatter that writes a DateTime as a
// numeric or long date (day and month names from the message table)
// followed by its time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/date_time.h"

namespace orv {

inline constexpr uint16_t kDateOrderMonthDayYear = 0;
inline constexpr uint16_t kDateOrderDayMonthYear = 1;
inline constexpr uint16_t kDateOrderYearMonthDay = 2;
// Room of the morning and afternoon texts, terminator included. Both are as
// long as each other, so a setting always fits the formatter.
inline constexpr size_t kDayHalfTextSize = 6;
// Day and month names are fetched into buffers of this size.
inline constexpr size_t kDateNameSize = 32;

struct IntlSettings {
  uint32_t loaded;
  uint16_t date_order;
  char date_separator[2];
  char time_separator[2];
  char morning[kDayHalfTextSize];
  char afternoon[kDayHalfTextSize];
  uint8_t clock_24;  // 1: 24-hour clock; anything else: 12-hour clock
  char long_date_separator[2];
};

struct DateFormatter {
  DateTime time;
  uint32_t four_digit_year;
  uint32_t with_seconds;
  char time_separator[2];
  char date_separator[2];
  char long_date_separator[2];
  char morning[kDayHalfTextSize];
  char afternoon[kDayHalfTextSize];
  uint16_t date_order;
  uint32_t month_name_base;  // message id of January; 0 = no names
  uint32_t day_name_base;    // message id of Sunday; 0 = no names
  uint8_t clock_24;
};

// Clears the record, fills in the built-in defaults (month/day/year, 12-hour
// clock, "/", ":", ",", "AM", "PM") and marks it loaded.
void DATEFMT_LoadIntlSettings();
void DATEFMT_ResetIntlSettings();
IntlSettings* DATEFMT_GetIntlSettings();

void DATEFMT_Init(DateFormatter* formatter, const DateTime* time, bool four_digit_year,
                  bool with_seconds);
void DATEFMT_SetNameIds(DateFormatter* formatter, uint32_t month_name_base,
                        uint32_t day_name_base);
// Writes the long date (long_date non-zero) or the numeric date, two spaces
// and the time into `buffer` of `size` bytes (always terminated, cut when it
// does not fit); returns the buffer.
char* DATEFMT_Write(DateFormatter* formatter, char* buffer, size_t size, int long_date);
void DATEFMT_Done(DateFormatter* formatter);

// The parts on their own (same buffer rules).
char* DATEFMT_WriteNumericDate(const DateFormatter* formatter, char* buffer, size_t size);
char* DATEFMT_WriteLongDate(const DateFormatter* formatter, char* buffer, size_t size);
char* DATEFMT_WriteTime(const DateFormatter* formatter, char* buffer, size_t size);

}  // namespace orv
