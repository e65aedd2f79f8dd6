// Server machines and the network lister.
//
// A CServerMachine is one server computer as the administration program sees
// it: its name, the login (account and password) it uses there, and how
// often it is attached. The one CNetworkLister of the program counts the uses
// of each server in a table and lists the network's servers, a server's user
// accounts and its drives and shares for the dialogs. Attaching only counts
// uses; callers reach the server's files and programs themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "runtime/array_handle.h"
#include "runtime/status.h"

namespace orv {

inline constexpr uint32_t kModuleNetwork = 0x6C;
inline constexpr StatusCode kNetworkServerExists = MakeStatusCode(kModuleNetwork, 1);   // "%s"
inline constexpr StatusCode kNetworkServerMissing = MakeStatusCode(kModuleNetwork, 2);  // "%s"

inline constexpr size_t kServerNameSize = 49;       // 48 characters
inline constexpr size_t kServerAccountSize = 257;   // 256 characters
inline constexpr size_t kServerPasswordSize = 129;  // 128 characters

// List shapes handed to the callers' array handles.
inline constexpr uint32_t kServerListCapacity = 10000;
inline constexpr uint32_t kServerListBlock = 32;
inline constexpr uint32_t kAccountListElement = 257;
inline constexpr uint32_t kAccountNameMost = 20;  // a listed account name's characters
inline constexpr uint32_t kDriveListCapacity = 100;
inline constexpr uint32_t kDriveListBlock = 8;
inline constexpr uint32_t kDriveListElement = 31;  // 30 characters

// One entry of the lister's table of servers in use (in memory only).
struct ServerUseEntry {
  char name[kServerNameSize];
  char account[kServerAccountSize];
  uint16_t use_count;
  uint32_t registered;
  uint32_t reserved;
  uint32_t unset;
  uint32_t index;
};
static_assert(sizeof(ServerUseEntry) == 324);
static_assert(std::is_trivially_copyable_v<ServerUseEntry>);

inline constexpr uint32_t kServerTableCapacity = 128;
inline constexpr uint32_t kServerTableBlock = 8;

class CNetworkLister;

// The login dialog the program shows for a server: it gets the server's
// name and the account and password buffers (257 and 129 bytes) filled
// with what is known, and returns 1 when the user confirmed (the buffers
// then hold what was entered), else 0. The windowed program installs it.
using LoginDialogRunner = int (*)(const char* server, char* account, char* password,
                                  int upper_case);
void NETWORK_SetLoginDialog(LoginDialogRunner runner);
LoginDialogRunner NETWORK_LoginDialog();

class CServerMachine {
 public:
  explicit CServerMachine(CNetworkLister* lister);
  CServerMachine(const CServerMachine& other);
  CServerMachine& operator=(const CServerMachine& other);
  virtual ~CServerMachine();

  void SetName(const char* text);
  const char* GetName() const { return name_; }
  void SetLogin(const char* account, const char* password);
  const char* GetAccount() const { return account_; }
  const char* GetPassword() const { return password_; }
  int GetKind() const { return 3; }
  CNetworkLister* GetLister() const { return lister_; }

  Status Connect();
  Status Disconnect();
  Status Attach();
  void Detach();
  bool IsAttached() const { return attachments_ != 0; }
  uint32_t IsRegistered() const { return registered_; }
  void SetRegistered(uint32_t value) { registered_ = value; }
  uint16_t Attachments() const { return attachments_; }
  // Runs the login dialog; on OK the login becomes what the user entered
  // (with the flag, the account upper-cased; the password exactly as typed).
  // 1 on OK, else 0 (also without a dialog).
  int AskLogin(int upper_case);

 private:
  CNetworkLister* lister_;
  char name_[kServerNameSize];
  char account_[kServerAccountSize];
  char password_[kServerPasswordSize];  // plain in memory only; wiped at the end
  uint32_t registered_;
  uint16_t attachments_;
};

class CNetworkLister {
 public:
  CNetworkLister();
  virtual ~CNetworkLister();
  CNetworkLister(const CNetworkLister&) = delete;
  CNetworkLister& operator=(const CNetworkLister&) = delete;

  // 49-byte server names of the network in byte order (duplicates kept).
  void ListServers(CArrayHandle* list);
  // 257-byte account names of the machine's server, in the server's order.
  void ListUsers(const CServerMachine& machine, CArrayHandle* list);
  void ListNoUsers(const CServerMachine& machine, CArrayHandle* list);
  // 31-byte drive texts ("C:") of this computer when the machine is it
  // (exact name), then the server's share names.
  Status ListDrives(const CServerMachine& machine, CArrayHandle* list);

  Status ConnectHook(CServerMachine* machine) { return nullptr; }
  Status DisconnectHook(CServerMachine* machine) { return nullptr; }

  Status RegisterUse(CServerMachine* machine);
  void ReleaseUse(CServerMachine* machine);
  bool FindServer(const char* name, ServerUseEntry* entry);
  Status AddServer(ServerUseEntry* entry);
  Status UpdateServer(const ServerUseEntry* entry);
  uint32_t ServerCount() const { return table_.Count(); }

  void SetFlag() { flag_ = 1; }
  uint32_t Flag() const { return flag_; }
  void SetDefaultLogin(const char* user, const char* password);
  const char* DefaultUser() const { return default_user_; }
  const char* DefaultPassword() const { return default_password_; }

 private:
  CArrayHandle table_;
  uint32_t flag_ = 0;
  char default_user_[kServerAccountSize] = {};
  char default_password_[kServerPasswordSize] = {};
};

// The account domain of the process's user into `buffer` (257 bytes);
// WIN32 0x880000 | error on failure, the buffer left as it was.
Status NETWORK_GetAccountDomain(char* buffer, size_t size);
// Appends the share names of a server (each cut to 30 characters); an
// append that fails is skipped. Nothing when the server cannot be reached.
void NETWORK_ListRegistryValues(const char* server, CArrayHandle* list);
// PWD_Scramble / PWD_Unscramble into `out` (129 bytes), returned.
char* NETWORK_ScramblePassword(const char* text, char* out);
char* NETWORK_UnscramblePassword(const char* stored, char* out);

}  // namespace orv
