// The login and installation choice dialogs.
#include "guilib/login_dialogs.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "adminlib/admin_helpers.h"
#include "adminlib/server_machine.h"
#include "foundation/message_text.h"
#include "platform/gui/edit.h"
#include "platform/gui/list_box.h"

namespace orv {
namespace {

// Runs the login and installation choice dialogs and hands their results back to the
// administration library. LOGINDLG_Install registers the two entry functions; each then opens its
// dialog under g_dialog_parent and treats a DoModal result of 1 as the only success. The login
// result is copied out of the dialog's own buffers, while the installation choice travels as the
// item data of the selected list entry. g_list_opener, when set, gets one chance to fill an empty
// installation list before the choice is offered.
gui::CWnd* g_dialog_parent = nullptr;
InstallationListOpener g_list_opener = nullptr;

constexpr uint16_t kNumberMessageType = 1;
constexpr uint32_t kNumberMessageId = 0x800A0;

void UpperCaseText(char* text) {
  // The cast keeps bytes above 127 from reaching toupper as negative values, for which its
  // behaviour is undefined.
  for (; *text != '\0'; ++text) *text = char(std::toupper(static_cast<unsigned char>(*text)));
}

// The library's chooser seam: the chosen number is the current installation.
Status ChooseThroughDialog(CInstallationList* list, uint32_t* number) {
  *number = ChooseInstallation(list) == 1 ? list->GetCurrentInstallation() : 0;
  return nullptr;
}

}  // namespace

void SetDialogParent(gui::CWnd* parent) { g_dialog_parent = parent; }
gui::CWnd* GetDialogParent() { return g_dialog_parent; }

// ---------------------------------------------------------------------------
// Login

CLoginDlg::CLoginDlg(gui::UINT template_id, gui::CWnd* parent, const char* server,
                     const char* user, int upper_case)
    : gui::CDialog(template_id, parent), server_(server), upper_case_(upper_case) {
  ADMIN_PutText(user_, sizeof(user_), user);
  // The name is converted here for display and again in OnOK, because the user can type lower-case
  // letters in between.
  if (upper_case_ != 0) UpperCaseText(user_);
}

CLoginDlg::~CLoginDlg() { ADMIN_Wipe(password_, sizeof(password_)); }

gui::BOOL CLoginDlg::OnInitDialog() {
  gui::CWnd* server = GetDlgItem(kIdcLoginServer);
  auto* user = dynamic_cast<gui::CEdit*>(GetDlgItem(kIdcLoginUser));
  auto* password = dynamic_cast<gui::CEdit*>(GetDlgItem(kIdcLoginPassword));
  if (server == nullptr || user == nullptr || password == nullptr) return gui::FALSE;
  if (!gui::CDialog::OnInitDialog()) return gui::FALSE;
  // server_ is the caller's pointer, not a copy, so that string must live at least until the
  // dialog has been initialised.
  server->SetWindowText(server_ != nullptr ? server_ : "");
  user->SetWindowText(user_);
  password->SetWindowText("");
  // The limits are what the buffers keep, so nothing typed is cut silently.
  user->LimitText(int(sizeof(user_) - 1));
  password->LimitText(int(sizeof(password_) - 1));
  GotoDlgCtrl(user);
  // FALSE tells the framework that the focus was already set; TRUE would move it to the first
  // control in tab order.
  return gui::FALSE;
}

void CLoginDlg::OnOK() {
  std::string text = GetDlgItemText(kIdcLoginUser);
  ADMIN_PutText(user_, sizeof(user_), text.c_str());
  // `text` is reused for the password, so each field's contents go through ADMIN_Wipe as soon as
  // they are copied into the member buffer.
  ADMIN_Wipe(text.data(), text.size());
  text = GetDlgItemText(kIdcLoginPassword);
  ADMIN_PutText(password_, sizeof(password_), text.c_str());
  ADMIN_Wipe(text.data(), text.size());
  // Only the user name: passwords are case-sensitive.
  if (upper_case_ != 0) UpperCaseText(user_);
  EndDialog(1);
}

int RunLoginDialog(const char* server, char* user, char* password, int upper_case) {
  std::unique_ptr<CLoginDlg> dialog(
      new (std::nothrow) CLoginDlg(kIddLogin, GetDialogParent(), server, user, upper_case));
  // A failed allocation looks like a cancel to the caller: 0, with both buffers left as they were.
  if (!dialog) return 0;
  if (dialog->DoModal() != 1) return 0;
  // user() and password() point into the dialog object, so they must be copied before it is
  // destroyed on return. The caller's buffers must have the full 257 and 129 bytes.
  if (user != nullptr) ADMIN_PutText(user, kLoginDlgUserSize, dialog->user());
  if (password != nullptr) ADMIN_PutText(password, kLoginDlgPasswordSize, dialog->password());
  return 1;
}

// ---------------------------------------------------------------------------
// Installation choice

CInstallationChoiceDlg::CInstallationChoiceDlg(gui::UINT template_id, gui::CWnd* parent,
                                               const Choices* choices)
    : gui::CDialog(template_id, parent), choices_(choices) {}

gui::BOOL CInstallationChoiceDlg::OnInitDialog() {
  gui::CDialog::OnInitDialog();
  Fill();
  return gui::TRUE;
}

void CInstallationChoiceDlg::Fill() {
  auto* box = dynamic_cast<gui::CListBox*>(GetDlgItem(kIdcInstallationChoices));
  if (box == nullptr || choices_ == nullptr) return;
  std::optional<uintptr_t> selected;
  // The selection is remembered by installation number, since its index may change when the list
  // is refilled.
  if (int index = box->GetCurSel(); index >= 0) selected = box->GetItemData(index);
  while (box->GetCount() > 0) box->DeleteString(0);
  int reselect = -1;
  for (const auto& choice : *choices_) {
    const int index = box->AddString(choice.name);
    // When an entry cannot be added the refill stops, and the entries already in the box can still
    // be chosen.
    if (index < 0) break;
    box->SetItemData(index, choice.number);
    if (selected && *selected == choice.number) reselect = index;
  }
  // On the first fill, or when the remembered installation is gone, the first entry is selected so
  // that OK has something to take.
  if (reselect < 0 && box->GetCount() > 0) reselect = 0;
  if (reselect >= 0) box->SetCurSel(reselect);
}

void CInstallationChoiceDlg::OnOK() {
  auto* box = dynamic_cast<gui::CListBox*>(GetDlgItem(kIdcInstallationChoices));
  const int index = box != nullptr ? box->GetCurSel() : -1;
  if (index < 0) {
    EndDialog(2);  // nothing chosen: as cancelled
    return;
  }
  chosen_ = uint32_t(box->GetItemData(index));
  EndDialog(1);
}

void LOGINDLG_SetInstallationListOpener(InstallationListOpener opener) { g_list_opener = opener; }

int ChooseInstallation(CInstallationList* list) {
  if (list == nullptr) return 0;
  CInstallationChoiceDlg::Choices choices;
  Status status = list->ListInstallations(&choices, true);
  // The listing is repeated after the opener returns, because `choices` still holds the empty
  // result from before.
  if (status.ok() && choices.empty() && g_list_opener != nullptr) {
    g_list_opener(list);
    status = list->ListInstallations(&choices, true);
  }
  // A failed listing does not take this shortcut even with a single entry: the user then confirms
  // it in the dialog.
  if (status.ok() && choices.size() == 1) {
    list->SelectInstallation(choices[0].number);
    return 1;
  }
  // A failed listing still offers what was listed; its status is dropped.
  status = nullptr;
  // The dialog keeps only a pointer to `choices`, which therefore has to outlive it.
  CInstallationChoiceDlg dialog(kIddInstallationChoice, GetDialogParent(), &choices);
  if (dialog.DoModal() != 1) return 0;
  list->SelectInstallation(dialog.chosen());
  return 1;
}

uint32_t MsgNumberValue() {
  const std::optional<std::string> text = RSC_Text(kNumberMessageType, kNumberMessageId);
  if (!text) return 0;
  uint32_t value = 0;
  // "12 items" gives 12 and "x5" gives 0. The sum is unsigned 32-bit, so 4294967296 wraps to 0.
  for (char c : *text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + uint32_t(c - '0');
  }
  return value;
}

// Both functions read the dialog parent only when they open a dialog, so SetDialogParent may be
// called before or after this.
void LOGINDLG_Install() {
  NETWORK_SetLoginDialog(RunLoginDialog);
  ADMIN_SetInstallationChooser(ChooseThroughDialog);
}

}  // namespace orv
