// Resource ids of the rotation pages and their dialogs: templates, the
// tables of their controls, and strings.
#pragma once

#include "admin/control_ids.h"
#include "platform/gui/win_types.h"

namespace orv {

// Templates.
inline constexpr gui::UINT kIddHanoiSchedule = 18813;
inline constexpr gui::UINT kIddHanoiMediaSets = 18814;
inline constexpr gui::UINT kIddMediaLibrary = 18815;
inline constexpr gui::UINT kIddGfsSchedule = 18821;
inline constexpr gui::UINT kIddLibraryNameRefused = 18822;  // the name is taken or too short
inline constexpr gui::UINT kIddLibraryNameNew = 18801;      // a type change needs a new name
inline constexpr gui::UINT kIddHanoiSetsCopies = 18823;
inline constexpr gui::UINT kIddWeeklyOperations = 18824;
inline constexpr gui::UINT kIddOperationFlags = 18825;
inline constexpr gui::UINT kIddPeriodCounts = 18828;
inline constexpr gui::UINT kIddGfsMediaSets = 18833;
inline constexpr gui::UINT kIddGfsSetCount = 18834;

// Strings.
inline constexpr gui::UINT kIdsLibraryNameChars = 104;
inline constexpr gui::UINT kIdsRefusalCaption = 18418;
inline constexpr gui::UINT kIdsMonday = 18419;  // 18419..18424 Monday..Saturday
inline constexpr gui::UINT kIdsSunday = 18425;
inline constexpr gui::UINT kIdsLastDayOfMonth = 18426;
inline constexpr gui::UINT kIdsNoRotationDay = 18427;
inline constexpr gui::UINT kIdsRotationHanoi = 18428;
inline constexpr gui::UINT kIdsRotationGfs = 18429;
inline constexpr gui::UINT kIdsLibraryNameTaken = 18437;
inline constexpr gui::UINT kIdsLibraryNameShort = 18441;
inline constexpr gui::UINT kIdsRenameActiveLibrary = 18442;
inline constexpr gui::UINT kIdsQuestionCaption = 18443;
inline constexpr gui::UINT kIdsTooManySets = 18445;
inline constexpr gui::UINT kIdsFullBackup = 18452;
inline constexpr gui::UINT kIdsIncrementalBackup = 18453;
inline constexpr gui::UINT kIdsDifferentialBackup = 18454;
inline constexpr gui::UINT kIdsJanuary = 18465;  // 18465..18476 January..December
inline constexpr gui::UINT kIdsExtraSets = 18479;
inline constexpr gui::UINT kIdsStopArchiving = 18481;
inline constexpr gui::UINT kIdsChangeRotationType = 18485;

// The controls' ids come from the resource sources (admin/control_ids.h);
// these tables order some of them.

// Weekly operations page: the operation of each day, Sunday .. Saturday.
inline constexpr gui::UINT kIdcWeekdayOperation[7] = {kIdcOperationSunday,   kIdcOperationMonday,
                                                      kIdcOperationTuesday,  kIdcOperationWednesday,
                                                      kIdcOperationThursday, kIdcOperationFriday,
                                                      kIdcOperationSaturday};

// GFS counts: field, spin, placeholder of weeks, months, quarters, years.
inline constexpr gui::UINT kIdcCountField[4] = {kIdcCountWeeks, kIdcCountMonths, kIdcCountQuarters,
                                                kIdcCountYears};
inline constexpr gui::UINT kIdcCountSpin[4] = {kIdcCountWeeksSpin, kIdcCountMonthsSpin,
                                               kIdcCountQuartersSpin, kIdcCountYearsSpin};
inline constexpr gui::UINT kIdcCountPlace[4] = {kIdcCountWeeksPlace, kIdcCountMonthsPlace,
                                                kIdcCountQuartersPlace, kIdcCountYearsPlace};

// GFS level check boxes: daily, weekly, monthly, quarterly, yearly (the
// set-count dialog has no daily box).
inline constexpr gui::UINT kIdcLevel[5] = {kIdcLevelDaily, kIdcLevelWeekly, kIdcLevelMonthly,
                                           kIdcLevelQuarterly, kIdcLevelYearly};

// Rotation days dialog: Sunday .. Saturday.
inline constexpr gui::UINT kIdcFlagsDay[7] = {kIdcFlagsSunday,   kIdcFlagsMonday, kIdcFlagsTuesday,
                                              kIdcFlagsWednesday, kIdcFlagsThursday, kIdcFlagsFriday,
                                              kIdcFlagsSaturday};

}  // namespace orv
