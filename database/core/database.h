// Databases: named, versioned sets of engine files in one directory.
//
// A Database is a few data files and index files with a common extension,
// described by a static list of file definitions, opened and closed together,
// guarded by one lock file and stamped with a version. Every database of the
// system derives from it: the derived type inherits Database (publicly, as its
// first and only base), points `ops` at its own operation table and then calls
// DB_InitDatabase. Each slot of the table is filled by the derived class, most
// with the base operations declared here:
//
//   struct MyDatabase : Database { char my_field[17]; };
//   const DatabaseOps kMyOps = {DB_DestroyDatabase, DB_CloseDatabaseFiles,
//       DB_CloseDatabase, nullptr, MyDefinitions, DB_CheckVersion,
//       DB_OpenDatabaseFiles, MyReadVersion, MyWriteVersion};
//   auto* db = new MyDatabase();  db->ops = &kMyOps;
//   Status s = DB_InitDatabase(db, directory, "4.0a", 0, ".OVC", "My DB", "TMPMY");
//
// Engine file numbers are process-wide (0 to 132): a database's file has the
// number base + its relative number. DB_InitDatabase reserves the set's span
// in the process's allocation table and DB_DestroyDatabase releases it.
//
// Between processes a database is open shared and read-only; changes are made
// inside the update bracket (DB_BeginUpdate / DB_EndUpdate), which holds the
// database's lock file and switches the files to read/write, deny write.
//
// Only the main thread of a program uses a database; nothing here is locked.
#pragma once

#include <cstdint>

#include "runtime/status.h"

