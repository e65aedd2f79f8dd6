// The dialogs of the service account and notification pages: the password
// typed twice, an account with its password, and an e-mail name.
//
// Password fields never start filled; what the user types is kept exactly
// as typed (never upper-cased) and only in memory.
#pragma once

#include <string>

#include "platform/gui/dialog.h"

namespace orv {

// The refusal of two passwords that differ (also the page's prompt to type
// them again).
inline constexpr unsigned kIdsPasswordMismatch = 18458;
// The templates of Confirm Password and of the account entry.
inline constexpr gui::UINT kIddPasswordConfirm = 18826;
inline constexpr gui::UINT kIddAccountEntry = 18855;

// Dialog 18826: the caller's prompt (static kIdcPromptText), the password
// (kIdcPasswordField) and its confirmation (kIdcConfirmationField); OK only
// when the two are equal.
class CPasswordConfirmDlg : public gui::CDialog {
 public:
  explicit CPasswordConfirmDlg(gui::CWnd* parent = nullptr);
  ~CPasswordConfirmDlg() override;
  void SetPrompt(std::string prompt) { prompt_ = std::move(prompt); }
  const std::string& password() const { return password_; }

  gui::BOOL OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(gui::CDataExchange* dx) override;

 private:
  std::string prompt_;
  std::string password_;
  std::string confirmation_;
};

// Dialog 18855: account kIdcAccountField, password and confirmation. OK
// closes only for an account the account check accepts and a password equal
// to its confirmation (string 18458 otherwise).
class CAccountEntryDlg : public gui::CDialog {
 public:
  explicit CAccountEntryDlg(gui::CWnd* parent = nullptr);
  ~CAccountEntryDlg() override;
  void SetAccount(std::string account) { account_ = std::move(account); }
  const std::string& account() const { return account_; }
  const std::string& password() const { return password_; }

  gui::BOOL OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(gui::CDataExchange* dx) override;

 private:
  std::string account_;
  std::string password_;
  std::string confirmation_;
};

// Dialog 18832: e-mail name kIdcEmailField and two texts shown joined by
// string 18464 in static kIdcNamesText. OK needs the separator (string 18456) inside the
// name, neither first nor last (string 18455 otherwise).
class CEmailAddressDlg : public gui::CDialog {
 public:
  explicit CEmailAddressDlg(gui::CWnd* parent = nullptr);
  void SetTexts(std::string first, std::string second) {
    first_ = std::move(first);
    second_ = std::move(second);
  }
  void SetEmailName(std::string name) { email_ = std::move(name); }
  const std::string& email_name() const { return email_; }

  gui::BOOL OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(gui::CDataExchange* dx) override;

 private:
  std::string first_;
  std::string second_;
  std::string email_;
};

// True when `separator` occurs in `name` and its first occurrence is
// neither the first nor the last character.
bool IsAcceptedEmailName(const std::string& name, const std::string& separator);

// Overwrites and empties a text that held a password.
void WipeText(std::string* text);

}  // namespace orv
