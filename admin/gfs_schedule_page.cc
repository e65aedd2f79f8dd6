/*
 * Moves a GFS schedule between the rotation record and the page's controls. LoadRecords attaches
 * the count fields and the time control, fills the lists and then selects the stored entries;
 * SaveRecords reads the controls into a local copy of the record. When the counts add up to too
 * many sets, a dialog asks for others before anything is written. The rotation record is stored
 * first, and the archive copies are then lowered if they exceed the new number of periods.
 */
#include "admin/gfs_schedule_page.h"

#include <algorithm>
#include <string>

#include "admin/config_document.h"
#include "admin/gfs_sets.h"
#include "admin/page_controls.h"
#include "admin/rotation_dialogs.h"
#include "admin/rotation_ids.h"
#include "admin/schedule_time.h"
#include "database/control/library_settings_records.h"
#include "database/control/media_lib_record.h"
#include "database/control/rotation_record.h"
#include "platform/gui/resources.h"

namespace orv {
namespace {

// These lists share one layout: the month-end entry at index 0 and day n at index n. The monthly
// and quarterly days are therefore stored as plain list indexes.
constexpr gui::UINT kDayLists[3] = {kIdcMonthlyDay, kIdcQuarterlyDay, kIdcYearlyDay};

// Needs a non-null document; both callers have one by the time they have found the rotation
// record.
bool IsActive(CConfigDocument* doc) {
  DbTable* lib = doc->GetMediaLibRecord();
  return lib != nullptr && DB_GetMediaLib(lib).active_media_sets != 0;
}

GfsCounts CountsOf(const DbRotationRecord& r) {
  return {r.number_of_weeks, r.number_of_months, r.number_of_quarters, r.number_of_years};
}

// A stored day of a month list: 0 the first entry, else 1..31.
int DayIndex(int day) { return std::clamp(day, 0, 31); }

}  // namespace

IMPLEMENT_DYNCREATE(CGfsSchedulePage)

CGfsSchedulePage::CGfsSchedulePage() : CConfigPage(kIddGfsSchedule) {}
CGfsSchedulePage::~CGfsSchedulePage() = default;

void CGfsSchedulePage::LoadRecords() {
  CConfigDocument* doc = GetConfigDocument();
  DbTable* rotation = doc != nullptr ? doc->GetRotationRecord() : nullptr;
  if (rotation == nullptr) return;
  const DbRotationRecord r = DB_GetRotation(rotation);
  SetItemCheck(this, kIdcRetireWeekly, r.retire_weekly);
  SetItemCheck(this, kIdcRetireMonthly, r.retire_monthly);
  SetItemCheck(this, kIdcRetireQuarterly, r.retire_quarterly);
  SetItemCheck(this, kIdcRetireYearly, r.retire_yearly);
  counts_.Attach(this, CountsOf(r), IsActive(doc));
  time_ = MakeRotationTimeControl(this, r.rotation_hour, r.rotation_minute);

  // Rotation day: Sunday first; the highest day of the mask is shown.
  if (gui::CComboBox* days = GetCombo(this, kIdcRotationDay)) {
    // Emptying the list first keeps a repeated load from adding the days twice.
    days->ResetContent();
    for (int day = 0; day < 7; ++day) {
      std::string text;
      // Sunday has its own string id, while Monday to Saturday must have consecutive ones: day 3
      // loads kIdsMonday + 2.
      gui::AfxLoadString(day == 0 ? kIdsSunday : kIdsMonday + gui::UINT(day - 1), &text);
      days->AddString(text);
    }
  }
  int highest = -1;
  for (int day = 0; day < 7; ++day) {
    // A mask of 0x22 has bits 1 and 5 set, so the loop ends with 5. An empty mask leaves -1, which
    // matches no entry.
    if ((r.rotation_days >> day) & 1) highest = day;
  }
  SelectComboIndex(this, kIdcRotationDay, highest);

  for (gui::UINT id : kDayLists) {
    gui::CComboBox* list = GetCombo(this, id);
    if (list == nullptr) continue;
    list->ResetContent();
    std::string first;
    gui::AfxLoadString(kIdsLastDayOfMonth, &first);
    list->AddString(first);
    for (int day = 1; day <= 31; ++day) list->AddString(std::to_string(day));
  }
  FillComboFromStrings(this, kIdcQuarterlyMonth, kIdsJanuary, 12);
  FillComboFromStrings(this, kIdcYearlyMonth, kIdsJanuary, 12);
  SelectComboIndex(this, kIdcMonthlyDay, DayIndex(r.monthly_backup_day));
  SelectComboIndex(this, kIdcQuarterlyDay, DayIndex(r.quarterly_backup_day));
  // The month is stored as a zero-based list index; larger values show as the twelfth entry, index
  // 11.
  SelectComboIndex(this, kIdcQuarterlyMonth, std::min<int>(r.quarterly_backup_month, 11));
  int month = 0, day = 0;
  GFS_SplitYearlyDay(r.yearly_backup_day, &month, &day);
  SelectComboIndex(this, kIdcYearlyMonth, month);
  SelectComboIndex(this, kIdcYearlyDay, day);
  loaded_ = true;
}

void CGfsSchedulePage::SaveRecords() {
  CConfigDocument* doc = GetConfigDocument();
  DbTable* rotation = doc != nullptr ? doc->GetRotationRecord() : nullptr;
  // Before loading, the lists have no entries, and the fallbacks to 0 below would be stored as if
  // the operator had chosen them.
  if (rotation == nullptr || !loaded_) return;
  DbRotationRecord r = DB_GetRotation(rotation);
  if (time_ != nullptr) {
    r.rotation_hour = uint8_t(time_->GetHours());
    r.rotation_minute = uint8_t(time_->GetMinutes());
  }
  GfsCounts counts = counts_.Get();
  // Without a selected day the mask stays as it is.
  const int day = GetComboIndex(this, kIdcRotationDay);
  // The whole mask is replaced by a single bit: index 5 stores 0x20, even if the record held
  // several days before.
  if (day >= 0 && day < 7) r.rotation_days = uint8_t(1u << day);
  r.monthly_backup_day = uint8_t(std::max(0, GetComboIndex(this, kIdcMonthlyDay)));
  r.quarterly_backup_month = uint8_t(std::max(0, GetComboIndex(this, kIdcQuarterlyMonth)));
  r.quarterly_backup_day = uint8_t(std::max(0, GetComboIndex(this, kIdcQuarterlyDay)));
  // Stored as one day of the year: month index 1 with day 10 gives 31 + 10 = 41. A list without a
  // selection counts as index 0.
  r.yearly_backup_day = uint16_t(
      GFS_JoinYearlyDay(std::max(0, GetComboIndex(this, kIdcYearlyMonth)), std::max(0, GetComboIndex(this, kIdcYearlyDay))));
  // The daily sets count towards the limit: 25 periods make exactly 32 and pass, 26 bring up the
  // dialog.
  if (kGfsDailySets + GFS_PeriodSum(counts) > kGfsMaxSets) {
    // The counts in r have not been overwritten yet, so the dialog opens with the last stored
    // values and not with the ones just refused.
    const GfsCounts stored = CountsOf(r);
    CPeriodCountsDlg dialog(this);
    dialog.SetValues(IsActive(doc), stored[0], stored[1], stored[2], stored[3]);
    if (dialog.DoModal() != gui::IDOK) {
      // Counts beyond the limit are not taken, nor anything else of the page.
      CancelSave();
      return;
    }
    dialog.GetValues(&counts[0], &counts[1], &counts[2], &counts[3]);
    // Puts the accepted counts back into the page's fields, so they show what is stored below.
    counts_.Set(counts);
  }
  r.retire_weekly = uint8_t(GetItemCheck(this, kIdcRetireWeekly));
  r.retire_monthly = uint8_t(GetItemCheck(this, kIdcRetireMonthly));
  r.retire_quarterly = uint8_t(GetItemCheck(this, kIdcRetireQuarterly));
  r.retire_yearly = uint8_t(GetItemCheck(this, kIdcRetireYearly));
  r.number_of_weeks = uint8_t(counts[0]);
  r.number_of_months = uint8_t(counts[1]);
  r.number_of_quarters = uint8_t(counts[2]);
  r.number_of_years = uint8_t(counts[3]);
  const int periods = GFS_PeriodSum(counts);
  // The 7 daily sets are left out here: counts of 4, 12, 4 and 1 store 21.
  r.planned_media_sets = uint8_t(periods);
  DB_PutRotation(rotation, r);
  if (DbTable* archive = doc->GetArchiveRecord()) {
    DbArchiveRecord a;
    DB_DecodeArchive(archive->record->buffer, &a);
    // Archive copies may not outnumber the periods: with 21 periods, 25 copies become 21, while 10
    // stay 10.
    if (a.archive_copies > periods) {
      a.archive_copies = uint8_t(periods);
      DB_EncodeArchive(a, archive->record->buffer);
    }
  }
}

void CGfsSchedulePage::ReleaseControls() {
  counts_.Release();
  // A null time_ is what SaveRecords tests before it touches the stored hour and minute.
  time_.reset();
}

}  // namespace orv
