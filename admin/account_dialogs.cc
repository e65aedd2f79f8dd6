// The account browser and the membership check (see account_dialogs.h).
#include "admin/account_dialogs.h"

#include <cctype>
#include <vector>

#include "admin/dialog_support.h"
#include "admin/upper_text.h"
#include "adminlib/server_machine.h"
#include "platform/accounts.h"
#include "platform/computer_name.h"
#include "platform/gui/combo_box.h"
#include "platform/gui/data_exchange.h"
#include "platform/gui/list_box.h"

namespace orv {
namespace {

// The module of network-interface errors (0x7C0000 | the error).
Status NetError(uint32_t error) { return STATUS_New(MakeStatusCode(kModuleNt, error), nullptr, ""); }
Status SystemError(uint32_t error) {
  return STATUS_New(MakeStatusCode(kModuleWin32, error), nullptr, "");
}

constexpr uint32_t kModuleIn = 0x03;
constexpr StatusCode kInLogonRefused = MakeStatusCode(kModuleIn, 62);    // "%s" "%s"
constexpr StatusCode kInNoController = MakeStatusCode(kModuleIn, 67);    // "%s"
constexpr uint32_t kEnumerationPortion = 64;  // resources read at a time

bool SameText(const std::string& a, const std::string& b) { return UpperText(a) == UpperText(b); }

std::string Cut(const std::string& text, size_t most) { return text.substr(0, most); }

// Strips the leading backslashes: \\SRV gives SRV.
std::string PlainServer(std::string name) {
  while (!name.empty() && name.front() == '\\') name.erase(0, 1);
  return name;
}

// The account domain of the program's user; empty when it cannot be had.
std::string ProgramUserDomain() {
  char domain[kServerAccountSize] = {};
  if (Status status = NETWORK_GetAccountDomain(domain, sizeof(domain))) return std::string();
  return domain;
}

bool HasGroup(const std::vector<std::string>& groups, const char* wanted) {
  for (const std::string& group : groups) {
    if (SameText(group, wanted)) return true;
  }
  return false;
}

}  // namespace

// After a failed listing the answer is false, so both callers go on as if the computer were no
// controller.
bool IsDomainController(const char* server) {
  std::vector<platform::ServerTypeEntry> servers;
  if (uint32_t error = platform::ListDomainServers(&servers)) {
    ADMIN_ReportDialogStatus(NetError(error));
    return false;
  }
  for (const platform::ServerTypeEntry& entry : servers) {
    if ((entry.type_bits & (platform::kServerTypeDomainController |
                            platform::kServerTypeBackupController)) != 0 &&
        entry.name == server) {
      return true;
    }
  }
  return false;
}

// Walks the network tree depth first. Of the containers only the one named kNetworkProviderName is
// entered, by a recursive call; domains met on the way go into the combo box, and other resources
// are passed over.
Status EnumerateDomains(gui::CDialog* dialog, const platform::NetResource* container) {
  platform::NetEnumeration* enumeration = nullptr;
  if (uint32_t error = platform::OpenNetEnumeration(container, &enumeration)) return SystemError(error);
  auto* sources = static_cast<gui::CComboBox*>(dialog->GetDlgItem(kIdcAccountSources));
  Status status;
  for (;;) {
    std::vector<platform::NetResource> portion;
    const uint32_t error = platform::ReadNetEnumeration(enumeration, kEnumerationPortion, &portion);
    // Running out of items is the normal end of the walk, so it leaves the status empty.
    if (error == platform::kNoMoreItems) break;
    if (error != 0) {
      status = SystemError(error);
      break;
    }
    for (const platform::NetResource& resource : portion) {
      if ((resource.usage & platform::kUsageContainer) != 0 &&
          resource.remote_name == kNetworkProviderName) {
        // An error from the level below is chained here; the rest of this portion is still handled
        // before the loop stops.
        STATUS_Chain(&status, EnumerateDomains(dialog, &resource));
      } else if (resource.display_type == platform::kDisplayDomain && sources != nullptr) {
        sources->AddString(resource.remote_name);
      }
    }
    // Leaves by break, not by return, so that the enumeration is closed below on this path too.
    if (status) break;
  }
  platform::CloseNetEnumeration(enumeration);
  return status;
}

int BrowseAccount(int group, std::string* account, std::string* server) {
  CAccountBrowserDlg dialog(group, nullptr);
  const int result = dialog.DoModal();
  if (result == gui::IDOK) {
    *account = dialog.result_account();
    *server = dialog.account_server();
  }
  return result;
}

std::string MembershipMessage(gui::UINT id, const std::string& account) {
  // The account is put in as text, never read as a format.
  std::string text = ADMIN_LoadText(id);
  // Only the first place is filled. An account that itself contains "%s" is therefore shown as it
  // is.
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, account);
  return text;
}

