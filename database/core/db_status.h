// Status codes of the record layer (data-file records, keys, record tables)
// and the helpers that name a database file in them.
#pragma once

#include <cstdint>

#include "database/core/database.h"
#include "runtime/status.h"

namespace orv {

// DB-1 is an expected condition that callers test and drop.
inline constexpr StatusCode kDbNotFound = MakeStatusCode(kModuleDb, 1);          // "%hu%s%s"
inline constexpr StatusCode kDbRecordTooLong = MakeStatusCode(kModuleDb, 2);     // "%hu%s%hu%hu"
inline constexpr StatusCode kDbUnknownKey = MakeStatusCode(kModuleDb, 4);        // "%hu"
inline constexpr StatusCode kDbKeyRemoveFailed = MakeStatusCode(kModuleDb, 9);   // "%hu%s%s"
inline constexpr StatusCode kDbKeySearchFailed = MakeStatusCode(kModuleDb, 10);  // "%hu%s%s"
inline constexpr StatusCode kDbKeyAddFailed = MakeStatusCode(kModuleDb, 11);     // "%hu%s%s"
inline constexpr StatusCode kDbRecordDeleteFailed = MakeStatusCode(kModuleDb, 12);  // "%lu%hu%s%s"
inline constexpr StatusCode kDbRecordReadFailed = MakeStatusCode(kModuleDb, 13);    // "%lu%hu%s%s"
inline constexpr StatusCode kDbRecordWriteFailed = MakeStatusCode(kModuleDb, 14);   // "%lu%hu%s%s"
inline constexpr StatusCode kDbNewPositionFailed = MakeStatusCode(kModuleDb, 15);   // "%hu%hu%s%s"
inline constexpr StatusCode kDbKeyRefused = MakeStatusCode(kModuleDb, 29);
inline constexpr StatusCode kDbLockFailed = MakeStatusCode(kModuleDb, 44);       // "%hu%s%s"
inline constexpr StatusCode kDbUnlockFailed = MakeStatusCode(kModuleDb, 45);     // "%hu%s%s"
inline constexpr StatusCode kDbDanglingKeyRemoved = MakeStatusCode(kModuleDb, 61);
// An entry whose record builds another value, and has no entry of its own
// for it, was replaced by that value (the record's key dump attached).
inline constexpr StatusCode kDbKeyEntryReplaced = MakeStatusCode(kModuleDb, 62);
// A file of a database that could not be read as its engine file ("%s%s":
// the database's name, the file's path); its advice is the database check.
inline constexpr StatusCode kDbFileDamaged = MakeStatusCode(kModuleDb, 74);

// CT-n for an engine error word; `extra` (or null) is taken over.
Status DB_EngineStatus(uint16_t engine_error, StatusExtraData* extra = nullptr);

// Whether an engine error word says that a file could not be read as what
// it should hold: cut short, unreadable, or contents the engine refused.
bool DB_IsFileDamageError(uint16_t engine_error);

// Whether an error word of a failed opening says that the file's headers are
// not what the engine writes (cut short, another kind or version of file,
// fields that contradict each other): the file is there but damaged.
bool DB_IsOpenDamageError(uint16_t engine_error);

// DB-74 for the file of `db` that the engine last found damaged, or else for
// the host of the engine file `file_number`; null when neither is a file of
// `db`. Added to a chain whose engine error DB_IsFileDamageError accepts, so
// that the failure names the file and the way to mend it.
Status DB_DamagedFileStatus(const Database* db, int16_t file_number);
// DB-74 for the host of the engine file `file_number` itself, whatever the
// engine found before; null when it is not a file of `db`.
Status DB_DamagedFileStatusOf(const Database* db, int16_t file_number);

// The text shown for a database's directory in messages ("" without one).
const char* DB_DirectoryText(const Database* db);

// The display name of a database ("" without one).
inline const char* DB_DisplayName(const Database* db) {
  return db != nullptr && db->display_name != nullptr ? db->display_name : "";
}

// Engine file number of a file of a database given by its relative number.
inline int16_t DB_EngineFileNumber(const Database* db, int16_t relative_number) {
  return static_cast<int16_t>((db != nullptr ? db->base_file_number : 0) + relative_number);
}

}  // namespace orv
