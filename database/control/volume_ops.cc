/*
 * Works on the current record of a volume table: filters, state bits, full paths and logins. A
 * volume stores only the identifier of its target service, so paths and logins first fetch that
 * service through a temporary table and then combine the two records. Searches by path walk the
 * volume table with callbacks that share a small context struct with their caller. Lookup errors
 * reach the caller as a Status, except in DB_GetVolumePath, which drops them.
 */
#include "database/control/volume_ops.h"

#include <cstring>

#include "database/core/db_status.h"
#include "database/core/process_control_db.h"
#include "database/core/record_codec.h"
#include "database/control/system_control_db.h"
#include "database/control/ts_record.h"
#include "database/control/volume_record.h"
#include "foundation/fs_helpers.h"
#include "foundation/message_text.h"
#include "runtime/net_location.h"
#include "foundation/password.h"
#include "runtime/dyn_array.h"
#include "runtime/location_ops.h"
#include "runtime/memory.h"

namespace orv {
namespace {

inline constexpr size_t kLoginUserSize = 257;

// Reads the one byte straight from the buffer instead of decoding the whole record.
uint8_t StateOf(DbTable* table) {
  return table->record->buffer[offsetof(DbVolumeRecord, state)];
}

// Looks up the target service in the process's System Control Database.
// DB-1 when there is no such record (or no such database).
Status FindTargetService(int32_t identifier, DbTsRecord* record) {
  SystemControlDatabase* control = DB_GetProcessControlDatabase();
  // Without a control database there are no names to report, so the not-found status is made here
  // with the key number and two empty texts.
  if (control == nullptr) {
    return STATUS_New(kDbNotFound, nullptr, "%hu%s%s", static_cast<uint16_t>(kTsKey), "", "");
  }
  DbTable* table = DB_NewTsTable(control, kTsKey);
  DbTsRecord key{};
  // Only the identifier matters in this otherwise zeroed record: DB_BuildTsKey derives the key
  // value from it.
  key.identifier = static_cast<uint32_t>(identifier);
  DB_PutTs(table, key);
  Status status = DB_FindRecord(table, DB_FindKey, nullptr);
  // `record` is filled only on success, so callers must test the status before reading it. It is a
  // copy and stays valid after the table is deleted.
  if (!status) *record = DB_GetTs(table);
  DB_DeleteTable(table);
  return status;
}

// "[TSA name]TS name/Resource Name"; false when a part does not fit.
bool BuildVolumePath(const DbVolumeRecord& volume, const DbTsRecord& service,
                     NetLocation* location) {
  // Each buffer is zeroed and one byte longer than its field, so a field without a terminator
  // still ends in one after the copy.
  char tsa[sizeof(service.tsa_name) + 1] = {};
  char ts[sizeof(service.ts_name) + 1] = {};
  char resource[sizeof(volume.resource_name) + 1] = {};
  std::memcpy(tsa, service.tsa_name, sizeof(service.tsa_name));
  std::memcpy(ts, service.ts_name, sizeof(service.ts_name));
  std::memcpy(resource, volume.resource_name, sizeof(volume.resource_name));
  return LOC_Build(location, tsa, ts, resource, kLocContext) == 0;
}

// The table layer's not-found status for the table's current key.
Status NotFound(DbTable* table) {
  DBKEY* key = table->current_key;
  // The key is rebuilt from the working record first, so the status carries that record's value
  // for the current key.
  table->methods->build_key(table, key, table->record);
  return STATUS_New(kDbNotFound, STATUS_NewExtraData(key->value, key->key_length), "%hu%s%s",
                    static_cast<uint16_t>(DB_KeyFileNumber(key)), DB_DisplayName(key->database),
                    DB_DirectoryText(key->database));
}

struct FindByPathWalk {
  const NetLocation* wanted;
  bool found;
};

Status VolumePathEqualsCallback(DbTable* table, uint32_t* stop, void* context) {
  auto* walk = static_cast<FindByPathWalk*>(context);
  NetLocation path;
  LOC_Clear(&path);
  // When the target service cannot be read, `path` stays as LOC_Clear left it and the lookup error
  // is not passed on.
  DB_GetVolumePath(table, &path);
  if (LOC_SameLocation(walk->wanted, &path) != 0) {
    // Setting the stop flag ends the walk here, which leaves the matching volume as the working
    // record.
    walk->found = true;
    *stop = 1;
  }
  return nullptr;
}

struct CollectWalk {
  const NetLocation* location;
  DynArray* list;
};

Status CollectVolumePathCallback(DbTable* table, uint32_t*, void* context) {
  const auto* walk = static_cast<const CollectWalk*>(context);
  const DbVolumeRecord volume = DB_GetVolume(table);
  char resource[sizeof(volume.resource_name) + 1] = {};
  std::memcpy(resource, volume.resource_name, sizeof(volume.resource_name));
  // The name is compared first, which saves a service lookup for volumes that cannot match. A
  // volume with target service 0 is skipped here, since looking it up could end the whole walk
  // with a not-found status.
  if (OVCLIB_CompareVolumeName(walk->location, resource) != 0 || volume.target_service_id == 0) {
    return nullptr;
  }
  DbTsRecord service;
  Status status = FindTargetService(volume.target_service_id, &service);
  if (status) return status;
  // The location must name the target service's server (and this volume).
  char ts[sizeof(service.ts_name) + 1] = {};
  std::memcpy(ts, service.ts_name, sizeof(service.ts_name));
  NetLocation server;
  LOC_Clear(&server);
  // Zero means the same place for LOC_CompareSame, whereas LOC_SameLocation, used in the path
  // search, signals it with a nonzero result.
  if (LOC_Build(&server, ts, resource, nullptr, kLocServerVolume) != 0 ||
      LOC_CompareSame(walk->location, &server) != 0) {
    return nullptr;
  }
  NetLocation path;
  LOC_Clear(&path);
  // A volume whose path does not fit the notation is passed over without an error.
  if (!BuildVolumePath(volume, service, &path)) return nullptr;
  return CL_Append(walk->list, &path);
}

}  // namespace

bool DB_IsVolumeActive(DbTable* table, const uint8_t*) {
  return table->record->buffer[offsetof(DbVolumeRecord, is_resource_active)] != 0;
}

bool DB_VolumeNeedsWork(DbTable* table, const uint8_t*) {
  // The null argument is fine because DB_IsVolumeActive ignores it. Inactive volumes are ruled out
  // before the record is decoded.
  if (!DB_IsVolumeActive(table, nullptr)) return false;
  const DbVolumeRecord volume = DB_GetVolume(table);
  return (volume.state & kVolumeMaintenanceBits) != 0 || volume.current_auto_op != 0;
}

void DB_FilterVolumesActive(DbTable* table) {
  DB_AddFilter(table, DB_NewFilter(10, DB_IsVolumeActive, nullptr, 0));
}

void DB_FilterVolumesNeedingWork(DbTable* table) {
  DB_AddFilter(table, DB_NewFilter(40, DB_VolumeNeedsWork, nullptr, 0));
}

void DB_SetVolumeStateBits(DbTable* table, bool on, uint8_t bits) {
  uint8_t& state = table->record->buffer[offsetof(DbVolumeRecord, state)];
  // Starting from 0x05, setting 0x02 gives 0x07, and clearing 0x04 gives 0x01. The casts bring the
  // result back to a byte after integer promotion.
  state = on ? static_cast<uint8_t>(state | bits) : static_cast<uint8_t>(state & ~bits);
}

Status DB_MarkVolumeRotated(DbTable* table) {
  // A bit that is already set saves the write, so repeated calls do not touch the database.
  if ((StateOf(table) & kVolumeMediaRotated) != 0) return nullptr;
  DB_SetVolumeStateBits(table, true, kVolumeMediaRotated);
  return DB_WriteTableRecord(table);
}

NetLocation* DB_GetVolumePath(DbTable* table, NetLocation* location) {
  const DbVolumeRecord volume = DB_GetVolume(table);
  DbTsRecord service;
  // A failed lookup is indistinguishable from a path that does not fit, so the caller should clear
  // the location beforehand and look at it afterwards.
  if (FindTargetService(volume.target_service_id, &service).ok()) {
    BuildVolumePath(volume, service, location);
  }
  return location;
}

Status DB_FindVolumeByPath(DbTable* table, const NetLocation* location) {
  if (location == nullptr || location->notation == kLocNone) return NotFound(table);
  FindByPathWalk walk{location, false};
  uint32_t stop = 0;
  Status status = DB_ForEachRecord(table, 1, VolumePathEqualsCallback, &stop, &walk);
  // An error during the walk takes precedence over the not-found result.
  if (status) return status;
  return walk.found ? nullptr : NotFound(table);
}

Status DB_CollectVolumePaths(DbTable* table, const NetLocation* location, DynArray* list) {
  CollectWalk walk{location, list};
  // No stop flag is passed because the callback never asks to stop; only an error status ends the
  // walk early.
  return DB_ForEachRecord(table, 0, CollectVolumePathCallback, nullptr, &walk);
}

Status DB_ReadVolumeLogin(DbTable* table, char** user, char** password) {
  *user = nullptr;
  *password = nullptr;
  DbTsRecord service;
  Status status = FindTargetService(DB_GetVolume(table).target_service_id, &service);
  // A service with the default login returns success with both outputs null, so callers must test
  // the pointers as well as the status.
  if (status || service.use_default_login != 0) return status;
  auto* clear = static_cast<char*>(MEM_Alloc(kPasswordStoredSize));
  // If unscrambling fails, *password stays null while the user name is still returned with
  // success.
  if (PWD_Unscramble(service.password, clear) == nullptr) {
    MEM_Free(clear);
  } else {
    *password = clear;
  }
  auto* name = static_cast<char*>(MEM_Alloc(kLoginUserSize));
  std::memset(name, 0, kLoginUserSize);
  // At most 256 bytes are copied into 257 zeroed ones, so the name is terminated even when the
  // field is full.
  std::memcpy(name, service.login_user_name,
              std::min(sizeof(service.login_user_name), kLoginUserSize - 1));
  *user = name;
  // The record's copy of the scrambled form is not needed any more.
  std::memset(service.password, 0, sizeof(service.password));
  return nullptr;
}

std::string DB_VolumeResultText(int32_t result) {
  uint32_t message_id;
  switch (result) {
    case 0: message_id = 0x210056; break;         // APBU-86
    case 1: message_id = 0x210054; break;         // APBU-84
    case 2: message_id = 0x210055; break;         // APBU-85
    case 0x21001F: message_id = 0x210052; break;  // APBU-31 -> APBU-82
    case 0x210020: message_id = 0x210051; break;  // APBU-32 -> APBU-81
    case 0x210021: message_id = 0x210050; break;  // APBU-33 -> APBU-80
    case 0x210022: message_id = 0x210053; break;  // APBU-34 -> APBU-83
    default: message_id = 0x210057; break;        // APBU-87
  }
  // An unlisted result such as 5 first tries the text of 0x210057. Only if that is absent does the
  // fallback show the original code, as "Unknown (Result Code = 5)".
  if (std::optional<std::string> text = RSC_Text(1, message_id)) return *text;
  char fallback[60];
  std::snprintf(fallback, sizeof(fallback), "Unknown (Result Code = %d)", result);
  return fallback;
}

}  // namespace orv
