// The two small modal dialogs the administration library opens when it needs
// a decision from the user, and the window under which they open:
//   - the login dialog (template 17988): the user name and password with
//     which a server is reached; the server machine runs it through its
//     login-dialog seam when a server refuses the attachment;
//   - the installation choice dialog (template 17980): the installation to
//     work on when more than one is registered.
// The library layer has no window of its own: the application sets the
// dialog parent once at start and installs these dialogs into the library's
// seams with LOGINDLG_Install.
//
// The password is never upper-cased (the upper-case flag converts the user
// name only) and the password field always starts empty: a password the
// caller holds is never shown.
#pragma once

#include <cstdint>
#include <vector>

#include "adminlib/admin_session.h"
#include "platform/gui/dialog.h"

namespace orv {

inline constexpr gui::UINT kIddInstallationChoice = 17980;
inline constexpr gui::UINT kIddLogin = 17988;
inline constexpr gui::UINT kIdcLoginServer = 100;
inline constexpr gui::UINT kIdcLoginUser = 101;
inline constexpr gui::UINT kIdcLoginPassword = 102;
inline constexpr gui::UINT kIdcInstallationChoices = 100;

inline constexpr size_t kLoginDlgUserSize = 257;
inline constexpr size_t kLoginDlgPasswordSize = 129;

// The module-level window the dialogs open under (null until set).
void SetDialogParent(gui::CWnd* parent);
gui::CWnd* GetDialogParent();

// Runs the login dialog for `server`. `user` (257 bytes) gives the initial
// user name and receives the entered one on OK; `password` (129 bytes)
// receives the entered password on OK. Either may be null. 1 on OK, else 0.
int RunLoginDialog(const char* server, char* user, char* password, int upper_case);

class CLoginDlg : public gui::CDialog {
 public:
  CLoginDlg(gui::UINT template_id, gui::CWnd* parent, const char* server, const char* user,
            int upper_case);
  ~CLoginDlg() override;

  gui::BOOL OnInitDialog() override;
  void OnOK() override;

  const char* user() const { return user_; }
  const char* password() const { return password_; }

 private:
  const char* server_;
  char user_[kLoginDlgUserSize] = {};
  char password_[kLoginDlgPasswordSize] = {};
  int upper_case_;
};

// Lets the user pick the installation to work on and makes it current:
// one registered installation (not in state 3) is taken without a dialog;
// none opens the installation list dialog first. 1 when an installation was
// made current, else 0.
int ChooseInstallation(CInstallationList* list);

class CInstallationChoiceDlg : public gui::CDialog {
 public:
  using Choices = std::vector<CInstallationList::ListedInstallation>;
  CInstallationChoiceDlg(gui::UINT template_id, gui::CWnd* parent, const Choices* choices);

  gui::BOOL OnInitDialog() override;
  void OnOK() override;
  // Refills list box 100, keeping the selected installation when it is still listed.
  void Fill();
  uint32_t chosen() const { return chosen_; }

 private:
  const Choices* choices_;
  uint32_t chosen_ = 0;
};

// The installation list dialog that lets the user register installations;
// ChooseInstallation runs it when none is registered. None set: nothing.
using InstallationListOpener = void (*)(CInstallationList* list);
void LOGINDLG_SetInstallationListOpener(InstallationListOpener opener);

// The number message 0x800A0 (type 1) of the current message table holds:
// its leading decimal digits; 0 when the message is missing.
uint32_t MsgNumberValue();

// Installs the login dialog and the installation choice into the
// administration library's seams.
void LOGINDLG_Install();

}  // namespace orv