// Sorts the account into one of three cases, then asks for its groups. On a workstation PC7 in the
// domain SALES, PC7\bob is local and tested against the local group, SALES\ann is a domain account
// and tested against the global group at a controller, and OTHER\eve ends with
// kIdsMembershipNoDomain before any group is read. On a controller the local group is tried first,
// then the global one.
bool CheckAccountMembership(std::string* account, std::string* message, gui::UINT* message_id) {
  message->clear();
  gui::UINT id = 0;
  Status status;
  // An account without a domain is one of the program user's domain.
  if (account->find('\\') == std::string::npos) {
    const std::string domain = ProgramUserDomain();
    if (!domain.empty()) *account = domain + "\\" + *account;
  }
  std::string computer, lan_group;
  // A failure here skips every later query: the status is reported at the end, while the id stays
  // 0 and the message stays empty.
  if (uint32_t error = platform::WorkstationInfo(&computer, &lan_group)) status = NetError(error);
  computer = Cut(computer, kBrowsedSourceMost);
  std::string query_server = "\\\\" + computer;
  const std::string upper = UpperText(*account);

  enum class Case { kController, kLocal, kDomain } kind = Case::kLocal;
  if (!status && IsDomainController(computer.c_str())) {
    kind = Case::kController;
  } else if (!status) {
    const size_t slash = upper.find('\\');
    const std::string domain = slash == std::string::npos ? std::string() : upper.substr(0, slash);
    // The domain part is empty when the program user's domain could not be had above, or when the
    // account starts with a backslash. Both count as local.
    if (domain.empty() || SameText(domain, computer)) {
      kind = Case::kLocal;
    } else if (!SameText(domain, lan_group)) {
      id = kIdsMembershipNoDomain;
    } else {
      kind = Case::kDomain;
      std::string controller;
      // The lookup's error code is dropped: the user gets the membership message, not a reported
      // status.
      if (platform::FindDomainController(domain, &controller) != 0) {
        id = kIdsMembershipNoDomain;
      } else {
        query_server = "\\\\" + controller;
      }
    }
  }

  bool found = false;
  // The local groups are asked for with the full upper-case name, domain included, unlike the
  // global groups below, which take the bare user name.
  if (!status && id == 0 && kind != Case::kDomain) {
    std::vector<std::string> groups;
    if (platform::ListUserLocalGroups(query_server, upper, &groups) != 0) {
      id = kIdsMembershipNoGroups;
    } else {
      found = HasGroup(groups, kRequiredLocalGroup);
    }
  }
  // Reached by domain accounts, and by a controller's accounts that the local group did not
  // contain. A local account has no second chance here.
  if (!status && id == 0 && !found && kind != Case::kLocal) {
    const size_t slash = upper.find('\\');
    const std::string user = slash == std::string::npos ? upper : upper.substr(slash + 1);
    std::vector<std::string> groups;
    if (platform::ListUserGroups(query_server, user, &groups) != 0) {
      id = kIdsMembershipNoGroups;
    } else {
      found = HasGroup(groups, kRequiredGlobalGroup);
    }
  }
  // Noted before the status is moved into the report, because the result below still depends on
  // it.
  const bool failed = static_cast<bool>(status);
  ADMIN_ReportDialogStatus(std::move(status));
  // An id set earlier names a more exact reason and is kept. The "not a member" messages are
  // chosen only when the groups were read without error and the required one was not among them.
  if (!found && id == 0 && !failed) {
    id = kind == Case::kController ? kIdsMembershipController
         : kind == Case::kLocal    ? kIdsMembershipLocal
                                   : kIdsMembershipDomain;
  }
  if (id != 0) *message = MembershipMessage(id, *account);
  if (message_id != nullptr) *message_id = id;
  return found && id == 0 && !failed;
}

