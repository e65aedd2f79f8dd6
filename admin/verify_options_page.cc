/*
 * Brings together options that live in three records: backup, restore and rotation. Loading
 * decodes them into members and UpdateData carries those to the controls; saving goes the other
 * way and sets the values in freshly read records, so their other fields survive. Both do nothing
 * unless the document has all three records.
 */
#include "admin/verify_options_page.h"

#include "admin/config_document.h"
#include "admin/option_lists.h"
#include "database/control/library_settings_records.h"
#include "database/control/rotation_record.h"
#include "platform/gui/data_exchange.h"

namespace orv {

IMPLEMENT_DYNCREATE(CVerifyOptionsPage)

namespace {

// The rotation's own operation block (after the seven weekdays).
constexpr int kRotationOwnBlock = kRotationBlockCount - 1;

bool HasRecords(CConfigDocument* doc) {
  return doc != nullptr && doc->GetRotationRecord() != nullptr && doc->GetBackupRecord() != nullptr &&
         doc->GetRestoreRecord() != nullptr;
}

}  // namespace

CVerifyOptionsPage::CVerifyOptionsPage() : CConfigPage(kIddVerifyOptionsPage) {}

void CVerifyOptionsPage::DoDataExchange(gui::CDataExchange* dx) {
  gui::DDX_Check(dx, kIdcUseCompression, compression_);
  gui::DDX_CBIndex(dx, kIdcCrcLevel, crc_index_);
  gui::DDX_Check(dx, kIdcRestoreCrc, restore_crc_);
  gui::DDX_Check(dx, kIdcEjectMedia, eject_media_);
}

void CVerifyOptionsPage::LoadRecords() {
  CConfigDocument* doc = GetConfigDocument();
  if (!HasRecords(doc)) return;
  const DbRotationRecord rotation = DB_GetRotation(doc->GetRotationRecord());
  DbBackupRecord backup;
  DB_DecodeBackup(doc->GetBackupRecord()->record->buffer, &backup);
  DbRestoreRecord restore;
  DB_DecodeRestore(doc->GetRestoreRecord()->record->buffer, &restore);
  // One box stands for eight blocks. The rotation's own block decides what it shows, and the next
  // save gives that value to the weekdays too.
  eject_media_ = rotation.operations[kRotationOwnBlock].eject_media != 0 ? 1 : 0;
  // The combo box deals in positions and the record in level values; this call and OptionValueAt
  // in the save translate through the same list.
  crc_index_ = OptionIndexOf(kCrcLevelList, backup.crc_level);
  compression_ = backup.use_compression != 0 ? 1 : 0;
  restore_crc_ = restore.use_crc_verification != 0 ? 1 : 0;
  // Filled before UpdateData, because an index can only be selected among entries that are already
  // there.
  FillOptionList(static_cast<gui::CComboBox*>(GetDlgItem(kIdcCrcLevel)), kCrcLevelList);
  UpdateData(gui::FALSE);
}

void CVerifyOptionsPage::SaveRecords() {
  CConfigDocument* doc = GetConfigDocument();
  if (!HasRecords(doc)) return;
  UpdateData(gui::TRUE);
  DbBackupRecord backup;
  // This points into the record's own buffer, so encoding changes it in place, while the rotation
  // below goes back through DB_PutRotation.
  uint8_t* bytes = doc->GetBackupRecord()->record->buffer;
  DB_DecodeBackup(bytes, &backup);
  backup.crc_level = uint8_t(OptionValueAt(kCrcLevelList, crc_index_));
  backup.use_compression = compression_ == 1 ? 1 : 0;
  DB_EncodeBackup(backup, bytes);
  DbRestoreRecord restore;
  bytes = doc->GetRestoreRecord()->record->buffer;
  DB_DecodeRestore(bytes, &restore);
  restore.use_crc_verification = restore_crc_ == 1 ? 1 : 0;
  DB_EncodeRestore(restore, bytes);
  // One switch for the rotation's own operation and all seven weekdays.
  DbRotationRecord rotation = DB_GetRotation(doc->GetRotationRecord());
  for (RotationOperations& ops : rotation.operations) ops.eject_media = eject_media_ == 1 ? 1 : 0;
  DB_PutRotation(doc->GetRotationRecord(), rotation);
}

void CVerifyOptionsPage::ReleaseControls() {}

}  // namespace orv
