// The System Control Database: the installation's central database of
// settings, media libraries, media, media sets, volumes, sessions, devices
// and jobs (the record types of the record catalogue).
//
// It lies in the installation directory as the engine files "ASNX", "ASDB",
// "ASMD", "ASMS", "ASJN" and "ASJB" with the extension ".OVC" (version
// "4.0a"; older versions have only "ASNX" and "ASDB") and is guarded by the
// lock file made from the prefix "TMPCD". Its version record is the first
// record of "ASDB" (position 518): u16 0, then the u16 version code.
//
// The check also selects the installation's current media library: the
// DBMEDIA_LIB record named by `current_library`, or the first one in key
// order when the name is empty. After a successful check the process's text
// error log is "ORV_LOG" in the installation directory.
//
//   Status s;
//   SystemControlDatabase* scd =
//       DB_NewSystemControlDatabase(directory, kScdCurrentVersion, 0, ".OVC", &s);
//   if (scd != nullptr) s = DB_OpenDatabase(scd);
#pragma once

#include <cstdint>

#include "database/core/database.h"
#include "runtime/status.h"

namespace orv {

struct PathName;

inline constexpr const char* kScdCurrentVersion = "4.0a";
inline constexpr const char* kScdExtension = ".OVC";
inline constexpr const char* kScdDisplayName = "System Control Database";
inline constexpr const char* kScdLockPrefix = "TMPCD";
inline constexpr uint32_t kScdVersionPosition = 518;
inline constexpr uint16_t kScdVersionRecordLength = 4;
inline constexpr uint16_t kScdVersionBufferSize = 1024;
inline constexpr int kScdLibraryNameSize = 17;

// No DBMEDIA_LIB record at all ("%s": the installation directory).
inline constexpr StatusCode kDbNoMediaLibrary = MakeStatusCode(kModuleDb, 55);

struct SystemControlDatabase : Database {
  // Name of the DBMEDIA_LIB record whose settings are the installation's.
  char current_library[kScdLibraryNameSize] = {};
};

// Constructs the object over `directory` (taken over in every case). Null
// with *status set when it cannot be constructed (unknown version, no file
// numbers).
SystemControlDatabase* DB_NewSystemControlDatabase(PathName* directory,
                                                   const char* expected_version, uint16_t base,
                                                   const char* extension, Status* status);

// The operations of the table (slots 4, 7, 8, 5, 0).
const DatabaseFileDef* DB_ControlFileDefinitions(Database* db);
Status DB_ReadControlVersion(Database* db);
Status DB_WriteControlVersion(Database* db);
Status DB_CheckSystemControlDatabase(Database* db);
void DB_DestroySystemControlDatabase(Database* db);

// Sets the current library name (bounded, zero-filled; null clears it).
void DB_SetCurrentLibrary(SystemControlDatabase* db, const char* name);

}  // namespace orv
