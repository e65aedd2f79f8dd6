// The dialogs that keep the program's registry of installations: the
// installation list (17990) with adding (17991), locating by hand on a
// server (17995) and removing (17993) an installation, and the remembered
// login (17989). Each runs modally for one use.
#pragma once

#include <string>

#include "admin/control_ids.h"
#include "adminlib/admin_session.h"
#include "adminlib/path_wrapper.h"
#include "adminlib/server_machine.h"
#include "service/app_codes.h"
#include "platform/gui/combo_box.h"
#include "platform/gui/dialog.h"

namespace orv {

inline constexpr gui::UINT kIddRememberedLogin = 17989;
inline constexpr gui::UINT kIddInstallations = 17990;
inline constexpr gui::UINT kIddAddInstallation = 17991;
inline constexpr gui::UINT kIddRemoveInstallation = 17993;
// AP-48 "%s%s": the installation to remove is open in a program (this one,
// another administration program) or a job of it runs; the program named.
inline constexpr StatusCode kApInstallationOpen = MakeStatusCode(kModuleAp, 48);
inline constexpr gui::UINT kIddInstallationPath = 17995;

// Their controls' ids come from the resource source (admin/control_ids.h).

// Strings.
inline constexpr gui::UINT kIdsLoginMismatch = 17986;
inline constexpr gui::UINT kIdsLocateFirstVolume = 17987;
inline constexpr gui::UINT kIdsLocateCaption = 17988;
inline constexpr gui::UINT kIdsLocateNoDatabase = 17989;
inline constexpr gui::UINT kIdsNoInstallationSelected = 17990;

// The network user-interface library in the program's directory and its
// computer browser: (owner window, buffer, buffer size, flags) -> 0 with
// "\\NAME" in the buffer, 1223 when the user cancelled, or an error.
inline constexpr const char* kNetworkUiLibrary = "liborvnetui.so";
inline constexpr const char* kBrowseComputerEntry = "OrvBrowseComputer";
using BrowseComputerEntry = uint32_t (*)(void* owner, char* buffer, uint32_t size, uint32_t flags);
inline constexpr uint32_t kBrowseCancelled = 1223;
inline constexpr uint32_t kBrowseBufferSize = 49;

// Appended to the chosen drive or share before the share location is built.
inline constexpr const char* kVolumeSuffix = "";

// Runs the installation list under the main window when the application is
// the family's suite application with its network lister and installation
// list; nothing otherwise.
void OpenInstallationList();
// Makes OpenInstallationList the installation list that the login dialogs'
// installation choice (and command 18309) open.
void ADMIN_InstallInstallationDialogs();

// Runs the platform's computer browser: 1 with the chosen computer's name
// (without "\\"), 2 when the user cancelled or the browser failed.
int BrowseComputer(std::string* name);

class CInstallationsDlg : public gui::CDialog {
 public:
  CInstallationsDlg(CInstallationList* list, CNetworkLister* lister, gui::CWnd* parent);

  gui::BOOL OnInitDialog() override;
  // Lists every registered installation, keeping the selected one.
  void Fill();

 protected:
  void OnSelectionChange();
  void OnAdd();
  void OnRemove();
  void OnLogin();

 private:
  CInstallationList* list_;
  CNetworkLister* lister_;
  DECLARE_MESSAGE_MAP()
};

class CAddInstallationDlg : public gui::CDialog {
 public:
  CAddInstallationDlg(CInstallationList* list, CNetworkLister* lister, gui::CWnd* parent);

  gui::BOOL OnInitDialog() override;
  void OnOK() override;
  // The number of the installation registered by OK.
  uint32_t registered() const { return registered_; }

 protected:
  void OnBrowse();
  void OnPathChange();

 private:
  CInstallationList* list_;
  CNetworkLister* lister_;
  uint32_t registered_ = 0;
  DECLARE_MESSAGE_MAP()
};

class CInstallationPathDlg : public gui::CDialog {
 public:
  CInstallationPathDlg(gui::CWnd* parent, const char* server, CNetworkLister* lister);
  ~CInstallationPathDlg() override;

  void DoDataExchange(gui::CDataExchange* dx) override;
  gui::BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  // Copies the located path into `path`.
  void GetPath(CPathObject* path) const { path->Assign(path_); }
  const CServerMachine& machine() const { return machine_; }

 private:
  void Finish(int result);

  std::string server_;
  std::string directory_;
  CLocalPath path_;
  gui::CComboBox volumes_;
  CServerMachine machine_;
  CNetworkLister* lister_;
};

class CRemoveInstallationDlg : public gui::CDialog {
 public:
  CRemoveInstallationDlg(const std::string& name, const std::string& path, gui::CWnd* parent);

  gui::BOOL OnInitDialog() override;
  void OnOK() override;
  int remove_job_queue() const { return remove_job_queue_; }

 private:
  std::string name_;
  std::string path_;
  int remove_job_queue_ = 0;
};

// The user name and password that the program remembers in its registry.
// The password fields start empty: left untouched, the remembered password
// stays; typed, the new one replaces it once both fields agree exactly.
class CRememberedLoginDlg : public gui::CDialog {
 public:
  CRememberedLoginDlg(CInstallationList* list, CNetworkLister* lister, gui::CWnd* parent);

  gui::BOOL OnInitDialog() override;
  void OnOK() override;

 protected:
  void OnPasswordChange();

 private:
  CInstallationList* list_;
  CNetworkLister* lister_;
  bool password_typed_ = false;
  DECLARE_MESSAGE_MAP()
};

}  // namespace orv
