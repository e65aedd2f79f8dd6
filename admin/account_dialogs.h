// Naming the installation's service account: the account browser (dialog
// 17994), which picks an account of a domain or of the local computer, and
// the membership check, which tests that an account belongs to the group
// the installation's services need. Accounts, groups, domains and server
// types come from the platform's account stand-in (platform/accounts.h).
#pragma once

#include <string>

#include "admin/control_ids.h"
#include "platform/gui/dialog.h"
#include "platform/network_browse.h"
#include "runtime/status.h"

namespace orv {

inline constexpr gui::UINT kIddAccountBrowser = 17994;

// The browser's title when it lists every user account (no group flag).
inline constexpr gui::UINT kIdsAccountBrowserAllUsers = 17996;
// Messages of CheckAccountMembership.
inline constexpr gui::UINT kIdsMembershipNoDomain = 17991;     // unknown domain or no controller
inline constexpr gui::UINT kIdsMembershipNoGroups = 17992;     // groups cannot be read
inline constexpr gui::UINT kIdsMembershipLocal = 17993;        // local account not in the local group
inline constexpr gui::UINT kIdsMembershipDomain = 17994;       // domain account in neither group
inline constexpr gui::UINT kIdsMembershipController = 17995;   // tested on a controller, in neither

// The text of a membership message (one of the five above) naming the
// account.
std::string MembershipMessage(gui::UINT id, const std::string& account);

// The groups the installation's services need.
inline constexpr const char* kRequiredLocalGroup = "Administrators";
inline constexpr const char* kRequiredGlobalGroup = "Domain Admins";
// The browser's groups: the global group of a domain listed in group mode,
// and the local group of the computer listed with and without it (a
// computer without the users' group lists every account of its own).
inline constexpr const char* kBrowserGlobalGroup = "Domain Admins";
inline constexpr const char* kBrowserGroupLocalGroup = "Administrators";
inline constexpr const char* kBrowserUserLocalGroup = "Users";
// The network whose domains the browser offers.
inline constexpr const char* kNetworkProviderName = "Kestrali Network";
// Names of listed accounts are cut to this many characters.
inline constexpr size_t kBrowsedAccountMost = 20;
inline constexpr size_t kBrowsedSourceMost = 48;

// Runs the account browser (no parent). On OK `account` becomes the chosen
// domain or computer, "\" and the chosen account, and `server` the server on
// which the account was found. The dialog's result (1 for OK).
int BrowseAccount(int group, std::string* account, std::string* server);

// True when the account belongs to the required group. An account without a
// domain is first completed with the program user's account domain (the
// caller's text changes). Otherwise `message` is one of the strings 17991 to
// 17995 (its id in `message_id` when given), or stays empty when a status
// was reported instead.
bool CheckAccountMembership(std::string* account, std::string* message,
                            gui::UINT* message_id = nullptr);

// True when a server of that name in the primary domain's server list is a
// domain controller or a backup controller (a failed listing is reported).
bool IsDomainController(const char* server);

// Adds the domains of the network below `container` (null: the top) to
// combo box 100 of the dialog.
Status EnumerateDomains(gui::CDialog* dialog, const platform::NetResource* container);

class CAccountBrowserDlg : public gui::CDialog {
 public:
  CAccountBrowserDlg(int group, gui::CWnd* parent);

  gui::BOOL OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(gui::CDataExchange* dx) override;

  const std::string& result_account() const { return result_account_; }
  const std::string& account_server() const { return account_server_; }
  const std::string& chosen_source() const { return chosen_source_; }

 protected:
  void OnSourceChange();
  void OnAccountDoubleClick();

 private:
  // Fills combo 100; true when no status arose (a status is reported).
  bool FillSources();
  // Lists the accounts of the chosen source into list 101.
  void ListAccounts();
  // Takes the selected account; true when one was selected.
  bool TakeAccount();

  std::string chosen_source_;
  std::string chosen_account_;
  std::string result_account_;
  std::string account_server_;
  int group_;
  DECLARE_MESSAGE_MAP()
};

}  // namespace orv
