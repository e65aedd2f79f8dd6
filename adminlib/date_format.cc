/*
 * Turns a date and time into text in two stages. DATEFMT_LoadIntlSettings fills the process-wide
 * g_settings, and DATEFMT_Init copies those settings and the time into a formatter, so a later
 * change to g_settings does not reach a formatter that is already set up. Init before Load takes
 * whatever g_settings holds, which at program start is all zeroes. DATEFMT_SetNameIds belongs
 * between Init and DATEFMT_Write when a long date is to show names. DATEFMT_Write then puts the
 * date and, where room is left, the time into one buffer.
 */
#include "adminlib/date_format.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "foundation/message_text.h"

namespace orv {

namespace {

IntlSettings g_settings{};

// Bounded copy that always terminates and zero-fills the rest.
template <size_t N>
void CopyField(char (&target)[N], const char* source) {
  // N - 1 keeps the last byte for the terminator, so a two-byte separator field holds one
  // character and a longer source is cut to its first. The source must not lie inside the target,
  // which is zeroed before the copy.
  const size_t length = strnlen(source, N - 1);
  std::memset(target, 0, N);
  std::memcpy(target, source, length);
}

int Year(const DateFormatter* f) {
  return f->four_digit_year ? f->time.local.tm_year + 1900 : f->time.local.tm_year;
}

// The name text of message (base + offset), empty when the base is 0 or the
// current table has no such text.
void FetchName(uint32_t base, int offset, char (&name)[kDateNameSize]) {
  name[0] = '\0';
  if (base == 0) return;
  // The current message table's text, cut to the name's room.
  std::optional<std::string> text = RSC_Text(1, base + static_cast<uint32_t>(offset));
  if (!text) return;
  // strncpy writes no terminator when the text has 31 or more characters, so the last byte is set
  // by hand.
  std::strncpy(name, text->c_str(), kDateNameSize - 1);
  name[kDateNameSize - 1] = '\0';
}

}  // namespace

void DATEFMT_LoadIntlSettings() {
  g_settings = IntlSettings{};
  g_settings.date_order = kDateOrderMonthDayYear;
  CopyField(g_settings.date_separator, "/");
  CopyField(g_settings.time_separator, ":");
  CopyField(g_settings.long_date_separator, ",");
  CopyField(g_settings.morning, "AM");
  CopyField(g_settings.afternoon, "PM");
  g_settings.clock_24 = 0;
  g_settings.loaded = 1;
}

void DATEFMT_ResetIntlSettings() { g_settings.loaded = 0; }

// Hands out the live record, not a copy: edits made through the pointer apply to formatters
// initialised afterwards.
IntlSettings* DATEFMT_GetIntlSettings() { return &g_settings; }

void DATEFMT_Init(DateFormatter* f, const DateTime* time, bool four_digit_year,
                  bool with_seconds) {
  *f = DateFormatter{};
  PTM_InitDateTime(&f->time);
  f->time = *time;
  f->four_digit_year = four_digit_year ? 1 : 0;
  f->with_seconds = with_seconds ? 1 : 0;
  const IntlSettings& s = g_settings;
  CopyField(f->time_separator, s.time_separator);
  CopyField(f->date_separator, s.date_separator);
  CopyField(f->long_date_separator, s.long_date_separator);
  CopyField(f->morning, s.morning);
  CopyField(f->afternoon, s.afternoon);
  f->date_order = s.date_order;
  f->clock_24 = s.clock_24;
  // With both bases 0 the names come out empty until DATEFMT_SetNameIds is called; 5 March 2024
  // would then read ",  5, 2024" in the default order.
  f->month_name_base = 0;
  f->day_name_base = 0;
}

void DATEFMT_SetNameIds(DateFormatter* f, uint32_t month_name_base, uint32_t day_name_base) {
  f->month_name_base = month_name_base;
  f->day_name_base = day_name_base;
}

char* DATEFMT_WriteNumericDate(const DateFormatter* f, char* buffer, size_t size) {
  const int day = f->time.local.tm_mday;
  const int month = f->time.local.tm_mon + 1;
  const int year = Year(f);
  const char* sep = f->date_separator;
  const char* format = f->four_digit_year ? "%02d%s%02d%s%04d" : "%02d%s%02d%s%02d";
  switch (f->date_order) {
    case kDateOrderDayMonthYear:
      std::snprintf(buffer, size, format, day, sep, month, sep, year);
      break;
    case kDateOrderYearMonthDay:
      std::snprintf(buffer, size, f->four_digit_year ? "%04d%s%02d%s%02d" : "%02d%s%02d%s%02d",
                    year, sep, month, sep, day);
      break;
    // An unknown order value is also written as month, day, year.
    default:
      std::snprintf(buffer, size, format, month, sep, day, sep, year);
      break;
  }
  return buffer;
}

char* DATEFMT_WriteLongDate(const DateFormatter* f, char* buffer, size_t size) {
  char day_name[kDateNameSize];
  char month_name[kDateNameSize];
  // tm_wday counts from Sunday and tm_mon from January, both from 0, so they serve directly as
  // offsets: with a month base of 100, March is message 102.
  FetchName(f->day_name_base, f->time.local.tm_wday, day_name);
  FetchName(f->month_name_base, f->time.local.tm_mon, month_name);
  const int day = f->time.local.tm_mday;
  const int year = Year(f);
  const char* sep = f->long_date_separator;
  switch (f->date_order) {
    case kDateOrderDayMonthYear:
      std::snprintf(buffer, size, f->four_digit_year ? "%s, %d %s%s %04d" : "%s, %d %s%s %02d",
                    day_name, day, month_name, sep, year);
      break;
    // This order has no use for the long-date separator: "Tuesday, 2024 March 5".
    case kDateOrderYearMonthDay:
      std::snprintf(buffer, size, f->four_digit_year ? "%s, %04d %s %d" : "%s, %02d %s %d",
                    day_name, year, month_name, day);
      break;
    default:
      std::snprintf(buffer, size, f->four_digit_year ? "%s, %s %d%s %04d" : "%s, %s %d%s %02d",
                    day_name, month_name, day, sep, year);
      break;
  }
  return buffer;
}

char* DATEFMT_WriteTime(const DateFormatter* f, char* buffer, size_t size) {
  int hour = f->time.local.tm_hour;
  const bool clock_12 = f->clock_24 != 1;
  if (clock_12) {
    // Hours 13 to 23 lose 12, midnight becomes 12 and noon stays 12, so 0 shows as 12 and 13 as
    // 01.
    if (hour > 12) hour -= 12;
    if (hour == 0) hour = 12;
  }
  const char* sep = f->time_separator;
  int written;
  if (f->with_seconds) {
    written = std::snprintf(buffer, size, "%02d%s%02d%s%02d", hour, sep, f->time.local.tm_min,
                            sep, f->time.local.tm_sec);
  } else {
    written = std::snprintf(buffer, size, "%02d%s%02d", hour, sep, f->time.local.tm_min);
  }
  // snprintf returns the length the whole text needed, so a value of size or more means the time
  // was cut and buffer + written would lie outside the buffer.
  if (clock_12 && written >= 0 && static_cast<size_t>(written) < size) {
    // The test uses tm_hour because the folded hour is 12 both at midnight and at noon.
    const char* half = f->time.local.tm_hour < 12 ? f->morning : f->afternoon;
    std::snprintf(buffer + written, size - static_cast<size_t>(written), " %s", half);
  }
  return buffer;
}

char* DATEFMT_Write(DateFormatter* f, char* buffer, size_t size, int long_date) {
  // With no room nothing would be terminated, and the strlen below would read undefined bytes.
  if (size == 0) return buffer;
  if (long_date) {
    DATEFMT_WriteLongDate(f, buffer, size);
  } else {
    DATEFMT_WriteNumericDate(f, buffer, size);
  }
  size_t used = std::strlen(buffer);
  // Two spaces and a terminator take three bytes. A 10-character date in 13 bytes passes (12 < 13)
  // but leaves one byte, so the time is empty; in 12 bytes the date stands alone.
  if (used + 2 < size) {
    std::memcpy(buffer + used, "  ", 3);
    used += 2;
    DATEFMT_WriteTime(f, buffer + used, size - used);
  }
  return buffer;
}

void DATEFMT_Done(DateFormatter* f) { PTM_DestroyDateTime(&f->time); }

}  // namespace orv
