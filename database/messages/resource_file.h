// The message resource file: a database of two engine files, an index of
// 8-byte keys (relative file 50) over a variable-length data file (relative
// file 49), in the installation directory with the extension ".RSF".
//
// Readers open and close the files for every lookup, so no handle is held
// between lookups; the files are opened shared and read-only. Writing a
// record takes the database's lock file ("TMPRDRSF.lck") for the time of the
// write.
#pragma once

#include <cstdint>

#include "database/core/database.h"
#include "database/messages/resource_record.h"
#include "runtime/status.h"

namespace orv {

struct MessageTable;
struct PathName;

inline constexpr int16_t kRscIndexFile = 50;  // relative file numbers
inline constexpr int16_t kRscDataFile = 49;
inline constexpr const char* kRscDisplayName = "Resource File";
inline constexpr const char* kRscLockPrefix = "TMPRD";
inline constexpr const char* kRscExtension = ".RSF";
// The expected version of the oldest sets, whose files have other names.
inline constexpr const char* kRscOldVersion = "1.0v";

// RSC-1 is kRscNotFound (foundation/message_text.h): "%lu%hu" id, type.
// RSC-2: the record read for (type, id) is shorter than its head or than
// the data length it states ("%lu%hu": id, type).
inline constexpr StatusCode kRscDamagedRecord = 0x150002;
// RSC-3: the record's data does not fit the caller's buffer ("%lu%hu%lu%lu":
// id, type, data length, buffer size).
inline constexpr StatusCode kRscBufferTooSmall = 0x150003;

// RSC-4: a file of the message resource file is not taken ("%s%s": the
// file, why): another user owns it, or, for a text that names a program
// the job controller starts, could write it.
inline constexpr StatusCode kRscFileNotGuarded = 0x150004;

struct ResourceFile : Database {
  MessageTable* table = nullptr;  // the table the file belongs to, or null
  // A file set of its own names (see RSC_NewNamedResourceFile); the
  // definitions point into the name fields.
  char index_name[9] = {};
  char data_name[9] = {};
  DatabaseFileDef named_files[3] = {};
  // While set, a file that the group or others may write is refused too
  // (RSC_GetGuarded, message_table.h).
  bool guard_writes = false;
};

// Makes the database object for `directory` (taken over) and the expected
// version; its files are chosen by the version (RMCNDX/RMCDAT for "1.0v",
// KSTRNDX/KSTRDAT otherwise). Opens nothing. Null, with the status in
// *status, when the object could not be constructed.
ResourceFile* RSC_NewResourceFile(PathName* directory, const char* expected_version,
                                  MessageTable* table, Status* status);

// The same over a file set of its own base names (4 to 8 letters each,
// e.g. the resource files of the windowed programs), beside the message
// resource file in one directory. Null with DB-n in *status for names
// outside those bounds.
ResourceFile* RSC_NewNamedResourceFile(PathName* directory, const char* expected_version,
                                       const char* index_name, const char* data_name,
                                       Status* status);

// Reads the record of (type, id): opens the files, finds the key, reads the
// whole record into a new zeroed block (*record, MEM_Free it; *record_length
// bytes) and closes the files again. RSC-1 when the key is absent, CT-n when
// the engine fails, the open's status when the files cannot be opened, RSC-2
// when the record is shorter than its head or its stated data length.
Status RSC_ReadRecord(ResourceFile* file, uint16_t type, uint32_t id, uint8_t** record,
                      uint32_t* record_length);

// Writes one record inside an update bracket. RSC-1 for an entry without a
// record; CT-n when the engine fails (a key that is already present gives
// CT-2 and the record's space is released again).
Status RSC_AddRecord(ResourceFile* file, const MessageEntry* entry);

// Opens the message resource file's files (the open slot of its operation
// table): RSC-4 and none of them open when one is not a regular file of
// this user or root, or, with `guard_writes`, one that others may write
// (platform/file_modes.h).
Status RSC_OpenFiles(Database* db);

// The file's operations (slots 4, 5, 7 and 8 of its operation table).
const DatabaseFileDef* RSC_FileDefinitions(Database* db);
Status RSC_CheckFile(Database* db);
Status RSC_ReadVersion(Database* db);
Status RSC_WriteVersion(Database* db);

}  // namespace orv
