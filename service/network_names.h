// The process-wide table of network names (the account a program works
// under and one entry per server it has used, shared by use count) and the
// network browser, which walks the network's servers and their disk shares.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/status.h"

namespace orv {

struct DynArray;
struct NetLocation;

inline constexpr uint32_t kModuleNatv = 0x42;
inline constexpr StatusCode kNatvNotShare = MakeStatusCode(kModuleNatv, 16);  // "%s"

inline constexpr size_t kNatvServerNameSize = 60;
inline constexpr size_t kNatvUserSize = 48;
inline constexpr size_t kNatvPasswordSize = 128;
// A name in a server or share list.
inline constexpr size_t kNatvListNameSize = 64;
inline constexpr uint32_t kNatvMaxLevels = 15;

struct NameSpaceEntry {
  char server_name[kNatvServerNameSize];
};

struct NameSpaceRecord {
  uint32_t use_count;
  NameSpaceEntry* entry;
};

struct NameSpaceTable {
  DynArray* entries;                 // NameSpaceRecord records
  char user_name[kNatvUserSize];
  char password[kNatvPasswordSize];  // in memory only; wiped when destroyed
  uint32_t logged_on;
  uint32_t value;
};

// One name of a server or share list (a bounded, NUL-terminated copy).
struct NetName {
  char text[kNatvListNameSize];
};

[[nodiscard]] NameSpaceTable* NATV_NewTable(uint32_t value);
// Copies user and password (bounded) and sets the logged-on flag.
Status NATV_LogOn(NameSpaceTable* table, const char* user, const char* password);
// The entry of a UNC location's server (NATV-16 for other notations): an
// existing one gets its use count raised, else one is made with count 1.
Status NATV_GetEntry(NameSpaceTable* table, const NetLocation* location, NameSpaceEntry** entry);
// The use count of the entry (0 when it is not in the table).
uint32_t NATV_UseCount(NameSpaceTable* table, const NameSpaceEntry* entry);
// Ends and deletes every entry, newest first.
Status NATV_EndEntries(NameSpaceTable* table);
// Deletes every entry and the list, wipes the password; NATV_DeleteTable
// also frees the table. Null is ignored.
void NATV_DestroyTable(NameSpaceTable* table);
void NATV_DeleteTable(NameSpaceTable* table);
// A new list (NetName records) of the remote names of every server.
Status NATV_ListServers(NameSpaceTable* table, DynArray** list);
// Notation 1 (server and volume) or 4 (UNC share).
bool NATV_IsServerLocation(const NetLocation* location);
// The entry's name equals the location's server, ignoring case.
bool NATV_EntryMatches(const NameSpaceEntry* entry, const NetLocation* location);
// A new list (NetName records) of the server's connectable disk shares
// (share names without the server).
Status NATV_ListShares(const NameSpaceEntry* entry, DynArray** list);

// ---------------------------------------------------------------------------
// The browser.

struct BrowserLevel;

struct NetworkBrowser {
  std::vector<BrowserLevel*> levels;  // the last one is current
};

// Sets up the levels and opens the top level: 0 or the enumeration's error.
uint32_t NATV_InitBrowser(NetworkBrowser* browser);
[[nodiscard]] NetworkBrowser* NATV_NewBrowser(uint32_t* error);
// Closes every level.
void NATV_DestroyBrowser(NetworkBrowser* browser);
// Destroys and frees (null is ignored).
void NATV_DeleteBrowser(NetworkBrowser* browser);
// 1 when positioned on a server, else 0.
int NATV_BrowserFirst(NetworkBrowser* browser);
int NATV_BrowserNext(NetworkBrowser* browser);
// The remote name of the current resource ("" when there is none).
const char* NATV_BrowserRemoteName(NetworkBrowser* browser);
// Positions on the server whose remote name after "\\" equals `name`.
int NATV_BrowserFindServer(NetworkBrowser* browser, const char* name);

}  // namespace orv
