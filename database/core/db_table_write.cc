// Writing and deleting table records and keeping their keys up to date.
//
// A new record is written before its keys are added, and keys are removed
// before their record is deleted. A record and its keys change together, in
// one joined write group of the engine over the data file and the index
// files: a writer killed part-way leaves them all old or all new.
#include <cstring>
#include <vector>

#include "engine/ct_engine.h"
#include "database/core/db_status.h"
#include "database/core/db_table.h"
#include "database/core/db_table_group.h"
#include "database/core/db_table_internal.h"

namespace orv {

namespace {

bool IsUniqueValueTaken(const Status& status) {
  return STATUS_HasCode(status.get(), DB_EngineStatusCode(kCtKeyExists));
}

// Removes the index entry of the key's value only when it leads to the key's
// position, so that an entry of another record is never touched.
void RemoveOwnEntry(DBKEY* key) {
  if (key->allows_dups != 0) {
    (void)DB_DeleteKey(key);  // value and position together
    return;
  }
  DbKeyPtr probe(DB_CloneKey(key));
  if (DB_FindKey(probe.get()).ok() && probe->position == key->position) {
    (void)DB_DeleteKeyValue(probe.get());
  }
}

// Takes back a write whose key update failed at key `failed`: keys first,
// then the record. A new record is deleted with the entries added for it; an
// existing record gets its old contents and its old entries back.
void UndoWrite(DbTable* table, uint32_t failed, bool existed) {
  DbDataFile* record = table->record;
  DbDataFile* before = table->before;
  if (!existed) {
    for (uint32_t i = 0; i <= failed && table->keys[i] != nullptr; ++i) {
      DbKeyPtr key(DB_CloneKey(table->keys[i]));
      table->methods->build_key(table, key.get(), record);
      key->position = record->position;
      RemoveOwnEntry(key.get());
    }
    (void)DB_DeleteRecord(record);
    return;
  }
  // Which keys changed value; only those were touched by the update.
  std::vector<bool> changed;
  for (uint32_t i = 0; i <= failed && table->keys[i] != nullptr; ++i) {
    DbKeyPtr old_value(DB_CloneKey(table->keys[i]));
    DbKeyPtr new_value(DB_CloneKey(table->keys[i]));
    table->methods->build_key(table, old_value.get(), before);
    table->methods->build_key(table, new_value.get(), record);
    changed.push_back(std::memcmp(old_value->value, new_value->value, old_value->key_length) != 0);
    if (changed.back()) {
      new_value->position = record->position;
      RemoveOwnEntry(new_value.get());
    }
  }
  // The old contents go back before the old entries lead to them again.
  if (before->has_record != 0) (void)DB_WriteRecord(before);
  for (uint32_t i = 0; i < changed.size(); ++i) {
    if (!changed[i]) continue;
    DbKeyPtr old_value(DB_CloneKey(table->keys[i]));
    table->methods->build_key(table, old_value.get(), before);
    old_value->position = before->position;
    old_value->in_index = 0;
    (void)DB_AddKeyValue(old_value.get());  // CT-2: the entry never went
  }
}

}  // namespace

namespace db_internal {

Status RepairStaleDuplicate(DbTable* table, DBKEY* key, uint32_t* repaired, uint32_t* holder) {
  *repaired = 0;
  *holder = 0;
  DbKeyPtr probe(DB_CloneKey(key));
  DbDataFilePtr image(DB_CloneDataFile(table->before));
  Status status = DB_FindKey(probe.get());
  if (status) return status;
  bool deleted = false;
  Status read = DB_ReadRecordJudged(image.get(), probe->position, &deleted);
  if (read.ok()) {
    if (MatchRecordToKey(table, probe.get(), image.get(), deleted) == RecordMatch::kKeysRecord) {
      *holder = probe->position;
      return nullptr;
    }
  } else if (!DB_IsRecordGone(read.get())) {
    return read;  // an I/O failure: the entry stays
  }
  read.reset();
  Status removal = DB_DeleteKey(probe.get());
  if (removal) return removal;
  *repaired = 1;
  if (table->error_callback == nullptr) return nullptr;
  return table->error_callback(
      table->error_argument,
      STATUS_New(kDbDanglingKeyRemoved, STATUS_NewExtraData(key->value, key->key_length), ""),
      table, probe.get());
}

}  // namespace db_internal

Status DB_RepairStaleDuplicate(DbTable* table, DBKEY* key, uint32_t* repaired) {
  uint32_t holder = 0;
  return db_internal::RepairStaleDuplicate(table, key, repaired, &holder);
}

Status DB_UpdateAllKeys(DbTable* table, uint32_t* failed_key) {
  for (uint32_t i = 0; table->keys[i] != nullptr; ++i) {
    DBKEY* key = table->keys[i];
    Status status = table->methods->update_key(table, key);
    if (IsUniqueValueTaken(status)) {
      table->methods->build_key(table, key, table->record);
      key->position = table->record->position;
      if (key->allows_dups != 0) {
        // Value and position are already there: the entry is this record's.
        status.reset();
        key->in_index = 1;
      } else {
        uint32_t repaired = 0;
        uint32_t holder = 0;
        (void)db_internal::RepairStaleDuplicate(table, key, &repaired, &holder);
        if (repaired != 0) {
          status.reset();
          status = table->methods->update_key(table, key);
        } else if (holder != 0 && holder == table->record->position) {
          // An old entry that leads to the slot this record now occupies
          // and matches it: it is this record's entry.
          status.reset();
          key->in_index = 1;
        }
      }
    }
    if (status) {
      if (failed_key != nullptr) *failed_key = i;
      return status;
    }
  }
  return nullptr;
}

Status DB_WriteTableRecord(DbTable* table) {
  DbDataFile* record = table->record;
  const bool existed = table->before->has_record != 0;
  record->has_record = table->before->has_record;
  uint32_t failed = 0;
  Status status;
  {
    DbTableWriteGroup group(table);
    status = DB_WriteRecord(record);
    if (status) return status;
    status = DB_UpdateAllKeys(table, &failed);
    if (status) UndoWrite(table, failed, existed);
  }
  if (status) return status;
  DB_CopyRecord(record, table->before);
  return nullptr;
}

Status DB_DeleteTableRecord(DbTable* table) {
  if (table->before->has_record == 0 || DB_RecordsDiffer(table->before, table->record) != 0) {
    Status found = DB_FindRecord(table, DB_FindKey, nullptr);
    if (found.code() == kDbNotFound) return nullptr;  // nothing to delete
    if (found) return found;
  }
  Status status;
  DB_BuildAllKeys(table, table->before);
  {
    DbTableWriteGroup group(table);  // the record and its keys go together
    for (DBKEY** key = table->keys; *key != nullptr; ++key) {
      STATUS_Chain(&status, DB_DeleteKey(*key));
    }
    STATUS_Chain(&status, DB_DeleteRecord(table->before));
  }
  table->record->has_record = table->before->has_record;
  return status;
}

}  // namespace orv
