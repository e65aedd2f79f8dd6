// Record tables: one record type's typed view of a database.
//
// A table holds the data file of the type's records (as the caller's working
// record and a before image of the record as it stands in the file), the
// keys that find them with one current key, a list of filters and an error
// callback. Every record a search returns has been read from the data file,
// matches the key that led to it and passed the filters; an index entry that
// leads to no record of its own (a dangling key) is removed from its index
// when a search meets it, and reported through the error callback as DB-61.
//
// Writes add a record before its keys and remove keys before their record,
// so a writer killed part-way leaves at most a record without keys, never a
// key without its record. Changes are made inside the database's update
// bracket (DB_BeginUpdate / DB_EndUpdate), which the callers open.
#pragma once

#include <cstdint>
#include <memory>
#include <cstdio>
#include <initializer_list>
#include <type_traits>

#include "database/core/db_data_file.h"
#include "database/core/db_key.h"
#include "runtime/status.h"

namespace orv {

struct DbTable;
struct DbCheck;

// The operations of a record type, in this order.
struct DbRecordMethods {
  int (*print_type_name)(DbTable* table, std::FILE* out);
  int (*dump_record)(DbTable* table, std::FILE* out);
  // Brings one key up to date for the working record (old value from the
  // before image out, new value in).
  Status (*update_key)(DbTable* table, DBKEY* key);
  // Fills the key's value from the record in `file`, sets its position to the
  // file's position and its in-index flag to the file's has-record flag.
  void (*build_key)(DbTable* table, DBKEY* key, const DbDataFile* file);
  Status (*check_record)(DbTable* table, DbCheck* check, uint32_t* repaired);
};

using DbFilterPredicate = bool (*)(DbTable* table, const uint8_t* argument);

struct DbFilter {
  DbFilterPredicate predicate;
  uint8_t* argument;  // owned copy, or null
  uint16_t argument_length;
  DbFilter* next;
  uint8_t priority;
};

// Whether a record read from the table's data file can be one of the
// table's (several tables may keep their records in one file).
using DbRecordTest = bool (*)(const DbTable* table, const DbDataFile* record);

// Called with a repair's status chain (DB-61 last); its result replaces it.
using DbErrorCallback = Status (*)(void* argument, Status status, DbTable* table, DBKEY* key);

struct DbTable {
  const DbRecordMethods* methods;
  DBKEY* current_key;
  DBKEY** keys;               // owned, ended by a null entry
  DbDataFile* record;         // working record, owned
  DbDataFile* before;         // before image, owned
  DbFilter* filters;          // highest priority first
  DbErrorCallback error_callback;
  void* error_argument;
  uint8_t direction;          // 0 ascending, 1 descending
  // Null: any record an entry leads to may be the table's. Set: an entry
  // leading to a record that fails it is never given that record's value.
  DbRecordTest record_test;
};

// A key list for DB_InitTable (MEM_Alloc, null-ended); the table takes it over.
DBKEY** DB_NewKeyList(std::initializer_list<DBKEY*> keys);

// Takes the keys and the working record over, makes the before image,
// selects the key and installs DB_ReportTableError.
void DB_InitTable(DbTable* table, const DbRecordMethods* methods, DBKEY** keys,
                  DbDataFile* record, int16_t key_number);
void DB_DestroyTable(DbTable* table);
// DB_DestroyTable, then frees a table made with MEM_Alloc. Null is ignored.
void DB_DeleteTable(DbTable* table);
// Same methods, clones of keys, data files and filters; no error callback.
DbTable* DB_CloneTable(const DbTable* table);

// Makes the key with this relative file number current and returns the
// number of the one before (0 when none). An unknown number ends the process
// (DB-4 through EHMGR_Fatal).
int16_t DB_SelectKey(DbTable* table, int16_t key_number);

// The central search: builds the current key from the working record,
// searches, and reads records until one passes the filters (`next` steps on;
// without it a rejected record gives DB-1). Dangling keys met are removed.
Status DB_FindRecord(DbTable* table, DbKeySearch search, DbKeySearch next);

// Walks: mode 0 from the first record (direction 0) or the last (1); mode 2
// from the working record's key value. Modes 1 and 3 are the same with the
// caller's stop flag, which the callback receives (null in modes 0 and 2).
// The callback may change, write or delete its record and run other
// searches on the table: the walk continues after the record's key value.
// The end of the index (also an empty table) is 0; a callback's status,
// even DB-1, ends the walk and is returned.
using DbRecordCallback = Status (*)(DbTable* table, uint32_t* stop, void* context);
Status DB_ForEachRecord(DbTable* table, uint32_t mode, DbRecordCallback callback,
                        uint32_t* stop_flag, void* context);

// The same with any callable (DbTable*, uint32_t* stop) -> Status.
template <class Callable>
  requires std::is_invocable_r_v<Status, Callable&, DbTable*, uint32_t*>
Status DB_ForEachRecord(DbTable* table, uint32_t mode, uint32_t* stop_flag, Callable&& callable) {
  using Stored = std::remove_reference_t<Callable>;
  return DB_ForEachRecord(
      table, mode,
      [](DbTable* t, uint32_t* stop, void* context) -> Status {
        return (*static_cast<Stored*>(context))(t, stop);
      },
      stop_flag, const_cast<std::remove_const_t<Stored>*>(&callable));
}

// A walk callback that adds one to the uint32_t counter given as context.
Status DB_CountRecordCallback(DbTable* table, uint32_t* stop, void* counter);

// Writes the working record (over the before image's record, or as a new
// one) and brings every key up to date; a failed key update is undone.
Status DB_WriteTableRecord(DbTable* table);
// Brings every key up to date for the working record, healing a unique value
// held by a dangling entry. On failure *failed_key (when given) is the index
// in the key list of the key that failed.
Status DB_UpdateAllKeys(DbTable* table, uint32_t* failed_key = nullptr);
// Removes the entry that holds the key's value when it is dangling
// (*repaired = 1) and reports it through the error callback.
Status DB_RepairStaleDuplicate(DbTable* table, DBKEY* key, uint32_t* repaired);
// Deletes the current record and its keys (keys first).
Status DB_DeleteTableRecord(DbTable* table);
// Releases both data files' records: the next write makes a new record.
void DB_ResetTableRecord(DbTable* table);
// Builds every key of the list from `file`.
void DB_BuildAllKeys(DbTable* table, const DbDataFile* file);

// The update-key pattern of record types: when the before image holds a
// record whose key differs from the working record's, the old value is
// removed; then the working record's value is added. A failed removal ends
// the update with its status when `report_failed_removal`, else it is
// passed over.
Status DB_ReplaceKeyValue(DbTable* table, DBKEY* key, bool report_failed_removal);
// The pattern as an update-key operation, reporting a failed removal.
Status DB_UpdateKeyFromRecords(DbTable* table, DBKEY* key);

// Filters.
DbFilter* DB_NewFilter(uint8_t priority, DbFilterPredicate predicate, const void* argument,
                       uint16_t length);
void DB_AddFilter(DbTable* table, DbFilter* filter);
void DB_ClearFilters(DbTable* table);
bool DB_PassesFilters(DbTable* table);
DbFilter* DB_CloneFilters(const DbFilter* first);

// The default error callback: reports the status through the process's
// reporter (which frees it) and returns 0.
Status DB_ReportTableError(void* argument, Status status, DbTable* table, DBKEY* key);

// True when the chain holds an engine answer that means the position holds
// no record (CT-199, CT-29, CT-30, CT-123, CT-158). I/O failures are not.
bool DB_IsRecordGone(const StatusObject* status);

// Owner of a table made by a DB_New*Table function.
struct DbTableDeleter {
  void operator()(DbTable* table) const { DB_DeleteTable(table); }
};
using DbTablePtr = std::unique_ptr<DbTable, DbTableDeleter>;

}  // namespace orv
