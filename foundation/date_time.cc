#include "foundation/date_time.h"

#include <cctype>
#include <cstddef>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "runtime/memory.h"

extern char** environ;

namespace orv {
namespace {

constexpr size_t kMaxDateTimeText = 39;
constexpr size_t kMinDateTimeLength = 5;
constexpr size_t kMaxDateTimeLength = 21;
constexpr size_t kMaxDateText = 19;
constexpr size_t kMaxTimeText = 15;
constexpr size_t kStampLength = 13;
constexpr size_t kStampSeparator = 6;

// Times are 32-bit seconds; a value outside that range is mktime's failure.
int32_t ToTime32(int64_t seconds) {
  if (seconds < INT32_MIN || seconds > INT32_MAX) return -1;
  return static_cast<int32_t>(seconds);
}

Status Fail(StatusCode code, const std::string& text) {
  return STATUS_New(code, nullptr, "%s", text);
}

// `first` followed by `second` in one chain.
Status Chain(Status first, Status second) {
  STATUS_Chain(&first, std::move(second));
  return first;
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void RemoveSpaces(std::string* text) {
  std::string kept;
  for (char c : *text) {
    if (!IsSpace(c)) kept.push_back(c);
  }
  *text = std::move(kept);
}

// Value of a digit text; a text too long for an int saturates.
int DigitsValue(std::string_view digits) {
  int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    if (value > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(value);
}

bool IsTimeSeparator(char c) { return c == ':' || c == '.'; }

bool IsLeapYear(int year) { return year % 4 == 0; }

int MonthLength(int month, int year) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeapYear(year)) return 29;
  return kDays[month - 1];
}

// mktime of a copy with daylight saving left to the library.
std::tm Normalised(std::tm broken_down) {
  broken_down.tm_isdst = -1;
  std::mktime(&broken_down);
  return broken_down;
}

// The last conversions of this thread. A scan gives many data sets the same
// few times and every new DateTime starts at the floor, so conversions
// repeat; the C library's are costly (the zone is looked up every time).
// Each remembered result belongs to the TZ setting it was made under: when
// TZ changes the cache empties, and a miss converts with the library after
// tzset, so every result is the one the library gives for the current TZ.
class ConversionCache {
 public:
  // Empties the cache (and has the library read the zone again) when TZ is
  // not what the results were made under.
  void Follow() {
    // A scan converts many times per file, and a look-up of TZ walks the
    // whole environment: while the environment's array, its length and the
    // entry TZ was found in are as they were, TZ is too (setting a variable
    // replaces its entry or adds one; removing one moves those after it).
    if (known_ && environ == environment_ && Unmoved()) return;
    const char* tz = std::getenv("TZ");
    Remember(tz);
    if (known_ && (tz == nullptr ? !has_zone_ : has_zone_ && zone_ == tz)) return;
    for (Seconds& e : seconds_) e.used = false;
    for (Moment& e : moments_) e.used = false;
    known_ = true;
    has_zone_ = tz != nullptr;
    zone_ = has_zone_ ? tz : "";
    ::tzset();
  }

  const std::tm* FindLocal(int32_t seconds) const {
    const Seconds& e = seconds_[Slot(static_cast<uint32_t>(seconds))];
    return e.used && e.seconds == seconds ? &e.local : nullptr;
  }
  void KeepLocal(int32_t seconds, const std::tm& local) {
    seconds_[Slot(static_cast<uint32_t>(seconds))] = {true, seconds, local};
  }

  const DateTime* FindMoment(uint32_t moment) const {
    const Moment& e = moments_[Slot(moment)];
    return e.used && e.moment == moment ? &e.result : nullptr;
  }
  void KeepMoment(uint32_t moment, const DateTime& result) {
    moments_[Slot(moment)] = {true, moment, result};
  }

 private:
  static constexpr size_t kSlots = 16;
  static size_t Slot(uint32_t key) { return (key ^ (key >> 7) ^ (key >> 16)) % kSlots; }

  struct Seconds {
    bool used;
    int32_t seconds;
    std::tm local;
  };
  struct Moment {
    bool used;
    uint32_t moment;
    DateTime result;
  };

