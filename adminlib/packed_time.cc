/*
 * Converts between a DateTime's broken-down local time and the packed 32-bit form, and compares
 * times of day without regard to the date. Unpacking divides by the same 31-day months that
 * packing multiplies by.
 */
#include "adminlib/packed_time.h"

namespace orv {

namespace {
// Twelve months of 31 days make 32140800 seconds, which fits below 2^25 = 33554432.
constexpr uint32_t kSecondsMask = (1u << 25) - 1;
constexpr uint32_t kYearMask = 0x7F;
constexpr uint32_t kSecondsPerDay = 86400;
constexpr uint32_t kSecondsPerMonth = 31 * kSecondsPerDay;
}  // namespace

PackedTimestamp PTM_PackTimestamp(const DateTime* dt) {
  const std::tm& t = dt->local;
  // Seven bits reach from 1970 to 2097. A year before 1970 reads back as 1980.
  uint32_t years = t.tm_year < 70 ? kPackedYearBefore1970 : static_cast<uint32_t>(t.tm_year - 70);
  // 1 March, midnight: (2 * 31 + 1 - 1) * 86400 = 5356800, which unpacks to month 2, day 1.
  uint32_t seconds = ((static_cast<uint32_t>(t.tm_mon) * 31 + static_cast<uint32_t>(t.tm_mday) - 1) * 24 +
                      static_cast<uint32_t>(t.tm_hour)) * 3600 +
                     static_cast<uint32_t>(t.tm_min) * 60 + static_cast<uint32_t>(t.tm_sec);
  return ((years & kYearMask) << 25) | (seconds & kSecondsMask);
}

int32_t PTM_UnpackTimestamp(DateTime* dt, PackedTimestamp packed) {
  uint32_t s = packed & kSecondsMask;
  std::tm t{};
  t.tm_year = static_cast<int>(packed >> 25) + 70;
  t.tm_sec = static_cast<int>(s % 60);
  t.tm_min = static_cast<int>((s / 60) % 60);
  t.tm_hour = static_cast<int>((s / 3600) % 24);
  t.tm_mday = static_cast<int>((s / kSecondsPerDay) % 31 + 1);
  t.tm_mon = static_cast<int>(s / kSecondsPerMonth);
  t.tm_isdst = -1;
  PTM_MakeTime(dt, &t);
  return dt->time;
}

int PTM_CompareTimeOfDay(const DateTime* a, const DateTime* b) {
  if (a->local.tm_hour != b->local.tm_hour) return a->local.tm_hour - b->local.tm_hour;
  if (a->local.tm_min != b->local.tm_min) return a->local.tm_min - b->local.tm_min;
  return a->local.tm_sec - b->local.tm_sec;
}

uint32_t PTM_PackDosTime(const DateTime* dt) { return PTM_EncodeDosTime(&dt->local); }

}  // namespace orv
