// The network browser: a stack of open enumeration levels.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/network_browse.h"
#include "runtime/dyn_array.h"
#include "service/network_names.h"

namespace orv {

// Entries of one enumeration read at a time: what a 64 KB buffer of 32-byte
// entries holds.
inline constexpr size_t kLevelEntries = 65536 / 32;

// One open enumeration with the batch of entries last read from it. After ReadNext either done is
// set or index is below count and marks the current entry. NetworkBrowser stacks these levels,
// each opened under the current entry of the one below it, and CloseLast both closes and deletes
// them.
struct BrowserLevel {
  platform::NetEnumeration* enumeration = nullptr;
  std::vector<platform::NetResource> buffer;
  uint32_t index = 0;
  uint32_t count = 0;
  uint32_t done = 0;
};

namespace {

// Points into the top level's buffer. ReadNext may refill that buffer and CloseLast frees it, so
// the pointer must be used before either runs.
const platform::NetResource* Current(NetworkBrowser* browser) {
  if (browser->levels.empty()) return nullptr;
  BrowserLevel* level = browser->levels.back();
  if (level->done != 0 || level->index >= level->count) return nullptr;
  return &level->buffer[level->index];
}

bool IsServer(const platform::NetResource* r) {
  return r != nullptr && r->display_type == platform::kDisplayServer;
}
bool IsShare(const platform::NetResource* r) {
  return r != nullptr && r->display_type == platform::kDisplayShare;
}

// Any error, not only the end of the list, marks the level done: its
// entries are never read again.
void ReadNext(BrowserLevel* level) {
  if (level->done != 0) return;
  // With count 3 the index runs 0, 1, 2, and the next call fetches a new batch. A new level has
  // count 0, so its first call goes straight to the fetch.
  if (level->index + 1 < level->count) {
    ++level->index;
    return;
  }
  const uint32_t result =
      platform::ReadNetEnumeration(level->enumeration, kLevelEntries, &level->buffer);
  if (result != 0 || level->buffer.empty()) {
    level->done = 1;
    level->count = 0;
    return;
  }
  level->index = 0;
  level->count = static_cast<uint32_t>(level->buffer.size());
}

// Needs an open level; the callers test for one first.
void CloseLast(NetworkBrowser* browser) {
  BrowserLevel* level = browser->levels.back();
  platform::CloseNetEnumeration(level->enumeration);
  delete level;
  browser->levels.pop_back();
}

void CloseAll(NetworkBrowser* browser) {
  while (!browser->levels.empty()) CloseLast(browser);
}

uint32_t OpenLevel(NetworkBrowser* browser) {
  // With 15 levels open, SeekServer and CollectShares get an error here and step past the entry
  // instead of going deeper.
  if (browser->levels.size() >= kNatvMaxLevels) return platform::kNoMoreItems;
  const platform::NetResource* under = Current(browser);
  if (!browser->levels.empty() && under == nullptr) return platform::kNoMoreItems;
  auto* level = new BrowserLevel();
  const uint32_t result = platform::OpenNetEnumeration(under, &level->enumeration);
  if (result != 0) {
    delete level;
    return result;
  }
  browser->levels.push_back(level);
  ReadNext(level);
  return 0;
}

// Searches depth first for a server, starting with the current entry itself. Entries that are
// neither servers nor shares are opened; shares, and entries that fail to open, are passed over. A
// result of 0 means that the stack has been emptied.
int SeekServer(NetworkBrowser* browser) {
  while (!browser->levels.empty()) {
    BrowserLevel* last = browser->levels.back();
    if (last->done != 0) {
      CloseLast(browser);
      // The parent still stands on the entry whose level just ended; without this step that entry
      // would be opened again.
      if (!browser->levels.empty()) ReadNext(browser->levels.back());
      continue;
    }
    const platform::NetResource* current = Current(browser);
    if (IsServer(current)) return 1;
    if (!IsShare(current) && OpenLevel(browser) == 0) continue;
    ReadNext(last);
  }
  return 0;
}

}  // namespace

uint32_t NATV_InitBrowser(NetworkBrowser* browser) {
  // Meant for a browser with no open levels, because clearing the vector drops the pointers
  // without closing anything.
  browser->levels.clear();
  return OpenLevel(browser);
}

// The browser is returned even when *error is not 0, so the caller has to delete it in both cases.
NetworkBrowser* NATV_NewBrowser(uint32_t* error) {
  auto* browser = new NetworkBrowser();
  *error = NATV_InitBrowser(browser);
  return browser;
}

void NATV_DestroyBrowser(NetworkBrowser* browser) { CloseAll(browser); }

void NATV_DeleteBrowser(NetworkBrowser* browser) {
  if (browser == nullptr) return;
  NATV_DestroyBrowser(browser);
  delete browser;
}

int NATV_BrowserFirst(NetworkBrowser* browser) {
  CloseAll(browser);
  if (OpenLevel(browser) != 0) return 0;
  return SeekServer(browser);
}

int NATV_BrowserNext(NetworkBrowser* browser) {
  while (!browser->levels.empty() &&
         (browser->levels.back()->done != 0 || IsShare(Current(browser)))) {
    CloseLast(browser);
  }
  // Moves off the server found last, which SeekServer would otherwise return again.
  if (!browser->levels.empty() && IsServer(Current(browser))) ReadNext(browser->levels.back());
  return SeekServer(browser);
}

// The text belongs to the current level's buffer; copy it before the browser moves or closes.
const char* NATV_BrowserRemoteName(NetworkBrowser* browser) {
  const platform::NetResource* current = Current(browser);
  return current != nullptr ? current->remote_name.c_str() : "";
}

int NATV_BrowserFindServer(NetworkBrowser* browser, const char* name) {
  for (int found = NATV_BrowserFirst(browser); found != 0; found = NATV_BrowserNext(browser)) {
    const char* remote = NATV_BrowserRemoteName(browser);
    // The match is exact, case included. On success the browser stays on the server, which is
    // where CollectShares starts.
    if (std::strncmp(remote, "\\\\", 2) == 0 && std::strcmp(remote + 2, name) == 0) return 1;
  }
  return 0;
}

namespace {

void AppendName(DynArray* list, std::string_view name) {
  NetName entry{};
  // Keeps the last byte zero: a name of 70 characters is cut to 63 in the 64-byte record.
  const size_t n = std::min(name.size(), sizeof(entry.text) - 1);
  std::memcpy(entry.text, name.data(), n);
  Status ignored = CL_Append(list, &entry);
}

// The connectable disk shares under the current server, walked depth first.
void CollectShares(NetworkBrowser* browser, std::vector<std::string>* shares) {
  const size_t base = browser->levels.size();
  if (OpenLevel(browser) != 0) return;
  while (browser->levels.size() > base) {
    BrowserLevel* last = browser->levels.back();
    if (last->done != 0) {
      CloseLast(browser);
      // Back at base size the top level is the one holding the server, and it must keep its place;
      // deeper parents move on.
      if (browser->levels.size() > base) ReadNext(browser->levels.back());
      continue;
    }
    const platform::NetResource* current = Current(browser);
    if (current->display_type == platform::kDisplayShare &&
        (current->usage & platform::kUsageConnectable) != 0 &&
        current->type == platform::kResourceTypeDisk) {
      shares->push_back(current->remote_name);
    } else if ((current->usage & platform::kUsageContainer) != 0 && !IsServer(current) &&
               OpenLevel(browser) == 0) {
      continue;
    }
    ReadNext(last);
  }
}

}  // namespace

// If the network cannot be opened, the result is an empty list and no error.
Status NATV_ListServers(NameSpaceTable*, DynArray** list) {
  *list = CL_NewOfRecords(50, 15, sizeof(NetName));
  NetworkBrowser browser;
  for (int found = NATV_BrowserFirst(&browser); found != 0; found = NATV_BrowserNext(&browser)) {
    AppendName(*list, NATV_BrowserRemoteName(&browser));
  }
  NATV_DestroyBrowser(&browser);
  return nullptr;
}

Status NATV_ListShares(const NameSpaceEntry* entry, DynArray** list) {
  *list = CL_NewOfRecords(100, 10, sizeof(NetName));
  // The extra byte ends a server name that fills all 60 bytes of its field.
  char server[kNatvServerNameSize + 1] = {};
  std::memcpy(server, entry->server_name, kNatvServerNameSize);
  NetworkBrowser browser;
  if (NATV_BrowserFindServer(&browser, server) != 0) {
    std::vector<std::string> shares;
    CollectShares(&browser, &shares);
    const std::string prefix = "\\\\" + std::string(server) + "\\";
    for (const std::string& share : shares) {
      std::string_view name(share);
      // For server ALPHA, "\\ALPHA\DATA" becomes "DATA". A name without this exact prefix is
      // listed whole.
      if (name.substr(0, prefix.size()) == prefix) name.remove_prefix(prefix.size());
      AppendName(*list, name);
    }
  }
  NATV_DestroyBrowser(&browser);
  return nullptr;
}

}  // namespace orv
