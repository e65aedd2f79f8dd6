/*
 * Converts between a total of media sets and the levels kept, and between a day of the year and a
 * month with a day list index. The functions hold no state: they work from their arguments and one
 * table of month lengths. Pages split a stored value to show it and join the controls' values to
 * save it.
 */
#include "admin/gfs_sets.h"

namespace orv {
namespace {

constexpr int kMonthLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

}  // namespace

GfsLevels GFS_LevelsFromTotal(int total, const GfsCounts& counts) {
  GfsLevels levels{};
  int rest = total;
  levels[kGfsDaily] = rest > kGfsDailySets - 1;
  if (!levels[kGfsDaily]) return levels;
  rest -= kGfsDailySets;
  // A level stands only on the levels below it, so the first one the rest
  // does not cover ends the count.
  for (int level = kGfsWeekly; level < kGfsLevelCount; ++level) {
    const int count = counts[std::size_t(level - 1)];
    // A count of 0 is covered by any rest, so a level without sets is marked as kept once the
    // levels below it are.
    if (rest < count) break;
    levels[std::size_t(level)] = true;
    rest -= count;
  }
  return levels;
}

int GFS_TotalFromLevels(const GfsLevels& levels, const GfsCounts& counts, bool daily_always) {
  int total = levels[kGfsDaily] || daily_always ? kGfsDailySets : 0;
  for (int level = kGfsWeekly; level < kGfsLevelCount; ++level) {
    if (levels[std::size_t(level)]) total += counts[std::size_t(level - 1)];
  }
  return total;
}

void GFS_CascadeLevel(GfsLevels* levels, int level, bool checked) {
  if (level < 0 || level >= kGfsLevelCount) return;
  (*levels)[std::size_t(level)] = checked;
  if (checked) {
    for (int lower = 0; lower < level; ++lower) (*levels)[std::size_t(lower)] = true;
  } else {
    for (int higher = level + 1; higher < kGfsLevelCount; ++higher) (*levels)[std::size_t(higher)] = false;
  }
}

int GFS_MonthLength(int month) { return month >= 0 && month < 12 ? kMonthLengths[month] : 31; }

void GFS_SplitYearlyDay(int day_of_year, int* month, int* day_index) {
  int m = 0;
  int rest = day_of_year;
  // Day 60 loses 31 and then 28, giving month 2 with index 1, March 1. Stopping at month 11 keeps
  // larger values in December.
  while (m < 11 && rest > kMonthLengths[m]) {
    rest -= kMonthLengths[m];
    ++m;
  }
  // Past December 31 the list's last entry stands.
  if (rest > 31) rest = 31;
  *month = m;
  *day_index = rest < 0 ? 0 : rest;
}

int GFS_JoinYearlyDay(int month, int day_index) {
  if (month < 0) month = 0;
  if (month > 11) month = 11;
  // Index 0 in February gives 28 + 31 = 59, which splits back into index 28, not 0.
  int day = day_index > 0 ? day_index : kMonthLengths[month];
  for (int m = 0; m < month; ++m) day += kMonthLengths[m];
  return day;
}

}  // namespace orv
