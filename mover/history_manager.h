// The data mover's history databases: the process-wide manager of the open
// File History Databases, at most one of which (the current one, first in
// the list) has its files open, since all of them use the same relative file
// numbers; and the name-space table's shared server entries they hold.
#pragma once

#include <cstdint>
#include <vector>

#include "database/core/file_history_db.h"
#include "runtime/status.h"

namespace orv {

struct DbTable;
struct PathName;
struct MessageTable;

inline constexpr uint32_t kModuleHm = 0x09;
inline constexpr StatusCode kHmNotHeld = MakeStatusCode(kModuleHm, 4);         // 0x90004
inline constexpr StatusCode kHmNoVolume = MakeStatusCode(kModuleHm, 0x0B);     // 0x9000B "%s"
// The history's directory is not the installation's user's shared place
// ("%s%s%s": the directory, the volume, why).
inline constexpr StatusCode kHmPlaceRefused = MakeStatusCode(kModuleHm, 0x0C);  // 0x9000C
// The history's directory was found sound but cannot be held for the work
// in it: no /proc ("%s%s%s": the directory, the volume, why).
inline constexpr StatusCode kHmPlaceUnheld = MakeStatusCode(kModuleHm, 0x0D);  // 0x9000D
inline constexpr StatusCode kNatvNotRegistered = MakeStatusCode(0x42, 0x0A);   // 0x42000A "%s"
inline constexpr uint32_t kHmListCapacity = 64;

// A registered server with its own destroy operation.
struct ServerEntry {
  char server[49];
  void (*destroy)(ServerEntry* entry);
};

// The registered servers, each with its reference count.
struct NameSpaceTable {
  struct Record {
    ServerEntry* entry;
    uint32_t references;
  };
  std::vector<Record> records;
};

// Registers one more user of the server's entry (made on first use).
ServerEntry* NATV_RegisterShared(NameSpaceTable* table, const char* server);
// Releases one reference; the last user destroys and frees the entry.
// 0x42000A "%s" (the server) when the table does not hold it.
Status NATV_ReleaseShared(NameSpaceTable* table, ServerEntry* entry);

struct HistoryDatabaseManager {
  std::vector<FileHistoryDatabase*> databases;  // the current one first
  PathName* directory = nullptr;                // owned
  const char* extension = ".OVC";               // kept, not copied
  NameSpaceTable* servers = nullptr;            // not owned
};

using HmDatabaseFunction = Status (*)(Database* db);

HistoryDatabaseManager* HM_NewManager(PathName* directory, const char* extension,
                                      NameSpaceTable* servers);
// Closes every database (statuses dropped) and frees the manager.
void HM_DeleteManager(HistoryDatabaseManager* manager);

// Opens the history database of the volume named `volume_name` (its DBVOLUME
// record in the process's System Control Database names its directory) and
// makes it current. With allow_older, a set of an older version is opened
// with its own file set. A failure leaves the database current before it
// current again, its files reopened.
Status HM_Open(HistoryDatabaseManager* manager, const char* volume_name, HmDatabaseFunction open,
               HmDatabaseFunction close, bool allow_older);
// As HM_Open, for a database object already made (the directory and owner
// found): the steps from construction on. Takes `db` over.
Status HM_OpenObject(HistoryDatabaseManager* manager, FileHistoryDatabase* db,
                     HmDatabaseFunction open, HmDatabaseFunction close, bool allow_older);

FileHistoryDatabase* HM_First(HistoryDatabaseManager* manager);
FileHistoryDatabase* HM_Current();
Status HM_MakeCurrent(HistoryDatabaseManager* manager, FileHistoryDatabase* db);
Status HM_CloseCurrent(HistoryDatabaseManager* manager);
Status HM_Close(HistoryDatabaseManager* manager, FileHistoryDatabase* db);
// The history database object of the volume record `volumes` stands on: its
// directory (the record's history directory), its owner (the volume's full
// name) and the volume's identifier; not opened. Null, with the reason in
// *status, when it cannot be made, or when its directory is not one the
// installation's user shares with its group (HM-12: missing, another
// user's, one where others may add names, a link, or one reached through a
// link someone else could make or change; HM-13 when it is sound but this
// computer cannot hold it, without /proc). The directory judged is held
// for the database's life: its files are reached through it, never again
// through its name. HM_Open and the database check make the volume's
// history with it.
FileHistoryDatabase* HM_NewVolumeHistory(DbTable* volumes, const char* extension, Status* status);
// Gives the history its paths' name space and that name space's case rule
// from the process's message table (HM_SetProperty); a process without one
// sets the name space and keeps the rule the database has.
void HM_SetNameSpace(FileHistoryDatabase* history, int32_t name_space);
// Stores the name space and its case rule, the 16-bit word after the number
// in the name space's keyword entry of the message table (type 11 from 82
// on; non-zero: names compared with regard to case). Without an entry the
// lookup's status is reported and the rule is 0.
void HM_SetProperty(FileHistoryDatabase* db, MessageTable* table, int32_t name_space);
bool HM_NoCurrentProperty();

struct AppContext;
inline constexpr StatusCode kApNoManagerDatabase = MakeStatusCode(0x17, 0x08);  // AP-8

// The worker's manager, made at start-up over the System Control Database's
// directory with the given extension; AP_DestroyHistoryManager (an exit
// handler) deletes it. AP_HistoryManager: the manager, or none.
Status AP_CreateHistoryManager(AppContext* application, const char* extension);
void AP_DestroyHistoryManager(void* application);
HistoryDatabaseManager* AP_HistoryManager();

}  // namespace orv