namespace orv {

struct PathName;
struct Database;
struct DatabaseFile;

// ---------------------------------------------------------------------------
// Status codes.

inline constexpr uint32_t kModuleCt = 0x02;  // engine errors, CT-n
inline constexpr uint32_t kModuleDb = 0x08;  // database layer

// CT-n for engine error word n.
constexpr StatusCode DB_EngineStatusCode(uint16_t engine_error) {
  return MakeStatusCode(kModuleCt, engine_error);
}

inline constexpr StatusCode kDbCloseFailed = MakeStatusCode(kModuleDb, 17);      // "%s%s" name, path
inline constexpr StatusCode kDbCreateFailed = MakeStatusCode(kModuleDb, 19);     // "%s%s" name, path
inline constexpr StatusCode kDbOpenFailed = MakeStatusCode(kModuleDb, 21);       // "%s%s" name, path
inline constexpr StatusCode kDbRemoveFailed = MakeStatusCode(kModuleDb, 22);     // "%s%s" name, path
inline constexpr StatusCode kDbRenameFailed = MakeStatusCode(kModuleDb, 23);     // "%s%s%s" name, old, new
inline constexpr StatusCode kDbSetMissing = MakeStatusCode(kModuleDb, 24);       // "%s%s" name, directory
inline constexpr StatusCode kDbLocked = MakeStatusCode(kModuleDb, 25);           // "%s%s" name, directory
inline constexpr StatusCode kDbJournalDamaged = MakeStatusCode(kModuleDb, 65);  // "%s%s%s" name, file, journal
// What stands in the place of a file of the set (a FIFO, a directory, a
// link: the system error before it says which) is not opened ("%s": the
// file). Another attempt would meet it again; it is the set's to put right.
inline constexpr StatusCode kDbFileRefused = MakeStatusCode(kModuleDb, 77);
// A file was not changed: its undo journal could be neither opened nor
// made ("%s%s": the journal, the file).
inline constexpr StatusCode kDbJournalNotOpened = MakeStatusCode(kModuleDb, 78);
// The bytes of a file could not be written (a full disk): "%s", the file;
// the system's error before it says why.
inline constexpr StatusCode kDbFileNotWritten = MakeStatusCode(kModuleDb, 79);
inline constexpr StatusCode kDbWrongVersion = MakeStatusCode(kModuleDb, 26);     // "%s%s%s%s" name, dir, found, expected
// DB_InitDatabase could not reserve the set's engine file numbers: no run of
// free numbers of the set's span lies within the table ("%s%d%d": name,
// lowest number asked for, span). The database is then not constructed.
inline constexpr StatusCode kDbNoFileNumbers = MakeStatusCode(kModuleDb, 27);
// DB_InitDatabase got no file definitions for the expected version
// ("%s%s": name, expected version). The database is then not constructed.
inline constexpr StatusCode kDbNoDefinitions = MakeStatusCode(kModuleDb, 28);

// DB-77 naming `path` when `system_errno` refused what stands there
// (platform::IsRefusedPlace), else null.
Status DB_RefusedFileStatus(const char* path, uint32_t system_errno);

// System error number of "file not found" and "access denied" (NT-2, NT-13).
inline constexpr StatusCode kDbNtNotFound = MakeStatusCode(kModuleNt, 2);
inline constexpr StatusCode kDbNtAccessDenied = MakeStatusCode(kModuleNt, 13);

// ---------------------------------------------------------------------------
// File definitions (static, one per file of one version of a database).

inline constexpr uint32_t kDbDataFile = 0;
inline constexpr uint32_t kDbIndexFile = 1;

// Mode words (engine open modes) of the system's database files.
inline constexpr uint16_t kDbModeFixedNormal = 0x013;  // shared, read only, permanent
inline constexpr uint16_t kDbModeVarNormal = 0x017;    // the same, variable-length data
inline constexpr uint16_t kDbModeUpdateSwitch = 0x111; // normal <-> update (0x102 / 0x106)
inline constexpr uint16_t kDbModeReadOnlyBit = 0x010;

inline constexpr uint16_t kDbExtensionSize = 1048;

// One member index of an index file. A member list ends with an entry whose
// key length is 0.
struct DatabaseMemberDef {
  uint16_t key_length;
  uint16_t key_type;
  uint16_t duplicates;
  uint16_t member;  // 1 .. member count; its relative number is the host's + member
};

// A definition list ends with an entry whose base name is null.
struct DatabaseFileDef {
  uint32_t kind;             // kDbDataFile, kDbIndexFile (any other: not created)
  int16_t relative_number;   // within the database; members follow the host
  uint16_t reserved;
  const char* base_name;     // 4 to 8 letters, "ASNX"
  uint16_t length;           // record length (variable: minimum) or key length
  uint16_t extension_size;   // 1048
  uint16_t mode;             // normal mode word, 0x013 or 0x017
  uint16_t key_type;         // index files
  uint16_t duplicates;       // index files
  uint16_t member_count;     // index files
  const DatabaseMemberDef* members;  // index files; null or 0-ended
};

// One file of a database (one per definition, owned by the database).
struct DatabaseFile {
  Database* owner;
  uint16_t open_count;            // users holding the engine file open
  const DatabaseFileDef* def;
  uint16_t mode;                  // current mode word; starts as def->mode
  // Users that held the file open before an update bracket whose switch to
  // update mode failed on a passing conflict; given back when the switch
  // succeeds on a retry or when the bracket ends.
  uint16_t held_before_update;
};

// ---------------------------------------------------------------------------
// The operation table. Slot 3 is empty and never called.

using DbBusyCallback = Status (*)(void* context);

struct DatabaseOps {
  void (*destroy)(Database* db);                                // 0 DB_DestroyDatabase
  Status (*close_files)(Database* db);                          // 1 DB_CloseDatabaseFiles
  Status (*close)(Database* db);                                // 2 DB_CloseDatabase
  void (*unused)(Database* db);                                 // 3 none
  const DatabaseFileDef* (*file_definitions)(Database* db);     // 4 for the expected version
  Status (*check)(Database* db);                                // 5 DB_CheckVersion
  Status (*open_files)(Database* db);                           // 6 DB_OpenDatabaseFiles
  Status (*read_version)(Database* db);                         // 7 stored -> found version
  Status (*write_version)(Database* db);                        // 8 found version -> stored
};

inline constexpr uint16_t kDbAllocateBase = 65535;  // DB_InitDatabase: take free numbers
inline constexpr int kDbFileNumberCount = 133;      // allocation table: numbers 0 .. 132
inline constexpr int kDbFirstDynamicNumber = 67;
inline constexpr int kDbLockHandleNone = -1;
inline constexpr uint16_t kDbLockPathCapacity = 1025;
inline constexpr int kDbVersionSize = 6;            // "2.0cS" and its terminator

struct Database {
  Database() = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  // Derived databases are deleted through DB_DeleteDatabase.
  virtual ~Database() = default;

