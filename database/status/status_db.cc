// The Status Database: its file set, its operation table, the header record
// with the stored count, the DBSTATUS table and deleting records and chains.
#include "database/status/status_db.h"

#include <cstring>

#include "database/core/db_data_file.h"
#include "database/core/db_key.h"
#include "database/core/db_status.h"
#include "runtime/path.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"

namespace orv {

namespace {

inline constexpr DatabaseMemberDef kStatusMembers[] = {
    {kStatusHeaderKeyLength, 0, 0, 1},  // 58 the header key
    {0, 0, 0, 0}};

inline constexpr DatabaseFileDef kStatusFiles40a[] = {
    {kDbIndexFile, kStatusKeyFile, 0, "STNX", kStatusKeyLength, kDbExtensionSize,
     kDbModeFixedNormal, 0, 0, 1, kStatusMembers},
    {kDbDataFile, kStatusDataFile, 0, "STDT", kDbStatusFixedLength, kDbExtensionSize,
     kDbModeVarNormal, 0, 0, 0, nullptr},
    {0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

void DestroyStatusDatabase(Database* db);
Status CloseStatusFiles(Database* db);
Status OpenStatusFiles(Database* db);

const DatabaseOps kStatusOps = {DestroyStatusDatabase,    CloseStatusFiles,
                                DB_CloseDatabase,         nullptr,
                                DB_StatusFileDefinitions, DB_CheckVersion,
                                OpenStatusFiles,          DB_AssumeExpectedVersion,
                                DB_SkipVersionWrite};

void DestroyStatusDatabase(Database* db) {
  if (StatusDatabase* sdb = DB_AsStatusDatabase(db)) {
    PATH_Delete(sdb->attach_directory);
    sdb->attach_directory = nullptr;
  }
  DB_DestroyDatabase(db);
}

Status CloseStatusFiles(Database* db) {
  Status status;
  StatusDatabase* sdb = DB_AsStatusDatabase(db);
  if (sdb != nullptr && sdb->header_dirty != 0) status = DB_SaveStoredCount(sdb);
  STATUS_Chain(&status, DB_CloseDatabaseFiles(db));
  return status;
}

Status OpenStatusFiles(Database* db) {
  Status status = DB_OpenDatabaseFiles(db);
  if (status) return status;
  StatusDatabase* sdb = DB_AsStatusDatabase(db);
  status = DB_LoadStoredCount(sdb);
  if (status) STATUS_Chain(&status, DB_CloseDatabaseFiles(db));
  return status;
}

// The header key, holding its value (u16 2, most significant byte first).
DbKeyPtr NewHeaderKey(StatusDatabase* db) {
  DbKeyPtr key(DB_NewKey(db, kStatusHeaderKeyFile, kStatusHeaderKeyLength, true, false));
  StoreBe16(key->value, kStatusHeaderKeyValue);
  return key;
}

}  // namespace

StatusDatabase* DB_AsStatusDatabase(Database* db) {
  return db != nullptr && db->ops == &kStatusOps ? static_cast<StatusDatabase*>(db) : nullptr;
}

const DatabaseFileDef* DB_StatusFileDefinitions(Database* db) {
  return DB_CompareVersions(db->expected_version, kStatusDbVersion) == 0 ? kStatusFiles40a
                                                                         : nullptr;
}

StatusDatabase* DB_NewStatusDatabase(PathName* directory, const char* expected_version,
                                     uint16_t base, const char* extension, Status* status) {
  auto* db = new StatusDatabase();
  db->ops = &kStatusOps;
  // The attachment directory is made from the directory before the base
  // takes it over.
  db->attach_directory = PATH_Clone(directory);
  PATH_Append(db->attach_directory, kStatusAttachDirectory);
  *status = DB_InitDatabase(db, directory, expected_version, base, extension, kStatusDbName,
                            kStatusDbLockPrefix);
  if (*status) {
    DB_DeleteDatabase(db);
    return nullptr;
  }
  return db;
}

Status DB_CreateStatusDatabase(StatusDatabase* db) {
  // A failed creation has removed what it made; files it did not make (a
  // set another process made meanwhile) are not this call's to remove.
  Status status = DB_CreateDatabase(db);
  if (status) {
    db->valid = 0;
    return status;
  }
  db->stored_count = 0;
  status = DB_SaveStoredCount(db);
  if (status) {
    // Removed while the lock is still held, so that nobody opens the set
    // half gone.
    db->valid = 0;
    STATUS_Chain(&status, DB_RemoveDatabaseFiles(db));
    STATUS_Chain(&status, DB_CloseDatabase(db));
  }
  return status;
}

Status DB_ReadStatusHeader(StatusDatabase* db, uint8_t (&header)[kStatusHeaderLength]) {
  DbKeyPtr key = NewHeaderKey(db);
  Status status = DB_FindKey(key.get());
  if (status) return status;
  DbDataFilePtr record(DB_NewDataFile(db, true, kStatusDataFile, kDbStatusMaxRecord));
  status = DB_ReadRecord(record.get(), key->position);
  if (status) return status;
  if (record->length < kStatusHeaderLength) {
    return STATUS_New(kDbRecordReadFailed, nullptr, "%lu%hu%s%s", key->position,
                      static_cast<uint16_t>(DB_DataFileNumber(record.get())), DB_DisplayName(db),
                      DB_DirectoryText(db));
  }
  std::memcpy(header, record->buffer, kStatusHeaderLength);
  return nullptr;
}

Status DB_WriteStatusHeader(StatusDatabase* db, const uint8_t (&header)[kStatusHeaderLength]) {
  DbKeyPtr key = NewHeaderKey(db);
  DbDataFilePtr record(DB_NewDataFile(db, true, kStatusDataFile, kDbStatusMaxRecord));
  Status found = DB_FindKey(key.get());
  if (found.ok()) {
    Status read = DB_ReadRecord(record.get(), key->position);
    if (read) return read;
    std::memcpy(record->buffer, header, kStatusHeaderLength);
    record->length = kStatusHeaderLength;
    return DB_WriteRecord(record.get());
  }
  if (found.code() != kDbNotFound) return found;
  found.reset();
  std::memcpy(record->buffer, header, kStatusHeaderLength);
  record->length = kStatusHeaderLength;
  Status status = DB_WriteRecord(record.get());
  if (status) return status;
  StoreBe16(key->value, kStatusHeaderKeyValue);
  key->position = record->position;
  key->in_index = 0;
  status = DB_AddKeyValue(key.get());
  if (status) (void)DB_DeleteRecord(record.get());  // no record without its key
  return status;
}

Status DB_LoadStoredCount(StatusDatabase* db) {
  uint8_t header[kStatusHeaderLength] = {};
  Status status = DB_ReadStatusHeader(db, header);
  db->stored_count = status.ok() ? LoadLe16(header) : 0;
  return status;
}

Status DB_SaveStoredCount(StatusDatabase* db) {
  uint8_t header[kStatusHeaderLength] = {};
  StoreLe16(header, db->stored_count);
  Status status = DB_WriteStatusHeader(db, header);
  if (status.ok()) db->header_dirty = 0;
  return status;
}

DbTable* DB_NewStatusTable(StatusDatabase* db) {
  auto* table = static_cast<DbTable*>(MEM_Alloc(sizeof(DbTable)));
  DBKEY* key = DB_NewKey(db, kStatusKeyFile, kStatusKeyLength, true, false);
  DB_InitTable(table, &kDbStatusMethods, DB_NewKeyList({key}),
               DB_NewDataFile(db, true, kStatusDataFile, kDbStatusMaxRecord), kStatusKeyFile);
  return table;
}

Status DB_InsertStatus(DbTable* table) {
  const bool is_new = table->before->has_record == 0;
  Status status = DB_WriteTableRecord(table);
  if (status.ok() && is_new) {
    if (StatusDatabase* db = DB_AsStatusDatabase(table->record->database)) {
      if (db->stored_count < 0xFFFF) ++db->stored_count;
      db->header_dirty = 1;
    }
  }
  return status;
}

Status DB_DeleteStatus(DbTable* table) {
  // Find the record again by its key, even when the before image holds it:
  // another table (a chain walk) may have deleted it meanwhile. A record
  // that is not there neither lowers the count nor costs attachment files.
  Status found = DB_FindRecord(table, DB_FindKey, nullptr);
  if (found.code() == kDbNotFound) return nullptr;
  if (found) return found;
  Status status = DB_DeleteTableRecord(table);
  if (status) return status;
  // The working record still holds the deleted record's names.
  DB_RemoveStatusAttachments(table);
  if (StatusDatabase* db = DB_AsStatusDatabase(table->record->database)) {
    if (db->stored_count > 0) --db->stored_count;
    db->header_dirty = 1;
  }
  return nullptr;
}

DbStatusChain DB_StatusChainOf(const uint8_t* record) {
  return {LoadLe32(record + kDbStatusChainTimeAt), LoadLe16(record + kDbStatusChainIdAt)};
}

DbTable* DB_StartStatusChainWalk(DbTable* table, uint8_t link, DbKeySearch step,
                                 Status* status) {
  DbTable* walk = DB_CloneTable(table);
  DB_ClearFilters(walk);
  DB_ReleaseRecord(walk->record);
  DB_ReleaseRecord(walk->before);
  walk->record->buffer[kDbStatusLinkAt] = link;
  *status = DB_FindRecord(walk, DB_FindKey, nullptr);
  if (status->code() == kDbNotFound) {
    status->reset();
    *status = DB_FindRecord(walk, step, step);
  }
  return walk;
}

Status DB_DeleteStatusChain(DbTable* table) {
  const DbStatusChain chain = DB_StatusChainOf(table->record->buffer);
  // Link 0 is the chain's last status, the highest key of the chain; the
  // walk goes down from there.
  Status status;
  DbTable* walk = DB_StartStatusChainWalk(table, 0, DB_PrevKey, &status);
  while (status.ok()) {
    if (DB_StatusChainOf(walk->record->buffer) != chain) break;
    status = DB_DeleteStatus(walk);
    if (status) break;
    status = DB_FindRecord(walk, DB_PrevKey, DB_PrevKey);
  }
  if (status.code() == kDbNotFound) status.reset();
  DB_DeleteTable(walk);
  return status;
}

}  // namespace orv
