// Construction of the operation classes, their tables and the slots that
// only open, close and name things.
#include "mover/operation_classes.h"

#include <cstdio>
#include <cstring>

#include "database/control/session_record.h"
#include "database/core/database.h"
#include "database/core/db_table.h"
#include "database/core/file_history_db.h"
#include "database/history/backup_list_db.h"
#include "database/history/backup_rule_record.h"
#include "database/history/data_set_record.h"
#include "database/history/history_lookup.h"
#include "database/history/path_record.h"
#include "database/history/version_record.h"
#include "mover/history_manager.h"
#include "mover/selection_rules.h"
#include "mover/target_client.h"
#include "mover/tsa_calls.h"
#include "runtime/path.h"

namespace orv {
namespace {

// The slots every class shares; 7, 17 and 18 are filled per class.
constexpr OperationTable Table(bool (*needs_pass)(OperationObject*),
                               decltype(OperationTable::select) select,
                               decltype(OperationTable::select_in_pass) select_in_pass) {
  // Filled by position, with slots counted from 0: needs_pass is 7, select is 17 and
  // select_in_pass is 18. A new slot must go in at the same place here and in OperationTable.
  return {APBU_OpClose,           APBU_OpControlCopyName,    APBU_OpHistoryCopyName,
          APBU_OpPrepare,         APBU_OpRecordDataSet,      APBU_OpMarkMigrated,
          APBU_OpFinishRecords,   needs_pass,                APBU_OpOpenMainTables,
          APBU_OpActivateHistory, APBU_OpStoreVolumeStatistics, APBU_OpSelectForTransfer,
          APBU_OpSelectForPass,   APBU_OpOpenRuleTables,     APBU_OpCloseRuleTables,
          APBU_OpCloseMainTables, APBU_OpCloseHistory,       select,
          select_in_pass};
}

// The one class whose pass depends on the free space of the target; the other tables decide by
// operation code and the data_set_pass option.
constexpr OperationTable kArchiveATable =
    Table(APBU_OpNeedsMigration, APBU_OpSelectForArchiveA, APBU_OpSelectForPassA);
constexpr OperationTable kArchiveLTable =
    Table(APBU_OpNeedsDataSetPass, APBU_OpSelectForArchiveL, APBU_OpSelectForPassL);
constexpr OperationTable kBackupChangedTable =
    Table(APBU_OpNeedsDataSetPass, APBU_OpSelectForBackupChanged, APBU_OpPassNothingA);
constexpr OperationTable kBackupFullTable =
    Table(APBU_OpNeedsDataSetPass, APBU_OpSelectForBackupFull, APBU_OpPassNothingB);
// The NA tables differ from their plain counterparts only in the select slot; the pass functions
// are shared.
constexpr OperationTable kBackupChangedNATable =
    Table(APBU_OpNeedsDataSetPass, APBU_OpSelectForBackupChangedNA, APBU_OpPassNothingA);
constexpr OperationTable kBackupFullNATable =
    Table(APBU_OpNeedsDataSetPass, APBU_OpSelectForBackupFullNA, APBU_OpPassNothingB);

// The common initialisation.
OperationObject* NewBase(DbTable* volumes, DbTable* media, DbTable* devices, uint16_t code) {
  auto* op = new OperationObject();
  op->report_skips = 1;
  // A threshold above 100 keeps APBU_OpNeedsMigration false: 100 - 101 is -1, and no free
  // percentage is that low. Make overwrites it for the archive and migration codes.
  op->free_space_threshold = 101;
  op->transfer_done = 0;
  op->volume_catalogue_copied = 0;
  PTM_SetToNow(&op->start_time);
  op->volumes = volumes;
  op->media = media;
  op->devices = devices;
  op->operation_code = code;
  // Sessions are kept in the same database as the media table, so without that table there is no
  // session table either.
  if (media != nullptr) {
    op->sessions = DB_NewSessionTable(media->record->database, kSessionMediaKey);
  }
  if (volumes != nullptr) {
    // The tracking name space of the volume record (at 376).
    int32_t name_space = 0;
    // Copied bytewise, since the record buffer gives no promise of alignment for an int32_t.
    std::memcpy(&name_space, volumes->record->buffer + 376, sizeof name_space);
    APBU_OpSetNameSpace(op, name_space);
  }
  return op;
}

// Clearing the caller's pointer lets APBU_OpSetDatabase and a later APBU_OpClose work on the same
// fields without deleting a table twice.
void CloseTable(DbTable** table) {
  DB_DeleteTable(*table);
  *table = nullptr;
}

void ReleaseStacks(OperationObject* op) {
  DB_DeleteParentStack(op->rule_stack);
  op->rule_stack = nullptr;
  DB_DeleteParentStack(op->list_stack);
  op->list_stack = nullptr;
}

void ForgetLastDirectory(OperationObject* op) {
  if (op->last_directory != nullptr) PATH_Delete(op->last_directory);
  op->last_directory = nullptr;
}

}  // namespace

// Takes over the three tables. A code outside the four cases returns an object without a class or
// slot table, so callers must pass only archive and migration codes, as Make does.
OperationObject* APBU_NewArchiveOperation(DbTable* volumes, DbTable* media, DbTable* devices,
                                          uint16_t code, uint8_t require_rotation_test,
                                          uint32_t ignore_save_count) {
  OperationObject* op = NewBase(volumes, media, devices, code);
  op->require_rotation_test = require_rotation_test;
  op->ignore_save_count = ignore_save_count;
  op->checkpoint_modified = 1;
  op->copy_volume_catalogue = 1;
  op->copy_set_catalogue = 0;
  switch (code) {
    case kOpArchiveA:
    case kOpMigrateA:
      op->kind = OperationClass::kArchiveA;
      op->table = &kArchiveATable;
      break;
    case kOpArchiveL:
    case kOpMigrateL:
      op->kind = OperationClass::kArchiveL;
      op->table = &kArchiveLTable;
      op->list_only = 1;
      break;
    default:
      return op;
  }
  op->history_lookup = 1;
  // Only the two archive codes allocate a session; the migration codes share their class and table
  // but leave this 0.
  op->allocate_session = (code == kOpArchiveA || code == kOpArchiveL) ? 1 : 0;
  return op;
}

// history_argument switches the volume catalogue copy, the set catalogue copy and the history
// lookup together; 0 turns all three off. A list backup never copies the set catalogue, whatever
// the argument.
OperationObject* APBU_NewBackupOperation(DbTable* volumes, DbTable* media, DbTable* devices,
                                         uint16_t code, uint32_t history_argument) {
  OperationObject* op = NewBase(volumes, media, devices, code);
  op->copy_volume_catalogue = history_argument;
  op->copy_set_catalogue = code == kOpBackupList ? 0 : history_argument;
  op->history_lookup = history_argument;
  switch (code) {
    case kOpBackupFull:
    case kOpBackupList:
      op->kind = OperationClass::kBackupFull;
      op->table = &kBackupFullTable;
      op->full_take = 1;
      if (code == kOpBackupList) {
        // Besides marking the object, this makes APBU_OpSetOption leave backup_option at 0 even
        // for option byte 1.
        op->differential = 1;
        op->list_only = 1;
      }
      break;
    case kOpBackupIncr:
    case kOpBackupDiff: {
      op->kind = OperationClass::kBackupChanged;
      op->table = &kBackupChangedTable;
      op->changed_second = 1;
      // The volume record's flag byte (at 8) asks for a full backup.
      const uint8_t flags = volumes != nullptr ? volumes->record->buffer[8] : 0;
      // Flags 0x28 give 1 and flags 0x08 give 0; without a volume table the flags count as 0.
      // APBU_OpSetOption can still clear the result when the request's option byte is 0.
      op->changed_first = (flags & 0x20) != 0 ? 1 : 0;
      if (code == kOpBackupDiff) op->differential = 1;
      break;
    }
    default:
      return op;
  }
  op->allocate_session = 1;
  return op;
}

// Here the volume catalogue copy and the history lookup are fixed at 1 instead of following a
// request option, and the rotation test and ignore count take that option's place.
OperationObject* APBU_NewBackupOperationNA(DbTable* volumes, DbTable* media, DbTable* devices,
                                           uint16_t code, uint8_t require_rotation_test,
                                           uint32_t ignore_save_count) {
  OperationObject* op = NewBase(volumes, media, devices, code);
  op->require_rotation_test = require_rotation_test;
  op->ignore_save_count = ignore_save_count;
  op->copy_volume_catalogue = 1;
  op->copy_set_catalogue = code == kOpBackupList ? 0 : 1;
  op->history_lookup = 1;
  switch (code) {
    case kOpBackupFull:
    case kOpBackupList:
      op->kind = OperationClass::kBackupFullNA;
      op->table = &kBackupFullNATable;
      op->full_take = 1;
      // Of the four NA codes, only full and incremental set this flag; list and differential leave
      // it 0.
      op->checkpoint_modified = code == kOpBackupFull ? 1 : 0;
      op->list_only = code == kOpBackupList ? 1 : 0;
      break;
    case kOpBackupIncr:
    case kOpBackupDiff:
      op->kind = OperationClass::kBackupChangedNA;
      op->table = &kBackupChangedNATable;
      op->checkpoint_modified = code == kOpBackupIncr ? 1 : 0;
      break;
    default:
      return op;
  }
  op->allocate_session = 1;
  return op;
}

// Also deletes the tables given to the constructor, so the caller must not use them afterwards.
// Null is accepted.
void APBU_DeleteOperation(OperationObject* op) {
  if (op == nullptr) return;
  APBU_OpClose(op);
  delete op;
}

// The first table present, in the order media, volumes, devices, supplies the database. It is
// borrowed, and null when the object has no table; the open and close slots then succeed without
// doing anything.
Database* APBU_OpControlDatabase(const OperationObject* op) {
  if (op->media != nullptr) return op->media->record->database;
  if (op->volumes != nullptr) return op->volumes->record->database;
  return op->devices != nullptr ? op->devices->record->database : nullptr;
}

// Passes the change on to the bound history and session so that all three agree. The check on the
// target is made for its effect there; its result does not stop the operation.
void APBU_OpSetNameSpace(OperationObject* op, int32_t name_space) {
  op->name_space = name_space;
  if (op->history != nullptr) {
    HM_SetNameSpace(op->history, name_space);
  }
  if (op->target != nullptr) (void)OVSM_CheckNameSpace(op->target, name_space);
}

// Binds a borrowed session, or unbinds with null. directories_reported falls back to 0 first, so a
// missing connection or a failed query leaves it 0.
void APBU_OpBindSession(OperationObject* op, TargetServiceSession* session) {
  op->target = session;
  op->directories_reported = 0;
  if (session == nullptr || session->connection == nullptr) return;
  uint32_t backup = 0;
  uint32_t restore = 0;
  if (NWSMTSGetUnsupportedOptions(session->connection->requester, &backup, &restore) == 0 &&
      (backup & 0x8) == 0) {
    op->directories_reported = 1;
  }
}

// Switches to another history database, or detaches with null. The tables and the version file
// belong to the old one, so they are released before new ones are made. The database itself is
// borrowed and is not deleted by APBU_OpClose.
Status APBU_OpSetDatabase(OperationObject* op, FileHistoryDatabase* history) {
  op->history = history;
  CloseTable(&op->paths);
  CloseTable(&op->data_sets);
  DB_FreeDataFile(op->versions);
  op->versions = nullptr;
  if (history == nullptr) return nullptr;
  // HM_SetNameSpace is needed here because a name space set while no history was bound was only
  // stored in the object.
  HM_SetNameSpace(history, op->name_space);
  op->paths = DB_NewPathTable(history, kHistoryPathKey);
  op->data_sets = DB_NewDataSetTable(history, kHistoryDataSetKey);
  op->versions = DB_NewVersionDataFile(history);
  return nullptr;
}

void APBU_OpSetOption(OperationObject* op, uint8_t option_byte, uint32_t clear_archive_bit) {
  // Only byte 1 on a non-differential object gives 1; byte 2, or byte 1 on a differential backup,
  // gives 0.
  op->backup_option = (option_byte == 1 && op->differential == 0) ? 1 : 0;
  // With option byte 0 the volume record's request for a full backup is dropped again. Only the
  // plain changed-files class is affected, not its NA counterpart.
  if (op->kind == OperationClass::kBackupChanged && option_byte == 0 && clear_archive_bit == 0) {
    op->changed_first = 0;
  }
}

// Keeps its own copy, so the caller's buffer may go away. The old name is freed first, so the
// argument must not be op->set_name itself.
void APBU_OpSetSetName(OperationObject* op, const char* set_name) {
  std::free(op->set_name);
  op->set_name = set_name != nullptr ? strdup(set_name) : nullptr;
}

void APBU_OpSetListFile(OperationObject* op, const char* extension) {
  op->list_file = extension != nullptr && extension[0] != '\0' ? 1 : 0;
  std::memset(op->list_file_name, 0, sizeof op->list_file_name);
  // The controller hands back the reply's text (".OVC"); the name is kept
  // without its dot.
  if (op->list_file != 0 && extension[0] == '.') ++extension;
  // ".OVC" arrives here as "OVC"; the rest of the buffer was zeroed above. An empty or null
  // extension leaves the name blank and list_file 0.
  if (op->list_file != 0) std::strncpy(op->list_file_name, extension, 4);
}

// Hands ownership to the caller. The list table goes first because it works on that database, and
// the cleared field keeps APBU_OpClose from removing the files.
BackupListDatabase* APBU_OpTakeBackupList(OperationObject* op) {
  CloseTable(&op->list_table);
  BackupListDatabase* list = op->backup_list;
  op->backup_list = nullptr;
  return list;
}

// Releases what the object owns, dependants first: stacks and tables go before the list database
// they were made on. Pointers are cleared, so a second call, such as the one from
// APBU_DeleteOperation after the close slot has run, finds nothing to free twice. History, history
// manager and session are borrowed and left alone.
void APBU_OpClose(OperationObject* op) {
  ReleaseStacks(op);
  CloseTable(&op->list_table);
  CloseTable(&op->paths);
  CloseTable(&op->data_sets);
  CloseTable(&op->volumes);
  CloseTable(&op->media);
  CloseTable(&op->devices);
  CloseTable(&op->sessions);
  DB_FreeDataFile(op->versions);
  op->versions = nullptr;
  if (op->backup_list != nullptr) {
    // The list is temporary: its files go with it.
    while (op->backup_list->update_count > 0) (void)DB_EndUpdate(op->backup_list);
    (void)DB_CloseDatabaseFiles(op->backup_list);
    (void)DB_RemoveDatabaseFiles(op->backup_list);
    DB_DeleteDatabase(op->backup_list);
    op->backup_list = nullptr;
  }
  std::free(op->set_name);
  op->set_name = nullptr;
  ForgetLastDirectory(op);
}

// Session 12 gives "DC12" here and "DH12" for the history copy; a short buffer cuts the text but
// still ends it with a zero.
void APBU_OpControlCopyName(OperationObject* op, char* out, size_t size) {
  std::snprintf(out, size, "DC%u", static_cast<unsigned>(op->session_number));
}

void APBU_OpHistoryCopyName(OperationObject* op, char* out, size_t size) {
  std::snprintf(out, size, "DH%u", static_cast<unsigned>(op->session_number));
}

// The listed codes need the pass whatever the options say; for other codes any nonzero
// data_set_pass is enough.
bool APBU_OpNeedsDataSetPass(OperationObject* op) {
  switch (op->operation_code) {
    case kOpMigrateA: case kOpMigrateL: case 14: case 12:
      return true;
    default:
      return op->data_set_pass != 0;
  }
}

// Asks the target for its free space only after the cheap tests hold. Unlike
// APBU_OpNeedsDataSetPass, this needs data_set_pass to be exactly 1.
bool APBU_OpNeedsMigration(OperationObject* op) {
  if (op->data_set_pass != 1 || op->target == nullptr || op->target->capability[0] != 1) {
    return false;
  }
  ResourceFigures figures = {};
  float free_percent = 0;
  // A status here means the figure is unknown, and then nothing is migrated.
  if (OVSM_PercentFree(op->target, &figures, &free_percent)) return false;
  // The threshold is in effect compared with the used share. With 30, the limit is 70: 65 percent
  // free starts the migration, 80 does not, and exactly 70 does.
  return 100.0f - static_cast<float>(op->free_space_threshold) >= free_percent;
}

Status APBU_OpOpenMainTables(OperationObject* op) {
  Database* control = APBU_OpControlDatabase(op);
  return control != nullptr ? control->ops->open_files(control) : nullptr;
}

Status APBU_OpCloseMainTables(OperationObject* op) {
  Database* control = APBU_OpControlDatabase(op);
  return control != nullptr ? control->ops->close_files(control) : nullptr;
}

// The history is made current before its update begins; if that fails, no update is left open.
// APBU_OpCloseHistory ends the update.
Status APBU_OpActivateHistory(OperationObject* op) {
  if (op->history == nullptr) return nullptr;
  if (op->history_manager != nullptr) {
    Status status = HM_MakeCurrent(op->history_manager, op->history);
    if (status) return status;
  }
  return DB_BeginUpdate(op->history);
}

// Ends every open update, not just the one from APBU_OpActivateHistory. Errors are chained instead
// of returned at once, so the cache is dropped and the history closed even after a failed update.
Status APBU_OpCloseHistory(OperationObject* op) {
  if (op->history == nullptr) return nullptr;
  Status status;
  while (op->history->update_count > 0) STATUS_Chain(&status, DB_EndUpdate(op->history));
  DB_DropPathCache(op->history);
  // Another history may have become current meanwhile; that one must stay open.
  if (op->history_manager != nullptr && HM_Current() == op->history) {
    STATUS_Chain(&status, HM_CloseCurrent(op->history_manager));
  }
  return status;
}

// Starts a scan with fresh stacks, first releasing those of an earlier scan. The list stack exists
// only when there is a backup list, so users must test it for null.
Status APBU_OpOpenRuleTables(OperationObject* op) {
  if (op->history == nullptr) return nullptr;
  ReleaseStacks(op);
  op->rule_stack = DB_NewParentStack(DB_NewBackupRuleTable(op->history, kHistoryRuleKey));
  op->rule_stack->name_space = op->name_space;
  if (op->backup_list != nullptr) {
    op->list_stack = DB_NewParentStack(BLDB_NewListTable(op->backup_list, kBackupListKey));
    op->list_stack->name_space = op->name_space;
  }
  // Depth and last directory describe a position in the previous scan and would mislead the new
  // one.
  op->depth = 0;
  ForgetLastDirectory(op);
  return nullptr;
}

// Ends a scan. Without a bound history there is no path table, and only the stacks are released.
Status APBU_OpCloseRuleTables(OperationObject* op) {
  ReleaseStacks(op);
  if (op->paths == nullptr) return nullptr;
  // The root path record of the name space exists after every scan.
  PathName* root = PATH_New(kPathDefaultCapacity);
  PATH_SetNameSpace(root, op->name_space);
  PATH_SetRoot(root);
  // The status is held so that the path is deleted on failure too.
  Status status = DB_FindOrAddPathRecords(op->paths, root);
  PATH_Delete(root);
  return status;
}

}  // namespace orv