BEGIN_MESSAGE_MAP(CAccountBrowserDlg, gui::CDialog)
ON_CBN_SELCHANGE(kIdcAccountSources, OnSourceChange)
ON_LBN_DBLCLK(kIdcAccounts, OnAccountDoubleClick)
END_MESSAGE_MAP()

CAccountBrowserDlg::CAccountBrowserDlg(int group, gui::CWnd* parent)
    : gui::CDialog(kIddAccountBrowser, parent), group_(group) {}

// Carries the selections as texts, not as indexes, so they can be found again after the lists were
// refilled in another order. An empty text stands for no selection and clears it.
void CAccountBrowserDlg::DoDataExchange(gui::CDataExchange* dx) {
  auto* sources = static_cast<gui::CComboBox*>(GetDlgItem(kIdcAccountSources));
  auto* accounts = static_cast<gui::CListBox*>(GetDlgItem(kIdcAccounts));
  if (sources == nullptr || accounts == nullptr) return;
  if (dx->m_bSaveAndValidate) {
    const int source = sources->GetCurSel();
    // Cleared first, so that a missing selection leaves an empty text and not the previous choice.
    chosen_source_.clear();
    if (source >= 0) sources->GetLBText(source, &chosen_source_);
    const int account = accounts->GetCurSel();
    chosen_account_.clear();
    if (account >= 0) accounts->GetText(account, &chosen_account_);
  } else {
    sources->SetCurSel(chosen_source_.empty() ? -1 : sources->FindStringExact(-1, chosen_source_));
    accounts->SetCurSel(chosen_account_.empty() ? -1 : accounts->FindString(-1, chosen_account_));
  }
}

gui::BOOL CAccountBrowserDlg::OnInitDialog() {
  gui::CDialog::OnInitDialog();
  if (!group_) SetWindowText(ADMIN_LoadText(kIdsAccountBrowserAllUsers).c_str());
  FillSources();
  return gui::TRUE;
}

bool CAccountBrowserDlg::FillSources() {
  auto* sources = static_cast<gui::CComboBox*>(GetDlgItem(kIdcAccountSources));
  if (sources == nullptr) return false;
  sources->ResetContent();
  Status status;
  std::string computer, lan_group;
  if (uint32_t error = platform::WorkstationInfo(&computer, &lan_group)) {
    status = NetError(error);
  } else {
    // A domain controller keeps no accounts of its own.
    if (!IsDomainController(computer.c_str())) sources->AddString(Cut(computer, kBrowsedSourceMost));
    // Group mode offers the workstation's own LAN group only; the other mode offers every domain
    // found on the network.
    if (group_) {
      if (!lan_group.empty()) sources->AddString(lan_group);
    } else {
      STATUS_Chain(&status, EnumerateDomains(this, nullptr));
    }
    const std::string domain = ProgramUserDomain();
    // Starts with the program user's own domain when it is on offer. The handler is called
    // directly, so the accounts of that domain are listed at once.
    if (!domain.empty() && sources->SelectString(-1, domain) >= 0) OnSourceChange();
  }
  // Taken before the move below, which hands the status to the report.
  const bool clean = !status;
  ADMIN_ReportDialogStatus(std::move(status));
  return clean;
}

void CAccountBrowserDlg::OnSourceChange() {
  CBusyCursor busy;
  auto* sources = static_cast<gui::CComboBox*>(GetDlgItem(kIdcAccountSources));
  const int index = sources->GetCurSel();
  std::string source;
  if (index >= 0) sources->GetLBText(index, &source);
  // Picking the same source again keeps the list and its selection and saves the queries to the
  // server.
  if (source == chosen_source_) return;
  chosen_source_ = source;
  ListAccounts();
}

