/*
 * Finds the target service that holds a data set and opens a session on it. AP_LocateDataSet tries
 * the volume table, then the target-service table, then the services that can be listed, and goes
 * on only when a step reports that it has no matching record. The connection list for this is
 * built by AP_InitTargetConnections, which adds two stored logins, publishes the list in
 * g_connections and leaves its deletion to an exit handler. The table lookups need the process's
 * System Control Database to be set beforehand. Further functions turn directory paths into target
 * locations and search the message table for keyword entries.
 */
#include "mover/locator.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "database/core/process_control_db.h"
#include "database/control/system_control_db.h"
#include "database/control/system_record.h"
#include "database/control/ts_record.h"
#include "database/control/volume_ops.h"
#include "database/control/volume_record.h"
#include "database/core/db_key.h"
#include "database/messages/message_table.h"
#include "foundation/exit_handlers.h"
#include "foundation/password.h"
#include "foundation/status_routing.h"
#include "platform/computer_name.h"
#include "platform/host_path.h"
#include "runtime/byte_order.h"
#include "runtime/dyn_array.h"
#include "runtime/location_ops.h"
#include "runtime/memory.h"
#include "runtime/path_ops.h"
#include "runtime/text_compare.h"

namespace orv {
namespace {

constexpr StatusCode kDbRecordNotFound = 0x80001;
constexpr int16_t kScdSystemKey = 13;
constexpr int16_t kVolumeFullPathKey = 6;

TargetServiceConnectionList* g_connections = nullptr;

bool SameNoCase(const char* a, const char* b) { return MBS_CompareNames(a, b, false) == 0; }

// Gives the location the TSA as its context (notation 6).
bool SetContext(NetLocation* location, const char* tsa) {
  char server[kLocServerBufferSize] = {}, volume[kLocVolumeBufferSize] = {};
  LOC_Server(location, server, sizeof server);
  LOC_Volume(location, volume, sizeof volume);
  NetLocation made = *location;
  if (LOC_Build(&made, tsa, server, volume, kLocContext) != 0) return false;
  made.case_flag = location->case_flag;
  *location = made;
  return true;
}

// For text from strdup, as ReadSystemPair returns it. FreeMemSecret does the same for text that
// MEM_Free must release; the two cannot be swapped.
void FreeSecret(char* text) {
  if (text == nullptr) return;
  std::memset(text, 0, std::strlen(text));
  std::free(text);
}

void FreeMemSecret(char* text) {
  if (text == nullptr) return;
  std::memset(text, 0, std::strlen(text));
  MEM_Free(text);
}

// A volume record that is found settles the matter: its open, good or bad, is the result, and the
// other sources are not tried.
Status LocateInVolumeTable(TargetServiceConnectionList* list, NetLocation* location,
                           TargetServiceSession** session) {
  SystemControlDatabase* scd = DB_GetProcessControlDatabase();
  if (scd == nullptr) return STATUS_New(kApNoControlDatabase, nullptr, "");
  DbTable* volumes = DB_NewVolumeTable(scd, kVolumeFullPathKey);
  Status status = DB_FindVolumeByPath(volumes, location);
  if (status.ok()) {
    // A location that already names its target service is kept; any other is replaced by the path
    // stored in the volume record.
    if (location->notation != kLocContext) DB_GetVolumePath(volumes, location);
    char* user = nullptr;
    char* password = nullptr;
    Status login = DB_ReadVolumeLogin(volumes, &user, &password);
    // An unreadable login is reported but does not stop the open, which then goes ahead with
    // whatever user and password were obtained, null if none.
    if (!login.ok()) EH_ReportStatus(STATUS_GetReporter(), std::move(login));
    status = OVSM_OpenDataSet(list, location, user, password, session);
    FreeMemSecret(user);
    FreeMemSecret(password);
  } else if (STATUS_HasCode(status.get(), kDbRecordNotFound)) {
    status = STATUS_New(kApNoVolumeRecord, nullptr, "%s", location->text);
  }
  DB_DeleteTable(volumes);
  return status;
}

// One DBTS record: opens the session when the record names the location's
// target service.
Status TryTargetServiceRecord(TargetServiceConnectionList* list, const DbTsRecord& record, NetLocation* location,
                              TargetServiceSession** session, bool* stop) {
  char clear[kPasswordStoredSize] = {};
  const char* user = nullptr;
  const char* password = nullptr;
  // User and password both stay null for a record that asks for the default login; a password that
  // cannot be unscrambled leaves only the password null.
  if (!record.use_default_login) {
    user = record.login_user_name;
    if (PWD_Unscramble(record.password, clear) != nullptr) password = clear;
  }
  NetLocation target;
  LOC_Clear(&target);
  char server[kLocServerBufferSize] = {};
  LOC_Server(location, server, sizeof server);
  Status status;
  // A record for another server returns success without a session, so *stop, not the status, tells
  // whether the data set was opened.
  if (SameNoCase(server, record.ts_name)) {
    if (location->notation == kLocContext) {
      if (SameNoCase(OVSM_LocationContext(location).c_str(), record.tsa_name)) {
        status = OVSM_OpenDataSet(list, location, user, password, session);
        *stop = status.ok();
      }
    } else {
      // Tried on a copy, so the caller's location gets the record's target service only once a
      // session is open.
      NetLocation copy = *location;
      if (SetContext(&copy, record.tsa_name)) {
        status = OVSM_OpenDataSet(list, &copy, user, password, session);
        if (status.ok()) {
          *stop = true;
          *location = copy;
        }
      }
    }
  }
  // Cleared only here, because password points into this buffer while the data set is being
  // opened.
  std::memset(clear, 0, sizeof clear);
  return status;
}

Status LocateInTargetServiceTable(TargetServiceConnectionList* list, NetLocation* location,
                                  TargetServiceSession** session) {
  SystemControlDatabase* scd = DB_GetProcessControlDatabase();
  if (scd == nullptr) return STATUS_New(kApNoControlDatabase, nullptr, "");
  DbTable* table = DB_NewTsTable(scd, kTsKey);
  bool found = false;
  uint32_t stop_flag = 0;
  Status walk = DB_ForEachRecord(table, 1, &stop_flag, [&](DbTable* t, uint32_t* stop) -> Status {
    bool opened = false;
    TryTargetServiceRecord(list, DB_GetTs(t), location, session, &opened).reset();  // a failed open: next record
    if (opened) {
      found = true;
      *stop = 1;
    }
    return Status();
  });
  DB_DeleteTable(table);
  // The status of the walk is dropped: a walk that broke off counts as no record found, and the
  // search goes on to the enumeration.
  walk.reset();
  if (found) return Status();
  return STATUS_New(kApNoTargetServiceRecord, nullptr, "%s", location->text);
}

Status TryTsasOfSmdr(TargetServiceConnectionList* list, const char* smdr, NetLocation* location,
                     TargetServiceSession** session) {
  DynArray* tsas = nullptr;
  // For an SMDR named SRV1 the pattern is "SRV1.*".
  std::string pattern = std::string(smdr) + ".*";
  Status status = OVSM_ListTsas(list, pattern.c_str(), &tsas);
  if (!status.ok()) return status;
  for (uint32_t i = 0; i < tsas->count && *session == nullptr; ++i) {
    char tsa[100];
    // An entry that cannot be read or made into a location is passed over, and the next one is
    // tried.
    if (!CL_Get(tsas, i, tsa).ok()) continue;
    NetLocation copy = *location;
    if (!SetContext(&copy, tsa)) continue;
    // Found by enumeration: only a login given for it, none here.
    status = OVSM_OpenDataSet(list, &copy, nullptr, nullptr, session);
    if (status.ok()) *location = copy;
  }
  CL_Destroy(tsas);
  // Without a session this is the status of the last open, or the success of the listing if no
  // open was tried, so the caller must look at *session.
  return *session != nullptr ? Status() : std::move(status);
}

Status TrySmdrs(TargetServiceConnectionList* list, const char* pattern, NetLocation* location,
                TargetServiceSession** session) {
  DynArray* smdrs = nullptr;
  Status status = OVSM_ListSmdrs(list, pattern, &smdrs);
  if (!status.ok()) return status;
  for (uint32_t i = 0; i < smdrs->count && *session == nullptr; ++i) {
    char smdr[64];
    // One SMDR's failure does not stop the loop. The statuses are dropped, and a single
    // kApNotReachable naming the location and the pattern stands for them all.
    if (CL_Get(smdrs, i, smdr).ok()) TryTsasOfSmdr(list, smdr, location, session).reset();
  }
  CL_Destroy(smdrs);
  if (*session != nullptr) return Status();
  return STATUS_New(kApNotReachable, nullptr, "%s%s", location->text, pattern);
}

Status LocateByEnumeration(TargetServiceConnectionList* list, NetLocation* location,
                           TargetServiceSession** session) {
  // The location already names its target service, so it is opened directly and nothing is listed.
  if (location->notation == kLocContext) return OVSM_OpenDataSet(list, location, nullptr, nullptr, session);
  char server[kLocServerBufferSize] = {};
  LOC_Server(location, server, sizeof server);
  // The SMDRs that match the location's own server are tried before all the others, which "*" then
  // brings in. If both rounds fail, both statuses are returned.
  Status first = TrySmdrs(list, server, location, session);
  if (first.ok()) return first;
  Status second = TrySmdrs(list, "*", location, session);
  if (second.ok()) return second;
  STATUS_Chain(&first, std::move(second));
  return first;
}

// second selects the record's nds_ pair, otherwise the plain pair is read. The caller owns both
// strings and releases them with free; they stay null when the record cannot be read.
Status ReadSystemPair(bool second, char** user, char** password) {
  *user = nullptr;
  *password = nullptr;
  SystemControlDatabase* scd = DB_GetProcessControlDatabase();
  if (scd == nullptr) return STATUS_New(kApNoControlDatabase, nullptr, "");
  DbTable* table = OVCLIB_NewSystemTable(scd, kScdSystemKey);
  DB_ResetTableRecord(table);
  Status status = DB_FindRecord(table, DB_FindKey, nullptr);
  if (status.ok()) {
    DbSystemRecord record = DB_GetSystem(table);
    char clear[kPasswordStoredSize] = {};
    PWD_Unscramble(second ? record.nds_password : record.password, clear);
    const char* name = second ? record.nds_user_name : record.user_name;
    *user = strndup(name, 256);
    *password = strdup(clear);
    // The password was copied by strdup just before, so the buffer and the record can be wiped
    // here.
    std::memset(clear, 0, sizeof clear);
    std::memset(&record, 0, sizeof record);
  }
  DB_DeleteTable(table);
  return status;
}

void DeleteListAtExit(void* list) {
  // AP_SetTargetConnections may have put another list in place by then; that one stays published
  // while the list registered here is deleted.
  if (g_connections == list) g_connections = nullptr;
  OVSM_DeleteConnectionList(static_cast<TargetServiceConnectionList*>(list));
}

}  // namespace

TargetServiceConnectionList* AP_TargetConnections() { return g_connections; }
// Only the pointer changes: the former list is not deleted, and no exit handler is registered for
// the new one.
void AP_SetTargetConnections(TargetServiceConnectionList* list) { g_connections = list; }

// Serves as the connection list's is_named callback. Both names must match within one record,
// without regard to case; a null name or a missing control database gives false.
bool AP_IsNamedTarget(void*, const char* tsa, const char* target) {
  SystemControlDatabase* scd = DB_GetProcessControlDatabase();
  if (scd == nullptr || tsa == nullptr || target == nullptr) return false;
  DbTable* table = DB_NewTsTable(scd, kTsKey);
  bool named = false;
  uint32_t stop_flag = 0;
  DB_ForEachRecord(table, 1, &stop_flag, [&](DbTable* t, uint32_t* stop) -> Status {
    DbTsRecord record = DB_GetTs(t);
    if (SameNoCase(record.tsa_name, tsa) && SameNoCase(record.ts_name, target)) {
      named = true;
      *stop = 1;
    }
    // The record carries a stored password, so each copy is wiped before the walk goes on.
    std::memset(&record, 0, sizeof record);
    return Status();
  }).reset();
  DB_DeleteTable(table);
  return named;
}

Status AP_InitTargetConnections() {
  // The target service of this computer reads the installation's targets.conf.
  if (SystemControlDatabase* scd = DB_GetProcessControlDatabase(); scd != nullptr && scd->directory != nullptr) {
    std::string host;
    if (platform::ToHostPath(PATH_FullText(scd->directory), &host)) platform::TsaSetInstallation(host);
  }
  Status status;
  TargetServiceConnectionList* list = OVSM_NewConnectionList(&status);
  list->is_named = &AP_IsNamedTarget;
  // The nds_ login is added first, then the plain one, and both must be readable: if either fails,
  // the whole list is deleted.
  for (bool second : {true, false}) {
    char* user = nullptr;
    char* password = nullptr;
    status = ReadSystemPair(second, &user, &password);
    if (status.ok()) OVSM_AddLogin(list, user, password);
    std::free(user);
    FreeSecret(password);
    if (!status.ok()) {
      OVSM_DeleteConnectionList(list);
      return status;
    }
  }
  // Published only after both logins are in, so AP_TargetConnections never returns a partly filled
  // list from here.
  g_connections = list;
  EXIT_RegisterHandler(&DeleteListAtExit, list);
  return Status();
}

Status AP_LocateDataSet(TargetServiceConnectionList* list, NetLocation* location, TargetServiceSession** session) {
  *session = nullptr;
  Status status = LocateInVolumeTable(list, location, session);
  // Success and every error but the missing volume record return here, so a volume whose recorded
  // login fails is not looked for elsewhere.
  if (!STATUS_HasCode(status.get(), kApNoVolumeRecord)) return status;
  Status second = LocateInTargetServiceTable(list, location, session);
  if (second.ok()) return second;
  STATUS_Chain(&status, std::move(second));
  // Tested on the joined status, so the second step's result must be chained in first. A missing
  // record there leads on to the enumeration.
  if (!STATUS_HasCode(status.get(), kApNoTargetServiceRecord)) return status;
  Status third = LocateByEnumeration(list, location, session);
  if (third.ok()) return third;
  STATUS_Chain(&status, std::move(third));
  // All three steps failed, and the status carries the reason of each.
  return status;
}

Status AP_ReadSecondServiceAccount(char** user, char** password) { return ReadSystemPair(true, user, password); }
Status AP_ReadServiceAccountPair(char** user, char** password) { return ReadSystemPair(false, user, password); }

void AP_LocalizePath(PathName* path) { LOC_LocalizePath(path); }

// The caller owns *path, which is set even when the location cannot be parsed and an error is
// returned.
Status AP_BuildTargetName(const PathName* directory, NetLocation* location, PathName** path) {
  *path = PATH_Clone(directory);
  AP_LocalizePath(*path);
  NetLocation prefix;
  // The prefix is read before the path's start is moved past it, since server and volume are taken
  // from it below.
  LOC_FromPath(*path, &prefix);
  // Keep only the directory part.
  (*path)->start = kPathPrefixArea;
  std::string server;
  char part[kLocServerBufferSize] = {};
  LOC_Server(&prefix, part, sizeof part);
  server = part;
  // A path without a server belongs to this computer, whose name is cut to the length a location
  // can hold.
  if (server.empty()) server = platform::ComputerName().substr(0, kLocMaxServer);
  std::string normalised = server;
  MBS_NormaliseName(normalised.data());
  std::string location_text = prefix.text;
  // The volume is what follows the last separator, and a drive share becomes a drive: with server
  // SRV and a prefix text ending in "\C$", "C$" turns into "C:" and the location is parsed from
  // "SRV/C:".
  size_t cut = location_text.find_last_of("\\/");
  std::string volume = cut == std::string::npos ? location_text : location_text.substr(cut + 1);
  for (char& c : volume) {
    if (c == '$') c = ':';
  }
  // A rooted directory without a drive (a host path from a command line,
  // "\work\inst") lies on the current drive.
  if (volume.empty() && PATH_FullText(*path)[0] != '\0') volume = platform::kCurrentDrive;
  LOC_Clear(location);
  std::string full = normalised + "/" + volume;
  // Here zero means that the text was not understood.
  if (LOC_Parse(location, full.c_str()) == 0) {
    return STATUS_New(kApNoVolumeRecord, nullptr, "%s", full.c_str());
  }
  return Status();
}

// With a null name the result is the control database's directory itself. The caller owns the
// path; on failure *path is null.
Status AP_NewDatabaseDirectoryPath(const char* name, PathName** path) {
  *path = nullptr;
  SystemControlDatabase* scd = DB_GetProcessControlDatabase();
  if (scd == nullptr || scd->directory == nullptr) return STATUS_New(kApNoControlDatabase, nullptr, "");
  PathName* made = PATH_New(kPathDefaultCapacity);
  PATH_Copy(scd->directory, made);
  // The copy is not handed out until the name has been added, so it must be deleted here when the
  // name does not fit.
  if (name != nullptr && PATH_Append(made, name) != 0) {
    PATH_Delete(made);
    return STATUS_New(kPathNameDoesNotFit, nullptr, "%s%lu", name, 0u);
  }
  *path = made;
  return Status();
}

// Walks the type 11 entries from id 82 upward until the first four bytes equal value, so the third
// entry is found at id 84. There is no upper bound: the first id that cannot be read ends the
// search, and its status is the result. The entry buffer then may still hold an entry that did not
// match.
Status AP_FindKeywordEntryFrom(MessageTable* table, uint32_t value, uint8_t* entry, uint32_t size) {
  for (uint32_t id = 82;; ++id) {
    Status status = RSC_GetInto(table, entry, size, 11, id);
    if (!status.ok()) return status;
    // A buffer under four bytes never matches, so the search then runs on to the first unreadable
    // id.
    if (size >= 4 && LoadLe32(entry) == value) return Status();
  }
}

}  // namespace orv
