// The central search of record tables, with the dangling-key repair, and
// walks over a table's records.
#include <cstring>

#include "engine/ct_btree.h"
#include "engine/ct_data_files.h"
#include "engine/ct_engine.h"
#include "database/core/db_status.h"
#include "database/core/db_table.h"
#include "database/core/db_table_internal.h"
#include "platform/test_failpoint.h"

namespace orv {

namespace {

// DB-1 naming the key's index, its value attached.
Status NotFound(const DBKEY* key) {
  return STATUS_New(kDbNotFound, STATUS_NewExtraData(key->value, key->key_length), "%hu%s%s",
                    static_cast<uint16_t>(DB_KeyFileNumber(key)), DB_DisplayName(key->database),
                    DB_DirectoryText(key->database));
}

// The read's status for a record that was read but is not the key's: CT-32
// for a slot on the delete chain, then DB-13 naming the position.
Status NotTheKeysRecord(const DbDataFile* file, db_internal::RecordMatch match) {
  Status status;
  if (match == db_internal::RecordMatch::kDeletedSlot) {
    status = DB_EngineStatus(kCtAlreadyDeleted);
  }
  STATUS_Chain(&status, STATUS_New(kDbRecordReadFailed, nullptr, "%lu%hu%s%s", file->position,
                                   static_cast<uint16_t>(DB_DataFileNumber(file)),
                                   DB_DisplayName(file->database),
                                   DB_DirectoryText(file->database)));
  return status;
}

// Whether this process holds the update bracket of the key's database:
// only then is the index its own to change.
bool HoldsUpdate(const DBKEY* key) {
  return key->database != nullptr && key->database->update_count > 0;
}

// Whether a failed read met a place that no update of this database leaves
// behind: no block at all, or a place past the file's end. Within this
// process's own update nobody else moves the blocks, so for an ordinary
// table (one that reports what it meets rather than repairs it, as the
// database check does) the file is damaged, say cut short, and its record
// is not gone: taking it for gone would drop its entry and call it absent.
bool IsDamagedPlace(const DbTable* table, const DBKEY* key, const StatusObject* read) {
  if (!HoldsUpdate(key) || table->error_callback != DB_ReportTableError) return false;
  return STATUS_HasCode(read, DB_EngineStatusCode(kCtBadBlockMarker)) ||
         STATUS_HasCode(read, DB_EngineStatusCode(kCtBeyondEnd));
}

// Asks for the record the walk reaches next to be brought into the caches
// while this one is handled: a walk in key order reads the data file in an
// order of its own, so each record read would otherwise wait on memory.
void ReadAhead(const DbTable* table, const DBKEY* key, bool descending) {
  const uint32_t next = CT_ScanAheadPosition(DB_KeyFileNumber(key), descending);
  if (next != 0) CT_PrefetchRecord(DB_DataFileNumber(table->record), next);
}

// What became of an entry that leads to a record building another value.
enum class Miskeyed {
  kDangling,  // the record has its own entry: the one the search came by is dangling
  kReplaced,  // the entry was the record's own: its value was replaced
  kKept,      // another record holds the record's value: the entry stays
};

// The entry the search came by leads to a record that builds another value.
// When the record has no entry of its own for that value, the entry is the
// record's with a damaged value (or one an update cut short left behind): the
// record's own value is added and the entry removed, and the replacement is
// reported through the error callback, shown the record in the working
// record.
Status ReplaceMiskeyedEntry(DbTable* table, DBKEY* key, Miskeyed* outcome) {
  *outcome = Miskeyed::kDangling;
  // A record of another table in a shared file: the entry leads nowhere.
  if (table->record_test != nullptr && !table->record_test(table, table->before)) return nullptr;
  DbKeyPtr own(DB_CloneKey(key));
  table->methods->build_key(table, own.get(), table->before);
  own->position = table->before->position;
  bool present = false;
  Status status = DB_HasOwnEntry(own.get(), &present);
  if (status || present) return status;
  own->in_index = 0;
  status = DB_AddKeyValue(own.get());
  const StatusCode taken = DB_EngineStatusCode(kCtKeyExists);
  if (status && own->allows_dups == 0 && STATUS_HasCode(status.get(), taken)) {
    // The value is held by another entry: free when that one is dangling.
    uint32_t removed = 0;
    uint32_t holder = 0;
    (void)db_internal::RepairStaleDuplicate(table, own.get(), &removed, &holder);
    if (removed != 0) {
      status.reset();
      own->in_index = 0;
      status = DB_AddKeyValue(own.get());
    }
  }
  if (status) {
    if (!STATUS_HasCode(status.get(), taken)) return status;
    *outcome = Miskeyed::kKept;
    return nullptr;
  }
  status = DB_DeleteKeyValue(key);
  if (status) return status;
  *outcome = Miskeyed::kReplaced;
  if (table->error_callback == nullptr) return nullptr;
  DbDataFilePtr working(DB_CloneDataFile(table->record));
  DB_CopyRecord(table->before, table->record);
  status = table->error_callback(
      table->error_argument,
      STATUS_New(kDbKeyEntryReplaced, STATUS_NewExtraData(own->value, own->key_length), ""),
      table, key);
  DB_CopyRecord(working.get(), table->record);
  return status;
}

}  // namespace

Status DB_FindRecord(DbTable* table, DbKeySearch search, DbKeySearch next) {
  DBKEY* key = table->current_key;
  table->methods->build_key(table, key, table->record);
  Status status = search(key);
  while (status.ok()) {
    platform::FailpointPauseAt("db-key-", key->position);  // tests change the file here
    bool deleted = false;
    Status read = DB_ReadRecordJudged(table->before, key->position, &deleted);
    bool gone;
    if (read.ok()) {
      auto match = db_internal::MatchRecordToKey(table, key, table->before, deleted);
      if (match == db_internal::RecordMatch::kKeysRecord) {
        DB_CopyRecord(table->before, table->record);
        if (table->filters == nullptr || DB_PassesFilters(table)) return nullptr;
        if (next == nullptr) return NotFound(key);
        status = next(key);
        continue;
      }
      Miskeyed miskeyed = Miskeyed::kDangling;
      if (match == db_internal::RecordMatch::kOtherRecord && HoldsUpdate(key)) {
        status = ReplaceMiskeyedEntry(table, key, &miskeyed);
        table->before->has_record = 0;
        if (status.ok() && miskeyed == Miskeyed::kReplaced) status = search(key);
        if (status.ok() && miskeyed == Miskeyed::kKept) {
          status = next != nullptr ? next(key) : NotFound(key);
        }
        if (!status.ok()) DB_ReleaseRecord(table->record);
        if (!status.ok() || miskeyed != Miskeyed::kDangling) continue;
      }
      // As after a failed read: the before image holds no record.
      table->before->has_record = 0;
      read = NotTheKeysRecord(table->before, match);
      gone = true;
    } else {
      // Only positional or structural answers mean gone; an I/O failure is
      // passed on and never costs an index entry. A table that knows its
      // records (a record test) takes one too long for it as another's.
      gone = DB_IsRecordGone(read.get()) ||
             (table->record_test != nullptr && STATUS_HasCode(read.get(), kDbRecordTooLong));
      if (gone && IsDamagedPlace(table, key, read.get())) {
        gone = false;
        STATUS_Chain(&read, DB_DamagedFileStatus(table->before->database,
                                                 DB_DataFileNumber(table->before)));
      }
    }

    if (!gone) {
      status = std::move(read);
    } else if (!HoldsUpdate(key)) {
      // Outside this process's update the index is another's to change: the
      // record may have gone in an update made since the entry was read,
      // which removes (or has removed) the entry too. The search steps past
      // it quietly: with `next` to the value after it, without to DB-1.
      status = next != nullptr ? next(key) : NotFound(key);
    } else {
      // Only a removal made here is reported; a value already gone is not.
      Status removal = DB_DeleteKeyValue(key);
      if (removal.ok()) {
        STATUS_Chain(&read, STATUS_New(kDbDanglingKeyRemoved, nullptr, ""));
        if (table->error_callback != nullptr) {
          status = table->error_callback(table->error_argument, std::move(read), table, key);
        }
        // Without a callback the read's status is dropped.
        if (status.ok()) status = search(key);
      } else if (STATUS_HasCode(removal.get(), DB_EngineStatusCode(kCtKeyNotFound)) ||
                 STATUS_HasCode(removal.get(), DB_EngineStatusCode(kCtWriteFailed))) {
        // Not there, or the index cannot be written (a read-only copy): the
        // search steps past it as outside an update.
        status = next != nullptr ? next(key) : NotFound(key);
      } else {
        STATUS_Chain(&read, std::move(removal));
        status = std::move(read);
      }
    }
    if (!status.ok()) DB_ReleaseRecord(table->record);
  }
  return status;
}

Status DB_ForEachRecord(DbTable* table, uint32_t mode, DbRecordCallback callback,
                        uint32_t* stop_flag, void* context) {
  DbDataFilePtr saved(DB_CloneDataFile(table->record));
  const bool descending = table->direction != 0;
  const DbKeySearch step = descending ? DB_PrevKey : DB_NextKey;

  Status status;
  if (mode == 2 || mode == 3) {
    status = DB_FindRecord(table, DB_FindKey, nullptr);
    if (status.code() == kDbNotFound) {
      status.reset();
      status = DB_FindRecord(table, step, step);
    }
  } else {
    status = DB_FindRecord(table, descending ? DB_LastKey : DB_FirstKey, step);
  }

  const bool caller_stop = (mode == 1 || mode == 3) && stop_flag != nullptr;
  uint32_t own_stop = 0;
  uint32_t* stop = caller_stop ? stop_flag : &own_stop;
  *stop = 0;
  DBKEY* walk_key = table->current_key;
  bool from_callback = false;

  while (status.ok() && *stop == 0) {
    ReadAhead(table, walk_key, descending);
    DB_CopyRecord(table->record, saved.get());
    status = callback(table, caller_stop ? stop : nullptr, context);
    // The callback may have changed, written or deleted the record or run
    // other searches: the walk goes on from the record it was given.
    DB_CopyRecord(saved.get(), table->record);
    table->current_key = walk_key;
    if (!status.ok()) {
      from_callback = true;
      break;
    }
    if (*stop == 0) status = DB_FindRecord(table, step, step);
  }
  if (!from_callback && status.code() == kDbNotFound) status.reset();
  return status;
}

Status DB_CountRecordCallback(DbTable*, uint32_t*, void* counter) {
  ++*static_cast<uint32_t*>(counter);
  return nullptr;
}

}  // namespace orv
