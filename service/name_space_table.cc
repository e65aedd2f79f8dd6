// The process-wide table of network names and its entries.
#include <cstring>

#include "runtime/dyn_array.h"
#include "runtime/memory.h"
#include "runtime/net_location.h"
#include "runtime/text_compare.h"
#include "service/network_names.h"

namespace orv {
namespace {

constexpr uint32_t kEntryCapacity = 65535;

// Zeroes the whole field, then copies at most size - 1 characters, so the result ends in a NUL and
// longer text is cut silently. Null text leaves the field empty. The size must be at least 1, or
// size - 1 would wrap.
void BoundedCopy(char* field, size_t size, const char* text) {
  std::memset(field, 0, size);
  if (text == nullptr) return;
  const size_t n = strnlen(text, size - 1);
  std::memcpy(field, text, n);
}

}  // namespace

NameSpaceTable* NATV_NewTable(uint32_t value) {
  auto* table = static_cast<NameSpaceTable*>(MEM_Alloc(sizeof(NameSpaceTable)));
  std::memset(table, 0, sizeof(*table));
  table->entries = CL_NewOfRecords(kEntryCapacity, 4, sizeof(NameSpaceRecord));
  table->value = value;
  return table;
}

// Only records the credentials and marks the table logged on; no server is contacted, so success
// does not show that they are valid.
Status NATV_LogOn(NameSpaceTable* table, const char* user, const char* password) {
  BoundedCopy(table->user_name, sizeof(table->user_name), user);
  BoundedCopy(table->password, sizeof(table->password), password);
  table->logged_on = 1;
  return nullptr;
}

bool NATV_IsServerLocation(const NetLocation* location) {
  return location->notation == kLocServerVolume || location->notation == kLocShare;
}

// Only the server part of the location is compared, so different shares on one server match the
// same entry.
bool NATV_EntryMatches(const NameSpaceEntry* entry, const NetLocation* location) {
  char server[kLocServerBufferSize] = {};
  LOC_Server(location, server, sizeof(server));
  return MBS_CompareBounded(entry->server_name, server, kNatvServerNameSize, false) == 0;
}

// Searches linearly and adds an entry when none matches. The count starts at 1 and rises with each
// later hit, so three successful calls for one server leave one entry with a use count of 3.
Status NATV_GetEntry(NameSpaceTable* table, const NetLocation* location, NameSpaceEntry** entry) {
  *entry = nullptr;
  if (location->notation != kLocShare) {
    return STATUS_New(kNatvNotShare, nullptr, "%s", location->text);
  }
  NameSpaceRecord record;
  for (uint32_t i = 0; i < table->entries->count; ++i) {
    if (CL_Get(table->entries, i, &record)) continue;
    if (NATV_EntryMatches(record.entry, location)) {
      ++record.use_count;
      // The record is a local copy, so the raised count has to be written back; if that fails, the
      // caller's pointer stays null.
      Status replaced = CL_Replace(table->entries, i, &record);
      if (replaced) return replaced;
      *entry = record.entry;
      return nullptr;
    }
  }
  auto* made = static_cast<NameSpaceEntry*>(MEM_Alloc(sizeof(NameSpaceEntry)));
  std::memset(made, 0, sizeof(*made));
  char server[kLocServerBufferSize] = {};
  LOC_Server(location, server, sizeof(server));
  BoundedCopy(made->server_name, sizeof(made->server_name), server);
  record = {1, made};
  Status appended = CL_Append(table->entries, &record);
  if (appended) {
    // The table did not take the entry, so it has to be freed here.
    MEM_Free(made);
    return appended;
  }
  *entry = made;
  return nullptr;
}

uint32_t NATV_UseCount(NameSpaceTable* table, const NameSpaceEntry* entry) {
  NameSpaceRecord record;
  for (uint32_t i = 0; i < table->entries->count; ++i) {
    if (!CL_Get(table->entries, i, &record) && record.entry == entry) return record.use_count;
  }
  return 0;
}

// Frees entries whatever their use count, so pointers obtained from NATV_GetEntry must not be used
// afterwards.
Status NATV_EndEntries(NameSpaceTable* table) {
  // Ending an entry (its log-off) has nothing to do here; it cannot fail.
  NameSpaceRecord record;
  while (table->entries->count > 0) {
    const uint32_t last = table->entries->count - 1;
    Status removed = CL_RemoveAt(table->entries, last, &record);
    if (removed) return removed;
    MEM_Free(record.entry);
  }
  return nullptr;
}

// The table object itself stays allocated but has no entry list any more, so it cannot serve
// further lookups.
void NATV_DestroyTable(NameSpaceTable* table) {
  if (table == nullptr) return;
  Status ended = NATV_EndEntries(table);
  CL_Destroy(table->entries);
  table->entries = nullptr;
  std::memset(table->password, 0, sizeof(table->password));
}

void NATV_DeleteTable(NameSpaceTable* table) {
  if (table == nullptr) return;
  NATV_DestroyTable(table);
  MEM_Free(table);
}

}  // namespace orv
