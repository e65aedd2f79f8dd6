// The manager of the open history databases and the shared server entries.
#include "mover/history_manager.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "database/control/volume_ops.h"
#include "database/control/volume_record.h"
#include "database/core/db_table.h"
#include "database/core/process_control_db.h"
#include "database/history/history_lookup.h"
#include "database/messages/message_table.h"
#include "database/control/system_control_db.h"
#include "foundation/status_routing.h"
#include "mover/locator.h"
#include "platform/host_path.h"
#include "platform/own_directory_files.h"
#include "platform/test_failpoint.h"
#include "runtime/byte_order.h"
#include "runtime/net_location.h"
#include "runtime/status_reporter.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"

namespace orv {
namespace {

// One pointer for the whole process, not one per manager. It is set to null before the files are
// closed, so a failed close never leaves a half-closed database as the current one.
FileHistoryDatabase* g_current = nullptr;

void FreeEntry(ServerEntry* entry) { std::free(entry); }

// The path cache is never used across a close of its database.
void NoteClosed(Database* db) { DB_DropPathCache(db); }

// Deletes a database object and releases its server entry.
Status DeleteObject(HistoryDatabaseManager* manager, FileHistoryDatabase* db) {
  // Read before the database is deleted, since the release below needs the entry after the object
  // is gone.
  auto* entry = static_cast<ServerEntry*>(db->server_entry);
  NoteClosed(db);
  DB_DeleteDatabase(db);
  // A database without a server entry, such as one in a local directory, has nothing to release.
  if (entry == nullptr || manager->servers == nullptr) return nullptr;
  return NATV_ReleaseShared(manager->servers, entry);
}

}  // namespace

// Names are compared without regard to case, so "SRV1" and "srv1" share one entry with two
// references. Null means that memory ran out, and then no record was added.
ServerEntry* NATV_RegisterShared(NameSpaceTable* table, const char* server) {
  for (auto& r : table->records) {
    if (strcasecmp(r.entry->server, server) == 0) {
      ++r.references;
      return r.entry;
    }
  }
  auto* entry = static_cast<ServerEntry*>(std::calloc(1, sizeof(ServerEntry)));
  if (entry == nullptr) return nullptr;
  // calloc zeroed the entry and at most 48 of its 49 bytes are written, so the name always ends
  // with a NUL.
  std::strncpy(entry->server, server, sizeof entry->server - 1);
  entry->destroy = FreeEntry;
  table->records.push_back({entry, 1});
  return entry;
}

// Each successful registration needs one release. A null entry is never in the table, so it gets
// the not-registered status with an empty name.
Status NATV_ReleaseShared(NameSpaceTable* table, ServerEntry* entry) {
  auto it = std::find_if(table->records.begin(), table->records.end(),
                         [entry](const NameSpaceTable::Record& r) { return r.entry == entry; });
  if (it == table->records.end()) {
    return STATUS_New(kNatvNotRegistered, nullptr, "%s", entry != nullptr ? entry->server : "");
  }
  if (it->references == 1) {
    // The record goes before the entry is destroyed, so the table never holds a pointer to freed
    // memory.
    table->records.erase(it);
    entry->destroy(entry);
  } else {
    --it->references;
  }
  return nullptr;
}

// Takes over the directory, which HM_DeleteManager frees. The extension is kept as a pointer and
// must outlive the manager; null leaves the default. The reserved capacity is no limit, as the
// vector can grow beyond it.
HistoryDatabaseManager* HM_NewManager(PathName* directory, const char* extension,
                                      NameSpaceTable* servers) {
  auto* manager = new HistoryDatabaseManager();
  manager->databases.reserve(kHmListCapacity);
  manager->directory = directory;
  if (extension != nullptr) manager->extension = extension;
  manager->servers = servers;
  return manager;
}

void HM_DeleteManager(HistoryDatabaseManager* manager) {
  if (manager == nullptr) return;
  // Each pass removes one database, because HM_Close takes it off the list before anything can
  // fail. When the first is the current one, closing it opens the next, so the remaining databases
  // are opened and closed in turn.
  while (!manager->databases.empty()) {
    Status dropped = HM_Close(manager, manager->databases.front());
  }
  PATH_Delete(manager->directory);
  delete manager;
}

// The first in the list is not always open: after HM_CloseCurrent or a failed open it is still
// listed while HM_Current gives null.
FileHistoryDatabase* HM_First(HistoryDatabaseManager* manager) {
  return manager->databases.empty() ? nullptr : manager->databases.front();
}

FileHistoryDatabase* HM_Current() { return g_current; }

// The database stays in the list and can be opened again with HM_MakeCurrent. The manager argument
// is not used, since the current database belongs to the process.
Status HM_CloseCurrent(HistoryDatabaseManager*) {
  if (g_current == nullptr) return nullptr;
  FileHistoryDatabase* db = g_current;
  g_current = nullptr;
  NoteClosed(db);
  return db->ops->close(db);
}

// A database that is already current is left as it is. Null or an unlisted one is refused before
// anything is closed, so the current database stays open then.
Status HM_MakeCurrent(HistoryDatabaseManager* manager, FileHistoryDatabase* db) {
  if (db == g_current && db != nullptr) return nullptr;
  auto it = std::find(manager->databases.begin(), manager->databases.end(), db);
  if (it == manager->databases.end()) return STATUS_New(kHmNotHeld, nullptr, "");
  // The old files must be closed before the new ones open, because the databases share the same
  // relative file numbers. A failed close does not stop the switch: its status is returned, though
  // db may well be current by then.
  Status status = HM_CloseCurrent(manager);
  manager->databases.erase(it);
  manager->databases.insert(manager->databases.begin(), db);
  g_current = db;
  Status open = db->ops->open_files(db);
  if (open) {
    // The database stays first in the list, but no database is current after a failed open.
    g_current = nullptr;
    STATUS_Chain(&status, std::move(open));
  }
  return status;
}

// Unless the result is kHmNotHeld, db is deleted even when closing its files failed, so the caller
// must drop its pointer whatever else the status says.
Status HM_Close(HistoryDatabaseManager* manager, FileHistoryDatabase* db) {
  auto it = std::find(manager->databases.begin(), manager->databases.end(), db);
  if (it == manager->databases.end()) return STATUS_New(kHmNotHeld, nullptr, "");
  manager->databases.erase(it);
  Status status;
  // Only the current database has open files. The one now first in the list takes its place, and a
  // failure to open it is joined to the returned status.
  if (db == g_current) {
    g_current = nullptr;
    NoteClosed(db);
    status = db->ops->close(db);
    if (!manager->databases.empty()) {
      STATUS_Chain(&status, HM_MakeCurrent(manager, manager->databases.front()));
    }
  }
  Status release = DeleteObject(manager, db);
  // A failed release is only reported; the returned status speaks for the close and the reopening
  // alone.
  if (release) EH_ReportStatus(STATUS_GetReporter(), std::move(release));
  return status;
}

// On success the new database is listed first and the one before it stays listed with its files
// closed. With allow_older the object passed in may have been replaced and deleted, so callers
// take the open one from HM_Current.
Status HM_OpenObject(HistoryDatabaseManager* manager, FileHistoryDatabase* db,
                     HmDatabaseFunction open, HmDatabaseFunction close, bool allow_older) {
  FileHistoryDatabase* noted = g_current;
  Status status = HM_CloseCurrent(manager);
  status.reset();  // the noted database is reopened on failure, closed otherwise
  g_current = db;
  Status opened = open(db);
  // The retry needs the version that the failed open found in the files; without one, the version
  // error stands.
  if (opened.code() == kDbWrongVersion && allow_older && db->found_version[0] != '\0') {
    // Again with the found version as the expected one.
    char found[kDbVersionSize];
    std::memcpy(found, db->found_version, sizeof found);
    Status again;
    // The clone of the directory and the owner's name come from db, so the second object is made
    // while db still exists.
    FileHistoryDatabase* older = HM_NewHistoryDatabase(PATH_Clone(db->directory), db->owner_name,
                                                       found, manager->extension, &again);
    if (older != nullptr) {
      older->volume_id = db->volume_id;
      // The server reference and the directory hold move to the new object and are cleared in the
      // old one, so they keep exactly one owner when the old object is deleted. For the same
      // reason DB_DeleteDatabase is called directly and not through DeleteObject, which would
      // release the server reference.
      older->server_entry = db->server_entry;
      db->server_entry = nullptr;
      older->directory_hold = db->directory_hold;
      db->directory_hold = 0;
      NoteClosed(db);
      DB_DeleteDatabase(db);
      db = older;
      g_current = db;
      opened.reset();
      opened = open(db);
    } else {
      opened = std::move(again);
    }
  }
  if (!opened) {
    manager->databases.insert(manager->databases.begin(), db);
    return nullptr;
  }
  // Failure: the object goes, the noted database is current again.
  g_current = nullptr;
  (void)close;
  // db was never put in the list, so it is deleted here along with its server reference.
  STATUS_Chain(&opened, DeleteObject(manager, db));
  // The noted database never left the list, so opening its files is enough to make it current
  // again. If that fails too, none is current.
  if (noted != nullptr) {
    g_current = noted;
    Status reopen = noted->ops->open_files(noted);
    if (reopen) {
      g_current = nullptr;
      STATUS_Chain(&opened, std::move(reopen));
    }
  }
  return opened;
}

FileHistoryDatabase* HM_NewVolumeHistory(DbTable* volumes, const char* extension,
                                         Status* status) {
  const DbVolumeRecord volume = DB_GetVolume(volumes);
  NetLocation* location = LOC_New();
  DB_GetVolumePath(volumes, location);
  PathName* path = PATH_New(kPathDefaultCapacity);
  // One byte longer than the record's field and zeroed, so a location that fills the field to its
  // end still gets a NUL.
  char directory[sizeof volume.hdb_location + 1] = {};
  std::memcpy(directory, volume.hdb_location, sizeof volume.hdb_location);
  PATH_ParseFullName(path, directory);
  LOC_NormalizePath(path);
  // The databases in it are shared with the group, but the directory is
  // the installation's user's: one that a member put in its place, or
  // named through a link of its own, would hold the member's databases,
  // which the job would take for the volume's; and one where others may
  // add names (a directory everyone shares) would let anyone put files in
  // for the job to write. What is judged is held: the database's files, its
  // journals and its lock file are reached through that very directory,
  // whatever its name leads to once it was judged.
  std::string refusal = "the installation is not known";
  int hold = 0;
  bool unheld = false;  // sound, but this computer cannot hold it (no /proc)
  if (SystemControlDatabase* scd = DB_GetProcessControlDatabase()) {
    hold = platform::HoldSharedDirectory(PATH_FullText(path), PATH_FullText(scd->directory),
                                         &refusal);
    // errno is looked at directly after the call, before other library calls can change it, and
    // only when no hold was obtained.
    unheld = hold == 0 && errno == EOPNOTSUPP;
  }
  if (hold == 0) {
    *status = STATUS_New(unheld ? kHmPlaceUnheld : kHmPlaceRefused, nullptr,
                         "%s%s%s", PATH_Text(path), location->text, refusal.c_str());
    // The path still belongs to this function here. Once it is passed to HM_NewHistoryDatabase it
    // is not deleted here, whatever the outcome.
    PATH_Delete(path);
    LOC_Delete(location);
    return nullptr;
  }
  platform::FailpointPause("history-held");  // tests switch its name here
  FileHistoryDatabase* db =
      HM_NewHistoryDatabase(path, location->text, kHistoryCurrentVersion, extension, status);
  if (db != nullptr) {
    db->volume_id = static_cast<uint16_t>(volume.identifier);
    db->directory_hold = hold;
  } else {
    // No object exists to carry the hold, so it is given back here.
    platform::ReleaseHostDirectory(hold);
  }
  LOC_Delete(location);
  return db;
}

void HM_SetNameSpace(FileHistoryDatabase* history, int32_t name_space) {
  MessageTable* table = RSC_GetCurrent();
  if (table != nullptr) {
    HM_SetProperty(history, table, name_space);
  } else {
    // Keeps case_sensitive_names as it is, since there is no table to read the rule from.
    history->name_space = name_space;
  }
}

Status HM_Open(HistoryDatabaseManager* manager, const char* volume_name, HmDatabaseFunction open,
               HmDatabaseFunction close, bool allow_older) {
  SystemControlDatabase* scd = DB_GetProcessControlDatabase();
  NetLocation* location = LOC_New();
  LOC_Parse(location, volume_name != nullptr ? volume_name : "");
  DbTable* volumes = DB_NewVolumeTable(scd, kVolumeIdKey);
  Status status = DB_FindVolumeByPath(volumes, location);
  if (status) {
    // Whatever kept the record from being found, the caller gets kHmNoVolume with the name as it
    // was given.
    status = STATUS_New(kHmNoVolume, nullptr, "%s", volume_name != nullptr ? volume_name : "");
  } else if (FileHistoryDatabase* db = HM_NewVolumeHistory(volumes, manager->extension, &status)) {
    NetLocation server_location;
    LOC_FromPath(db->directory, &server_location);
    // Only a directory on a server or share gets a shared entry. It is registered before the open,
    // so a failed open gives it back through DeleteObject.
    if ((server_location.notation == kLocServerVolume || server_location.notation == kLocShare) &&
        manager->servers != nullptr) {
      char server[kLocServerBufferSize] = {};
      LOC_Server(&server_location, server, sizeof server);
      db->server_entry = NATV_RegisterShared(manager->servers, server);
    }
    status = HM_OpenObject(manager, db, open, close, allow_older);
  }
  DB_DeleteTable(volumes);
  LOC_Delete(location);
  return status;
}

void HM_SetProperty(FileHistoryDatabase* db, MessageTable* table, int32_t name_space) {
  db->name_space = name_space;
  // Set before the lookup, so a name space without an entry ends up with names compared without
  // regard to case.
  db->case_sensitive_names = 0;
  uint8_t entry[12] = {};
  Status found = AP_FindKeywordEntryFrom(table, static_cast<uint32_t>(name_space), entry, sizeof entry);
  if (found) {
    EH_ReportStatus(STATUS_GetReporter(), std::move(found));
    return;
  }
  // The lookup matched the first four bytes of the entry against the name space; the case rule is
  // the word behind them.
  db->case_sensitive_names = LoadLe16(entry + 4);
}

// True in two cases: no database is current, or the current one ignores case.
bool HM_NoCurrentProperty() {
  return g_current == nullptr || g_current->case_sensitive_names == 0;
}

}  // namespace orv