// Collects names first and fills the list box at the end. A source other than this computer is
// asked through its domain controller; this computer is asked through its local group. Errors of
// both ways gather in one status, which is reported once.
void CAccountBrowserDlg::ListAccounts() {
  auto* accounts = static_cast<gui::CListBox*>(GetDlgItem(kIdcAccounts));
  accounts->ResetContent();
  const std::string computer = UpperText(Cut(platform::ComputerName(), kBrowsedSourceMost));
  const std::string source = UpperText(chosen_source_);
  Status status;
  uint32_t last_error = 0;
  std::vector<std::string> names;
  // Notes and chains an error and answers true on success, so each query below runs only when the
  // one before it worked. The last error decides whether a more telling status is added at the
  // end.
  const auto call = [&](uint32_t error) {
    if (error != 0) {
      last_error = error;
      STATUS_Chain(&status, NetError(error));
    }
    return error == 0;
  };
  // Both names are in upper case, and the computer's is cut to 48 characters as FillSources cut
  // it. A longer computer name is thus still recognized as this computer.
  if (source != computer) {
    std::string controller;
    if (call(platform::FindDomainController(source, &controller))) {
      // Stored without leading backslashes for the caller, while the queries below use the
      // controller's name as it was returned.
      account_server_ = PlainServer(controller);
      std::vector<std::string> listed;
      if (group_) {
        if (call(platform::ListGroupMembers(controller, kBrowserGlobalGroup, &listed))) {
          // Only user accounts: a member that is no user is left out.
          for (const std::string& member : listed) {
            if (platform::FindUser(controller, member) == 0) names.push_back(member);
          }
        }
      } else if (call(platform::ListNormalUsers(controller, &listed))) {
        names = listed;
      }
    }
  } else {
    account_server_ = computer;
    std::vector<std::string> members;
    const char* group = group_ ? kBrowserGroupLocalGroup : kBrowserUserLocalGroup;
    uint32_t error = platform::ListLocalGroupMembers("\\\\" + computer, group, &members);
    // Looked at before call() sees the error: a missing users' group is expected here and must not
    // be reported. In group mode the same error stays an error.
    if (error == platform::kErrorNoSuchAlias && !group_) {
      // Every account of a computer is one of its users: a computer whose
      // accounts name no users' group lists every account it has.
      error = platform::ListNormalUsers("\\\\" + computer, &members);
    }
    if (call(error)) {
      for (const std::string& member : members) {
        // Members are given by their names alone.
        const size_t slash = member.find('\\');
        const std::string name = slash == std::string::npos ? member : member.substr(slash + 1);
        // PC7\ann is looked up as ann. Members for which no user is found, such as groups inside
        // the group, are left out.
        if (platform::FindUser(computer, name) == 0) names.push_back(name);
      }
    }
  }
  for (const std::string& name : names) accounts->AddString(Cut(name, kBrowsedAccountMost));
  // The network error alone names neither user nor source, so a second status that does is chained
  // to it.
  if (last_error == platform::kErrorLogonFailure) {
    std::string user;
    (void)platform::ProcessUserName(&user);
    STATUS_Chain(&status, STATUS_New(kInLogonRefused, nullptr, "%s%s",
                                     Cut(user, kBrowsedAccountMost).c_str(), chosen_source_.c_str()));
  } else if (last_error == platform::kErrorNoDomainController) {
    STATUS_Chain(&status, STATUS_New(kInNoController, nullptr, "%s", chosen_source_.c_str()));
  }
  // After an error nothing is preselected, so OK has no effect until the user picks an account.
  if (!status && accounts->GetCount() > 0) accounts->SetCurSel(0);
  ADMIN_ReportDialogStatus(std::move(status));
}

bool CAccountBrowserDlg::TakeAccount() {
  auto* accounts = static_cast<gui::CListBox*>(GetDlgItem(kIdcAccounts));
  const int index = accounts->GetCurSel();
  if (index < 0) return false;
  accounts->GetText(index, &chosen_account_);
  // The source SALES and the account ann give SALES\ann.
  result_account_ = chosen_source_ + "\\" + chosen_account_;
  return true;
}

void CAccountBrowserDlg::OnOK() {
  // Without a selected account the dialog stays open.
  if (TakeAccount()) EndDialog(gui::IDOK);
}

void CAccountBrowserDlg::OnAccountDoubleClick() { OnOK(); }

}  // namespace orv