  // Whether the environment's entries are where Remember saw them.
  bool Unmoved() const {
    if (environment_ == nullptr || environment_[count_] != nullptr) return false;
    if (count_ > 0 && environment_[count_ - 1] != last_) return false;
    return zone_entry_ < 0 || environment_[zone_entry_] == zone_text_;
  }
  // Notes the environment as it is, `tz` being TZ's value in it.
  void Remember(const char* tz) {
    environment_ = environ;
    count_ = 0;
    zone_entry_ = -1;
    zone_text_ = nullptr;
    if (environment_ == nullptr) return;
    for (; environment_[count_] != nullptr; ++count_) {
      if (tz != nullptr && environment_[count_] + 3 == tz) {
        zone_entry_ = static_cast<ptrdiff_t>(count_);
        zone_text_ = environment_[count_];
      }
    }
    last_ = count_ > 0 ? environment_[count_ - 1] : nullptr;
    // TZ found by getenv but not as an entry of `environ`: look it up each time.
    if (tz != nullptr && zone_entry_ < 0) environment_ = nullptr;
  }

  char** environment_ = nullptr;  // `environ` when last looked at
  size_t count_ = 0;              // its entries then
  const char* last_ = nullptr;    // its last entry then
  ptrdiff_t zone_entry_ = -1;     // the entry holding TZ, -1 when TZ was not set
  const char* zone_text_ = nullptr;
  bool known_ = false;     // the results below were made under the TZ that follows
  bool has_zone_ = false;  // TZ was set
  std::string zone_;
  Seconds seconds_[kSlots] = {};
  Moment moments_[kSlots] = {};
};

ConversionCache& Cache() {
  thread_local ConversionCache cache;
  return cache;
}

// The local time's offset from UTC at `seconds`.
long LocalOffset(std::time_t seconds) {
  std::tm local{};
  localtime_r(&seconds, &local);
  return local.tm_gmtoff;
}

// mktime reads a wall time that a change of the zone's offset skips or
// repeats by a guess that depends on its earlier calls; such a result is
// not remembered, so every conversion near a change is the library's own.
bool FarFromOffsetChange(const DateTime& dt) {
  constexpr std::time_t kMargin = 3 * 3600;
  return dt.time != -1 && LocalOffset(std::time_t{dt.time} - kMargin) == dt.local.tm_gmtoff &&
         LocalOffset(std::time_t{dt.time} + kMargin) == dt.local.tm_gmtoff;
}

}  // namespace

void PTM_InitDateTime(DateTime* dt) {
  std::memset(dt, 0, sizeof(*dt));
  PTM_SetDateTime(dt, 0);
}

void PTM_DestroyDateTime(DateTime* dt) {}

DateTime* PTM_NewDateTime() {
  auto* dt = static_cast<DateTime*>(MEM_Alloc(sizeof(DateTime)));
  PTM_InitDateTime(dt);
  return dt;
}

void PTM_DeleteDateTime(DateTime* dt) {
  if (dt == nullptr) return;
  PTM_DestroyDateTime(dt);
  MEM_Free(dt);
}

void PTM_SetDateTime(DateTime* dt, int32_t seconds) {
  dt->time = seconds < kDateTimeFloor ? kDateTimeFloor : seconds;
  ConversionCache& cache = Cache();
  cache.Follow();
  if (const std::tm* local = cache.FindLocal(dt->time)) {
    dt->local = *local;
    return;
  }
  const std::time_t t = dt->time;
  localtime_r(&t, &dt->local);
  cache.KeepLocal(dt->time, dt->local);
}

int32_t StandardZoneMinutesEast() {
  Cache().Follow();  // tzset when TZ changed, so `timezone` is the present zone's
  return -static_cast<int32_t>(timezone / 60);
}

void PTM_SetToNow(DateTime* dt) {
  int64_t now = platform::CurrentClock().NowSeconds();
  PTM_SetDateTime(dt, now > INT32_MAX ? INT32_MAX : static_cast<int32_t>(now));
}

void PTM_MakeTime(DateTime* dt, const std::tm* broken_down) {
  dt->local = *broken_down;
  dt->local.tm_isdst = -1;
  dt->time = ToTime32(std::mktime(&dt->local));
}

char* PTM_FormatDateTime(const DateTime* dt, char* buffer, uint16_t size, const char* format) {
  if (buffer == nullptr) {
    buffer = static_cast<char*>(MEM_Alloc(size == 0 ? 1 : size));
    if (size == 0) {
      buffer[0] = '\0';
      return buffer;
    }
  } else if (size == 0) {
    return buffer;  // no room even for the terminator
  }
  if (std::strftime(buffer, size, format, &dt->local) == 0) buffer[0] = '\0';
  return buffer;
}

void PTM_AddSeconds(DateTime* dt, int32_t seconds) {
  const bool was_daylight = PTM_IsDaylightSaving(dt);
  PTM_SetDateTime(dt, ToTime32(int64_t{dt->time} + seconds));
  const bool is_daylight = PTM_IsDaylightSaving(dt);
  if (is_daylight && !was_daylight) {
    if (dt->local.tm_hour == 1) {
      // The clock jumped at midnight: 01:xx is the day's first hour, so the
      // day keeps hour 0 and only the seconds move back.
      dt->local.tm_hour = 0;
      dt->time -= 3600;
    } else {
      PTM_SetDateTime(dt, dt->time - 3600);
    }
  } else if (!is_daylight && was_daylight) {
    PTM_SetDateTime(dt, ToTime32(int64_t{dt->time} + 3600));
  }
}

bool PTM_IsDaylightSaving(const DateTime* dt) { return dt->local.tm_isdst != 0; }

int PTM_CompareDay(const DateTime* a, const DateTime* b) {
  if (a->local.tm_year != b->local.tm_year) return a->local.tm_year - b->local.tm_year;
  return a->local.tm_yday - b->local.tm_yday;
}

int PTM_LastDayOfMonth(const DateTime* dt) {
  std::tm day = dt->local;
  int last = day.tm_mday;
  for (;;) {
    day.tm_mday = last + 1;
    if (Normalised(day).tm_mon != dt->local.tm_mon) return last;
    ++last;
  }
}

int PTM_LastDayOfYear(const DateTime* dt) {
  std::tm day = dt->local;
  int mday = day.tm_mday;
  int last_yday = Normalised(day).tm_yday;
  for (;;) {
    day.tm_mday = mday + 1;
    std::tm next = Normalised(day);
    if (next.tm_year != dt->local.tm_year) return last_yday;
    last_yday = next.tm_yday;
    ++mday;
  }
}

Status PTM_ParseDateTime(DateTime* dt, std::string_view text, std::string_view default_time) {
  std::string work(text.substr(0, kMaxDateTimeText));
  RemoveSpaces(&work);
  if (work.empty()) return Fail(kPtmEmptyText, work);
  if (work.size() < kMinDateTimeLength || work.size() > kMaxDateTimeLength) {
    return Fail(kPtmWrongLength, work);
  }

  std::string_view date = work;
  std::string_view time;
  if (size_t at = date.find('@'); at != std::string_view::npos) {
    time = date.substr(at + 1);
    date = date.substr(0, at);
  }

  std::tm broken_down{};
  if (Status status = PTM_ParseDate(dt, &broken_down, date)) return status;
  if (time.empty()) time = default_time;
  if (!time.empty()) {
    if (Status status = PTM_ParseTime(dt, &broken_down, time)) return status;
  }
  PTM_MakeTime(dt, &broken_down);
  return nullptr;
}

Status PTM_ParseDate(const DateTime* dt, std::tm* broken_down, std::string_view text) {
  const std::string date(text.substr(0, kMaxDateText));
  const size_t first = date.find_first_of("-/.");
  const size_t second =
      first == std::string::npos ? std::string::npos : date.find_first_of("-/.", first + 1);
  if (second == std::string::npos) return Fail(kPtmMalformedDate, date);

  const std::string_view view = date;
  const std::string_view part1 = view.substr(0, first);
  const std::string_view part2 = view.substr(first + 1, second - first - 1);
  const std::string_view part3 = view.substr(second + 1);
  auto short_number = [](std::string_view part) {
    return (part.size() == 1 || part.size() == 2) && PTM_IsDigits(part);
  };
  if (!short_number(part1) || !short_number(part2) ||
      !(short_number(part3) || (part3.size() == 4 && PTM_IsDigits(part3)))) {
    return Fail(kPtmMalformedDate, date);
  }

  const int first_value = DigitsValue(part1);
  const int second_value = DigitsValue(part2);
  const int month = dt->day_first != 0 ? second_value : first_value;
  const int day = dt->day_first != 0 ? first_value : second_value;
  int year = DigitsValue(part3);
  if (part3.size() <= 2) year += year >= 80 ? 1900 : 2000;

  if (month < 1 || month > 12) return Fail(kPtmMonthRange, date);
  if (day < 1 || day > MonthLength(month, year)) return Fail(kPtmDayRange, date);

  broken_down->tm_year = year - 1900;
  broken_down->tm_mon = month - 1;
  broken_down->tm_mday = day;
  return nullptr;
}

Status PTM_ParseTime(const DateTime* dt, std::tm* broken_down, std::string_view text) {
  const std::string original(text.substr(0, kMaxTimeText));
  std::string_view time = original;

  // A final "a", "p", "am" or "pm" makes it a 12-hour time.
  char half = '\0';
  if (!time.empty()) {
    char last = static_cast<char>(std::tolower(static_cast<unsigned char>(time.back())));
    if (last == 'm') {
      time.remove_suffix(1);
      last = time.empty() ? '\0'
                          : static_cast<char>(std::tolower(static_cast<unsigned char>(time.back())));
      if (last != 'a' && last != 'p') return Fail(kPtmMalformedTime, original);
    }
    if (last == 'a' || last == 'p') {
      half = last;
      time.remove_suffix(1);
    }
  }

  size_t first = 0;
  while (first < time.size() && !IsTimeSeparator(time[first])) ++first;
  if (first == time.size()) return Fail(kPtmMalformedTime, original);
  size_t second = first + 1;
  while (second < time.size() && !IsTimeSeparator(time[second])) ++second;

  const std::string_view hour_text = time.substr(0, first);
  const std::string_view minute_text = time.substr(first + 1, second - first - 1);
  const std::string_view second_text =
      second < time.size() ? time.substr(second + 1) : std::string_view();
  auto short_number = [](std::string_view part) {
    return (part.size() == 1 || part.size() == 2) && PTM_IsDigits(part);
  };
  if (!short_number(hour_text) || !short_number(minute_text) || !PTM_IsDigits(second_text)) {
    return Fail(kPtmMalformedTime, original);
  }

  int hour = DigitsValue(hour_text);
  const int minute = DigitsValue(minute_text);
  if (minute > 59) return Fail(kPtmMinuteRange, original);
  if (half != '\0') {
    if (hour < 1 || hour > 12) return Fail(kPtmHourRange, original);
    if (half == 'p' && hour != 12) hour += 12;
    if (half == 'a' && hour == 12) hour = 0;
  } else if (hour >= 24) {
    return Fail(kPtmHourRange, original);
  }

  broken_down->tm_hour = hour;
  broken_down->tm_min = minute;
  broken_down->tm_sec = DigitsValue(second_text);
  return nullptr;
}

Status PTM_ParseStampText(DateTime* dt, std::string_view text, bool day_first) {
  const std::string stamp(text);
  if (stamp.size() != kStampLength) {
    return Chain(Fail(kPtmWrongLength, stamp), Fail(kPtmMalformedStamp, stamp));
  }
  const char separator = stamp[kStampSeparator];
  if (separator != '-' && separator != '/' && separator != '.' && separator != ':') {
    return Chain(Fail(kPtmWrongSeparator, stamp.substr(kStampSeparator)),
                 Fail(kPtmMalformedStamp, stamp));
  }
  if (!PTM_IsDigits(std::string_view(stamp).substr(0, 6))) {
    return Chain(Fail(kPtmMalformedDate, stamp), Fail(kPtmMalformedStamp, stamp));
  }
  if (!PTM_IsDigits(std::string_view(stamp).substr(7, 6))) {
    return Chain(Fail(kPtmMalformedTime, stamp), Fail(kPtmMalformedStamp, stamp));
  }

  const char* s = stamp.c_str();
  char rebuilt[32];
  if (day_first) {
    std::snprintf(rebuilt, sizeof(rebuilt), "%c%c-%c%c-%c%c@%c%c:%c%c:%c%c", s[2], s[3], s[0],
                  s[1], s[4], s[5], s[7], s[8], s[9], s[10], s[11], s[12]);
  } else {
    std::snprintf(rebuilt, sizeof(rebuilt), "%c%c-%c%c-%c%c@%c%c:%c%c:%c%c", s[0], s[1], s[2],
                  s[3], s[4], s[5], s[7], s[8], s[9], s[10], s[11], s[12]);
  }

  // The rebuilt text is read in the order it was built in, whatever order
  // the date-time reads operator text in.
  const uint32_t saved_order = dt->day_first;
  dt->day_first = day_first ? 1 : 0;
  Status status = PTM_ParseDateTime(dt, rebuilt);
  dt->day_first = saved_order;
  if (status) {
    STATUS_Chain(&status, STATUS_New(kPtmMalformedStampDate, nullptr, "%s%s", stamp.c_str(),
                                     static_cast<const char*>(rebuilt)));
  }
  return status;
}

uint32_t PTM_EncodeDosTime(const std::tm* t) {
  if (t->tm_year < 80 || t->tm_year - 80 > 127) return 0;
  return (static_cast<uint32_t>(t->tm_year - 80) << 25) |
         ((static_cast<uint32_t>(t->tm_mon + 1) & 0x0F) << 21) |
         ((static_cast<uint32_t>(t->tm_mday) & 0x1F) << 16) |
         ((static_cast<uint32_t>(t->tm_hour) & 0x1F) << 11) |
         ((static_cast<uint32_t>(t->tm_min) & 0x3F) << 5) |
         ((static_cast<uint32_t>(t->tm_sec / 2) & 0x1F));
}

void PTM_SetFromDosTime(DateTime* dt, uint32_t moment) {
  if (moment == 0) {
    PTM_SetDateTime(dt, 0);
    return;
  }
  std::tm broken_down{};
  broken_down.tm_year = static_cast<int>(moment >> 25) + 80;
  broken_down.tm_mon = static_cast<int>((moment >> 21) & 0x0F) - 1;
  broken_down.tm_mday = static_cast<int>((moment >> 16) & 0x1F);
  broken_down.tm_hour = static_cast<int>((moment >> 11) & 0x1F);
  broken_down.tm_min = static_cast<int>((moment >> 5) & 0x3F);
  broken_down.tm_sec = static_cast<int>(moment & 0x1F) * 2;
  ConversionCache& cache = Cache();
  cache.Follow();
  if (const DateTime* known = cache.FindMoment(moment)) {
    dt->time = known->time;
    dt->local = known->local;
    return;
  }
  PTM_MakeTime(dt, &broken_down);
  if (FarFromOffsetChange(*dt)) cache.KeepMoment(moment, *dt);
}

void PTM_RemoveSpaces(char* text) {
  char* out = text;
  for (const char* in = text; *in != '\0'; ++in) {
    if (!IsSpace(*in)) *out++ = *in;
  }
  *out = '\0';
}

bool PTM_IsDigits(std::string_view text) {
  for (char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

int PTM_LowestBitIndex(uint32_t value) {
  for (int bit = 0; bit <= 30; ++bit) {
    if ((value & (uint32_t{1} << bit)) != 0) return bit + 1;
  }
  return 0;
}

char* PTM_FormatByteCount(const double* count, char* buffer, uint32_t width) {
  constexpr double kMega = 1048576.0;
  constexpr double kGiga = 1073741824.0;
  constexpr double kTera = 1099511627776.0;

  std::string text;
  const double value = *count;
  if (value > 9999999.0) {
    double divisor = kTera;
    char unit = 'T';
    if (value < kGiga) {
      divisor = kMega;
      unit = 'M';
    } else if (value < kTera) {
      divisor = kGiga;
      unit = 'G';
    }
    char scaled[400];  // the largest double over 2^40 has about 300 digits
    std::snprintf(scaled, sizeof(scaled), "%.*f%c", 3, value / divisor, unit);
    text = scaled;
  } else {
    // Cut to a whole number; counts are never negative in practice, but a
    // negative or NaN one must not reach an undefined conversion.
    const double whole = std::isnan(value) ? 0.0 : std::trunc(value);
    const bool negative = whole < 0;
    uint64_t magnitude =
        whole <= -9.0e18 ? uint64_t{9000000000000000000u} : static_cast<uint64_t>(std::fabs(whole));
    const std::string digits = std::to_string(magnitude);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
      if (i != 0 && (digits.size() - i) % 3 == 0) grouped += ',';
      grouped += digits[i];
    }
    text = negative ? "-" + grouped : grouped;
  }

  if (width == 0) return buffer;
  const size_t room = width - 1;
  if (text.size() < width) {
    const size_t pad = room - text.size();
    std::memset(buffer, ' ', pad);
    std::memcpy(buffer + pad, text.data(), text.size());
  } else {
    std::memset(buffer, '*', room);
  }
  buffer[room] = '\0';
  return buffer;
}

}  // namespace orv
