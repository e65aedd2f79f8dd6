/*
 * Edits the notification records through one set of controls, which stand for a single entry at a
 * time. shown_ says which entry that is: ShowEntry copies a record into the controls and
 * StoreEntry copies the controls back. Whatever moves the selection or inserts an entry must
 * therefore store first and show afterwards. The list does its own adding and removing and calls
 * back through NotifyListListener, so keys and buttons take the same path.
 */
#include "admin/notify_users_page.h"

#include <algorithm>
#include <cstring>

#include "admin/address_book.h"
#include "admin/config_document.h"
#include "admin/control_ids.h"
#include "admin/page_support.h"
#include "adminlib/admin_helpers.h"
#include "adminlib/admin_session.h"
#include "database/control/notify_record.h"
#include "platform/gui/button.h"
#include "platform/gui/edit.h"
#include "platform/gui/list_box.h"

namespace orv {

namespace {
constexpr int kEmailChars = 76;
constexpr uint8_t kServiceAccountEntry = 3;

// Builds the level mask from three check boxes; ShowLevels is its inverse. Warning and error
// checked with note clear give kNotifyWarning | kNotifyError.
uint16_t LevelsOf(gui::CWnd* page, gui::UINT note, gui::UINT warning, gui::UINT error) {
  return uint16_t((ItemChecked(page, note) ? kNotifyNote : 0) | (ItemChecked(page, warning) ? kNotifyWarning : 0) |
                  (ItemChecked(page, error) ? kNotifyError : 0));
}

void ShowLevels(gui::CWnd* page, uint16_t levels, gui::UINT note, gui::UINT warning, gui::UINT error) {
  CheckItem(page, note, (levels & kNotifyNote) ? 1 : 0);
  CheckItem(page, warning, (levels & kNotifyWarning) ? 1 : 0);
  CheckItem(page, error, (levels & kNotifyError) ? 1 : 0);
}

void EnableItem(gui::CWnd* page, gui::UINT id, bool enable) {
  if (gui::CWnd* item = page->GetDlgItem(id)) item->EnableWindow(enable ? gui::TRUE : gui::FALSE);
}
}  // namespace

IMPLEMENT_DYNCREATE(CNotifyUsersPage)

BEGIN_MESSAGE_MAP(CNotifyUsersPage, CConfigPage)
ON_LBN_SELCHANGE(kIdcRecipientList, OnSelChange)
ON_BN_CLICKED(kIdcAddButton, OnAdd)
ON_BN_CLICKED(kIdcRemoveButton, OnRemove)
ON_BN_CLICKED(kIdcAdminRadio, OnTypeClicked)
ON_BN_CLICKED(kIdcOperatorRadio, OnTypeClicked)
ON_BN_CLICKED(kIdcAddressBookButton, OnAddressBook)
END_MESSAGE_MAP()

CNotifyUsersPage::CNotifyUsersPage() : CConfigPage(18820) {}

void CNotifyUsersPage::LoadRecords() {
  CConfigDocument* doc = GetConfigDocument();
  if (doc == nullptr) return;
  // The control is taken over once; a repeated load finds the window already attached and only
  // refills the list.
  if (list_.GetSafeHwnd() == nullptr && !list_.SubclassDlgItem(kIdcRecipientList, this)) return;
  if (auto* email = dynamic_cast<gui::CEdit*>(GetDlgItem(kIdcEmailField))) email->LimitText(kEmailChars);
  CAdminSession* session = doc->GetSession();
  // Without a session the list gets a null database: the existing entries can still be shown and
  // edited, but AddEntry makes no new record.
  list_.SetDocumentList(doc->GetNotifyList(), session != nullptr ? session->GetPrimaryDatabase() : nullptr, this);
  list_.Fill();
  // Selection and shown entry are set separately but must agree; -1 stands for none in both.
  list_.SetCurSel(list_.GetCount() > 0 ? 0 : -1);
  ShowEntry(list_.GetCount() > 0 ? 0 : -1);
}

void CNotifyUsersPage::ShowEntry(int index) {
  shown_ = index;
  DbTable* entry = list_.EntryAt(index);
  if (entry == nullptr) {
    // An index without a record also ends as -1, which keeps StoreEntry from writing the blanked
    // controls into some entry.
    shown_ = -1;
    SetItemText(this, kIdcUserText, "");
    SetItemText(this, kIdcEmailField, "");
    ShowLevels(this, 0, kIdcSendNote, kIdcSendWarning, kIdcSendError);
    ShowLevels(this, 0, kIdcMailNote, kIdcMailWarning, kIdcMailError);
    CheckItem(this, kIdcAdminRadio, 0);
    CheckItem(this, kIdcOperatorRadio, 0);
    return;
  }
  const DbNotifyRecord record = DB_GetNotify(entry);
  SetItemText(this, kIdcUserText, std::string(record.user_name, strnlen(record.user_name, sizeof(record.user_name))));
  SetItemText(this, kIdcEmailField,
              std::string(record.email_name, strnlen(record.email_name, sizeof(record.email_name))));
  ShowLevels(this, record.mail_mask, kIdcMailNote, kIdcMailWarning, kIdcMailError);
  ShowLevels(this, record.send_mask, kIdcSendNote, kIdcSendWarning, kIdcSendError);
  // The service account's type has no radio button of its own and is shown as Admin.
  const bool admin = record.user_type == kNotifyAdmin || record.user_type == kServiceAccountEntry;
  CheckItem(this, kIdcAdminRadio, admin ? 1 : 0);
  CheckItem(this, kIdcOperatorRadio, admin ? 0 : 1);
  // The service account's own entry stays an Admin and stays listed.
  const bool service = record.user_type == kServiceAccountEntry;
  EnableItem(this, kIdcOperatorRadio, !service);
  EnableItem(this, kIdcRemoveButton, !service);
}

void CNotifyUsersPage::StoreEntry() {
  // Nothing is stored while no entry is shown or before the list has its window.
  if (shown_ < 0 || list_.GetSafeHwnd() == nullptr) return;
  const int index = std::min(shown_, list_.GetCount() - 1);
  DbTable* entry = list_.EntryAt(index);
  if (entry == nullptr) return;
  // Starts from the current record, so that fields without a control, such as the user and server
  // names, keep their values.
  DbNotifyRecord record = DB_GetNotify(entry);
  gui::CWnd* email = GetDlgItem(kIdcEmailField);
  ADMIN_PutText(record.email_name, sizeof(record.email_name),
                email != nullptr ? email->GetWindowText().c_str() : "");
  record.send_mask = LevelsOf(this, kIdcSendNote, kIdcSendWarning, kIdcSendError);
  record.mail_mask = LevelsOf(this, kIdcMailNote, kIdcMailWarning, kIdcMailError);
  // The Admin radio is checked for the service account too, so storing from the radios would turn
  // its type 3 into a plain Admin.
  if (record.user_type != kServiceAccountEntry) {
    record.user_type = ItemChecked(this, kIdcAdminRadio) ? kNotifyAdmin : kNotifyOperator;
  }
  DB_PutNotify(entry, record);
}

void CNotifyUsersPage::OnSelChange() {
  // The list box already has the new selection, but shown_ still names the old entry, so the edits
  // go to the right record. The reverse order would lose them.
  StoreEntry();
  ShowEntry(list_.GetCurSel());
}

void CNotifyUsersPage::OnAdd() { list_.AddEntry(); }

void CNotifyUsersPage::OnRemove() { list_.RemoveEntry(); }

void CNotifyUsersPage::OnTypeClicked() {
  StoreEntry();
  // The item's picture depends on the user type, so the list must be repainted once the record has
  // changed.
  list_.Invalidate();
}

void CNotifyUsersPage::AddRecipient(DbTable* entry) {
  if (entry == nullptr) return;
  // Comes first because AddServiceAccount may insert an item ahead of the shown one and shift its
  // index.
  StoreEntry();
  // A record the list did not take is destroyed here, so the caller must not use `entry` after
  // this call without finding it in the list again.
  if (list_.GetSafeHwnd() == nullptr || !list_.AddServiceAccount(entry)) DB_DeleteTable(entry);
  ShowEntry(list_.GetCurSel());
}

void CNotifyUsersPage::OnAddressBook() {
  CConfigDocument* doc = GetConfigDocument();
  if (doc == nullptr || doc->GetSystemRecord() == nullptr) return;
  std::string address;
  // Only the control changes here; the address reaches the record with the next StoreEntry.
  if (PickMailAddress(doc->GetSystemRecord(), GetSafeHwnd(), &address)) SetItemText(this, kIdcEmailField, address);
}

void CNotifyUsersPage::SaveRecords() { StoreEntry(); }

void CNotifyUsersPage::ReleaseControls() {}

}  // namespace orv
