// The check's pass over a table's data file after the walk: records that no
// entry of the walked key reaches get their keys back, so that no repair of
// an index (an entry removed as dangling, say, whose stored position was
// damaged) ever leaves a record without its keys; an older copy of a record
// written again after a writer ended between its record and its keys is
// freed. Also the check of records that the walk passed by because their
// entry got a value behind it.
#include <map>
#include <string>
#include <vector>

#include "engine/ct_data_files.h"
#include "engine/ct_engine.h"
#include "database/check/db_check.h"
#include "database/check/db_check_internal.h"
#include "database/core/db_status.h"

namespace orv {

namespace {

// What the index holds of one key of a record the sweep found.
enum class KeyState {
  kPresent,  // the record's own entry
  kMissing,  // none (a dangling entry that held a unique value is gone now)
  kHeld,     // the unique value leads to another record that builds it
};

Status StateOfKey(DbTable* table, DBKEY* key, KeyState* state) {
  bool present = false;
  Status status = DB_HasOwnEntry(key, &present);
  if (status) return status;
  *state = present ? KeyState::kPresent : KeyState::kMissing;
  if (present || key->allows_dups != 0) return nullptr;
  DbKeyPtr probe(DB_CloneKey(key));
  status = DB_FindKey(probe.get());
  if (status.code() == kDbNotFound) return nullptr;
  if (status) return status;
  // The value leads elsewhere: free when that entry is dangling (removed
  // and reported), else another record holds it.
  uint32_t removed = 0;
  status = DB_RepairStaleDuplicate(table, key, &removed);
  if (status) return status;
  if (removed == 0) *state = KeyState::kHeld;
  return nullptr;
}

// What the sweep does with a record the walked key does not reach.
enum class Unreached {
  kKeyed,    // it has all its keys now
  kLeft,     // another record holds some of its unique values, and it keeps a key
  kKeyless,  // another record holds some of its unique values, no key reaches it
  kStale,    // an older copy: every unique value it builds is another's, no key reaches it
};

// Gives the record in the before image each key it lacks (class 5). A record
// whose unique value another record holds is left without any: it is a copy
// that lost out (a writer ended between its record and its keys, and the
// record was written again), and half its keys would make two records of one
// value. When another record holds every unique value it builds and no key
// of its own reaches it, it is `kStale`. Without `may_key` (another record
// that no key reaches builds some of the same values) it gets none either.
Status RestoreKeys(DbTable* table, DbCheck* check, bool may_key, Unreached* outcome) {
  *outcome = Unreached::kLeft;
  std::vector<DbKeyPtr> missing;
  bool reached = false;
  bool held = false;
  bool unique_missing = false;
  for (DBKEY** key = table->keys; key != nullptr && *key != nullptr; ++key) {
    DbKeyPtr value(DB_CloneKey(*key));
    table->methods->build_key(table, value.get(), table->before);
    value->position = table->before->position;
    if (value->write_zeros != 1 && DB_KeyIsEmpty(value.get()) != 0) continue;
    if (!value->validity(value.get())) continue;
    KeyState state = KeyState::kPresent;
    Status status = StateOfKey(table, value.get(), &state);
    if (status) return status;
    if (state == KeyState::kPresent) reached = true;
    if (state == KeyState::kHeld) held = true;
    if (state == KeyState::kMissing) {
      if (value->allows_dups == 0) unique_missing = true;
      missing.push_back(std::move(value));
    }
  }
  if (held) {
    if (!reached) *outcome = unique_missing ? Unreached::kKeyless : Unreached::kStale;
    return nullptr;
  }
  if (!may_key) {
    *outcome = reached ? Unreached::kLeft : Unreached::kKeyless;
    return nullptr;
  }
  for (DbKeyPtr& value : missing) {
    Status status = check_internal::AddMissingKey(check, table, value.get());
    if (status) return status;
  }
  *outcome = Unreached::kKeyed;
  return nullptr;
}

// Frees the stale copy in the before image (class 24); its keys are
// another record's and stay as they are.
Status FreeStaleCopy(DbTable* table, DbCheck* check) {
  Status status = check_internal::ReportStaleCopy(check, table);
  if (status) return status;
  return DB_DeleteRecord(table->before);
}

// The unique values the record in the before image builds, each with its
// key's file number.
std::vector<std::string> UniqueValues(DbTable* table) {
  std::vector<std::string> values;
  for (DBKEY** key = table->keys; key != nullptr && *key != nullptr; ++key) {
    if ((*key)->allows_dups != 0) continue;
    DbKeyPtr value(DB_CloneKey(*key));
    table->methods->build_key(table, value.get(), table->before);
    if (value->write_zeros != 1 && DB_KeyIsEmpty(value.get()) != 0) continue;
    if (!value->validity(value.get())) continue;
    std::string text(reinterpret_cast<const char*>(&value->file_number), sizeof value->file_number);
    text.append(reinterpret_cast<const char*>(value->value), value->key_length);
    values.push_back(std::move(text));
  }
  return values;
}

// Reads the record at `position` into the before image and the working
// record and stands the current key on it. False (status 0) when the
// position holds no record this table can read.
Status HoldRecordAt(DbTable* table, uint32_t position, bool* held) {
  *held = false;
  Status read = DB_ReadRecord(table->before, position);
  if (read) {
    // Gone, or longer than the table's records: not one of the table's.
    if (DB_IsRecordGone(read.get()) || STATUS_HasCode(read.get(), kDbRecordTooLong)) {
      return nullptr;
    }
    return read;
  }
  DB_CopyRecord(table->before, table->record);
  table->methods->build_key(table, table->current_key, table->record);
  *held = true;
  return nullptr;
}

}  // namespace

namespace check_internal {

Status CheckHeldRecord(DbTable* table, DbCheck* check, uint32_t* count, uint32_t* repaired) {
  ++*count;
  DbDataFilePtr clone(DB_CloneDataFile(table->record));
  uint32_t flag = 0;
  Status status = table->methods->check_record(table, check, &flag);
  if (status.ok() && flag == 1) ++*repaired;
  DB_CopyRecord(clone.get(), table->record);
  if (status.ok()) status = DB_CheckProgress(check);
  return status;
}

Status CheckRekeyedRecords(DbTable* table, DbCheck* check, uint32_t* count, uint32_t* repaired) {
  DbCheckWalk* walk = check->walk;
  if (walk == nullptr || walk->table != table) return nullptr;
  for (uint32_t position : walk->rekeyed) {
    if (walk->checked.count(position) != 0) continue;
    bool held = false;
    Status status = HoldRecordAt(table, position, &held);
    if (status) return status;
    if (!held) continue;
    walk->checked.insert(position);
    status = CheckHeldRecord(table, check, count, repaired);
    if (status) return status;
  }
  return nullptr;
}

}  // namespace check_internal

bool DB_HasTableRecordLength(const DbTable* table, const DbDataFile* record) {
  return record->length == table->record->max_length;
}

bool DB_IsFileOfTable(const DbTable*, const DbDataFile*) { return true; }

Status DB_SweepTable(DbTable* table, DbCheck* check, DbRecordTest owns, uint32_t* count,
                     uint32_t* repaired) {
  const int16_t file = DB_DataFileNumber(table->record);
  uint32_t (*const next)(int16_t, uint32_t) =
      table->record->variable_length != 0 ? CT_NextVarRecord : CT_NextFixedRecord;
  // A file whose header claims bytes it does not have was reported damaged
  // in phase 0: stepping to its claimed end would read nothing but time.
  if (!DB_FileEndsWithinSize(file)) return nullptr;
  DbDataFilePtr saved(DB_CloneDataFile(table->record));
  Status status;
  // First the records the walked key does not reach, and how many of them
  // build each unique value: two that build the same are copies of which
  // the check cannot tell the record (their order in the file tells
  // nothing), and neither gets its keys.
  std::vector<uint32_t> unreached;
  std::map<std::string, uint32_t> builders;
  uint32_t position = next(file, 0);
  for (; position != 0 && status.ok(); position = next(file, position)) {
    bool held = false;
    status = HoldRecordAt(table, position, &held);
    if (status || !held) continue;
    DBKEY* current = table->current_key;
    if ((owns != nullptr && !owns(table, table->record)) || !current->validity(current)) continue;
    // Without a value of the walked key the record has no entry to lose.
    if (current->write_zeros != 1 && DB_KeyIsEmpty(current) != 0) continue;
    DbKeyPtr probe(DB_CloneKey(current));
    bool reached = false;
    status = DB_HasOwnEntry(probe.get(), &reached);
    if (status || reached) continue;
    unreached.push_back(position);
    for (std::string& value : UniqueValues(table)) ++builders[std::move(value)];
  }
  const uint16_t walk_error = status.ok() && position == 0 ? CT_ErrorWord() : 0;
  Status fatal;
  for (uint32_t at : unreached) {
    if (!status.ok()) break;
    bool held = false;
    status = HoldRecordAt(table, at, &held);
    if (status || !held) continue;
    bool contested = false;
    for (const std::string& value : UniqueValues(table)) contested |= builders[value] > 1;
    Unreached outcome = Unreached::kKeyless;
    status = RestoreKeys(table, check, !contested, &outcome);
    if (status.ok() && outcome == Unreached::kStale) {
      status = FreeStaleCopy(table, check);
      continue;
    }
    if (status.ok() && outcome == Unreached::kKeyless) {
      check_internal::ReportUnkeyedRecordLeft(check, table, &fatal);
      continue;
    }
    // The walk never came by it: its check runs now, when the table's
    // filters let the walk see it.
    DBKEY* current = table->current_key;
    if (status.ok() && outcome == Unreached::kKeyed &&
        (table->filters == nullptr || DB_PassesFilters(table))) {
      table->methods->build_key(table, current, table->record);
      status = check_internal::CheckHeldRecord(table, check, count, repaired);
    }
  }
  if (status.ok() && walk_error != 0) status = DB_EngineStatus(walk_error);
  if (status.ok()) status = std::move(fatal);
  DB_CopyRecord(saved.get(), table->record);
  DB_ReleaseRecord(table->before);
  return status;
}

}  // namespace orv
