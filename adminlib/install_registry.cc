/*
 * Keeps a small database of installations and a login, with both record kinds in one data file.
 * The accessors read and change fields directly in a table's record buffer; a change reaches the
 * database when the table's record is written. Reading operations run inside WithFilesOpen and
 * changing ones inside ADMIN_InUpdate, each with a table that lives for that one body. A caller
 * creates the database object with DB_NewRegistryDatabase and then calls INSTREG_OpenOrCreate, so
 * that the files exist before the other operations use them.
 */
#include "adminlib/install_registry.h"

#include "adminlib/admin_helpers.h"

#include <cstring>
#include <new>
#include <string_view>

#include "database/check/db_check.h"
#include "database/core/db_data_file.h"
#include "database/core/db_key.h"
#include "database/core/db_status.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_dump.h"
#include "database/core/record_type.h"
#include "foundation/password.h"
#include "runtime/byte_order.h"
#include "runtime/path.h"

namespace orv {

namespace {

constexpr DatabaseMemberDef kRegistryMembers[] = {
    {kRegistryKeyLength, 0, 0, 1},  // 61 the login key
    {0, 0, 0, 0}};

constexpr DatabaseFileDef kRegistryFiles[] = {
    {kDbIndexFile, kRegistryNumberKey, 0, "IRNX", kRegistryKeyLength + 4, kDbExtensionSize,
     kDbModeFixedNormal, 0, 1, 1, kRegistryMembers},
    {kDbDataFile, kRegistryDataFile, 0, "IRDT", kInstallRecordExtra, kDbExtensionSize,
     kDbModeVarNormal, 0, 0, 0, nullptr},
    {0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

// There is one file layout, for kRegistryVersion; a database that expects a different version gets
// null.
const DatabaseFileDef* RegistryFileDefinitions(Database* db) {
  return DB_CompareVersions(db->expected_version, kRegistryVersion) == 0 ? kRegistryFiles
                                                                         : nullptr;
}

const DatabaseOps kRegistryOps = {DB_DestroyDatabase,       DB_CloseDatabaseFiles,
                                  DB_CloseDatabase,         nullptr,
                                  RegistryFileDefinitions,  DB_CheckVersion,
                                  DB_OpenDatabaseFiles,     DB_AssumeExpectedVersion,
                                  DB_SkipVersionWrite};

// Declared ahead because the method tables below point to it while its body compares against the
// address of one of them.
void BuildRegistryKey(DbTable* table, DBKEY* key, const DbDataFile* file);

int PrintInstallationTypeName(DbTable*, std::FILE* out) {
  return DB_PrintTypeNameOf(out, "INSTALLATION");
}
int PrintLoginTypeName(DbTable*, std::FILE* out) { return DB_PrintTypeNameOf(out, "LOGIN"); }

constexpr DbRecordMethods kInstallationMethods = {PrintInstallationTypeName,
                                                  INSTREG_PrintInstallationRecord,
                                                  DB_UpdateKeyFromRecords, BuildRegistryKey,
                                                  DB_DefaultCheckRecord};
constexpr DbRecordMethods kLoginMethods = {PrintLoginTypeName, INSTREG_PrintLoginRecord,
                                           DB_UpdateKeyFromRecords, BuildRegistryKey,
                                           DB_DefaultCheckRecord};

// Derives the index key from the record buffer. The login key has a constant value, so the login
// can be found without knowing the user name. An installation's number is stored little-endian in
// the record but big-endian in the key, so that comparing bytes gives numeric order: 255 is 00 00
// 00 FF and 256 is 00 00 01 00, while little-endian bytes would put 256 first. INSTREG_NextNumber
// depends on that order.
void BuildRegistryKey(DbTable* table, DBKEY* key, const DbDataFile* file) {
  DB_ClearKeyValue(key);
  if (key->file_number == kRegistryLoginKey) {
    StoreBe32(key->value, kLoginKeyValue);
  } else if (table->methods == &kInstallationMethods) {
    StoreBe32(key->value, LoadLe32(file->buffer));
  }
  // The login record has no number: its key-60 value stays zero and, as the
  // login table's key 60 writes no zero value, it is never indexed.
  DB_KeyFollowsRecord(key, file);
}

// Bounded text of a fixed field, always terminated in `out`.
void CopyOut(const uint8_t* field, size_t width, char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  const std::string_view text = DB_FieldText(field, width);
  // One byte is kept for the terminator: with a size of 4, "Backup" becomes "Bac".
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  // An empty view may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n != 0) std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Zeroes the whole field first, so nothing of a longer earlier text survives, and copies at most
// width - 1 bytes so that the field ends in a zero. A null text just clears the field.
void CopyIn(uint8_t* field, size_t width, const char* text) {
  std::memset(field, 0, width);
  if (text != nullptr) std::memcpy(field, text, strnlen(text, width - 1));
}

// The table must not be null, because the text getters would then leave the local buffer unset.
// One buffer serves both texts, since each is copied into the entry before the next is read.
void ReadEntry(const DbTable* table, InstallationEntry* entry) {
  char text[kInstallMaxPath + 1];
  entry->number = INSTREG_GetNumber(table);
  entry->state = INSTREG_GetState(table);
  INSTREG_GetName(table, text, sizeof(text));
  entry->name = text;
  INSTREG_GetPath(table, text, sizeof(text));
  entry->path = text;
}

// Runs `body` with the files open and closes them again, chaining the close.
template <class Body>
Status WithFilesOpen(Database* db, Body&& body) {
  Status status = DB_OpenDatabaseFiles(db);
  // If opening fails, the body does not run and no close is attempted.
  if (status) return status;
  // The table is a local of the body, so it is destroyed before the files are closed below. The
  // close also runs after a failed body, and its own failure is added to the body's.
  status = body();
  STATUS_Chain(&status, DB_CloseDatabaseFiles(db));
  return status;
}

// Ties DB_DestroyTable to the scope, so the early returns in the operations below need no cleanup
// of their own.
struct InstallationTable {
  explicit InstallationTable(Database* db) { INSTREG_InitInstallationTable(&table, db, kRegistryNumberKey); }
  ~InstallationTable() { DB_DestroyTable(&table); }
  DbTable table;
};

struct LoginTable {
  explicit LoginTable(Database* db) { INSTREG_InitLoginTable(&table, db, kRegistryLoginKey); }
  ~LoginTable() { DB_DestroyTable(&table); }
  DbTable table;
};

// Writes the number into the record buffer first, because the search key is built from there;
// whatever number the buffer held is lost.
Status FindNumber(DbTable* table, uint32_t number) {
  INSTREG_SetNumber(table, number);
  return DB_FindRecord(table, DB_FindKey, nullptr);
}

}  // namespace

// Takes over the directory from the moment of the call: it is deleted here even when the database
// object cannot be allocated. A null result means there is no database to use.
Database* DB_NewRegistryDatabase(PathName* directory, Status* status) {
  auto* db = new (std::nothrow) Database();
  if (db == nullptr) {
    PATH_Delete(directory);
    return nullptr;
  }
  db->ops = &kRegistryOps;
  *status = DB_InitDatabase(db, directory, kRegistryVersion, kDbAllocateBase, kRegistryExtension,
                            kRegistryName, kRegistryLockPrefix);
  if (*status) {
    DB_DeleteDatabase(db);
    return nullptr;
  }
  return db;
}

// Existing files are opened once, which reports a database that cannot be opened, and closed again
// because later operations open them for themselves. If no file exists the database is created,
// and the update is ended even when creation fails, with both failures chained.
Status INSTREG_OpenOrCreate(Database* db) {
  uint32_t exists = 0;
  Status status = DB_ForEachFileUntilFlag(db, DB_FileExistsCallback, &exists);
  if (status) return status;
  if (exists != 0) {
    status = DB_OpenDatabase(db);
    if (status) return status;
    return DB_CloseDatabaseFiles(db);
  }
  status = DB_CreateDatabase(db);
  STATUS_Chain(&status, DB_EndUpdate(db));
  return status;
}

// Reverses the byte order: 0x01020304 becomes 0x04030201.
uint32_t INSTREG_SwapBytes32(uint32_t value) { return __builtin_bswap32(value); }

// The record's length is not set here because it varies with the path; INSTREG_SetPath sets it.
void INSTREG_InitInstallationTable(DbTable* table, Database* db, int16_t current_key) {
  DBKEY* key = DB_NewKey(db, kRegistryNumberKey, kRegistryKeyLength, true, true);
  DB_InitTable(table, &kInstallationMethods, DB_NewKeyList({key}),
               DB_NewDataFile(db, true, kRegistryDataFile, kInstallMaxRecord), current_key);
}

// Uses the same data file as the installations but carries a second key, the login key, by which
// LoginTable searches.
void INSTREG_InitLoginTable(DbTable* table, Database* db, int16_t current_key) {
  DBKEY* number = DB_NewKey(db, kRegistryNumberKey, kRegistryKeyLength, false, true);
  DBKEY* login = DB_NewKey(db, kRegistryLoginKey, kRegistryKeyLength, true, false);
  DbDataFile* record = DB_NewDataFile(db, true, kRegistryDataFile, kLoginRecordLength);
  // A login record has a fixed length, so it can be set before any field is filled.
  record->length = kLoginRecordLength;
  DB_InitTable(table, &kLoginMethods, DB_NewKeyList({number, login}), record, current_key);
}

// The number takes bytes 0 to 3 of the record, the state bytes 4 and 5, and the name starts at
// byte 6. A null table reads as number 0.
uint32_t INSTREG_GetNumber(const DbTable* table) {
  return table == nullptr ? 0 : LoadLe32(table->record->buffer);
}

void INSTREG_SetNumber(DbTable* table, uint32_t number) {
  if (table != nullptr) StoreLe32(table->record->buffer, number);
}

// A null table gives kInstallNoTable, which lets the caller tell it from a stored state.
uint16_t INSTREG_GetState(const DbTable* table) {
  return table == nullptr ? kInstallNoTable : LoadLe16(table->record->buffer + 4);
}

void INSTREG_SetState(DbTable* table, uint16_t state) {
  if (table != nullptr) StoreLe16(table->record->buffer + 4, state);
}

void INSTREG_GetName(const DbTable* table, char* out, size_t size) {
  if (table != nullptr) CopyOut(table->record->buffer + 6, kInstallNameSize, out, size);
}

void INSTREG_SetName(DbTable* table, const char* name) {
  if (table != nullptr) CopyIn(table->record->buffer + 6, kInstallNameSize, name);
}

// Searches all the room up to max_length, not just the record's current length, and leaves the
// output untouched for a null table.
void INSTREG_GetPath(const DbTable* table, char* out, size_t size) {
  if (table == nullptr) return;
  const size_t room = table->record->max_length - kInstallPathOffset;
  CopyOut(table->record->buffer + kInstallPathOffset, room, out, size);
}

void INSTREG_SetPath(DbTable* table, const char* path) {
  if (table == nullptr) return;
  // The path must not be null, unlike the name; one longer than kInstallMaxPath is cut.
  const size_t length = strnlen(path, kInstallMaxPath);
  uint8_t* field = table->record->buffer + kInstallPathOffset;
  // Clears the full room because INSTREG_GetPath reads that far, so the tail of a longer earlier
  // path would otherwise show up again.
  std::memset(field, 0, table->record->max_length - kInstallPathOffset);
  std::memcpy(field, path, length);
  // The stored length follows the path: "/data" gives 5 + kInstallRecordExtra. Setting the path is
  // therefore required before a new record is written.
  table->record->length = static_cast<uint16_t>(length + kInstallRecordExtra);
}

// The password buffer comes without a size, so the caller must provide room for all that
// PWD_Unscramble writes.
void INSTREG_GetLogin(const DbTable* table, char* user, size_t user_size, char* password) {
  if (table == nullptr) return;
  CopyOut(table->record->buffer, kLoginUserSize, user, user_size);
  PWD_Unscramble(table->record->buffer + kLoginPasswordOffset, password);
}

void INSTREG_SetLogin(DbTable* table, const char* user, const char* password) {
  if (table == nullptr) return;
  CopyIn(table->record->buffer, kLoginUserSize, user);
  // A null password is stored as an empty one, in scrambled form like any other.
  PWD_Scramble(password != nullptr ? password : "", table->record->buffer + kLoginPasswordOffset);
  table->record->length = kLoginRecordLength;
}

// Proposes one more than the highest number, without reserving it: until a record is written, a
// second call gives the same answer. With 1, 2 and 5 stored the result is 6; once 5 is deleted it
// is 3, so a number can come back.
Status INSTREG_NextNumber(Database* db, uint32_t* number) {
  return WithFilesOpen(db, [&]() -> Status {
    InstallationTable t(db);
    Status status = DB_FindRecord(&t.table, DB_LastKey, nullptr);
    // An empty registry is no failure; numbering starts at 1.
    if (status.code() == kDbNotFound) {
      *number = 1;
      return Status();
    }
    if (status) return status;
    *number = INSTREG_GetNumber(&t.table) + 1;
    return Status();
  });
}

Status INSTREG_List(Database* db, std::vector<InstallationEntry>* entries) {
  entries->clear();
  return WithFilesOpen(db, [&]() -> Status {
    InstallationTable t(db);
    Status status = DB_FindRecord(&t.table, DB_FirstKey, DB_NextKey);
    while (status.ok()) {
      InstallationEntry entry;
      ReadEntry(&t.table, &entry);
      // Hidden installations are left out of the list, though INSTREG_Find still returns them.
      if (entry.state != kInstallHidden) entries->push_back(std::move(entry));
      status = DB_FindRecord(&t.table, DB_NextKey, DB_NextKey);
    }
    // Running out of keys is the normal end of the loop. Another failure is passed on, and the
    // entries read so far stay in the vector.
    return status.code() == kDbNotFound ? Status() : std::move(status);
  });
}

Status INSTREG_Find(Database* db, uint32_t number, InstallationEntry* entry) {
  return WithFilesOpen(db, [&]() -> Status {
    InstallationTable t(db);
    Status status = FindNumber(&t.table, number);
    // The entry is left untouched when the number is not found, and the caller receives that
    // status.
    if (status.ok()) ReadEntry(&t.table, entry);
    return status;
  });
}

// Adds the entry or, if its number is already stored, replaces that record.
Status INSTREG_Write(Database* db, const InstallationEntry& entry) {
  return ADMIN_InUpdate(db, [&]() -> Status {
    InstallationTable t(db);
    Status found = FindNumber(&t.table, entry.number);
    if (found && found.code() != kDbNotFound) return found;
    // After a failed search the table has no record to overwrite, so it is reset to start a new
    // one; after a hit it still stands on the old record. All four fields are then set in both
    // cases.
    if (found) DB_ResetTableRecord(&t.table);
    found.reset();
    INSTREG_SetNumber(&t.table, entry.number);
    INSTREG_SetState(&t.table, entry.state);
    INSTREG_SetName(&t.table, entry.name.c_str());
    INSTREG_SetPath(&t.table, entry.path.c_str());
    return DB_WriteTableRecord(&t.table);
  });
}

Status INSTREG_Delete(Database* db, uint32_t number) {
  return ADMIN_InUpdate(db, [&]() -> Status {
    InstallationTable t(db);
    Status status = FindNumber(&t.table, number);
    // An unknown number is reported as a failure, so deleting the same installation twice fails
    // the second time.
    if (status) return status;
    return DB_DeleteTableRecord(&t.table);
  });
}

Status INSTREG_ReadLogin(Database* db, char* user, size_t user_size, char* password) {
  // Both outputs are emptied before the search, so a registry without a login returns success with
  // empty texts. The password pointer must be valid, while the user buffer may have size 0.
  if (user_size != 0) user[0] = '\0';
  password[0] = '\0';
  return WithFilesOpen(db, [&]() -> Status {
    LoginTable t(db);
    Status status = DB_FindRecord(&t.table, DB_FirstKey, DB_NextKey);
    if (status.code() == kDbNotFound) return Status();
    if (status) return status;
    INSTREG_GetLogin(&t.table, user, user_size, password);
    return Status();
  });
}

Status INSTREG_WriteLogin(Database* db, const char* user, const char* password) {
  return ADMIN_InUpdate(db, [&]() -> Status {
    LoginTable t(db);
    // Searches by the login key rather than by user name, so a login with a new name replaces the
    // stored one instead of adding a second.
    Status found = DB_FindRecord(&t.table, DB_FirstKey, DB_NextKey);
    if (found && found.code() != kDbNotFound) return found;
    if (found) DB_ResetTableRecord(&t.table);
    found.reset();
    INSTREG_SetLogin(&t.table, user, password);
    return DB_WriteTableRecord(&t.table);
  });
}

int INSTREG_PrintInstallationRecord(DbTable* table, std::FILE* out) {
  RecordDump dump(out, DB_LabelColumn({"Number", "Name", "Path"}));
  char text[kInstallMaxPath + 1];
  dump.Unsigned("Number", INSTREG_GetNumber(table));
  INSTREG_GetName(table, text, sizeof(text));
  dump.Line("Name", text);
  INSTREG_GetPath(table, text, sizeof(text));
  dump.Line("Path", text);
  return 0;
}

int INSTREG_PrintLoginRecord(DbTable* table, std::FILE* out) {
  RecordDump dump(out, DB_LabelColumn({"User Name"}));
  // The dump shows the user name and leaves out the password field.
  dump.Text("User Name", table->record->buffer, kLoginUserSize);
  return 0;
}

}  // namespace orv
