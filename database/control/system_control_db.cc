/*
 * Describes the System Control Database to the generic database code: which engine files each
 * version has, where its version is stored and how it is checked. DB_NewSystemControlDatabase
 * installs kControlOps, and the core reaches the functions here through that table. The check
 * compares versions first and, for a database that is not older than the current version, opens
 * the files, selects the media library and closes them again. Its results stay in the object, as
 * the current library's name and the valid flag.
 */
#include "database/control/system_control_db.h"

#include <cstring>
#include <new>

#include "database/core/db_data_file.h"
#include "database/core/db_status.h"
#include "database/core/db_table.h"
#include "database/control/media_lib_record.h"
#include "database/core/record_catalogue.h"
#include "runtime/path.h"
#include "runtime/byte_order.h"
#include "runtime/error_log.h"
#include "runtime/status_reporter.h"

namespace orv {
namespace {

constexpr uint16_t kExt = kDbExtensionSize;

// "ASNX" of version "4.0a": members 1 to 13 (relative numbers 6 to 18).
constexpr DatabaseMemberDef kMembers40a[] = {
    {2, 0, 0, 1},  {2, 0, 0, 2},  {2, 0, 0, 3},   {2, 0, 0, 4},  {4, 0, 0, 5},
    {36, 0, 0, 6}, {37, 0, 1, 7}, {2, 0, 0, 8},   {32, 0, 0, 9}, {4, 0, 0, 10},
    {20, 0, 0, 11}, {2, 0, 0, 12}, {2, 0, 0, 13}, {0, 0, 0, 0}};

// Older sets declare 10 members; member 4 was a key of type 1 and member 5
// six bytes long.
constexpr DatabaseMemberDef kMembers20[] = {
    {2, 0, 0, 1}, {2, 0, 0, 2}, {2, 0, 0, 3}, {2, 1, 0, 4},
    {6, 0, 0, 5}, {36, 0, 0, 6}, {2, 0, 0, 8}, {0, 0, 0, 0}};
// Compared with the list above, this one adds members 7 and 9.
constexpr DatabaseMemberDef kMembers30a[] = {
    {2, 0, 0, 1},  {2, 0, 0, 2},  {2, 0, 0, 3}, {2, 1, 0, 4},  {6, 0, 0, 5},
    {36, 0, 0, 6}, {37, 0, 1, 7}, {2, 0, 0, 8}, {32, 0, 0, 9}, {0, 0, 0, 0}};
// The same as the 3.0a list, with the four-byte member 10 added.
constexpr DatabaseMemberDef kMembers30s[] = {
    {2, 0, 0, 1},  {2, 0, 0, 2},  {2, 0, 0, 3}, {2, 1, 0, 4},  {6, 0, 0, 5},
    {36, 0, 0, 6}, {37, 0, 1, 7}, {2, 0, 0, 8}, {32, 0, 0, 9}, {4, 0, 0, 10},
    {0, 0, 0, 0}};

// Ends each file list. DB_ControlFileDefinitions returns a bare pointer without a length, so a
// list needs this entry to show where it stops.
constexpr DatabaseFileDef kEnd = {0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr};

// The declared count is passed separately and may exceed the number of listed members: kFiles20
// declares 10, while its list holds 1 to 6 and 8.
constexpr DatabaseFileDef Index(const DatabaseMemberDef* members, uint16_t count) {
  return {kDbIndexFile, 5, 0, "ASNX", 2, kExt, kDbModeFixedNormal, 0, 0, count, members};
}
constexpr DatabaseFileDef kAsdb = {kDbDataFile, 1, 0, "ASDB", 2, kExt, kDbModeVarNormal,
                                   0, 0, 0, nullptr};

// The 192 given for "ASMS" is the session record's length and has to stay equal to
// kSessionRecordLength.
constexpr DatabaseFileDef kFiles40a[] = {
    Index(kMembers40a, 13),
    kAsdb,
    {kDbDataFile, 2, 0, "ASMD", 248, kExt, kDbModeFixedNormal, 0, 0, 0, nullptr},
    {kDbDataFile, 3, 0, "ASMS", 192, kExt, kDbModeFixedNormal, 0, 0, 0, nullptr},
    {kDbIndexFile, 19, 0, "ASJN", 4, kExt, kDbModeFixedNormal, 0, 0, 0, nullptr},
    {kDbDataFile, 4, 0, "ASJB", 84, kExt, kDbModeVarNormal, 0, 0, 0, nullptr},
    kEnd};
constexpr DatabaseFileDef kFiles30s[] = {Index(kMembers30s, 10), kAsdb, kEnd};
constexpr DatabaseFileDef kFiles30a[] = {Index(kMembers30a, 10), kAsdb, kEnd};
constexpr DatabaseFileDef kFiles20[] = {Index(kMembers20, 10), kAsdb, kEnd};

// These eight versions share one layout, kFiles20.
constexpr const char* kOldVersions[] = {"0.0a", "0.0b", "0.0c", "1.8a",
                                        "2.0a", "2.0b", "2.0c", "2.0d"};

// Entries are matched by position, counted from 0. Slots 0, 4, 5, 7 and 8 are this database's own
// functions; slot 3 is empty and the others are the core's general ones.
constexpr DatabaseOps kControlOps = {
    DB_DestroySystemControlDatabase, DB_CloseDatabaseFiles, DB_CloseDatabase,
    nullptr,                         DB_ControlFileDefinitions, DB_CheckSystemControlDatabase,
    DB_OpenDatabaseFiles,            DB_ReadControlVersion,     DB_WriteControlVersion};

// The owning pointer releases the file object on every return path of the version functions.
DbDataFilePtr VersionFile(Database* db) {
  return DbDataFilePtr(DB_NewDataFile(db, true, kScdVarFile, kScdVersionBufferSize));
}

// The installation directory + "ORV_LOG" becomes the reporter's text error
// log, when the reporter has one.
void PointErrorLogIntoDirectory(Database* db) {
  StatusReporter* reporter = STATUS_GetReporter();
  if (reporter == nullptr || reporter->error_log == nullptr ||
      reporter->error_log->path == nullptr || db->directory == nullptr) {
    return;
  }
  // Built aside first, so that a path too long for the log's buffer leaves
  // the log where it was.
  PathName* candidate = PATH_Clone(db->directory);
  if (PATH_Append(candidate, "ORV_LOG") == 0) {
    (void)PATH_Copy(candidate, reporter->error_log->path);
  }
  PATH_Delete(candidate);
}

// Finds the current library's record (or the first one) and takes its name.
Status SelectCurrentLibrary(SystemControlDatabase* db) {
  DbTable* table = DB_NewMediaLibTable(db, kScdTypeCodeKey);
  Status status;
  if (db->current_library[0] != '\0') {
    // The name is put at the start of the working record, from which the search key is taken. All
    // 17 bytes are copied, so the unused tail of current_library has to be zero, as
    // DB_SetCurrentLibrary leaves it.
    std::memcpy(table->record->buffer, db->current_library, kScdLibraryNameSize);
    status = DB_FindRecord(table, DB_FindKey, nullptr);
  } else {
    status = DB_FindRecord(table, DB_FirstKey, DB_NextKey);
    // Only a search without a name adds the "no media library" status. When a named library cannot
    // be found, the search's own status is returned.
    if (status) {
      STATUS_Chain(&status,
                   STATUS_New(kDbNoMediaLibrary, nullptr, "%s", DB_DirectoryText(db)));
    }
  }
  if (!status) {
    // With an empty name this records which library was picked. The last byte is forced to zero in
    // case the stored name fills all 17 bytes.
    std::memcpy(db->current_library, table->record->buffer, kScdLibraryNameSize);
    db->current_library[kScdLibraryNameSize - 1] = '\0';
    PointErrorLogIntoDirectory(db);
  }
  DB_DeleteTable(table);
  return status;
}

}  // namespace

SystemControlDatabase* DB_NewSystemControlDatabase(PathName* directory,
                                                   const char* expected_version, uint16_t base,
                                                   const char* extension, Status* status) {
  auto* db = new SystemControlDatabase();
  // The operations are set before the object is handed to DB_InitDatabase or, on failure, to
  // DB_DeleteDatabase.
  db->ops = &kControlOps;
  *status = DB_InitDatabase(db, directory, expected_version, base, extension, kScdDisplayName,
                            kScdLockPrefix);
  if (*status) {
    DB_DeleteDatabase(db);
    return nullptr;
  }
  return db;
}

// Goes by the expected version, not the one found on disk. Versions must match exactly; one that
// is not listed, such as "3.1a", gives null.
const DatabaseFileDef* DB_ControlFileDefinitions(Database* db) {
  const char* version = db->expected_version;
  if (DB_CompareVersions(version, "4.0a") == 0) return kFiles40a;
  if (DB_CompareVersions(version, "3.0s") == 0) return kFiles30s;
  if (DB_CompareVersions(version, "3.0a") == 0) return kFiles30a;
  for (const char* old : kOldVersions) {
    if (DB_CompareVersions(version, old) == 0) return kFiles20;
  }
  return nullptr;
}

Status DB_ReadControlVersion(Database* db) {
  DbDataFilePtr file = VersionFile(db);
  Status status = DB_ReadRecord(file.get(), kScdVersionPosition);
  if (status) {
    // Emptied so that a failed read does not leave an earlier version text behind.
    db->found_version[0] = '\0';
    return status;
  }
  DB_VersionText(LoadLe16(file->buffer + 2), db->found_version);
  return nullptr;
}

// An existing record keeps its other bytes and gets the code of found_version. If the record
// cannot be read for want of one, a new record is built with expected_version; other errors are
// returned unchanged.
Status DB_WriteControlVersion(Database* db) {
  DbDataFilePtr file = VersionFile(db);
  Status status = DB_ReadRecord(file.get(), kScdVersionPosition);
  if (!status) {
    StoreLe16(file->buffer + 2, DB_EncodeVersion(db->found_version));
    return DB_WriteRecord(file.get());
  }
  if (!STATUS_HasCode(status.get(), kDbRecordReadFailed)) return status;
  status.reset();
  DB_ReleaseRecord(file.get());
  std::memset(file->buffer, 0, kScdVersionRecordLength);
  StoreLe16(file->buffer + 2, DB_EncodeVersion(db->expected_version));
  // Limits the write to the 4-byte record, although the buffer holds 1024 bytes.
  file->length = kScdVersionRecordLength;
  return DB_WriteRecord(file.get());
}

Status DB_CheckSystemControlDatabase(Database* base) {
  auto* db = static_cast<SystemControlDatabase*>(base);
  Status status = DB_CheckVersion(db);
  if (status) {
    db->valid = 0;
    return status;
  }
  // An older database passes the check with no library selected, and its files are not opened
  // here.
  if (DB_CompareVersions(db->found_version, kScdCurrentVersion) < 0) {
    std::memset(db->current_library, 0, sizeof(db->current_library));
    return nullptr;
  }
  status = db->ops->open_files(db);
  if (!status) {
    status = SelectCurrentLibrary(db);
    // The files are closed even when the selection failed, and chaining keeps both errors.
    STATUS_Chain(&status, db->ops->close_files(db));
  }
  if (status) db->valid = 0;
  return status;
}

void DB_DestroySystemControlDatabase(Database* db) { DB_DestroyDatabase(db); }

// Copies at most 16 characters, so the cleared last byte remains as terminator; a 20-character
// name loses its last four. The name must not point into current_library itself, which is cleared
// before the name is read.
void DB_SetCurrentLibrary(SystemControlDatabase* db, const char* name) {
  std::memset(db->current_library, 0, sizeof(db->current_library));
  if (name == nullptr) return;
  for (int i = 0; i < kScdLibraryNameSize - 1 && name[i] != '\0'; ++i) {
    db->current_library[i] = name[i];
  }
}

}  // namespace orv
