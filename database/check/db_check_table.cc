// The database check's table walk: every record's check operation, the key
// order of the walk, the default record check with its key repairs, the
// repair callback, and the driver that walks a database's list of tables.
#include <cstring>
#include <string>

#include "engine/ct_btree.h"
#include "engine/ct_engine.h"
#include "database/check/db_check.h"
#include "database/check/db_check_internal.h"
#include "database/core/db_status.h"
#include "database/core/file_history_db.h"
#include "runtime/memory.h"

namespace orv {

using check_internal::CountedEntry;
using check_internal::FatalEntry;
using check_internal::Text;
using check_internal::WriteKeyDump;
using check_internal::WriteLine;
using check_internal::WriteRaw;
using check_internal::WriteRecordDump;
using check_internal::WriteTypeName;

namespace {

uint32_t ValueSize(const DBKEY* key) {
  return key->key_length + (key->allows_dups != 0 ? 4u : 0u);
}

struct TableDeleter {
  void operator()(DbTable* table) const { DB_DeleteTable(table); }
};
using TablePtr = std::unique_ptr<DbTable, TableDeleter>;

}  // namespace

namespace {

// A counted entry naming the table's type and a key: its title line, the
// type, the key line and the key's dump; with `record_line`, the record's
// dump follows.
Status KeyEntry(DbCheck* check, uint16_t report_class, uint32_t title, uint32_t key_line,
                DbTable* table, const DBKEY* key, uint32_t record_line = 0) {
  return CountedEntry(check, report_class, [&] {
    WriteLine(check, title);
    WriteTypeName(check, table);
    WriteRaw(check, "\n");
    WriteLine(check, key_line);
    WriteKeyDump(check, key);
    WriteRaw(check, "\n");
    if (record_line == 0) return;
    WriteLine(check, record_line);
    WriteRecordDump(check, table);
    WriteRaw(check, "\n");
  });
}

// A class 4 entry: the entry the walk came by (`key`) did not match the
// record in the table's working record.
Status ReportKeyMismatch(DbCheck* check, DbTable* table, const DBKEY* key) {
  return KeyEntry(check, 4, kMsgKeyMismatch, kMsgKeyMismatchKey, table, key,
                  kMsgKeyMismatchRecord);
}

}  // namespace

namespace check_internal {

void NoteRekeyed(DbCheck* check, const DbTable* table, uint32_t position) {
  if (check->walk != nullptr && check->walk->table == table) check->walk->rekeyed.insert(position);
}

Status AddMissingKey(DbCheck* check, DbTable* table, DBKEY* key) {
  key->in_index = 0;
  Status status = DB_AddKeyValue(key);
  if (status) return status;
  return KeyEntry(check, 5, kMsgMissingKey, kMsgMissingKeyKey, table, key);
}

Status ReportStaleCopy(DbCheck* check, DbTable* table) {
  DbDataFilePtr record(DB_CloneDataFile(table->record));
  DB_CopyRecord(table->before, table->record);
  Status status = CountedEntry(check, 24, [&] {
    WriteLine(check, kMsgStaleCopy);
    WriteTypeName(check, table);
    WriteRaw(check, "\n");
    WriteLine(check, kMsgStaleCopyRecord);
    WriteRecordDump(check, table);
    WriteRaw(check, "\n");
  });
  DB_CopyRecord(record.get(), table->record);
  return status;
}

void ReportUnkeyedRecordLeft(DbCheck* check, DbTable* table, Status* chain) {
  DbDataFilePtr record(DB_CloneDataFile(table->record));
  DB_CopyRecord(table->before, table->record);
  FatalEntry(check, 26, chain, [&] {
    WriteLine(check, kMsgUnkeyedRecordLeft);
    WriteTypeName(check, table);
    WriteRaw(check, "\n");
    WriteLine(check, kMsgUnkeyedRecordLeftRecord);
    WriteRecordDump(check, table);
    WriteRaw(check, "\n");
  });
  DB_CopyRecord(record.get(), table->record);
}

}  // namespace check_internal

Status DB_ReportRepairCallback(void* argument, Status status, DbTable* table, DBKEY* key) {
  auto* check = static_cast<DbCheck*>(argument);
  Status noted;
  if (STATUS_HasCode(status.get(), kDbKeyEntryReplaced)) {
    check_internal::NoteRekeyed(check, table, table->record->position);
    noted = ReportKeyMismatch(check, table, key);
  } else if (STATUS_HasCode(status.get(), kDbDanglingKeyRemoved)) {
    noted = KeyEntry(check, 2, kMsgDanglingKey, kMsgDanglingKeyKey, table, key);
  } else if (STATUS_HasCode(status.get(), kDbVersionChainRepaired)) {
    char path[1024] = "";
    if (check->data_set_path != nullptr) check->data_set_path(check, table, path, sizeof(path));
    noted = CountedEntry(check, 10, [&] {
      WriteLine(check, kMsgVersionChain, {Text(path)});
      WriteRecordDump(check, table);
      WriteRaw(check, "\n");
    });
  }
  status.reset();
  return noted;
}

Status DB_DefaultCheckRecord(DbTable* table, DbCheck* check, uint32_t* repaired) {
  *repaired = 0;
  if (table->before->has_record == 0 || DB_RecordsDiffer(table->before, table->record) != 0) {
    Status found = DB_FindRecord(table, DB_FindKey, nullptr);
    if (found) return found;
  }

  // The entry the walk came by must be the value the record builds.
  DBKEY* current = table->current_key;
  DbKeyPtr rebuilt(DB_CloneKey(current));
  table->methods->build_key(table, rebuilt.get(), table->record);
  if (std::memcmp(rebuilt->value, current->value, current->key_length) != 0) {
    // The record's own value goes in before the entry goes: an index that
    // cannot take it (a full disk) keeps its entry, never loses the record's.
    rebuilt->in_index = 0;
    rebuilt->position = table->record->position;
    Status status = DB_AddKeyValue(rebuilt.get());
    if (status && !STATUS_HasCode(status.get(), DB_EngineStatusCode(kCtKeyExists))) return status;
    status = DB_DeleteKeyValue(current);
    if (status) return status;
    check_internal::NoteRekeyed(check, table, table->record->position);
    status = ReportKeyMismatch(check, table, current);
    if (status) return status;
  }

  // Every other key must lead to the record.
  for (DBKEY** key = table->keys; key != nullptr && *key != nullptr; ++key) {
    if (*key == current) continue;
    DbKeyPtr probe(DB_CloneKey(*key));
    table->methods->build_key(table, probe.get(), table->before);
    if (probe->write_zeros != 1 && DB_KeyIsEmpty(probe.get()) != 0) continue;
    const uint32_t own = table->before->position;
    bool missing = false;
    if (probe->allows_dups != 0) {
      // Other records may share the value: only this record's own entry
      // (value and position) counts.
      probe->position = own;
      bool present = false;
      Status status = DB_HasOwnEntry(probe.get(), &present);
      if (status) return status;
      missing = !present;
    } else {
      Status status = DB_FindKey(probe.get());
      if (status.code() == kDbNotFound) {
        missing = true;
      } else if (status) {
        return status;
      } else if (probe->position != own) {
        missing = true;
        status = DB_DeleteKeyValue(probe.get());
        if (status) return status;
      }
    }
    if (!missing) continue;
    probe->position = table->record->position;
    Status status = check_internal::AddMissingKey(check, table, probe.get());
    if (status) return status;
  }
  return nullptr;
}

Status DB_CheckTable(DbTable* table, DbCheck* check, uint32_t* count, uint32_t* repaired) {
  *count = 0;
  *repaired = 0;
  DbDataFilePtr clone(DB_CloneDataFile(table->record));
  const bool descending = table->direction != 0;
  const DbKeySearch step = descending ? DB_PrevKey : DB_NextKey;

  Status status = DB_FindRecord(table, descending ? DB_LastKey : DB_FirstKey, step);
  if (status.code() == kDbNotFound) return nullptr;  // an empty table
  DbCheckWalk* walk = check->walk != nullptr && check->walk->table == table ? check->walk : nullptr;
  while (status.ok()) {
    DbKeyPtr walked(DB_CloneKey(table->current_key));
    const uint32_t position = table->record->position;
    // A record given another value ahead of the walk is met again: it is
    // checked once.
    const bool seen = walk != nullptr && walk->checked.count(position) != 0;
    bool changed = true;  // a repaired record counts as changed
    if (!seen) {
      ++*count;
      DB_CopyRecord(table->record, clone.get());
      uint32_t flag = 0;
      status = table->methods->check_record(table, check, &flag);
      if (status.ok() && flag == 1) ++*repaired;
      if (walk != nullptr && walk->rekeyed.count(position) != 0) walk->checked.insert(position);

      if (flag != 1) {
        table->methods->build_key(table, table->current_key, table->record);
        DB_AppendKeyPosition(table->current_key);
        changed = DB_KeysDiffer(walked.get(), table->current_key) != 0;
      }
      DB_CopyRecord(clone.get(), table->record);

      if (status.ok()) status = DB_CheckProgress(check);
      if (!status.ok()) break;
    }

    status = DB_FindRecord(table, step, step);
    if (status.code() == kDbNotFound) {
      status.reset();
      break;
    }
    if (status.ok() && !changed) {
      const DBKEY* next = table->current_key;
      const int order = std::memcmp(next->value, walked->value, ValueSize(walked.get()));
      if (descending ? order >= 0 : order <= 0) {
        FatalEntry(check, 7, &status, [&] {
          WriteLine(check, kMsgOrderPrevious);
          WriteKeyDump(check, walked.get());
          WriteRaw(check, "\n\n");
          WriteLine(check, kMsgOrderNext);
          WriteKeyDump(check, next);
          WriteRaw(check, "\n");
        });
      }
    }
  }
  return status;
}

DbTable* DB_NewCheckLookupTable(const DbTable* checked,
                                DbTable* (*new_table)(Database* db, int16_t key_number),
                                int16_t key_number) {
  DbTable* table = new_table(checked->record->database, key_number);
  table->error_callback = checked->error_callback;
  table->error_argument = checked->error_argument;
  return table;
}

Status DB_CheckTableLocked(DbCheck* check, DbTable* table, bool repairs_allowed,
                           bool must_keep_record, DbRecordTest sweep) {
  Database* db = DB_CheckedDatabase(check);
  Status status = DB_BeginUpdate(db);
  if (status) return status;
  table->error_callback = DB_ReportRepairCallback;
  table->error_argument = check;
  uint32_t count = 0;
  uint32_t repaired = 0;
  // The walk goes along the leaves of the key's index; the levels above must
  // still lead to them, or the index is damaged.
  if (uint16_t error = CT_CheckIndexBounds(DB_KeyFileNumber(table->current_key)); error != 0) {
    status = DB_EngineStatus(error);
  } else {
    if (sweep != nullptr) table->record_test = sweep;
    DbCheckWalk walk{table, {}, {}};
    check->walk = &walk;
    status = DB_CheckTable(table, check, &count, &repaired);
    // Records given a value behind the walk were never checked.
    if (status.ok()) status = check_internal::CheckRekeyedRecords(table, check, &count, &repaired);
    if (status.ok() && sweep != nullptr) {
      status = DB_SweepTable(table, check, sweep, &count, &repaired);
    }
    check->walk = nullptr;
  }
  (void)DB_EndUpdate(db);
  if (status.ok() &&
      ((!repairs_allowed && repaired > 0) || (must_keep_record && repaired == count))) {
    FatalEntry(check, 1, &status, [&] {
      WriteLine(check, kMsgTableNeededRepair);
      WriteTypeName(check, table);
      WriteRaw(check, "\n");
    });
  }
  return status;
}

namespace {

// Whether the walk ended because a repair of an index could not be written
// (a disk full while the index grows): the damage stays and is reported.
bool IsUnwrittenKeyRepair(const StatusObject* status) {
  return STATUS_HasCode(status, DB_EngineStatusCode(kCtWriteFailed)) &&
         (STATUS_HasCode(status, kDbKeyAddFailed) || STATUS_HasCode(status, kDbKeyRemoveFailed));
}

// The path of the file `damaged` (a host's engine number), when it belongs
// to the database; otherwise the table's data file.
std::string DamagedFilePath(Database* db, const DbTable* table, int16_t damaged) {
  const DatabaseFile* found = nullptr;
  for (int i = 0; db->files != nullptr && db->files[i] != nullptr; ++i) {
    const DatabaseFile* file = db->files[i];
    if (DB_FileNumber(file) == damaged) found = file;
    if (found == nullptr && table->record != nullptr &&
        file->def->relative_number == table->record->file_number) {
      found = file;
    }
  }
  if (found == nullptr) return std::string();
  char path[1024];
  return DB_FilePathText(found, path, sizeof(path));
}

// Whether the table's records or the index of its current key lie in a file
// phase 0 found damaged (and reported).
bool InDamagedFile(const DbCheck* check, const Database* db, const DbTable* table) {
  if (table->record != nullptr &&
      DB_IsFileDamaged(check, static_cast<int16_t>(db->base_file_number +
                                                   table->record->file_number))) {
    return true;
  }
  const CtFileBlock* index = CT_GetFile(DB_KeyFileNumber(table->current_key));
  return index != nullptr && DB_IsFileDamaged(check, index->host_number);
}

}  // namespace

Status DB_CheckTableList(DbCheck* check, const DbCheckTableSpec* entries, size_t count) {
  Database* db = DB_CheckedDatabase(check);
  Status damaged;
  for (size_t i = 0; i < count; ++i) {
    const DbCheckTableSpec& entry = entries[i];
    for (int16_t key : entry.keys) {
      if (key == 0) break;
      // One sweep per table: after the first key's walk it gives every
      // record its keys, which the walks by the other keys then find.
      const DbRecordTest sweep = key == entry.keys[0] ? entry.sweep : nullptr;
      TablePtr table(entry.new_table(db, key));
      if (InDamagedFile(check, db, table.get())) continue;
      table->direction = 0;
      table->record_test = entry.sweep;
      if (entry.clear_filters) DB_ClearFilters(table.get());
      CT_ClearDamagedFile();
      Status status = DB_CheckTableLocked(check, table.get(), entry.repairs_allowed,
                                          entry.must_keep_record, sweep);
      if (!status) continue;
      int16_t damaged_file = CT_DamagedFile();
      if (IsUnwrittenKeyRepair(status.get())) {
        CtFileBlock* index = CT_GetFile(DB_KeyFileNumber(table->current_key));
        damaged_file = index != nullptr ? index->host_number : -1;
      } else if (!DB_IsDamagedFileStatus(status.get())) {
        return status;
      }
      // The damaged file is reported and the other tables are still walked.
      std::string path = DamagedFilePath(db, table.get(), damaged_file);
      (void)DB_ReportDamagedFile(check, path.c_str(), &damaged);
    }
  }
  return damaged;
}

namespace {

Status CheckTableListSpec(DbCheck* check, void* argument) {
  const auto* list = static_cast<const DbCheckTableListSpec*>(argument);
  return DB_CheckDatabaseTables(check, kCheckPhaseControlTables, list->specs, list->count);
}

}  // namespace

DbCheck* DB_NewTableListCheck(Database* db, const DbCheckTableListSpec* list) {
  DbCheck* check = DB_NewCheck(0, db, nullptr);
  check->tables = CheckTableListSpec;
  check->tables_argument = const_cast<DbCheckTableListSpec*>(list);
  return check;
}

Status DB_CheckDatabaseTables(DbCheck* check, uint32_t phase, const DbCheckTableSpec* entries,
                              size_t count) {
  DB_CheckPhase(check, phase, 0);
  Database* db = DB_CheckedDatabase(check);
  Status status = DB_OpenDatabase(db);
  if (status) {
    (void)DB_ReportOpenFailed(check, &status);
    return status;
  }
  status = DB_CheckTableList(check, entries, count);
  (void)DB_CloseDatabaseFiles(db);
  return status;
}

}  // namespace orv
