// Slot 3 of the operation classes: the Backup List of the operation and the
// media session's number and name.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "database/control/media_lib_record.h"
#include "database/control/media_record.h"
#include "database/control/session_record.h"
#include "database/control/system_control_db.h"
#include "database/core/database.h"
#include "database/core/db_status.h"
#include "database/core/db_table.h"
#include "database/core/file_history_db.h"
#include "database/core/record_codec.h"
#include "database/history/backup_list_db.h"
#include "database/history/path_record.h"
#include "mover/operation_classes.h"
#include "runtime/dyn_array.h"
#include "runtime/path.h"
#include "service/command_file.h"

namespace orv {
namespace {

// Gives an operation its Backup List Database and its media session number and name before the
// transfer starts. APBU_OpPrepare first reopens a named list or builds one from a command file,
// then allocates the session; a failed list ends preparation before a number is taken. The list
// hangs on op->backup_list, which APBU_OpAddBackupListRecord later extends path by path, creating
// the database on first use if preparation made none. An operation object that lacks a history,
// control database or session table passes through without an error and simply gets no list or
// number.
constexpr char kListVersion[] = "4.0a";
constexpr char kListExtension[] = ".OVC";
constexpr int16_t kLibraryKey = 16;

// A set node does not move when others are inserted, so each returned pointer stays valid, and
// asking for the same name again gives the same text. The name "003" gives ".003".
const char* InternExtension(const char* name) {
  static std::set<std::string> extensions;
  return extensions.insert(std::string(".") + name).first->c_str();
}

// The identifier is the record's first two bytes, low byte first: 0x34 0x12 gives 0x1234. 0 stands
// for an operation without a media table.
uint16_t MediumId(const OperationObject* op) {
  return op->media != nullptr ? static_cast<uint16_t>(op->media->record->buffer[0] |
                                                      (op->media->record->buffer[1] << 8))
                              : 0;
}

// A new Backup List Database in the history's directory, old files removed.
Status CreateList(OperationObject* op, const char* extension) {
  Status status;
  BackupListDatabase* list =
      BLDB_New(PATH_Clone(op->history->directory), kListVersion, 0, extension, &status);
  if (list == nullptr) return status;
  (void)DB_RemoveDatabaseFiles(list);
  status = DB_CreateDatabase(list);
  if (status) {
    DB_DeleteDatabase(list);
    return status;
  }
  // Set only once the files were created, so a failure above leaves op->backup_list as it was and
  // never pointing at a deleted database.
  op->backup_list = list;
  return nullptr;
}

// Adds the names of one selection list under their paths.
Status AddListNames(OperationObject* op, DynArray* names, uint8_t included) {
  if (names == nullptr) return nullptr;
  DbTable* list = BLDB_NewListTable(op->backup_list, kBackupListKey);
  Status status;
  for (uint32_t i = 0; i < names->count && !status; ++i) {
    SelectionEntry entry = {};
    status = CL_Get(names, i, &entry);
    if (status) break;
    // PATH_Set reads up to a terminator, so an entry that fills the whole array loses its last
    // character instead of running on.
    entry.path[sizeof entry.path - 1] = '\0';
    PathName* path = PATH_New(kPathDefaultCapacity);
    PATH_SetNameSpace(path, op->name_space);
    if (PATH_Set(path, entry.path) != 0) {
      status = STATUS_New(kDbBadPathText, nullptr, "");
    } else {
      // The first failure ends the loop through its condition; the path and the table are still
      // released on the way out.
      status = BLDB_AddListName(list, op->paths, path, included);
    }
    PATH_Delete(path);
  }
  DB_DeleteTable(list);
  return status;
}

// The Backup List of a list operation or of an earlier request.
Status OpenListDatabase(OperationObject* op) {
  if (op->history == nullptr || op->paths == nullptr) return nullptr;
  if (op->list_file != 0) {
    Status status;
    BackupListDatabase* list = BLDB_New(PATH_Clone(op->history->directory), kListVersion, 0,
                                        kListExtension, &status);
    if (list == nullptr) return status;
    // The extension names the file set to continue with; databases keep
    // the text, so it lives as long as the process.
    list->extension = InternExtension(op->list_file_name);
    // The extension has to be replaced before this call, since the object was built with the
    // default one.
    status = DB_OpenDatabase(list);
    if (!status) status = DB_BeginUpdate(list);
    if (status) {
      DB_DeleteDatabase(list);
      return status;
    }
    op->backup_list = list;
    return nullptr;
  }
  JobCommandFile* file = CMD_NewJobCommandFile(0, nullptr);
  if (op->set_name != nullptr) {
    std::snprintf(file->file_name, sizeof file->file_name, "%s", op->set_name);
  }
  Status status;
  // Only 1 means the command file was parsed. If the parser left no status, one is made below, so
  // that a failed parse cannot be returned as success.
  if (CMD_EnsureParsed(file) != 1) {
    status = CMD_TakeStatus(file);
    if (!status) status = STATUS_New(kDbBadPathText, nullptr, "");
  } else {
    // CreateList removes the old list files, so it runs only after a good parse; a command file
    // that cannot be read leaves the previous list in place.
    status = CreateList(op, kListExtension);
    if (!status) status = AddListNames(op, file->inclusions, 1);
    if (!status) status = AddListNames(op, file->exclusions, 0);
  }
  CMD_DeleteJobCommandFile(file);
  return status;
}

}  // namespace

// The prefix does more than name the session: APBU_OpRecordDataSet compares the first two
// characters of the session name to choose between save and checkpoint bookkeeping. A changed
// prefix must be changed there too.
const char* APBU_SessionPrefix(uint16_t code) {
  switch (code) {
    case kOpArchiveA: case kOpArchiveL: case 0x110C: case 10: case 9: case 8:
      return "SV";
    default:
      return "CP";
  }
}

// Searches upward from the library's last number for one that has no session record on this
// medium. The counter belongs to the library while the records are keyed by medium and number, so
// the next number may be taken already. With 65534 last used and 65535 taken on this medium, the
// second probe wraps to 1.
Status APBU_OpAllocateSession(OperationObject* op) {
  Database* control = APBU_OpControlDatabase(op);
  if (control == nullptr || op->sessions == nullptr) return nullptr;
  Status status = DB_BeginUpdate(control);
  if (status) return status;
  DbTablePtr library(DB_NewMediaLibTable(control, kLibraryKey));
  DbMediaLibRecord lib = {};
  // The current library's name completes the key together with kLibraryKey; for another kind of
  // control database the name stays empty.
  if (auto* scd = dynamic_cast<SystemControlDatabase*>(control)) {
    DB_SetFieldText(lib.library_name, scd->current_library);
  }
  DB_PutMediaLib(library.get(), lib);
  status = DB_FindRecord(library.get(), DB_FindKey, nullptr);
  if (!status) {
    lib = DB_GetMediaLib(library.get());
    const uint16_t medium = MediumId(op);
    uint16_t number = lib.last_session_id;
    bool found = false;
    // At most every number once: a medium may hold all 65,535 of them.
    for (uint32_t probe = 0; probe < kSessionNumberCount && !status; ++probe) {
      number = static_cast<uint16_t>(number + 1);
      // 65535 + 1 wraps to 0 in 16 bits; 0 is skipped, so numbers run from 1 to 65535.
      if (number == 0) number = 1;
      DbSessionRecord key = {};
      key.media_id = medium;
      key.identifier = number;
      DB_ResetTableRecord(op->sessions);
      DB_PutSession(op->sessions, key);
      Status probe_status = DB_FindRecord(op->sessions, DB_FindKey, nullptr);
      // Here "not found" is the wanted answer, so it is not passed on as a failure. An empty
      // status means the number is taken and the loop goes on; another error moves into status and
      // ends it.
      if (probe_status.code() == kDbNotFound) {
        found = true;
        break;
      }
      status = std::move(probe_status);
    }
    if (!status && !found) {
      status = STATUS_New(kApbuNoSessionNumber, nullptr, "%hu", medium);
    }
    if (!status) {
      // Number 17 with prefix "SV" gives the name "SV17".
      op->session_number = number;
      std::snprintf(op->session_name, sizeof op->session_name, "%s%u",
                    APBU_SessionPrefix(op->operation_code), static_cast<unsigned>(number));
      // Stored within the same update, so the next allocation starts its search after this number.
      lib.last_session_id = number;
      DB_PutMediaLib(library.get(), lib);
      status = DB_WriteTableRecord(library.get());
    }
  }
  // Once the update has begun, each path comes through here, so it is closed after failures too.
  STATUS_Chain(&status, DB_EndUpdate(control));
  return status;
}

Status APBU_OpPrepare(OperationObject* op) {
  if (op->list_only != 0 || op->list_file != 0) {
    Status status = OpenListDatabase(op);
    if (status) return status;
  }
  if (op->allocate_session != 0) return APBU_OpAllocateSession(op);
  return nullptr;
}

// Can succeed with op->backup_list still null, when the operation has no history; callers must
// test the pointer as well as the status.
Status APBU_OpOpenBackupList(OperationObject* op) {
  if (op->backup_list == nullptr) {
    if (op->history == nullptr) return nullptr;
    return CreateList(op, kListExtension);
  }
  if (op->backup_list->update_count == 0) return DB_BeginUpdate(op->backup_list);
  return nullptr;
}

Status APBU_OpAddBackupListRecord(OperationObject* op, PathName* path) {
  // The resource's root has no name to list under a directory; it is
  // walked again by every request anyway.
  if (PATH_IsRoot(path)) return nullptr;
  Status status = APBU_OpOpenBackupList(op);
  if (status || op->backup_list == nullptr) return status;
  if (op->list_table == nullptr) {
    // Made once and kept in the operation object, so later data sets reuse the table.
    op->list_table = BLDB_NewListTable(op->backup_list, kBackupListKey);
  }
  return BLDB_AddRecordedDataSet(op->list_table, op->paths, path);
}

}  // namespace orv
