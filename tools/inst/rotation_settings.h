// The rotation settings of a description's rotation line checked against
// what the administration program's rotation pages accept, so that an
// installation opened there shows its stored values and a save changes
// none the administrator left alone.
#pragma once

#include <cstdint>
#include <string>

namespace orv::tools {

// What a new library's records hold where the pages would otherwise find
// nothing they show: archive copies (the administration program's default
// for a new rotation type), the first quarterly month and the yearly day of
// a GFS rotation (the last day of the year).
inline constexpr uint8_t kDefaultArchiveCopies = 3;
inline constexpr uint8_t kDefaultQuarterlyMonth = 2;
inline constexpr uint16_t kDefaultYearlyDay = 365;

struct RotationCounts {
  uint32_t days;          // rotation days mask
  uint32_t sets_on_site;
  uint32_t planned_sets;
  uint32_t weeks;
  uint32_t months;
};

// The defaults of a rotation of `rotation_type` (1 Tower of Hanoi, 2 GFS)
// with `weeks` and `months`: Tower of Hanoi plans 5 sets and keeps 2 on
// site, every day; GFS plans weeks + months sets, keeps the 7 daily sets on
// site and runs on Friday.
RotationCounts DefaultRotationCounts(uint8_t rotation_type, uint32_t weeks, uint32_t months);

// Empty when the pages accept `counts` for `rotation_type`; otherwise what
// is wrong, naming the description's words:
// - Tower of Hanoi: planned-sets 2 to 12, sets-on-site 1 to planned-sets;
// - GFS: one weekday in days, weeks + months at most 25, planned-sets
//   weeks + months, sets-on-site 0, 7, 7 + weeks or 7 + weeks + months
//   (the levels kept on site).
std::string RotationCountsError(uint8_t rotation_type, const RotationCounts& counts);

}  // namespace orv::tools
