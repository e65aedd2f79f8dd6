/*
 * Turns five level check boxes into one stored number of sets on site and back, weighted by the
 * set counts in the rotation record. Loading splits the stored total into levels, a click cascades
 * through the other boxes, and saving adds the checked levels up again. Saving edits local copies
 * of the records, so a cancelled question leaves the stored ones untouched. LoadRecords must have
 * attached the vault field before SaveRecords does anything.
 */
#include "admin/gfs_media_sets_page.h"

#include "admin/config_document.h"
#include "admin/hanoi_media_sets_page.h"
#include "admin/page_controls.h"
#include "admin/rotation_dialogs.h"
#include "admin/rotation_ids.h"
#include "database/control/library_settings_records.h"
#include "database/control/rotation_record.h"
#include "platform/gui/button.h"

namespace orv {
namespace {

GfsCounts CountsOf(const DbRotationRecord& r) {
  return {r.number_of_weeks, r.number_of_months, r.number_of_quarters, r.number_of_years};
}

}  // namespace

IMPLEMENT_DYNCREATE(CGfsMediaSetsPage)

BEGIN_MESSAGE_MAP(CGfsMediaSetsPage, CConfigPage)
ON_BN_CLICKED(kIdcLevel[kGfsDaily], OnDaily)
ON_BN_CLICKED(kIdcLevel[kGfsWeekly], OnWeekly)
ON_BN_CLICKED(kIdcLevel[kGfsMonthly], OnMonthly)
ON_BN_CLICKED(kIdcLevel[kGfsQuarterly], OnQuarterly)
ON_BN_CLICKED(kIdcLevel[kGfsYearly], OnYearly)
END_MESSAGE_MAP()

CGfsMediaSetsPage::CGfsMediaSetsPage() : CConfigPage(kIddGfsMediaSets) {}

GfsLevels CGfsMediaSetsPage::ReadLevels() const {
  GfsLevels levels{};
  for (int level = 0; level < kGfsLevelCount; ++level) {
    levels[std::size_t(level)] = GetItemCheck(this, kIdcLevel[level]) != 0;
  }
  return levels;
}

void CGfsMediaSetsPage::ShowLevels(const GfsLevels& levels) {
  for (int level = 0; level < kGfsLevelCount; ++level) {
    SetItemCheck(this, kIdcLevel[level], levels[std::size_t(level)] ? 1 : 0);
  }
}

void CGfsMediaSetsPage::EnableLevels(const GfsCounts& counts) {
  // Starts at weekly because the counts have no entry for the daily level: level 1 reads
  // counts[0]. The daily box is left as it is.
  for (int level = kGfsWeekly; level < kGfsLevelCount; ++level) {
    EnableItem(this, kIdcLevel[level], counts[std::size_t(level - 1)] != 0);
  }
}

void CGfsMediaSetsPage::LoadRecords() {
  CConfigDocument* doc = GetConfigDocument();
  DbTable* rotation = doc != nullptr ? doc->GetRotationRecord() : nullptr;
  if (rotation == nullptr) return;
  const DbRotationRecord r = DB_GetRotation(rotation);
  // The field works in whole days: a lead time of 172800 seconds shows as 2, and the division
  // drops any part of a day.
  vault_days_.Attach(this, kIdcVaultDays, kIdcVaultDaysSpin, kIdcVaultDaysPlace, 0, kMaxVaultDays, 3,
                     int(r.vault_lead_time / kVaultSecondsPerDay));
  // With counts 4, 12, 4 and 1, a stored total of 23 checks daily, weekly and monthly: 23 - 7 - 4
  // - 12 leaves 0, short of the 4 quarterly sets.
  ShowLevels(GFS_LevelsFromTotal(r.media_sets_on_site, CountsOf(r)));
  EnableLevels(CountsOf(r));
}

void CGfsMediaSetsPage::RefreshRecords() {
  CConfigDocument* doc = GetConfigDocument();
  DbTable* rotation = doc != nullptr ? doc->GetRotationRecord() : nullptr;
  // Counts changed on the schedule page affect which boxes are enabled here; check marks not yet
  // saved stay as the operator left them.
  if (rotation != nullptr) EnableLevels(CountsOf(DB_GetRotation(rotation)));
}

void CGfsMediaSetsPage::OnLevelClicked(int level) {
  GfsLevels levels = ReadLevels();
  // The box has already changed when its click arrives, so the state just read is the new one and
  // decides the direction of the cascade.
  GFS_CascadeLevel(&levels, level, levels[std::size_t(level)]);
  ShowLevels(levels);
}

void CGfsMediaSetsPage::SaveRecords() {
  CConfigDocument* doc = GetConfigDocument();
  DbTable* rotation = doc != nullptr ? doc->GetRotationRecord() : nullptr;
  DbTable* archive = doc != nullptr ? doc->GetArchiveRecord() : nullptr;
  if (rotation == nullptr || archive == nullptr || !vault_days_.attached()) return;
  DbRotationRecord r = DB_GetRotation(rotation);
  const GfsCounts counts = CountsOf(r);
  int total = GFS_TotalFromLevels(ReadLevels(), counts);
  DbArchiveRecord a;
  DB_DecodeArchive(archive->record->buffer, &a);
  int copies = a.archive_copies;
  // The question can change both total and copies through the pointers. An accepted answer sets
  // copies_asked_ and ends the asking; after kNotAsked or kCancelled a later save tries again.
  const SetsQuestion asked = copies_asked_ == 0 ? AskGfsSetCount(this, counts, &total, &copies) : SetsQuestion::kNotAsked;
  if (asked == SetsQuestion::kCancelled) {
    CancelSave();
    return;
  }
  if (asked == SetsQuestion::kAccepted) {
    copies_asked_ = 1;
    a.archive_copies = uint8_t(copies);
    DB_EncodeArchive(a, archive->record->buffer);
    // The answer may have changed the total, so the boxes are redrawn to agree with what is stored
    // below.
    ShowLevels(GFS_LevelsFromTotal(total, counts));
  }
  r.vault_lead_time = uint32_t(vault_days_.Get()) * kVaultSecondsPerDay;
  r.media_sets_on_site = uint8_t(total);
  DB_PutRotation(rotation, r);
}

void CGfsMediaSetsPage::ReleaseControls() { vault_days_.Release(); }

}  // namespace orv