  const DatabaseOps* ops = nullptr;
  uint32_t valid = 0;                          // set by a successful check or creation
  char found_version[kDbVersionSize] = {};
  char expected_version[kDbVersionSize] = {};
  PathName* directory = nullptr;               // owned
  DatabaseFile** files = nullptr;              // owned, null-ended, in definition order
  uint16_t base_file_number = 0;               // engine number = base + relative
  const char* extension = nullptr;             // ".OVC", not copied
  char* display_name = nullptr;                // owned copy
  uint16_t lowest_number = 0;                  // lowest relative number of the set
  uint16_t span = 0;                           // file numbers the set spans
  uint32_t update_count = 0;                   // nesting depth of update brackets
  uint32_t case_sensitive_names = 0;
  DbBusyCallback busy_callback = nullptr;
  void* busy_context = nullptr;
  PathName* lock_path = nullptr;               // owned, capacity 1025
  int lock_handle = kDbLockHandleNone;
  bool numbers_reserved = false;               // the span is marked in the table
  // The directory's hold (platform/host_path.h), 0 for none: a database
  // whose directory was judged before use works in that very directory,
  // whatever its name leads to later. Released when the database is
  // destroyed.
  int directory_hold = 0;
};

// Engine file number of a file of a database.
inline int16_t DB_FileNumber(const DatabaseFile* file) {
  return static_cast<int16_t>(file->owner->base_file_number + file->def->relative_number);
}

// ---------------------------------------------------------------------------
// Construction, opening, creation and the set's files.

// Constructor of the base part; `db->ops` must be set. Takes over `directory`
// (made with PATH_New) in every case; `extension` is kept, not copied.
// Fails, leaving nothing reserved (the object may then only be deleted), with
// DB-28 when slot 4 has no definitions and DB-27 when no free run of file
// numbers fits the set.
Status DB_InitDatabase(Database* db, PathName* directory, const char* expected_version,
                       uint16_t base, const char* extension, const char* display_name,
                       const char* lock_prefix);
// Slot 5, then slot 6.
Status DB_OpenDatabase(Database* db);
// Makes the directory and every file; leaves the set open inside an update
// bracket (count 1) with the version written; the caller ends the bracket.
// The files are made under the lock file (one the caller holds already is
// kept), so a process that looks at the set under the lock finds it whole
// or not at all.
Status DB_CreateDatabase(Database* db);
// Makes the set's directory and its missing parents; one that exists is
// fine.
Status DB_MakeDirectory(Database* db);
// Slot 0, then deletes the object (null is ignored).
void DB_DeleteDatabase(Database* db);
// Renames every (closed) file from the database's extension to `new_extension`
// (kept, not copied); undone on a failure.
Status DB_RenameDatabaseFiles(Database* db, const char* new_extension);
// Removes every file and then the lock file.
Status DB_RemoveDatabaseFiles(Database* db);

using DbFileFunction = Status (*)(DatabaseFile* file, void* argument);
using DbFileFlagFunction = Status (*)(DatabaseFile* file, uint32_t* flag);

// Calls fn for each file until one returns a status, which is returned.
Status DB_ForEachFileUntil(Database* db, DbFileFunction fn, void* argument);
// Sets *flag to 1 and calls fn for each file while it stays 1; statuses chained.
Status DB_ForEachFileWhile(Database* db, DbFileFlagFunction fn, uint32_t* flag);
// Sets *flag to 0 and calls fn for each file until it is non-zero; statuses chained.
Status DB_ForEachFileUntilFlag(Database* db, DbFileFlagFunction fn, uint32_t* flag);

// One file: open (or count), close whatever the count, release one count.
Status DB_OpenDatabaseFile(DatabaseFile* file);
Status DB_CloseDatabaseFile(DatabaseFile* file);
Status DB_ReleaseDatabaseFile(DatabaseFile* file);
// *flag = open count != 0; success.
Status DB_IsFileOpen(DatabaseFile* file, uint32_t* flag);
// *flag = the file exists; success.
Status DB_FileExistsCallback(DatabaseFile* file, uint32_t* flag);
// directory + base name + extension, normalised (`path` initialised by the caller).
void DB_BuildFilePath(const DatabaseFile* file, PathName* path);
// The same as text, bounded by `size`; returns `buffer`.
char* DB_FilePathText(const DatabaseFile* file, char* buffer, size_t size);

// Base operations of the table.
void DB_DestroyDatabase(Database* db);        // slot 0
Status DB_CloseDatabaseFiles(Database* db);   // slot 1
Status DB_CloseDatabase(Database* db);        // slot 2
Status DB_CheckVersion(Database* db);         // slot 5
Status DB_OpenDatabaseFiles(Database* db);    // slot 6
Status DB_AssumeExpectedVersion(Database* db);  // slot 7 without a stored version
Status DB_SkipVersionWrite(Database* db);       // slot 8 without a stored version

// ---------------------------------------------------------------------------
// Version texts: digit '.' digit letter ['S'], as "4.0a" or "2.0cS".

// major * 2048 | (minor & 31) * 64 | (S ? 32 : 0) | ((letter - 'a') & 31).
uint16_t DB_EncodeVersion(const char* version);
// "%c.%c%c%c" of the code into `text` (kDbVersionSize bytes); returns `text`.
char* DB_VersionText(uint16_t code, char* text);
// Orders versions on their first four characters; "2.0z" counts as "2.0c".
int DB_CompareVersions(const char* a, const char* b);

// ---------------------------------------------------------------------------
// Engine file-number allocation (process-wide).

// True when the number is marked in use (false outside 0 .. 132).
bool DB_FileNumberInUse(int number);

// ---------------------------------------------------------------------------
// The update bracket and the lock file.

// Enters an update bracket: takes the lock file (waiting while another
// process holds it) and switches every file to read/write, deny write.
Status DB_BeginUpdate(Database* db);
// Leaves it; without a bracket, releases the files (slot 1).
Status DB_EndUpdate(Database* db);
// The same two under the names of the record tables and the job controller.
Status DB_LockDatabase(Database* db);
Status DB_UnlockDatabase(Database* db);

// Opens the lock file, waiting while it is busy.
Status DB_TakeLockFile(Database* db);
// One attempt; NT-13 followed by DB-25 when another opener holds it.
Status DB_OpenLockFile(Database* db);
void DB_CloseLockFile(Database* db);

// Switches one file to update mode (once / waiting while busy) and back.
Status DB_OpenFileForUpdate(DatabaseFile* file);
Status DB_OpenFileForUpdateRetry(DatabaseFile* file);
Status DB_CloseFileForUpdate(DatabaseFile* file);

using DbFileOp = Status (*)(DatabaseFile* file);
// Applies `open` to each file; on a failure applies `undo` from the failed
// file back to the first, chaining their statuses after the failure.
Status DB_OpenAllFiles(Database* db, DbFileOp open, DbFileOp undo);
// Applies fn to every file, gathering statuses.
Status DB_CloseAllFiles(Database* db, DbFileOp fn);
// The busy callback's result; success when there is none.
Status DB_CallBusyCallback(Database* db);

}  // namespace orv
