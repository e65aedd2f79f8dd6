// Rotation settings the administration program's pages accept (see
// rotation_settings.h).
#include "tools/inst/rotation_settings.h"

#include <bit>

#include "database/control/media_lib_record.h"

namespace orv::tools {
namespace {

constexpr uint32_t kHanoiMinPlanned = 2;
constexpr uint32_t kHanoiMaxPlanned = 12;
constexpr uint32_t kHanoiPlanned = 5;
constexpr uint32_t kHanoiOnSite = 2;
constexpr uint32_t kEveryDay = 0x7F;
constexpr uint32_t kGfsDailySets = 7;
constexpr uint32_t kGfsMaxPeriodSets = 25;  // 32 sets less the 7 daily ones
constexpr uint32_t kFriday = 0x20;

}  // namespace

// For GFS with 4 weeks and 12 months this gives day mask 0x20, 7 sets on site and 16 planned: the
// daily sets are not counted as planned. These defaults pass RotationCountsError as long as weeks
// + months stays within 25.
RotationCounts DefaultRotationCounts(uint8_t rotation_type, uint32_t weeks, uint32_t months) {
  if (rotation_type == kRotationGfs) return {kFriday, kGfsDailySets, weeks + months, weeks, months};
  return {kEveryDay, kHanoiOnSite, kHanoiPlanned, weeks, months};
}

std::string RotationCountsError(uint8_t rotation_type, const RotationCounts& c) {
  // Any type other than GFS is checked as Tower of Hanoi, and its days, weeks and months are not
  // looked at.
  if (rotation_type != kRotationGfs) {
    if (c.planned_sets < kHanoiMinPlanned || c.planned_sets > kHanoiMaxPlanned) {
      return "planned-sets of a Tower of Hanoi rotation is 2 to 12";
    }
    if (c.sets_on_site < 1 || c.sets_on_site > c.planned_sets) {
      return "sets-on-site of a Tower of Hanoi rotation is 1 to planned-sets (" + std::to_string(c.planned_sets) +
             ")";
    }
    return {};
  }
  // The mask test rejects bits above 0x40, which popcount alone would let through: 0x80 has one
  // bit set. An empty mask fails the count.
  if ((c.days & ~kEveryDay) != 0 || std::popcount(c.days) != 1) {
    return "days of a GFS rotation is one weekday (0x01 Sunday to 0x40 Saturday)";
  }
  if (c.weeks + c.months > kGfsMaxPeriodSets) return "weeks + months of a GFS rotation is at most 25";
  if (c.planned_sets != c.weeks + c.months) {
    return "planned-sets of a GFS rotation is weeks + months (" + std::to_string(c.weeks + c.months) + ")";
  }
  // With 4 weeks and 12 months the levels are 0, 7, 11 and 23; with no weeks, 7 merely appears
  // twice.
  const uint32_t levels[] = {0, kGfsDailySets, kGfsDailySets + c.weeks, kGfsDailySets + c.weeks + c.months};
  for (uint32_t level : levels) {
    if (c.sets_on_site == level) return {};
  }
  return "sets-on-site of a GFS rotation is 0, 7, 7 + weeks (" + std::to_string(levels[2]) +
         ") or 7 + weeks + months (" + std::to_string(levels[3]) + ")";
}

}  // namespace orv::tools
