/*
 * Builds the default login of a new server machine, counts how often each server is in use, and
 * fills the lists the dialogs show. Attach passes through the lister's RegisterUse, which finds
 * the table entry by server name and raises its count or appends a new entry; Detach lowers it
 * again through ReleaseUse. The name is therefore the key: set it before Attach and keep it
 * unchanged until the matching Detach. The list methods give the caller's handle a new array
 * before they query, so a failed query leaves an empty list, not an old one.
 */
#include "adminlib/server_machine.h"

#include "adminlib/admin_helpers.h"

#include <cstring>
#include <string>
#include <vector>

#include "foundation/password.h"
#include "foundation/status_routing.h"
#include "platform/accounts.h"
#include "platform/computer_name.h"
#include "platform/host_path.h"
#include "platform/registry.h"
#include "runtime/net_location.h"
#include "service/network_names.h"

namespace orv {
namespace {

// Null until NETWORK_SetLoginDialog is called; AskLogin then returns 0 and leaves the login alone.
LoginDialogRunner g_login_dialog = nullptr;

// Changes only the ASCII letters a to z, in place, so the length stays the same and bytes of other
// alphabets pass through.
void UpperCase(char* text) {
  for (; *text != '\0'; ++text) {
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
  }
}

}  // namespace

void NETWORK_SetLoginDialog(LoginDialogRunner runner) { g_login_dialog = runner; }
LoginDialogRunner NETWORK_LoginDialog() { return g_login_dialog; }

// ---------------------------------------------------------------------------
// CServerMachine

CServerMachine::CServerMachine(CNetworkLister* lister)
    : lister_(lister), name_{}, account_{}, password_{}, registered_(0), attachments_(0) {
  size_t used = 0;
  Status status = NETWORK_GetAccountDomain(account_, sizeof(account_));
  if (status.ok() && account_[0] != '\0') {
    used = std::strlen(account_);
    // The members start zeroed and one byte is kept free, so the text stays terminated after the
    // separator. With domain "DOM", used goes from 3 to 4 and the user name "ann" lands there,
    // giving "DOM\ann".
    if (used + 1 < sizeof(account_)) account_[used++] = '\\';
  } else {
    // A missing domain does not stop construction: an error is reported, an empty domain is not,
    // and in both cases the account becomes the bare user name.
    if (status) (void)EH_ReportStatus(STATUS_GetReporter(), std::move(status));
    std::memset(account_, 0, sizeof(account_));
    used = 0;
  }
  std::string user;
  if (platform::ProcessUserName(&user) != 0) {
    // Without a user name the "DOM\" prefix already written is no login, so the whole account goes
    // back to empty.
    std::memset(account_, 0, sizeof(account_));
    return;
  }
  ADMIN_PutText(account_ + used, sizeof(account_) - used, user.c_str());
}

// The copy takes the registered mark but starts at zero attachments, since it has made no Attach
// of its own.
CServerMachine::CServerMachine(const CServerMachine& other)
    : lister_(other.lister_), registered_(other.registered_), attachments_(0) {
  std::memcpy(name_, other.name_, sizeof(name_));
  std::memcpy(account_, other.account_, sizeof(account_));
  std::memcpy(password_, other.password_, sizeof(password_));
}

CServerMachine& CServerMachine::operator=(const CServerMachine& other) {
  // memcpy must not be given overlapping memory, which self-assignment would do.
  if (this == &other) return *this;
  lister_ = other.lister_;
  std::memcpy(name_, other.name_, sizeof(name_));
  std::memcpy(account_, other.account_, sizeof(account_));
  std::memcpy(password_, other.password_, sizeof(password_));
  registered_ = other.registered_;
  attachments_ = other.attachments_;
  return *this;
}

CServerMachine::~CServerMachine() { ADMIN_Wipe(password_, sizeof(password_)); }

void CServerMachine::SetName(const char* text) { ADMIN_PutText(name_, sizeof(name_), text); }

void CServerMachine::SetLogin(const char* account, const char* password) {
  ADMIN_PutText(account_, sizeof(account_), account);
  ADMIN_PutText(password_, sizeof(password_), password);
}

Status CServerMachine::Connect() {
  return lister_ != nullptr ? lister_->ConnectHook(this) : nullptr;
}

Status CServerMachine::Disconnect() {
  return lister_ != nullptr ? lister_->DisconnectHook(this) : nullptr;
}

Status CServerMachine::Attach() {
  Status status;
  if (lister_ != nullptr) status = lister_->RegisterUse(this);
  // Counted only once the lister has accepted the use; after a failure the caller has nothing to
  // Detach.
  if (status.ok()) ++attachments_;
  return status;
}

void CServerMachine::Detach() {
  if (lister_ != nullptr) lister_->ReleaseUse(this);
  --attachments_;
}

int CServerMachine::AskLogin(int upper_case) {
  if (g_login_dialog == nullptr) return 0;
  char account[kServerAccountSize];
  char password[kServerPasswordSize];
  // The dialog edits copies, so cancelling leaves the stored login as it was.
  std::memcpy(account, account_, sizeof(account));
  std::memcpy(password, password_, sizeof(password));
  const int confirmed = g_login_dialog(name_, account, password, upper_case);
  // The runner fills raw buffers; the last byte of each is then forced to zero because UpperCase
  // and SetLogin read up to a terminator.
  account[sizeof(account) - 1] = '\0';
  password[sizeof(password) - 1] = '\0';
  if (confirmed == 1) {
    if (upper_case != 0) UpperCase(account);
    SetLogin(account, password);
  }
  // Runs on both paths, so neither the old password nor the one typed stays behind on the stack.
  ADMIN_Wipe(password, sizeof(password));
  return confirmed == 1 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// CNetworkLister

CNetworkLister::CNetworkLister() {
  table_.CreateOfRecords(kServerTableCapacity, kServerTableBlock, sizeof(ServerUseEntry));
}

CNetworkLister::~CNetworkLister() {
  table_.Destroy();
  ADMIN_Wipe(default_password_, sizeof(default_password_));
}

void CNetworkLister::SetDefaultLogin(const char* user, const char* password) {
  ADMIN_PutText(default_user_, sizeof(default_user_), user);
  ADMIN_PutText(default_password_, sizeof(default_password_), password);
}

bool CNetworkLister::FindServer(const char* name, ServerUseEntry* entry) {
  // Reading into a local keeps *entry untouched when nothing matches; callers must not read it
  // after a false return.
  ServerUseEntry candidate;
  for (uint32_t i = 0; i < table_.Count(); ++i) {
    if (table_.Get(i, &candidate)) continue;
    // Server names are computer names: compared without regard to case.
    if (strncasecmp(candidate.name, name, kServerNameSize) == 0) {
      // The index is taken from the position just read, which is what UpdateServer hands to
      // Replace.
      candidate.index = i;
      *entry = candidate;
      return true;
    }
  }
  return false;
}

Status CNetworkLister::AddServer(ServerUseEntry* entry) {
  ServerUseEntry found;
  if (FindServer(entry->name, &found)) {
    return STATUS_New(kNetworkServerExists, nullptr, "%s", entry->name);
  }
  // The count before the append is the new entry's position: the first server gets 0.
  entry->index = table_.Count();
  return table_.Append(entry);
}

Status CNetworkLister::UpdateServer(const ServerUseEntry* entry) {
  ServerUseEntry found;
  if (!FindServer(entry->name, &found)) {
    return STATUS_New(kNetworkServerMissing, nullptr, "%s", entry->name);
  }
  ServerUseEntry stored = *entry;
  // The caller's index is ignored in favour of the one just looked up, so a stale index cannot
  // overwrite another server.
  stored.index = found.index;
  return table_.Replace(found.index, &stored);
}

Status CNetworkLister::RegisterUse(CServerMachine* machine) {
  ServerUseEntry entry;
  if (FindServer(machine->GetName(), &entry)) {
    // Only the count changes here: the entry keeps the account of the machine that first
    // registered the server.
    ++entry.use_count;
    return UpdateServer(&entry);
  }
  // After a failed search the entry is still uninitialised, and not every field is assigned below.
  std::memset(&entry, 0, sizeof(entry));
  ADMIN_PutText(entry.name, sizeof(entry.name), machine->GetName());
  ADMIN_PutText(entry.account, sizeof(entry.account), machine->GetAccount());
  entry.use_count = 1;
  entry.registered = 1;
  entry.reserved = 0;
  Status status = AddServer(&entry);
  machine->SetRegistered(1);
  return status;
}

void CNetworkLister::ReleaseUse(CServerMachine* machine) {
  ServerUseEntry entry;
  // An entry that falls to zero stays in the table, so the other indexes hold and a later
  // RegisterUse raises it to 1 again.
  if (FindServer(machine->GetName(), &entry) && entry.use_count > 0) {
    --entry.use_count;
    (void)UpdateServer(&entry);
  }
}

void CNetworkLister::ListServers(CArrayHandle* list) {
  list->Attach(CL_NewOfRecords(kServerListCapacity, kServerListBlock, kServerNameSize), 1);
  if (list->Array() == nullptr) return;
  uint32_t error = 0;
  NetworkBrowser* browser = NATV_NewBrowser(&error);
  if (browser == nullptr) return;
  for (int more = NATV_BrowserFirst(browser); more != 0; more = NATV_BrowserNext(browser)) {
    const char* remote = NATV_BrowserRemoteName(browser);
    char record[kServerNameSize] = {};
    // Skips the two leading characters of the remote name: "\\ALPHA" is listed as "ALPHA".
    if (std::strlen(remote) >= 2) ADMIN_PutText(record, sizeof(record), remote + 2);
    (void)list->InsertSorted(record);
  }
  NATV_DeleteBrowser(browser);
}

void CNetworkLister::ListUsers(const CServerMachine& machine, CArrayHandle* list) {
  list->Attach(CL_NewOfRecords(kServerListCapacity, kServerListBlock, kAccountListElement), 1);
  if (list->Array() == nullptr) return;
  std::string server = machine.GetName();
  // The account query gets the name in its "\\ALPHA" form; a name that already starts with a
  // backslash is passed unchanged.
  if (server.empty() || server[0] != '\\') server = "\\\\" + server;
  std::vector<std::string> users;
  if (platform::ListNormalUsers(server, &users) != 0) return;
  for (const std::string& user : users) {
    // A name that does not fit the 21-byte conversion buffer does not convert.
    if (user.size() > kAccountNameMost) continue;
    char record[kAccountListElement] = {};
    ADMIN_PutText(record, sizeof(record), user.c_str());
    (void)list->Append(record);
  }
}

// Gives an empty list with the same element size as ListUsers, so a caller can treat both alike.
void CNetworkLister::ListNoUsers(const CServerMachine&, CArrayHandle* list) {
  list->Attach(CL_NewOfRecords(kServerListCapacity, kServerListBlock, kAccountListElement), 1);
}

Status CNetworkLister::ListDrives(const CServerMachine& machine, CArrayHandle* list) {
  list->Attach(CL_NewOfRecords(kDriveListCapacity, kDriveListBlock, kDriveListElement), 1);
  if (list->Array() == nullptr) return nullptr;
  const std::string local = platform::ComputerName();
  // This comparison is case-sensitive, unlike FindServer: on computer "ALPHA", a machine named
  // "alpha" gets shares but no drive letters.
  if (!local.empty() && local == machine.GetName()) {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      if (!platform::IsFixedDrive(letter)) continue;
      char record[kDriveListElement] = {letter, ':'};
      // A failed append ends the listing before the shares are read; failures while adding shares
      // do not reach the caller.
      if (Status status = list->Append(record)) return status;
    }
  }
  NETWORK_ListRegistryValues(machine.GetName(), list);
  return nullptr;
}

Status NETWORK_GetAccountDomain(char* buffer, size_t size) {
  std::string domain;
  if (uint32_t error = platform::AccountDomain(&domain); error != 0) {
    return STATUS_New(MakeStatusCode(kModuleWin32, error), nullptr, "");
  }
  ADMIN_PutText(buffer, size, domain.c_str());
  return nullptr;
}

void NETWORK_ListRegistryValues(const char* server, CArrayHandle* list) {
  std::vector<std::string> names;
  if (platform::ListRegistryValues(server, kLocSharesKey, &names) !=
      platform::RegistryResult::kOk) {
    return;
  }
  for (const std::string& name : names) {
    char record[kDriveListElement] = {};
    ADMIN_PutText(record, sizeof(record), name.c_str());
    (void)list->Append(record);  // a full list skips the rest
  }
}

char* NETWORK_ScramblePassword(const char* text, char* out) {
  // The stored form is handled as bytes, not text, hence the cast; out is returned so the call can
  // be used inside an expression.
  PWD_Scramble(text, reinterpret_cast<uint8_t*>(out));
  return out;
}

char* NETWORK_UnscramblePassword(const char* stored, char* out) {
  PWD_Unscramble(reinterpret_cast<const uint8_t*>(stored), out);
  return out;
}

}  // namespace orv
