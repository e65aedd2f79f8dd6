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
// Days a rotation keeps its backups unless the description says otherwise.
// A set's backups expire only once its last writing lies more than the days
// kept before the job's start, and that writing ends a little after its
// night's job time: a set that comes round after exactly the days kept
// would find them kept and be written on until its media fill. One day is
// shorter than any turn of the default rotations (Tower of Hanoi writes a
// set every second night at the most, GFS a daily set every week), so each
// set is recycled at each of its turns, while a second job of the same
// night still adds to what the first wrote.
inline constexpr uint32_t kDefaultDaysKept = 1;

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
