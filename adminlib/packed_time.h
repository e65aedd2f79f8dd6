// Packed timestamps and the time-of-day comparison of the administration
// program's date-time handling.
//
// A PackedTimestamp is the 32-bit time form of the installation's records:
// bits 31-25 hold the years since 1970 (a year before 1970 is stored as 10),
// bits 24-0 the seconds since the start of the year counted as if every month
// had 31 days: ((month * 31 + day - 1) * 24 + hour) * 3600 + minute * 60 + second.
#pragma once

#include <cstdint>

#include "foundation/date_time.h"

namespace orv {

using PackedTimestamp = uint32_t;

// Year part stored for a year before 1970.
inline constexpr uint32_t kPackedYearBefore1970 = 10;

// The packed form of the record's broken-down time.
PackedTimestamp PTM_PackTimestamp(const DateTime* dt);
// Sets the broken-down time from a packed value (daylight saving left to
// the library) and recomputes the time with mktime; returns that time.
int32_t PTM_UnpackTimestamp(DateTime* dt, PackedTimestamp packed);
// Hours of a minus b when they differ, else minutes, else seconds.
int PTM_CompareTimeOfDay(const DateTime* a, const DateTime* b);
// The MS-DOS packed form of the record's broken-down time.
uint32_t PTM_PackDosTime(const DateTime* dt);

}  // namespace orv
