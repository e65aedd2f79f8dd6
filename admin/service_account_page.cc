/*
 * Moves the service account, its description and the notification levels between the system record
 * and the page's fields. Loading remembers the account as it was stored. Saving first settles the
 * password and has the account checked, both through dialogs that can abandon the save, and only
 * then writes the levels and the record. An account that differs from the loaded one also gets a
 * notification entry. The typed passwords sit in members that are wiped at a load, after a
 * completed save and at destruction.
 */
#include "admin/service_account_page.h"

#include <cstring>

#include "admin/control_ids.h"
#include "admin/password_dialogs.h"
#include "admin/config_document.h"
#include "admin/config_notebook_view.h"
#include "admin/page_support.h"
#include "adminlib/admin_helpers.h"
#include "adminlib/admin_session.h"
#include "database/control/notify_record.h"
#include "database/control/system_record.h"
#include "database/core/record_type.h"
#include "foundation/password.h"
#include "platform/accounts.h"
#include "platform/gui/data_exchange.h"

namespace orv {

namespace {
constexpr int kUserChars = 256;
constexpr int kPasswordChars = 128;
constexpr int kDescriptionChars = 30;
// One more than kPasswordChars, so the longest password the fields accept still has room for its
// terminating null.
constexpr size_t kPasswordStored = 129;
constexpr size_t kServerField = 49;
// The service account's own entry gets every network level.
constexpr uint16_t kAccountSendLevels = kNotifyNote | kNotifyWarning | kNotifyError;
constexpr uint8_t kServiceAccountEntry = 3;

// Unscrambles into a stack buffer and wipes that buffer, but the returned string is clear text
// too: the caller has to wipe it.
std::string StoredPassword(const DbSystemRecord& system) {
  char clear[kPasswordStored] = {};
  PWD_Unscramble(system.password, clear);
  std::string text(clear);
  ADMIN_Wipe(clear, sizeof(clear));
  return text;
}

}  // namespace

IMPLEMENT_DYNCREATE(CServiceAccountPage)

CServiceAccountPage::CServiceAccountPage() : CConfigPage(18812) {}

CServiceAccountPage::~CServiceAccountPage() { ForgetPasswords(); }

void CServiceAccountPage::ForgetPasswords() {
  WipeText(&password_);
  WipeText(&confirmation_);
}

void CServiceAccountPage::DoDataExchange(gui::CDataExchange* dx) {
  gui::DDX_Text(dx, kIdcUserField, user_name_);
  gui::DDV_MaxChars(dx, user_name_, kUserChars);
  gui::DDX_Text(dx, kIdcPasswordField, password_);
  gui::DDV_MaxChars(dx, password_, kPasswordChars);
  gui::DDX_Text(dx, kIdcConfirmationField, confirmation_);
  gui::DDV_MaxChars(dx, confirmation_, kPasswordChars);
  gui::DDX_Text(dx, kIdcDescriptionField, description_);
  // The limit binds typing only: a longer stored description is kept whole.
  if (!dx->m_bSaveAndValidate) gui::DDV_MaxChars(dx, description_, kDescriptionChars);
  gui::DDX_Check(dx, kIdcNoteCheck, note_);
  gui::DDX_Check(dx, kIdcWarningCheck, warning_);
  gui::DDX_Check(dx, kIdcErrorCheck, error_);
}

void CServiceAccountPage::LoadRecords() {
  CConfigDocument* doc = GetConfigDocument();
  if (doc == nullptr || doc->GetSystemRecord() == nullptr) return;
  note_ = warning_ = error_ = 0;
  doc->GetBroadcastLevels(&note_, &warning_, &error_);
  const DbSystemRecord system = DB_GetSystem(doc->GetSystemRecord());
  // A stored name can fill its whole array without a terminating null, so the length is bounded by
  // the field's size.
  user_name_ = std::string(system.user_name, strnlen(system.user_name, sizeof(system.user_name)));
  user_name_loaded_ = user_name_;
  description_ = std::string(system.description, strnlen(system.description, sizeof(system.description)));
  // The stored password is never put into a field.
  ForgetPasswords();
  UpdateData(gui::FALSE);
}

void CServiceAccountPage::SaveRecords() {
  CConfigDocument* doc = GetConfigDocument();
  if (doc == nullptr || doc->GetSystemRecord() == nullptr) return;
  // A text over its DDV limit makes this fail, and nothing has been written at this point.
  if (!UpdateData(gui::TRUE)) return;

  // Empty fields keep the stored password; a typed one must be confirmed.
  // Cancel (or Escape) in a dialog of the save saves nothing: the page
  // keeps what was typed and the next save asks again.
  bool new_password = !password_.empty() || !confirmation_.empty();
  // Text in just one of the two fields counts as typed as well: it differs from its empty partner
  // and so leads to the dialog.
  if (new_password && password_ != confirmation_) {
    CPasswordConfirmDlg confirm(this);
    confirm.SetPrompt(PageString(kIdsPasswordMismatch));
    if (confirm.DoModal() != gui::IDOK) {
      CancelSave();
      return;
    }
    password_ = confirm.password();
    confirmation_ = password_;
  }

  // Read afresh, so that the fields this page does not edit go back as they are now.
  DbSystemRecord system = DB_GetSystem(doc->GetSystemRecord());
  std::string stored = StoredPassword(system);
  // Typing the stored password again is no change and does not by itself cause an account check.
  const bool password_changed = new_password && password_ != stored;
  WipeText(&stored);
  const auto& check = PageAccountServices().check;
  if ((user_name_ != user_name_loaded_ || password_changed) && check) {
    std::string message;
    // The name is passed by pointer because the check can rewrite it, so user_name_ may differ
    // from what was typed even on success.
    if (!check(&user_name_, &message)) {
      if (!message.empty()) ShowPageRefusal(message);
      CAccountEntryDlg entry(this);
      entry.SetAccount(user_name_);
      if (entry.DoModal() != gui::IDOK) {
        CancelSave();
        return;
      }
      user_name_ = entry.account();
      password_ = entry.password();
      confirmation_ = password_;
      // The password from the dialog has to reach the record even when both page fields were
      // empty.
      new_password = true;
    }
  }

  if (note_ || warning_ || error_) {
    doc->SetBroadcastLevels(note_, warning_, error_);
  } else {
    doc->ClearBroadcastLevels();
  }

  // Without a new password the scrambled bytes read above are written back untouched.
  if (new_password) {
    char clear[kPasswordStored] = {};
    ADMIN_PutText(clear, sizeof(clear), password_.c_str());
    PWD_Scramble(clear, system.password);
    ADMIN_Wipe(clear, sizeof(clear));
  }
  ADMIN_PutText(system.user_name, sizeof(system.user_name), user_name_.c_str());
  ADMIN_PutText(system.description, sizeof(system.description), description_.c_str());
  DB_PutSystem(doc->GetSystemRecord(), system);
  ADMIN_Wipe(system.password, sizeof(system.password));

  // The account completed with its domain ("backup" as "DEMO\backup") is
  // the same account: it gets no entry of its own.
  if (!platform::SameAccount(user_name_, user_name_loaded_)) AddAccountRecipient();
  // The saved name becomes the new reference: a second save with nothing changed runs no check and
  // adds no entry.
  user_name_loaded_ = user_name_;
  ForgetPasswords();
  UpdateData(gui::FALSE);
}

// Creates a notify entry for user_name_ on the configuration's server, with network levels set and
// no mail levels. It needs an open session with a primary database and otherwise leaves quietly.
void CServiceAccountPage::AddAccountRecipient() {
  CConfigDocument* doc = GetConfigDocument();
  CAdminSession* session = doc->GetSession();
  if (session == nullptr || session->GetPrimaryDatabase() == nullptr) return;
  DbTable* entry = DB_NewTableOf<DB_InitNotifyTable>(session->GetPrimaryDatabase(), 13);
  if (entry == nullptr) return;
  DbNotifyRecord record{};
  ADMIN_PutText(record.user_name, sizeof(record.user_name), user_name_.c_str());
  char server[kServerField] = {};
  session->location.GetServer(server, sizeof(server));
  ADMIN_PutText(record.server_name, sizeof(record.server_name), server);
  record.send_mask = kAccountSendLevels;
  record.mail_mask = 0;
  record.user_type = kServiceAccountEntry;
  DB_PutNotify(entry, record);
  if (CConfigNotebookView* notebook = GetNotebook()) {
    notebook->AddRecipient(entry);
  } else {
    // With no notebook to hand the new table to, it is deleted here instead of being left without
    // a holder.
    DB_DeleteTable(entry);
  }
}

void CServiceAccountPage::ReleaseControls() {}

}  // namespace orv
