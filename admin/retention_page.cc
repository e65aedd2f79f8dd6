#include "admin/retention_page.h"

#include "admin/config_document.h"
#include "database/control/library_settings_records.h"
#include "database/control/rotation_record.h"
#include "platform/gui/data_exchange.h"

namespace orv {

IMPLEMENT_DYNCREATE(CRetentionPage)

CRetentionPage::CRetentionPage() : CConfigPage(kIddRetentionPage) {}

void CRetentionPage::DoDataExchange(gui::CDataExchange* dx) { gui::DDX_Check(dx, kIdcClearArchiveBit, clear_archive_bit_); }

void CRetentionPage::LoadRecords() {
  CConfigDocument* doc = GetConfigDocument();
  if (doc == nullptr || doc->GetRotationRecord() == nullptr || doc->GetBackupRecord() == nullptr) return;
  const DbRotationRecord rotation = DB_GetRotation(doc->GetRotationRecord());
  DbBackupRecord backup;
  DB_DecodeBackup(doc->GetBackupRecord()->record->buffer, &backup);
  clear_archive_bit_ = backup.clear_archive_bit != 0 ? 1 : 0;
  days_field_.Attach(this, kIdcBackupDaysKept, kIdcBackupDaysKeptSpin, kIdcBackupDaysKeptPlace, 0, kBackupDaysKeptMax,
                     3, int(rotation.backup_days_kept / kSecondsPerDay));
  UpdateData(gui::FALSE);
}

void CRetentionPage::SaveRecords() {
  CConfigDocument* doc = GetConfigDocument();
  if (doc == nullptr || doc->GetRotationRecord() == nullptr || doc->GetBackupRecord() == nullptr) return;
  UpdateData(gui::TRUE);
  const int days = days_field_.Get();
  DbRotationRecord rotation = DB_GetRotation(doc->GetRotationRecord());
  // Whole days are shown: a stored time that is no whole number of days
  // stays as it is while the field shows its days.
  if (uint32_t(days) != rotation.backup_days_kept / kSecondsPerDay) rotation.backup_days_kept = uint32_t(days) * kSecondsPerDay;
  DB_PutRotation(doc->GetRotationRecord(), rotation);
  DbBackupRecord backup;
  uint8_t* bytes = doc->GetBackupRecord()->record->buffer;
  DB_DecodeBackup(bytes, &backup);
  backup.clear_archive_bit = clear_archive_bit_ == 1 ? 1 : 0;
  DB_EncodeBackup(backup, bytes);
}

void CRetentionPage::ReleaseControls() { days_field_.Release(); }

}  // namespace orv
