#include "admin/hanoi_media_sets_page.h"

#include "admin/config_document.h"
#include "admin/hanoi_schedule_page.h"
#include "admin/rotation_dialogs.h"
#include "admin/rotation_ids.h"
#include "database/control/library_settings_records.h"
#include "database/control/rotation_record.h"

namespace orv {

IMPLEMENT_DYNCREATE(CHanoiMediaSetsPage)

CHanoiMediaSetsPage::CHanoiMediaSetsPage() : CConfigPage(kIddHanoiMediaSets) {}

void CHanoiMediaSetsPage::LoadRecords() {
  CConfigDocument* doc = GetConfigDocument();
  DbTable* rotation = doc != nullptr ? doc->GetRotationRecord() : nullptr;
  if (rotation == nullptr) return;
  const DbRotationRecord r = DB_GetRotation(rotation);
  vault_days_.Attach(this, kIdcVaultDays, kIdcVaultDaysSpin, kIdcVaultDaysPlace, 0, kMaxVaultDays, 3,
                     int(r.vault_lead_time / kVaultSecondsPerDay));
  on_site_.Attach(this, kIdcSetsOnSite, kIdcSetsOnSiteSpin, kIdcSetsOnSitePlace, 1,
                  HanoiOnSiteMaximum(r.planned_media_sets), 2, r.media_sets_on_site);
}

void CHanoiMediaSetsPage::RefreshRecords() {
  CConfigDocument* doc = GetConfigDocument();
  DbTable* rotation = doc != nullptr ? doc->GetRotationRecord() : nullptr;
  if (rotation == nullptr || !on_site_.attached()) return;
  // The schedule page may have changed the planned sets meanwhile; the
  // field lowers the sets on site to the new maximum itself.
  on_site_.SetRange(1, HanoiOnSiteMaximum(DB_GetRotation(rotation).planned_media_sets));
}

void CHanoiMediaSetsPage::SaveRecords() {
  CConfigDocument* doc = GetConfigDocument();
  DbTable* rotation = doc != nullptr ? doc->GetRotationRecord() : nullptr;
  DbTable* archive = doc != nullptr ? doc->GetArchiveRecord() : nullptr;
  if (rotation == nullptr || archive == nullptr || !on_site_.attached()) return;
  DbRotationRecord r = DB_GetRotation(rotation);
  DbArchiveRecord a;
  DB_DecodeArchive(archive->record->buffer, &a);
  // The schedule page may have lowered the planned sets since this page was
  // last shown: the sets on site never exceed them.
  on_site_.SetRange(1, HanoiOnSiteMaximum(r.planned_media_sets));
  on_site_.NameIfOutOfRange(kIdsSetsOnSiteName);
  int on_site = on_site_.Get();
  int copies = a.archive_copies;
  // A kept value outside the range was just named; the question would
  // replace it.
  if (copies_asked_ == 0 && !on_site_.KeepsOutOfRange()) {
    switch (AskHanoiSetsCopies(this, r.planned_media_sets, &on_site, &copies)) {
      case SetsQuestion::kNotAsked:
        break;
      case SetsQuestion::kAccepted:
        copies_asked_ = 1;
        on_site_.Set(on_site);
        break;
      case SetsQuestion::kCancelled:
        CancelSave();
        return;
    }
  }
  r.vault_lead_time = uint32_t(vault_days_.Get()) * kVaultSecondsPerDay;
  r.media_sets_on_site = uint8_t(on_site);
  DB_PutRotation(rotation, r);
  a.archive_copies = uint8_t(copies);
  DB_EncodeArchive(a, archive->record->buffer);
}

void CHanoiMediaSetsPage::ReleaseControls() {
  vault_days_.Release();
  on_site_.Release();
}

}  // namespace orv
