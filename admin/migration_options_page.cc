/*
 * Moves archive options, migration defaults and the restore timeout between four of the document's
 * tables and the controls. Values take two routes: check boxes and sort order pass through members
 * and DoDataExchange, while numbers are read straight from their fields. SaveRecords settles the
 * archive copies and the water marks first, then reads each record, changes the page's fields in
 * it and puts it back. The click handlers touch only controls, so their effect reaches the records
 * with the next save.
 */
#include "admin/migration_options_page.h"

#include <algorithm>
#include <string>

#include "admin/config_document.h"
#include "admin/option_lists.h"
#include "admin/page_controls.h"
#include "admin/rotation_dialogs.h"
#include "admin/water_marks_dlg.h"
#include "database/control/library_settings_records.h"
#include "database/control/rotation_record.h"
#include "database/control/system_record.h"
#include "platform/gui/button.h"
#include "platform/gui/data_exchange.h"
#include "platform/gui/message_box.h"
#include "platform/gui/resources.h"

namespace orv {

IMPLEMENT_DYNCREATE(CMigrationOptionsPage)

BEGIN_MESSAGE_MAP(CMigrationOptionsPage, CConfigPage)
ON_BN_CLICKED(kIdcDefaultMonitor, OnDefaultMonitor)
ON_BN_CLICKED(kIdcPhantomFiles, OnPhantomFiles)
END_MESSAGE_MAP()

namespace {

// Loading and saving both depend on this test, since they use the four tables without checking
// them again.
bool HasRecords(CConfigDocument* doc) {
  return doc != nullptr && doc->GetSystemRecord() != nullptr && doc->GetRotationRecord() != nullptr &&
         doc->GetArchiveRecord() != nullptr && doc->GetHsmRecord() != nullptr;
}

int Flag(uint8_t value) { return value != 0 ? 1 : 0; }
// Only a plain check mark is stored as 1; the third state of a check box, 2, becomes 0.
uint8_t Stored(int check) { return check == 1 ? 1 : 0; }

// The minutes a stored restore timeout shows: whole minutes, at most the
// unlimited value.
int TimeoutMinutes(uint32_t seconds) {
  // The division rounds down: 90 seconds show as 1 minute. The unlimited value 0xFFFFFFFF gives
  // 71582788 and is cut to 61, as is every timeout of 3660 seconds or more.
  return int(std::min<uint32_t>(seconds / 60, kRestoreTimeoutUnlimitedMinutes));
}

}  // namespace

CMigrationOptionsPage::CMigrationOptionsPage() : CConfigPage(kIddMigrationOptionsPage) {}

// UpdateData runs this both ways: it fills the controls at the end of LoadRecords and reads them
// at the start of SaveRecords. A new check box on this page needs its line here or its member
// never changes.
void CMigrationOptionsPage::DoDataExchange(gui::CDataExchange* dx) {
  gui::DDX_Check(dx, kIdcArchiveToAllSets, archive_to_all_);
  gui::DDX_Check(dx, kIdcSeparateArchives, separate_archives_);
  gui::DDX_Check(dx, kIdcNearLineSets, near_line_);
  gui::DDX_Check(dx, kIdcPhantomFiles, phantom_files_);
  gui::DDX_Check(dx, kIdcDefaultMonitor, default_monitor_);
  gui::DDX_Check(dx, kIdcDefaultAutoMigrate, default_auto_migrate_);
  gui::DDX_Check(dx, kIdcDefaultDemigrate, default_demigrate_);
  gui::DDX_CBIndex(dx, kIdcSortOrder, sort_index_);
}

void CMigrationOptionsPage::LoadRecords() {
  CConfigDocument* doc = GetConfigDocument();
  if (!HasRecords(doc)) return;
  DbHsmRecord hsm;
  DB_DecodeHsm(doc->GetHsmRecord()->record->buffer, &hsm);
  DbArchiveRecord archive;
  DB_DecodeArchive(doc->GetArchiveRecord()->record->buffer, &archive);
  const DbRotationRecord rotation = DB_GetRotation(doc->GetRotationRecord());
  const DbSystemRecord system = DB_GetSystem(doc->GetSystemRecord());

  default_monitor_ = Flag(hsm.default_monitor);
  // Auto-migrate and demigrate show as off while monitoring is off, whatever the record holds; the
  // next save then stores them as 0.
  default_auto_migrate_ = default_monitor_ ? Flag(hsm.default_auto_migrate) : 0;
  default_demigrate_ = default_monitor_ ? Flag(hsm.default_demigrate) : 0;
  sort_index_ = OptionIndexOf(kSortOrderList, hsm.sort_order);
  FillOptionList(static_cast<gui::CComboBox*>(GetDlgItem(kIdcSortOrder)), kSortOrderList);
  sleep_field_.Attach(this, kIdcSleepTime, kIdcSleepTimeSpin, kIdcSleepTimePlace, kSleepTimeMin, kSleepTimeMax, 3,
                      hsm.sleep_time);

  archive_to_all_ = Flag(archive.archive_to_all_sets);
  separate_archives_ = Flag(archive.separate_archives);
  phantom_files_ = archive.phantom_file_type == 1 ? 1 : 0;
  const bool gfs = doc->IsGfsRotation();
  // The member says only whether there are near-line sets, not how many. Under GFS it is 0 and the
  // box is disabled below, so a save stores 0 sets.
  near_line_ = !gfs && archive.near_line_sets > 0 ? 1 : 0;
  // A rotation without planned sets still allows one copy.
  copies_field_.Attach(this, kIdcArchiveCopies, kIdcArchiveCopiesSpin, kIdcArchiveCopiesPlace, 1,
                       std::max<int>(rotation.planned_media_sets, 1), 2, archive.archive_copies);

  // Each mark has the full range of its own, so a high mark below the low one can be entered;
  // SaveRecords deals with that.
  high_field_.Attach(this, kIdcHighWaterMark, kIdcHighWaterMarkSpin, kIdcHighWaterMarkPlace, 0, kWaterMarkMax,
                     kWaterMarkDigits, hsm.default_high_water_mark);
  low_field_.Attach(this, kIdcLowWaterMark, kIdcLowWaterMarkSpin, kIdcLowWaterMarkPlace, 0, kWaterMarkMax,
                    kWaterMarkDigits, hsm.default_low_water_mark);

  std::string unlimited;
  gui::AfxLoadString(kIdsUnlimitedTimeout, &unlimited);
  timeout_edit_.SetSpecial(kRestoreTimeoutUnlimitedMinutes, unlimited);
  AttachRangeField(this, kIdcRestoreTimeout, kIdcRestoreTimeoutSpin, kIdcRestoreTimeoutPlace, &timeout_edit_,
                   &timeout_spin_, 0, kRestoreTimeoutUnlimitedMinutes, 2, TimeoutMinutes(system.restore_timeout));

  // Comes after FillOptionList, because the exchange can select a sort order only once the list
  // has its entries.
  UpdateData(gui::FALSE);
  EnableMigrationDefaults(default_monitor_ != 0);
  EnableItem(this, kIdcNearLineSets, !gfs);
}

// Works on the caller's copy of the rotation record and on *copies; SaveRecords does the storing.
// Only kCancelled gives false. An answer other than kCancelled or kAccepted lets the save go on
// but leaves asked_ at 0, so the next save calls the question again.
bool CMigrationOptionsPage::AskArchiveCopies(DbRotationRecord* rotation, int* copies) {
  int on_site = rotation->media_sets_on_site;
  const GfsCounts counts = {rotation->number_of_weeks, rotation->number_of_months, rotation->number_of_quarters,
                            rotation->number_of_years};
  const SetsQuestion asked = GetConfigDocument()->IsGfsRotation()
                                 ? AskGfsSetCount(this, counts, &on_site, copies)
                                 : AskHanoiSetsCopies(this, rotation->planned_media_sets, &on_site, copies);
  if (asked == SetsQuestion::kCancelled) return false;
  if (asked == SetsQuestion::kAccepted) {
    rotation->media_sets_on_site = uint8_t(on_site);
    asked_ = 1;
  }
  return true;
}

void CMigrationOptionsPage::SaveRecords() {
  CConfigDocument* doc = GetConfigDocument();
  if (!HasRecords(doc)) return;
  UpdateData(gui::TRUE);
  int copies = copies_field_.Get();
  int high = high_field_.Get();
  int low = low_field_.Get();

  // The corrections come first: a cancelled one leaves every record as it
  // was and the fields as the operator left them.
  DbRotationRecord rotation = DB_GetRotation(doc->GetRotationRecord());
  if (asked_ == 0 && !AskArchiveCopies(&rotation, &copies)) {
    CancelSave();
    return;
  }
  // Equal marks pass: 80 and 80 are stored as they are, while high 70 with low 80 opens the
  // dialog.
  if (high < low) {
    CWaterMarksDlg dialog(this);
    dialog.SetValues(high, low);
    if (dialog.DoModal() != gui::IDOK) {
      CancelSave();
      return;
    }
    dialog.GetValues(&high, &low);
    // The corrected marks go back into the fields so that the page shows what is stored below.
    high_field_.Set(high);
    low_field_.Set(low);
  }
  copies_field_.Set(copies);
  // The first write to a table: both places where the operator can cancel are behind, so from here
  // the save runs to its end.
  DB_PutRotation(doc->GetRotationRecord(), rotation);

  DbArchiveRecord archive;
  uint8_t* bytes = doc->GetArchiveRecord()->record->buffer;
  // Decoded afresh so that the stored near_line_sets is at hand for the choice below and fields
  // the page does not edit keep their values.
  DB_DecodeArchive(bytes, &archive);
  archive.archive_to_all_sets = Stored(archive_to_all_);
  archive.separate_archives = Stored(separate_archives_);
  archive.archive_copies = uint8_t(copies);
  archive.phantom_file_type = Stored(phantom_files_);
  // The box only says whether there are near-line sets: a checked box keeps
  // a stored number above 1.
  if (near_line_ != 1) {
    archive.near_line_sets = 0;
  } else if (archive.near_line_sets == 0) {
    // A checked box turns a stored 0 into 1, the least number that means yes; a stored 3 matches
    // neither branch and stays 3.
    archive.near_line_sets = 1;
  }
  DB_EncodeArchive(archive, bytes);

  DbHsmRecord hsm;
  bytes = doc->GetHsmRecord()->record->buffer;
  DB_DecodeHsm(bytes, &hsm);
  hsm.sleep_time = uint16_t(sleep_field_.Get());
  // The reverse of OptionIndexOf in LoadRecords: the record holds the option's value, not its
  // place in the list.
  hsm.sort_order = uint8_t(OptionValueAt(kSortOrderList, sort_index_));
  // Each of the three boxes sets a pair of fields, the default and the matching enabled flag, so a
  // save leaves the two equal.
  hsm.default_monitor = hsm.monitoring_enabled = Stored(default_monitor_);
  hsm.default_auto_migrate = hsm.auto_migrate_enabled = Stored(default_auto_migrate_);
  hsm.default_demigrate = hsm.demigrate_enabled = Stored(default_demigrate_);
  hsm.default_high_water_mark = uint8_t(high);
  hsm.default_low_water_mark = uint8_t(low);
  DB_EncodeHsm(hsm, bytes);

  DbSystemRecord system = DB_GetSystem(doc->GetSystemRecord());
  timeout_edit_.Validate();
  const int minutes = timeout_edit_.GetValue();
  // Whole minutes are shown: a stored timeout that is no whole number of
  // minutes stays as it is while the field shows its minutes.
  if (minutes != TimeoutMinutes(system.restore_timeout)) {
    // With 90 seconds stored the field shows 1: leaving it keeps 90, entering 2 stores 120, and
    // entering 61 stores 0xFFFFFFFF instead of 3660.
    system.restore_timeout =
        minutes == kRestoreTimeoutUnlimitedMinutes ? kRestoreTimeoutUnlimited : uint32_t(minutes) * 60;
  }
  // Unlimited restores need a second controller.
  if (system.restore_timeout == kRestoreTimeoutUnlimited && system.max_controllers == 1) system.max_controllers = 2;
  DB_PutSystem(doc->GetSystemRecord(), system);
}

// The timeout is no CNumberField, so its spin button is destroyed separately; the handle test
// covers a page whose spin button was never created.
void CMigrationOptionsPage::ReleaseControls() {
  for (CNumberField* field : {&copies_field_, &sleep_field_, &high_field_, &low_field_}) field->Release();
  if (timeout_spin_.GetSafeHwnd() != nullptr) timeout_spin_.DestroyWindow();
}

// Disabling also clears both boxes, so a save cannot store them as on without monitoring. Enabling
// again does not bring the earlier check marks back.
void CMigrationOptionsPage::EnableMigrationDefaults(bool enable) {
  for (gui::UINT id : {kIdcDefaultAutoMigrate, kIdcDefaultDemigrate}) {
    if (!enable) SetItemCheck(this, id, 0);
    EnableItem(this, id, enable);
  }
}

void CMigrationOptionsPage::OnDefaultMonitor() { EnableMigrationDefaults(GetItemCheck(this, kIdcDefaultMonitor) == 1); }

void CMigrationOptionsPage::OnPhantomFiles() {
  // The box has already changed when the click arrives, so 0 means it was just turned off; turning
  // it on needs no question.
  if (GetDlgItem(kIdcPhantomFiles) == nullptr || GetItemCheck(this, kIdcPhantomFiles) != 0) return;
  if (ShowConfigMessage(kIdsPhantomFilesOff, kIdsQuestionCaption, gui::MB_OKCANCEL | gui::MB_ICONEXCLAMATION) ==
      gui::IDCANCEL) {
    SetItemCheck(this, kIdcPhantomFiles, 1);
  }
}

}  // namespace orv
