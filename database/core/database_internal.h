// Helpers shared by the database modules (not part of the interface).
#pragma once

#include <cstdint>

#include "database/core/database.h"
#include "runtime/path.h"

namespace orv::db_internal {

// The status of a failed engine call: CT-n, preceded by NT-errno (the engine's
// last system error) when `with_errno` is set.
Status EngineFailure(uint16_t engine_error, bool with_errno);

// A path of the default capacity naming directory + base + extension,
// normalised by the net-location rules.
PathPtr FilePath(const DatabaseFile* file, const char* extension);

// The directory's full text, as the statuses show it.
const char* DirectoryText(const Database* db);

// Whether the last failed DB_OpenDatabaseFile was refused by another open's
// sharing (as opposed to a real permission error or any other failure).
bool LastOpenWasShareConflict();

// DB-24 / DB-25 with the display name and the directory.
Status SetMissing(const Database* db);
Status SetLocked(const Database* db);

// Number of files in the set.
int FileCount(const Database* db);

}  // namespace orv::db_internal

namespace orv::db_internal {

// Marks the span's engine file numbers in the process's table. A base of
// kDbAllocateBase takes the first free run of `span` numbers from 67 up and
// sets *base_out so that base + lowest is its start; false when none fits.
bool ReserveFileNumbers(uint16_t base, uint16_t lowest, uint16_t span, uint16_t* base_out);
// Frees the span again, unless it starts below 67.
void ReleaseFileNumbers(uint16_t base, uint16_t lowest, uint16_t span);

}  // namespace orv::db_internal
