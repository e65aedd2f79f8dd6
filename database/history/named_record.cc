// Named records: hash, probe sequence, lookup and insertion by name.
#include "database/history/named_record.h"

#include <cstring>

#include "database/core/database.h"
#include "database/check/db_check.h"
#include "database/core/db_status.h"

namespace orv {

namespace {

int CompareIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char ca = static_cast<unsigned char>(*a);
    unsigned char cb = static_cast<unsigned char>(*b);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
    if (ca != cb || ca == '\0') return static_cast<int>(ca) - static_cast<int>(cb);
  }
}

bool CaseSensitive(const DbTable* table) {
  const Database* db = table->record->database;
  return db != nullptr && db->case_sensitive_names != 0;
}

// Takes the table's filters off for its lifetime.
class FiltersOff {
 public:
  explicit FiltersOff(DbTable* table) : table_(table), filters_(table->filters) {
    table->filters = nullptr;
  }
  ~FiltersOff() { table_->filters = filters_; }
  FiltersOff(const FiltersOff&) = delete;
  FiltersOff& operator=(const FiltersOff&) = delete;

 private:
  DbTable* table_;
  DbFilter* filters_;
};

}  // namespace

uint32_t DB_HashedNameOffset(DbTable* table) {
  const char* text = DB_NamedMethods(table)->name_text(table);
  return static_cast<uint32_t>(text - reinterpret_cast<const char*>(table->record->buffer));
}

uint32_t DB_HashName(DbProbeState* state, const char* name, uint32_t /*case_flag*/,
                     uint32_t seed, uint32_t table_size) {
  uint32_t h = seed;
  for (const unsigned char* b = reinterpret_cast<const unsigned char*>(name); *b != 0; ++b) {
    h = h * 5u + *b;  // unsigned arithmetic: modulo 2^32
  }
  uint32_t slot = h % table_size;
  if (slot == 0) slot = 1;
  state->current = slot;
  state->first = slot;
  state->table_size = table_size;
  state->probes = 0;
  return slot;
}

uint32_t DB_NextProbe(DbProbeState* state) {
  // The doubling drops the carry out of 32 bits; stored name indexes were
  // made with exactly this step, so it is not true modular doubling.
  uint32_t s = state->current * 2u;
  if (s > state->table_size) s -= state->table_size;
  state->current = s;
  ++state->probes;
  return s;
}

Status DB_FindByHashedName(DbTable* table, bool mark_rehashed) {
  const DbNamedRecordMethods* named = DB_NamedMethods(table);
  FiltersOff filters_off(table);
  DbDataFilePtr kept(DB_CloneDataFile(table->record));

  char raw[kDbNameBufferSize];
  std::strncpy(raw, named->name_text(table), kDbMaxNamedTextLength);
  raw[kDbMaxNamedTextLength] = '\0';
  char normalised[kDbNameBufferSize] = {};
  named->get_name(table, normalised);

  const bool case_sensitive = CaseSensitive(table);
  DbProbeState probe;
  uint32_t slot = DB_HashName(&probe, normalised, case_sensitive ? 1 : 0, kDbHashSeed,
                              kDbHashTableSize);
  named->set_name_index(table, slot);
  Status status = DB_FindRecord(table, DB_FindKey, nullptr);

  bool have_reusable = false;
  uint32_t reusable = 0;
  bool matched = false;
  while (status.ok() && !matched) {
    const char* found = named->name_text(table);
    const bool equal =
        case_sensitive ? std::strcmp(raw, found) == 0 : CompareIgnoringCase(raw, found) == 0;
    if (named->is_unused(table)) {
      // An unused record of the same name wins over an earlier noted slot.
      if (equal || !have_reusable) {
        reusable = probe.current;
        have_reusable = true;
      }
    } else if (equal) {
      matched = true;
      break;
    } else if (mark_rehashed) {
      named->set_rehashed(table, true);
      status = DB_WriteTableRecord(table);
      if (status) break;
    }
    slot = DB_NextProbe(&probe);
    if (slot == 0) {
      // The doubling reaches 0 only from 2^31 and would stay there: slot 0
      // counts as an empty slot, which ends the sequence.
      status = STATUS_New(kDbNotFound, nullptr, "%hu%s%s",
                          static_cast<uint16_t>(DB_KeyFileNumber(table->current_key)),
                          DB_DisplayName(table->record->database),
                          DB_DirectoryText(table->record->database));
      break;
    }
    named->set_name_index(table, slot);
    status = DB_FindRecord(table, DB_FindKey, nullptr);
  }

  if (!matched && status.code() == kDbNotFound) {
    uint32_t chosen = probe.current;
    if (have_reusable) {
      chosen = reusable;
      named->set_name_index(table, reusable);
      STATUS_Chain(&status, DB_FindRecord(table, DB_FindKey, nullptr));
    } else {
      DB_ResetTableRecord(table);
    }
    DB_CopyRecord(kept.get(), table->record);
    table->record->position = table->before->position;
    table->record->has_record = table->before->has_record;
    named->set_name_index(table, chosen);
  }
  return status;
}

Status DB_InsertHashedNameRecord(DbTable* table) {
  const DbNamedRecordMethods* named = DB_NamedMethods(table);
  DB_ResetTableRecord(table);
  Status status = DB_FindByHashedName(table, true);
  if (status.code() != kDbNotFound) return status;
  // Only a bare DB-1 means the slot is ready; a failed re-read of the
  // reusable slot is chained after it and is passed on.
  if (status->next != nullptr) return status;
  status.reset();
  named->set_unused(table, false);
  named->set_rehashed(table, false);
  return DB_WriteTableRecord(table);
}

bool DB_IsUsedNamedRecord(DbTable* table, const uint8_t* /*argument*/) {
  return !DB_NamedMethods(table)->is_unused(table);
}

void DB_AddSkipUnusedFilter(DbTable* table) {
  DB_AddFilter(table, DB_NewFilter(kDbSkipUnusedPriority, DB_IsUsedNamedRecord, nullptr, 0));
}

Status DB_CheckNamedRecord(DbTable* table, DbCheck* check, uint32_t* repaired) {
  *repaired = 0;
  if (table->before->has_record == 0 || DB_RecordsDiffer(table->before, table->record) != 0) {
    Status found = DB_FindByHashedName(table, false);
    if (found) return found;
  }
  // The record is now in both the working record and the before image, so
  // the default check goes straight to its two key checks.
  return DB_DefaultCheckRecord(table, check, repaired);
}

}  // namespace orv
