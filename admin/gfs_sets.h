// The arithmetic of a GFS rotation's media sets: 7 daily sets, then the
// weekly, monthly, quarterly and yearly sets. The sets kept on site are the
// daily ones plus the counts of the further levels kept, each level kept
// only when every lower level is.
#pragma once

#include <array>
#include <cstddef>

namespace orv {

inline constexpr int kGfsDailySets = 7;
inline constexpr int kGfsMaxSets = 32;     // daily sets included
inline constexpr int kGfsMaxPeriods = 25;  // weeks + months + quarters + years
inline constexpr int kGfsMaxCount = 25;    // one period count

// Levels: 0 daily, 1 weekly, 2 monthly, 3 quarterly, 4 yearly.
enum GfsLevel { kGfsDaily = 0, kGfsWeekly, kGfsMonthly, kGfsQuarterly, kGfsYearly, kGfsLevelCount };
using GfsLevels = std::array<bool, kGfsLevelCount>;
// Weeks, months, quarters, years.
using GfsCounts = std::array<int, 4>;

// The levels a number of sets on site stands for: daily when it exceeds 6
// (7 taken off), then each further level while the rest covers its count.
GfsLevels GFS_LevelsFromTotal(int total, const GfsCounts& counts);
// 7 for the daily level (or always, with `daily_always`) plus the counts of
// the levels checked.
int GFS_TotalFromLevels(const GfsLevels& levels, const GfsCounts& counts, bool daily_always = false);
// A level box clicked: checking checks every lower level, unchecking
// unchecks every higher one.
void GFS_CascadeLevel(GfsLevels* levels, int level, bool checked);

// Days of month `month` (0..11) in the yearly day's calendar (February 28).
int GFS_MonthLength(int month);
// A day of the year (1..365; 0 stands for the first entry of January) as a
// month (0..11) and a day list index (0 for 0, else 1..31).
void GFS_SplitYearlyDay(int day_of_year, int* month, int* day_index);
// Back: index 0 stands for the month's last day.
int GFS_JoinYearlyDay(int month, int day_index);

}  // namespace orv
