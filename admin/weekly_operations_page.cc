/*
 * Edits the operations of the seven weekdays and of the rotation itself, all blocks of one
 * rotation record. Each weekday has its own operation list, while three check boxes speak for all
 * seven days together. ReloadFromRecord copies the record into checks_ and weekdays_, and
 * ShowOperations puts these on the controls. LoadRecords must have filled the lists before: until
 * lists_filled_ is set, no list is selected and no save is done.
 */
#include "admin/weekly_operations_page.h"

#include "admin/config_document.h"
#include "admin/page_controls.h"
#include "admin/rotation_ids.h"
#include "platform/gui/button.h"
#include "platform/gui/message_box.h"
#include "platform/gui/resources.h"

namespace orv {
namespace {

constexpr uint16_t kOperationFull = 4358;  // 0x1106
constexpr uint16_t kOperationIncremental = 4359;
constexpr uint16_t kOperationDifferential = 4360;
// The rotation's own block follows the weekday blocks, 0 for Sunday to 6 for Saturday.
constexpr int kRotationBlock = 7;

// The check boxes in the order of the page's check values.
constexpr gui::UINT kCheckIds[8] = {kIdcChangeMediaDaily,       kIdcRotationArchive,      kIdcRotationMigrate,
                                    kIdcRotationFullyProtected, kIdcRotationWhenArchived, kIdcWeekdayConfirm,
                                    kIdcWeekdayFullyProtected,  kIdcWeekdayWhenArchived};
// Positions in checks_ and in kCheckIds alike. The loops pair the two by index, so both orders
// must change together: kDayConfirm is 5, the place of kIdcWeekdayConfirm.
enum Check { kDaily, kRotArchive, kRotMigrate, kRotProtected, kRotWhenArchived, kDayConfirm, kDayProtected, kDayWhenArchived };

// The positions are those in which LoadRecords adds the texts, so the lists have to keep that
// order. A code that is neither full nor incremental is shown as differential.
int ListIndexOf(uint16_t operation) {
  if (operation == kOperationFull) return 0;
  if (operation == kOperationIncremental) return 1;
  return 2;
}

}  // namespace

IMPLEMENT_DYNCREATE(CWeeklyOperationsPage)

BEGIN_MESSAGE_MAP(CWeeklyOperationsPage, CConfigPage)
ON_BN_CLICKED(kIdcRotationArchive, OnRotationArchive)
END_MESSAGE_MAP()

CWeeklyOperationsPage::CWeeklyOperationsPage() : CConfigPage(kIddWeeklyOperations) {}

void CWeeklyOperationsPage::ReloadFromRecord() {
  CConfigDocument* doc = GetConfigDocument();
  DbTable* rotation = doc != nullptr ? doc->GetRotationRecord() : nullptr;
  if (rotation == nullptr) return;
  const DbRotationRecord r = DB_GetRotation(rotation);
  const RotationOperations& rot = r.operations[kRotationBlock];
  checks_[kDaily] = r.change_media_daily;
  checks_[kRotArchive] = rot.perform_archiving;
  checks_[kRotMigrate] = rot.perform_migration;
  checks_[kRotProtected] = rot.backup_fully_protected;
  checks_[kRotWhenArchived] = rot.backup_when_archived;
  for (int day = 0; day < 7; ++day) weekdays_[std::size_t(day)] = r.operations[day];
  // Sunday's block supplies the three shared boxes; different values on other days are not shown,
  // and a save gives all seven days what the boxes say.
  checks_[kDayConfirm] = weekdays_[0].confirm_on_disk;
  checks_[kDayProtected] = weekdays_[0].backup_fully_protected;
  checks_[kDayWhenArchived] = weekdays_[0].backup_when_archived;
  const bool gfs = doc->IsGfsRotation();
  // With a GFS rotation the box is cleared as well as disabled, so the next save stores 0 for it.
  if (gfs) checks_[kDaily] = 0;
  EnableItem(this, kIdcChangeMediaDaily, !gfs);
  ShowOperations();
}

void CWeeklyOperationsPage::ShowOperations() {
  for (std::size_t i = 0; i < checks_.size(); ++i) SetItemCheck(this, kCheckIds[i], checks_[i]);
  // The lists follow the record too, so that a reset record is shown whole.
  if (!lists_filled_) return;
  for (int day = 0; day < 7; ++day) {
    SelectComboIndex(this, kIdcWeekdayOperation[day], ListIndexOf(weekdays_[std::size_t(day)].operation));
  }
}

void CWeeklyOperationsPage::LoadRecords() {
  if (GetConfigDocument() == nullptr || GetConfigDocument()->GetRotationRecord() == nullptr) return;
  const uint16_t codes[3] = {kOperationFull, kOperationIncremental, kOperationDifferential};
  const gui::UINT texts[3] = {kIdsFullBackup, kIdsIncrementalBackup, kIdsDifferentialBackup};
  for (gui::UINT id : kIdcWeekdayOperation) {
    gui::CComboBox* list = GetCombo(this, id);
    if (list == nullptr) continue;
    // Emptied first, so that a repeated load does not add the three entries again.
    list->ResetContent();
    for (int i = 0; i < 3; ++i) {
      std::string text;
      gui::AfxLoadString(texts[i], &text);
      // Each entry carries its operation code, which lets the save read the code from the selected
      // entry instead of working it out from the position.
      list->SetItemData(list->AddString(text), codes[i]);
    }
  }
  lists_filled_ = true;
  ReloadFromRecord();
  // Migration by the rotation operation is kept in the record but not offered.
  if (gui::CWnd* migrate = GetDlgItem(kIdcRotationMigrate)) migrate->ShowWindow(gui::SW_HIDE);
}

void CWeeklyOperationsPage::SaveRecords() {
  CConfigDocument* doc = GetConfigDocument();
  DbTable* rotation = doc != nullptr ? doc->GetRotationRecord() : nullptr;
  // Before the first load the controls hold nothing from the record, and saving them would
  // overwrite its settings.
  if (rotation == nullptr || !lists_filled_) return;
  for (std::size_t i = 0; i < checks_.size(); ++i) checks_[i] = GetItemCheck(this, kCheckIds[i]);
  DbRotationRecord r = DB_GetRotation(rotation);
  for (int day = 0; day < 7; ++day) {
    // Bytes 0, 1 and 5 keep what the record holds now.
    RotationOperations& ops = weekdays_[std::size_t(day)];
    // These three have no weekday control here, and weekdays_ may be older than the record: the
    // verification page, for one, writes eject_media for every block.
    ops.perform_archiving = r.operations[day].perform_archiving;
    ops.perform_migration = r.operations[day].perform_migration;
    ops.eject_media = r.operations[day].eject_media;
    gui::CComboBox* list = GetCombo(this, kIdcWeekdayOperation[day]);
    // A list without a selection leaves the operation from the last reload.
    if (list != nullptr && list->GetCurSel() >= 0) ops.operation = uint16_t(list->GetItemData(list->GetCurSel()));
    ops.backup_fully_protected = uint8_t(checks_[kDayProtected]);
    ops.backup_when_archived = uint8_t(checks_[kDayWhenArchived]);
    ops.confirm_on_disk = uint8_t(checks_[kDayConfirm]);
  }
  r.change_media_daily = uint8_t(checks_[kDaily]);
  RotationOperations& rot = r.operations[kRotationBlock];
  rot.perform_archiving = uint8_t(checks_[kRotArchive]);
  // The box is hidden but still holds the value it was given at the last reload, so that value is
  // what gets written.
  rot.perform_migration = uint8_t(checks_[kRotMigrate]);
  rot.backup_fully_protected = uint8_t(checks_[kRotProtected]);
  rot.backup_when_archived = uint8_t(checks_[kRotWhenArchived]);
  for (int day = 0; day < 7; ++day) r.operations[day] = weekdays_[std::size_t(day)];
  DB_PutRotation(rotation, r);
}

void CWeeklyOperationsPage::ReleaseControls() {}

// Runs after the click has changed the box: if it is set now, archiving was just switched on and
// needs no question. If it was cleared, anything but OK sets it again.
void CWeeklyOperationsPage::OnRotationArchive() {
  if (GetItemCheck(this, kIdcRotationArchive) != 0) return;
  if (ShowConfigMessage(kIdsStopArchiving, kIdsQuestionCaption, gui::MB_OKCANCEL | gui::MB_ICONEXCLAMATION) !=
      gui::IDOK) {
    SetItemCheck(this, kIdcRotationArchive, 1);
  }
}

}  // namespace orv
