// Record tables: making, cloning and destroying them, selecting keys,
// building keys, filters and the default error callback.
#include "database/core/db_table.h"

#include <cstring>

#include "engine/ct_engine.h"
#include "database/core/db_status.h"
#include "database/core/db_table_internal.h"
#include "foundation/status_routing.h"
#include "runtime/byte_order.h"
#include "runtime/key_bytes.h"
#include "runtime/memory.h"
#include "foundation/reporter_fatal.h"

namespace orv {

DBKEY** DB_NewKeyList(std::initializer_list<DBKEY*> keys) {
  // One slot more than the keys holds the ending null: two keys take three pointers, an empty list
  // takes one.
  auto** list = static_cast<DBKEY**>(MEM_Alloc(sizeof(DBKEY*) * (keys.size() + 1)));
  size_t i = 0;
  for (DBKEY* key : keys) list[i++] = key;
  list[i] = nullptr;
  return list;
}

void DB_InitTable(DbTable* table, const DbRecordMethods* methods, DBKEY** keys,
                  DbDataFile* record, int16_t key_number) {
  // Clears the filters, record test and current key, so the DB_SelectKey call below finds no
  // previous key. That call also walks the key list, so the keys must be set before it.
  std::memset(table, 0, sizeof(*table));
  table->methods = methods;
  table->keys = keys;
  table->record = record;
  table->before = DB_CloneDataFile(record);
  table->direction = 0;
  DB_SelectKey(table, key_number);
  // Tables never lock records.
  table->record->lock_flag = 0;
  table->before->lock_flag = 0;
  table->error_callback = DB_ReportTableError;
  table->error_argument = nullptr;
}

void DB_DestroyTable(DbTable* table) {
  DB_FreeDataFile(table->before);
  table->before = nullptr;
  DB_FreeDataFile(table->record);
  table->record = nullptr;
  if (table->keys != nullptr) {
    // Each listed key is freed here, so a key must not appear twice in a list or in the lists of
    // two tables.
    for (DBKEY** key = table->keys; *key != nullptr; ++key) DB_FreeKey(*key);
    MEM_Free(table->keys);
    table->keys = nullptr;
  }
  // This pointed at one of the keys just freed.
  table->current_key = nullptr;
  DB_ClearFilters(table);
}

void DB_DeleteTable(DbTable* table) {
  if (table == nullptr) return;
  DB_DestroyTable(table);
  MEM_Free(table);
}

DbTable* DB_CloneTable(const DbTable* table) {
  auto* clone = static_cast<DbTable*>(MEM_Alloc(sizeof(DbTable)));
  std::memset(clone, 0, sizeof(*clone));
  clone->methods = table->methods;
  size_t count = 0;
  while (table->keys != nullptr && table->keys[count] != nullptr) ++count;
  clone->keys = static_cast<DBKEY**>(MEM_Alloc(sizeof(DBKEY*) * (count + 1)));
  for (size_t i = 0; i < count; ++i) {
    clone->keys[i] = DB_CloneKey(table->keys[i]);
    // The clone's current key must be its own copy, as the source's key is freed with the source
    // table.
    if (table->keys[i] == table->current_key) clone->current_key = clone->keys[i];
  }
  clone->keys[count] = nullptr;
  clone->record = DB_CloneDataFile(table->record);
  clone->before = DB_CloneDataFile(table->before);
  clone->direction = table->direction;
  clone->record_test = table->record_test;
  clone->filters = DB_CloneFilters(table->filters);
  // Without a callback, a search on the clone drops the status of a dangling key it removes
  // instead of reporting it.
  clone->error_callback = nullptr;
  clone->error_argument = nullptr;
  return clone;
}

int16_t DB_SelectKey(DbTable* table, int16_t key_number) {
  // Returned so that a caller can switch keys for a while and then select the earlier one again.
  int16_t previous = table->current_key != nullptr ? table->current_key->file_number : 0;
  for (DBKEY** key = table->keys; key != nullptr && *key != nullptr; ++key) {
    if ((*key)->file_number == key_number) {
      table->current_key = *key;
      return previous;
    }
  }
  // A key number the table does not have is a programming error.
  (void)EHMGR_Fatal(STATUS_GetReporter(),
                    STATUS_New(kDbUnknownKey, nullptr, "%hu", static_cast<uint16_t>(key_number)));
  return previous;
}

void DB_ResetTableRecord(DbTable* table) {
  DB_ReleaseRecord(table->before);
  DB_ReleaseRecord(table->record);
}

void DB_BuildAllKeys(DbTable* table, const DbDataFile* file) {
  for (DBKEY** key = table->keys; key != nullptr && *key != nullptr; ++key) {
    table->methods->build_key(table, *key, file);
  }
}

Status DB_ReplaceKeyValue(DbTable* table, DBKEY* key, bool report_failed_removal) {
  if (table->before->has_record != 0) {
    // The old value is built in a clone because `key` itself has to carry the new value.
    DbKeyPtr old_value(DB_CloneKey(key));
    table->methods->build_key(table, old_value.get(), table->before);
    table->methods->build_key(table, key, table->record);
    // Only the first key_length bytes count; when they are equal, the index is left untouched.
    if (std::memcmp(old_value->value, key->value, key->key_length) == 0) return nullptr;
    old_value->position = table->before->position;
    Status removed = DB_DeleteKey(old_value.get());
    // Returning here means the new value is not added either. When the flag is false, the failure
    // is dropped and the add goes ahead.
    if (removed && report_failed_removal) return removed;
  }
  table->methods->build_key(table, key, table->record);
  key->position = table->record->position;
  // build_key copies the record's has-record flag into this one, so a rewritten record would
  // arrive marked as indexed before its new value is added.
  key->in_index = 0;
  return DB_AddKeyValue(key);
}

Status DB_UpdateKeyFromRecords(DbTable* table, DBKEY* key) {
  return DB_ReplaceKeyValue(table, key, true);
}

namespace db_internal {

RecordMatch MatchRecordToKey(DbTable* table, const DBKEY* key, const DbDataFile* file,
                             bool deleted) {
  if (deleted) return RecordMatch::kDeletedSlot;
  // Tested before build_key runs, so that a record refused by the test is never read as one of
  // this table's.
  if (table->record_test != nullptr && !table->record_test(table, file)) {
    return RecordMatch::kOtherRecord;
  }
  // The key built from the record, in a copy of the key whose value lives
  // here (this runs for every record a search reads).
  uint8_t value[kCtMaxKeyLength + 4];
  // Must precede the copy below, which would otherwise overrun the local buffer.
  if (key->key_length > kCtMaxKeyLength) return RecordMatch::kOtherRecord;
  // A shallow copy with its own value buffer: build_key writes there, and the search key keeps the
  // value it is compared with.
  DBKEY rebuilt = *key;
  rebuilt.value = value;
  // Keys that allow duplicates carry four more bytes after the value: a key length of 10 copies 14
  // bytes. The comparison below leaves those four out.
  std::memcpy(value, key->value, key->key_length + (key->allows_dups != 0 ? 4u : 0u));
  table->methods->build_key(table, &rebuilt, file);
  return CompareKeyBytes(rebuilt.value, key->value, key->key_length) == 0
             ? RecordMatch::kKeysRecord
             : RecordMatch::kOtherRecord;
}

}  // namespace db_internal

DbFilter* DB_NewFilter(uint8_t priority, DbFilterPredicate predicate, const void* argument,
                       uint16_t length) {
  auto* filter = static_cast<DbFilter*>(MEM_Alloc(sizeof(DbFilter)));
  filter->predicate = predicate;
  filter->argument = nullptr;
  filter->argument_length = 0;
  // The argument is copied, so the caller's buffer need not outlive this call. With a zero length
  // or a null argument, the predicate is given null.
  if (length > 0 && argument != nullptr) {
    filter->argument = static_cast<uint8_t*>(MEM_Alloc(length));
    std::memcpy(filter->argument, argument, length);
    filter->argument_length = length;
  }
  filter->next = nullptr;
  filter->priority = priority;
  return filter;
}

// The table takes the filter over and DB_ClearFilters frees it, so one filter must not be added to
// two tables. Adding priority 5 to a list of 7, 5, 3 puts it between the 7 and the old 5; adding C
// to equal A, B gives A, C, B.
void DB_AddFilter(DbTable* table, DbFilter* filter) {
  DbFilter* head = table->filters;
  if (head == nullptr || filter->priority > head->priority) {
    filter->next = head;
    table->filters = filter;
    return;
  }
  // After a head of equal priority, before the equal ones that follow it.
  DbFilter* at = head;
  while (at->next != nullptr && at->next->priority > filter->priority) at = at->next;
  filter->next = at->next;
  at->next = filter;
}

void DB_ClearFilters(DbTable* table) {
  DbFilter* filter = table->filters;
  while (filter != nullptr) {
    // Read before the filter that holds it is freed.
    DbFilter* next = filter->next;
    MEM_Free(filter->argument);
    MEM_Free(filter);
    filter = next;
  }
  table->filters = nullptr;
}

// Predicates get the table, not a record: DB_FindRecord copies the record found into the working
// record before calling this. The first refusal ends the test, and an empty list passes.
bool DB_PassesFilters(DbTable* table) {
  for (DbFilter* filter = table->filters; filter != nullptr; filter = filter->next) {
    if (!filter->predicate(table, filter->argument)) return false;
  }
  return true;
}

DbFilter* DB_CloneFilters(const DbFilter* first) {
  DbFilter* head = nullptr;
  DbFilter** tail = &head;
  for (const DbFilter* filter = first; filter != nullptr; filter = filter->next) {
    *tail = DB_NewFilter(filter->priority, filter->predicate, filter->argument,
                         filter->argument_length);
    // Appending at the tail keeps the source order; adding through DB_AddFilter could reorder
    // filters of equal priority.
    tail = &(*tail)->next;
  }
  return head;
}

// The null result lets DB_FindRecord search again after a repair. The walk code also compares a
// table's callback with this function to decide whether a bad position means a damaged file, so a
// wrapper installed in its place changes that decision.
Status DB_ReportTableError(void*, Status status, DbTable*, DBKEY*) {
  (void)EH_ReportStatus(STATUS_GetReporter(), std::move(status));
  return nullptr;
}

// Inside an update, DB_FindRecord may remove the index entry when this returns true, so a code
// added to the list can cost entries.
bool DB_IsRecordGone(const StatusObject* status) {
  if (status == nullptr) return false;
  for (uint16_t error : {kCtBadRecordBoundary, kCtZeroPosition, kCtBeyondEnd, kCtBadBlockMarker,
                         kCtNotRecordBlock}) {
    if (STATUS_HasCode(status, DB_EngineStatusCode(error))) return true;
  }
  return false;
}

}  // namespace orv
