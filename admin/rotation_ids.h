// Resource ids of the rotation pages and their dialogs: templates, controls
// and strings.
#pragma once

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

// Media library page and the library name dialog.
inline constexpr gui::UINT kIdcLibraryName = 18602;
inline constexpr gui::UINT kIdcRotationType = 18701;
inline constexpr gui::UINT kIdcLibraryNameDlgName = 18601;

// Weekly operations page.
inline constexpr gui::UINT kIdcChangeMediaDaily = 18609;
inline constexpr gui::UINT kIdcRotationArchive = 18698;
inline constexpr gui::UINT kIdcRotationMigrate = 18706;
inline constexpr gui::UINT kIdcRotationFullyProtected = 18702;
inline constexpr gui::UINT kIdcRotationWhenArchived = 18603;
inline constexpr gui::UINT kIdcWeekdayConfirm = 18828;
inline constexpr gui::UINT kIdcWeekdayFullyProtected = 18703;
inline constexpr gui::UINT kIdcWeekdayWhenArchived = 18604;
inline constexpr gui::UINT kIdcWeekdayOperation[7] = {18792, 18794, 18796, 18798, 18800, 18801, 18802};

// Schedule pages: the time control over its placeholder.
inline constexpr gui::UINT kIdcTimePlaceholder = 18700;
inline constexpr gui::UINT kIdcTimeControl = 18732;

// Tower of Hanoi pages.
inline constexpr gui::UINT kIdcHanoiFirstDay = 18830;  // 18830 Sunday .. 18836 Saturday
inline constexpr gui::UINT kIdcPlannedSets = 18714;
inline constexpr gui::UINT kIdcPlannedSetsSpin = 18742;
inline constexpr gui::UINT kIdcPlannedSetsPlace = 18715;
inline constexpr gui::UINT kIdcVaultDays = 18725;
inline constexpr gui::UINT kIdcVaultDaysSpin = 18743;
inline constexpr gui::UINT kIdcVaultDaysPlace = 18724;
inline constexpr gui::UINT kIdcSetsOnSite = 18671;
inline constexpr gui::UINT kIdcSetsOnSiteSpin = 18742;
inline constexpr gui::UINT kIdcSetsOnSitePlace = 18672;
inline constexpr gui::UINT kIdcArchiveCopies = 18708;
inline constexpr gui::UINT kIdcArchiveCopiesSpin = 18745;
inline constexpr gui::UINT kIdcArchiveCopiesPlace = 18709;

// GFS counts: field, spin, placeholder of weeks, months, quarters, years.
inline constexpr gui::UINT kIdcCountField[4] = {18761, 18762, 18763, 18765};
inline constexpr gui::UINT kIdcCountSpin[4] = {18740, 18752, 18754, 18756};
inline constexpr gui::UINT kIdcCountPlace[4] = {18749, 18751, 18753, 18755};

// GFS schedule page.
inline constexpr gui::UINT kIdcRetireWeekly = 18697;
inline constexpr gui::UINT kIdcRetireMonthly = 18696;
inline constexpr gui::UINT kIdcRetireQuarterly = 18768;
inline constexpr gui::UINT kIdcRetireYearly = 18770;
inline constexpr gui::UINT kIdcRotationDay = 18699;
inline constexpr gui::UINT kIdcMonthlyDay = 18668;
inline constexpr gui::UINT kIdcQuarterlyDay = 18766;
inline constexpr gui::UINT kIdcYearlyDay = 18771;
inline constexpr gui::UINT kIdcQuarterlyMonth = 18831;
inline constexpr gui::UINT kIdcYearlyMonth = 18832;

// GFS level check boxes: daily, weekly, monthly, quarterly, yearly (the
// set-count dialog has no daily box).
inline constexpr gui::UINT kIdcLevel[5] = {18835, 18834, 18840, 18836, 18837};
inline constexpr gui::UINT kIdcExtraSetsText = 18842;

// Rotation days dialog: Sunday .. Saturday.
inline constexpr gui::UINT kIdcFlagsDay[7] = {18719, 18664, 18722, 18720, 18721, 18620, 18707};

}  // namespace orv
