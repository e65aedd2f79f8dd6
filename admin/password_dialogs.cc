#include "admin/password_dialogs.h"

#include "admin/control_ids.h"
#include "admin/page_support.h"
#include "adminlib/admin_helpers.h"
#include "platform/gui/data_exchange.h"

namespace orv {

namespace {
constexpr gui::UINT kEmailAddressTemplate = 18832;
constexpr int kPasswordChars = 128;
constexpr int kAccountChars = 256;
constexpr int kEmailChars = 76;
constexpr unsigned kEmailRefused = 18455;
constexpr unsigned kEmailSeparator = 18456;
constexpr unsigned kNamesJoint = 18464;

void ExchangeLimited(gui::CDataExchange* dx, gui::UINT id, std::string& value, int limit) {
  gui::DDX_Text(dx, id, value);
  gui::DDV_MaxChars(dx, value, limit);
}
}  // namespace

bool IsAcceptedEmailName(const std::string& name, const std::string& separator) {
  if (separator.empty()) return false;
  const size_t at = name.find(separator);
  return at != std::string::npos && at != 0 && at + separator.size() < name.size();
}

void WipeText(std::string* text) {
  if (!text->empty()) ADMIN_Wipe(text->data(), text->size());
  text->clear();
}

// ---- CPasswordConfirmDlg

CPasswordConfirmDlg::CPasswordConfirmDlg(gui::CWnd* parent) : gui::CDialog(kIddPasswordConfirm, parent) {}

CPasswordConfirmDlg::~CPasswordConfirmDlg() {
  WipeText(&password_);
  WipeText(&confirmation_);
}

gui::BOOL CPasswordConfirmDlg::OnInitDialog() {
  SetDlgItemText(kIdcPromptText, prompt_.c_str());
  CenterWindow();
  return gui::CDialog::OnInitDialog();
}

void CPasswordConfirmDlg::DoDataExchange(gui::CDataExchange* dx) {
  ExchangeLimited(dx, kIdcPasswordField, password_, kPasswordChars);
  ExchangeLimited(dx, kIdcConfirmationField, confirmation_, kPasswordChars);
}

void CPasswordConfirmDlg::OnOK() {
  if (!UpdateData(gui::TRUE)) return;
  if (password_ != confirmation_) {
    ShowPageRefusal(prompt_);
    return;
  }
  EndDialog(gui::IDOK);
}

// ---- CAccountEntryDlg

CAccountEntryDlg::CAccountEntryDlg(gui::CWnd* parent) : gui::CDialog(kIddAccountEntry, parent) {}

CAccountEntryDlg::~CAccountEntryDlg() {
  WipeText(&password_);
  WipeText(&confirmation_);
}

gui::BOOL CAccountEntryDlg::OnInitDialog() {
  CenterWindow();
  return gui::CDialog::OnInitDialog();
}

void CAccountEntryDlg::DoDataExchange(gui::CDataExchange* dx) {
  ExchangeLimited(dx, kIdcAccountField, account_, kAccountChars);
  ExchangeLimited(dx, kIdcPasswordField, password_, kPasswordChars);
  ExchangeLimited(dx, kIdcConfirmationField, confirmation_, kPasswordChars);
}

void CAccountEntryDlg::OnOK() {
  if (!UpdateData(gui::TRUE)) return;
  if (password_ != confirmation_) {
    ShowPageRefusal(PageString(kIdsPasswordMismatch));
    return;
  }
  std::string message;
  const auto& check = PageAccountServices().check;
  if (check && !check(&account_, &message)) {
    if (!message.empty()) ShowPageRefusal(message);
    return;
  }
  EndDialog(gui::IDOK);
}

// ---- CEmailAddressDlg

CEmailAddressDlg::CEmailAddressDlg(gui::CWnd* parent) : gui::CDialog(kEmailAddressTemplate, parent) {}

gui::BOOL CEmailAddressDlg::OnInitDialog() {
  const std::string joined = first_ + PageString(kNamesJoint) + second_;
  SetDlgItemText(kIdcNamesText, joined.c_str());
  return gui::CDialog::OnInitDialog();
}

void CEmailAddressDlg::DoDataExchange(gui::CDataExchange* dx) {
  ExchangeLimited(dx, kIdcEmailField, email_, kEmailChars);
}

void CEmailAddressDlg::OnOK() {
  if (!UpdateData(gui::TRUE)) return;
  if (!IsAcceptedEmailName(email_, PageString(kEmailSeparator))) {
    ShowPageRefusal(PageString(kEmailRefused));
    return;
  }
  EndDialog(gui::IDOK);
}

}  // namespace orv
