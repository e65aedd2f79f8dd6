// Operations on volume records (DBVOLUME tables): the volume filters, the
// state bits, a volume's full path and login through its target service
// (DBTS, always looked up in the process's System Control Database), and
// the texts of the automatic operations' results.
#pragma once

#include <cstdint>
#include <string>

#include "database/core/db_table.h"
#include "runtime/status.h"

namespace orv {

struct DynArray;
struct NetLocation;

// Filters added to a DBVOLUME table.
// Priority 10: "Is Resource Active" set.
void DB_FilterVolumesActive(DbTable* table);
bool DB_IsVolumeActive(DbTable* table, const uint8_t* argument);
// Priority 40: active, and needing maintenance (state bits 0x1F) or with an
// automatic operation under way.
void DB_FilterVolumesNeedingWork(DbTable* table);
bool DB_VolumeNeedsWork(DbTable* table, const uint8_t* argument);

// Sets (on) or clears the bits of the working record's state byte; the
// record is not written.
void DB_SetVolumeStateBits(DbTable* table, bool on, uint8_t bits);
// When "Was Media Rotated" is clear: sets it and writes the record; else 0.
Status DB_MarkVolumeRotated(DbTable* table);

// Makes `location` the volume's full path "[TSA name]TS name/Resource Name"
// (notation 6) when its target service is found; otherwise, or when a part
// is too long for the notation, the location stays as it was. Returns it.
NetLocation* DB_GetVolumePath(DbTable* table, NetLocation* location);

// Finds the first volume whose full path names the same place as
// `location`; it is then the working record. DB-1 (naming the current key)
// when `location` is none or no volume matches.
Status DB_FindVolumeByPath(DbTable* table, const NetLocation* location);

// Appends to `list` (a DynArray of NetLocation records) the full path of
// every volume whose resource name is the volume of `location` and whose
// target service is the server `location` names. A volume whose target
// service record is missing ends the walk with DB-1.
Status DB_CollectVolumePaths(DbTable* table, const NetLocation* location, DynArray* list);

// The login of the volume's target service. Both outputs start as null;
// when the DBTS record is found and does not use the default login,
// *password gets a new 129-byte buffer with the clear password and *user a
// new 257-byte copy of the user name (MEM_Free both). DB-1 when the record
// is missing.
Status DB_ReadVolumeLogin(DbTable* table, char** user, char** password);

// The display text of an automatic operation's result code, or
// "Unknown (Result Code = %d)" when the message table lacks it.
std::string DB_VolumeResultText(int32_t result);

}  // namespace orv
