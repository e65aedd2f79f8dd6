// The Backup List Database and its DBBACKUP_LIST records.
#include "database/history/backup_list_db.h"

#include <cstring>

#include "database/core/record_catalogue.h"
#include "database/core/record_dump.h"
#include "database/history/data_set_record.h"
#include "database/history/named_record.h"
#include "database/history/path_record.h"
#include "runtime/byte_order.h"
#include "runtime/location_ops.h"
#include "runtime/path.h"

namespace orv {
namespace {

// The key length 8 must agree with the length given to DB_NewKey in BLDB_InitListTable and with
// the bytes BLDB_BuildKey copies.
constexpr DatabaseFileDef kFiles[] = {
    {kDbIndexFile, kBackupListKey, 0, "TMPBLX", 8, 0, 0x13, 0, 0, 0, nullptr},
    {kDbDataFile, kBackupListFile, 0, "TMPBLC", 20, kDbExtensionSize, 0x17, 0, 0, 0, nullptr},
    {0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

const DatabaseOps kOps = {DB_DestroyDatabase,   DB_CloseDatabaseFiles, DB_CloseDatabase,
                          nullptr,              BLDB_FileDefinitions,  DB_CheckVersion,
                          DB_OpenDatabaseFiles, DB_AssumeExpectedVersion, DB_SkipVersionWrite};

// Counts the name's bytes up to its NUL, at most 256 and never past the buffer. With a 276-byte
// buffer the room is 258, so the limit of 256 applies. The first test also keeps the unsigned
// subtraction from wrapping.
size_t NameLength(const DbDataFile* file) {
  if (file->max_length <= kBackupListNameOffset) return 0;
  const size_t room = file->max_length - kBackupListNameOffset;
  return strnlen(reinterpret_cast<const char*>(file->buffer) + kBackupListNameOffset,
                 room < 256 ? room : 256);
}

// The caller's buffer needs 257 bytes: up to 256 of name and the NUL. Normalising works on this
// copy, so the record keeps the name as stored.
void GetName(DbTable* table, char* buffer) {
  const size_t n = NameLength(table->record);
  std::memcpy(buffer, table->record->buffer + kBackupListNameOffset, n);
  buffer[n] = '\0';
  MBS_NormaliseName(buffer);
}
// Points into the working record, so a write through it changes the record.
char* NameText(DbTable* table) {
  return reinterpret_cast<char*>(table->record->buffer + kBackupListNameOffset);
}
uint32_t GetNameIndex(DbTable* table) { return LoadLe32(table->record->buffer + 8); }
// These bytes are the second half of the key, so the key value must be rebuilt after a change.
void SetNameIndex(DbTable* table, uint32_t index) { StoreLe32(table->record->buffer + 8, index); }
bool IsUnused(DbTable* table) { return table->record->buffer[0] != 0; }
void SetUnused(DbTable* table, bool v) { table->record->buffer[0] = v ? 1 : 0; }
bool IsRehashed(DbTable* table) { return table->record->buffer[1] != 0; }
void SetRehashed(DbTable* table, bool v) { table->record->buffer[1] = v ? 1 : 0; }

// The base methods come first because DB_InitTable is given only &kMethods.base. The rest are
// positional: two accessors for the name, then a getter and setter each for name index, unused and
// rehashed.
constexpr DbNamedRecordMethods kMethods = {
    {BLDB_TypeName, BLDB_Dump, BLDB_UpdateKey, BLDB_BuildKey, DB_CheckNamedRecord},
    GetName, NameText, GetNameIndex, SetNameIndex, IsUnused, SetUnused, IsRehashed, SetRehashed};

bool HasWildcard(const char* name) {
  return std::strchr(name, '*') != nullptr || std::strchr(name, '?') != nullptr;
}

// Splits the path into its last component, which becomes the list name, and the rest, which is
// found or added in `paths`. The new record refers to that path by index. For a last component
// "*.txt" with `list_name` true, both pattern bytes become 1 and the record length is 18 + 5 + 1 =
// 24.
Status AddName(DbTable* list, DbTable* paths, PathName* full_path, uint8_t included,
               bool list_name) {
  char name[kBackupListNameSize] = {};
  if (PATH_Pop(full_path, name, 257) == nullptr) return STATUS_New(kDbBadPathText, nullptr, "");
  Status status = DB_FindOrAddPathRecords(paths, full_path);
  // Puts the popped component back before the status is looked at, so the caller's path is whole
  // again on failure too.
  PATH_RedoOne(full_path);
  if (status) return status;
  DbDataFile* file = list->record;
  DB_ReleaseRecord(file);
  // Clearing the whole buffer sets the unused and rehashed flags and the name index to 0 and
  // supplies the NUL after the name.
  std::memset(file->buffer, 0, file->max_length);
  // DB_FindOrAddPathRecords must have succeeded first, since the index is read from the record
  // `paths` then stands on.
  StoreLe32(file->buffer + 4, DB_GetPathNameIndex(paths));
  // A recorded data set is a literal name, so '*' or '?' in it does not make it a pattern.
  const uint8_t pattern = list_name && HasWildcard(name) ? 1 : 0;
  file->buffer[12] = pattern;
  file->buffer[13] = pattern;
  file->buffer[16] = included;
  const size_t n = strnlen(name, 256);
  std::memcpy(file->buffer + kBackupListNameOffset, name, n);
  // The length counts the NUL; the longest name gives 18 + 256 + 1 = 275, within the 276-byte
  // record.
  file->length = static_cast<uint16_t>(kBackupListNameOffset + n + 1);
  status = DB_InsertHashedNameRecord(list);
  if (status) return status;
  // An existing record of the name takes the new decision.
  if (file->buffer[16] != included || file->buffer[12] != pattern) {
    // Only the decision bytes change; path index, name index and name stay, so the key value is
    // the same as before the write.
    file->buffer[12] = pattern;
    file->buffer[13] = pattern;
    file->buffer[16] = included;
    return DB_WriteTableRecord(list);
  }
  // The record already carries this decision, so no second write is needed.
  return nullptr;
}

}  // namespace

const DatabaseFileDef* BLDB_FileDefinitions(Database*) { return kFiles; }

// Returns the database, or null with the failure in `*status`; a half-made database is deleted
// here, so the caller has nothing to free then.
BackupListDatabase* BLDB_New(PathName* directory, const char* version, uint16_t base,
                             const char* extension, Status* status) {
  auto* db = new BackupListDatabase();
  // Set before DB_InitDatabase, so the operations are also in place if the failure path deletes
  // the database.
  db->ops = &kOps;
  *status = DB_InitDatabase(db, directory, version, base, extension, kBackupListDisplayName,
                            kBackupListLockPrefix);
  if (*status) {
    DB_DeleteDatabase(db);
    return nullptr;
  }
  return db;
}

void BLDB_InitListTable(DbTable* table, Database* db, int16_t key_number) {
  DBKEY** keys = DB_NewKeyList({DB_NewKey(db, kBackupListKey, 8, false, false)});
  DB_InitTable(table, &kMethods.base, keys,
               DB_NewDataFile(db, true, kBackupListFile, kBackupListRecordLength), key_number);
  // Added after DB_InitTable, which needs to have set up the table first.
  DB_AddSkipUnusedFilter(table);
}

DbTable* BLDB_NewListTable(Database* db, int16_t key_number) {
  DbTable* table = DB_AllocTable();
  BLDB_InitListTable(table, db, key_number);
  return table;
}

// Returns a copy, so changing it leaves the working record alone. Bytes beyond the record's length
// read as 0: a record of 24 bytes fills the name up to its NUL and leaves the rest zero.
DbBackupListRecord BLDB_GetRecord(const DbTable* table) {
  DbBackupListRecord r = {};
  const DbDataFile* file = table->record;
  const size_t n = file->length < sizeof r ? file->length : sizeof r;
  std::memcpy(&r, file->buffer, n);
  // The raw copy holds the indices least significant byte first; loading them again gives the
  // right number on a host of either byte order.
  r.path_index = LoadLe32(file->buffer + 4);
  r.name_index = LoadLe32(file->buffer + 8);
  // Ends the name even if the stored bytes hold no NUL.
  r.name[kBackupListNameSize - 1] = '\0';
  return r;
}

Status BLDB_AddListName(DbTable* list, DbTable* paths, PathName* full_path, uint8_t included) {
  return AddName(list, paths, full_path, included, true);
}

Status BLDB_AddRecordedDataSet(DbTable* list, DbTable* paths, PathName* full_path) {
  return AddName(list, paths, full_path, 0, false);
}

void BLDB_BuildKey(DbTable*, DBKEY* key, const DbDataFile* file) {
  if (key->file_number == kBackupListKey) {
    DB_ClearKeyValue(key);
    // Takes path index and name index together from bytes 4 to 11, in their stored byte order.
    // They are not turned most significant byte first, unlike the numbers in the catalogue keys.
    std::memcpy(key->value, file->buffer + 4, 8);
  }
  DB_KeyFollowsRecord(key, file);
}

// Any other key number returns a null Status, which is success, with nothing touched.
Status BLDB_UpdateKey(DbTable* table, DBKEY* key) {
  if (key->file_number != kBackupListKey) return nullptr;
  return DB_UpdateHistoryKey(table, key);
}

int BLDB_TypeName(DbTable*, std::FILE* out) {
  std::fputs("DBBACKUP_LIST", out);
  return 0;
}

int BLDB_Dump(DbTable* table, std::FILE* out) {
  const DbBackupListRecord r = BLDB_GetRecord(table);
  std::fprintf(out, "\n\n  Unused         :  %s", DB_BoolText(r.unused));
  std::fprintf(out, "\n  Rehashed       :  %s", DB_BoolText(r.rehashed));
  std::fprintf(out, "\n  Path index     :  %lu", static_cast<unsigned long>(r.path_index));
  std::fprintf(out, "\n  Name index     :  %lu", static_cast<unsigned long>(r.name_index));
  std::fprintf(out, "\n  Inherited      :  %s", DB_BoolText(r.inherited));
  std::fprintf(out, "\n  Wildcard       :  %s", DB_BoolText(r.wildcard));
  std::fprintf(out, "\n  Included       :  %s", DB_BoolText(r.included));
  std::fprintf(out, "\n  Name           :  %s", r.name);
  return 0;
}

}  // namespace orv
