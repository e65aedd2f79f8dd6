// The worker's calls into the operation classes and the operation driver:
// the object of the request's code built with the request's options, and
// the request performed through a Mover.
#include "mover/operation_calls.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "database/core/db_table.h"
#include "database/history/backup_list_db.h"
#include "mover/operation_driver.h"
#include "mover/request_operation.h"
#include "mover/worker_app.h"
#include "runtime/byte_order.h"

namespace orv {
namespace {

// Places in the request's JobOptions.
constexpr size_t kOptCompression = 1;
constexpr size_t kOptClearArchiveBit = 2;
constexpr size_t kOptVerification = 4;
constexpr size_t kOptMinimumSaves = 11;
constexpr size_t kOptArchiveIgnoreSaves = 12;
constexpr size_t kOptDataSetPass = 14;
constexpr size_t kOptFreeSpace = 15;
constexpr size_t kOptStubs = 16;
constexpr size_t kOptNaRotationTest = 17;
constexpr size_t kOptNaIgnoreSaves = 18;
constexpr size_t kOptFullTake = 19;
constexpr size_t kOptHistory = 20;
constexpr size_t kOptArchiveRotationTest = 25;
constexpr size_t kOptLookAhead = 28;
constexpr size_t kOptRotationMask = 36;
constexpr size_t kOptNaClasses = 40;

// Codes whose command_file text Make copies into the object as its set name; for other codes the
// field is left as the constructor set it.
bool TakesSetName(uint16_t code) {
  switch (code) {
    case kOpBackupList: case kOpArchiveL: case kOpMigrateL: case 7: case 20: case 10: case 14:
      return true;
    default:
      return false;
  }
}

// Builds the object for the request's code. On success the object owns the three tables, which
// APBU_OpClose deletes. For an unhandled code *out is null, the status is still success and the
// tables stay with the caller, so the caller must test *out.
Status Make(WorkerApp* app, DbTable* volumes, DbTable* media, DbTable* devices,
            OperationObject** out) {
  const VolumeWork& work = app->work;
  const uint8_t* o = work.job_options;
  OperationObject* op = nullptr;
  switch (work.operation) {
    case kOpArchiveA: case kOpArchiveL: case kOpMigrateA: case kOpMigrateL: {
      op = APBU_NewArchiveOperation(volumes, media, devices, work.operation,
                                    o[kOptArchiveRotationTest], o[kOptArchiveIgnoreSaves]);
      // A migration ignores the request's pass and free-space bytes. With threshold 0,
      // APBU_OpNeedsMigration compares 100 - 0 with the free percentage, so a volume with any
      // share free, even 100, meets that test.
      const bool migrate = work.operation == kOpMigrateA || work.operation == kOpMigrateL;
      op->data_set_pass = migrate ? 1 : o[kOptDataSetPass];
      op->free_space_threshold = migrate ? 0 : o[kOptFreeSpace];
      op->phantom = o[kOptStubs];
      break;
    }
    case kOpBackupFull: case kOpBackupIncr: case kOpBackupDiff: case kOpBackupList:
      op = o[kOptNaClasses] != 0
               ? APBU_NewBackupOperationNA(volumes, media, devices, work.operation,
                                           o[kOptNaRotationTest], o[kOptNaIgnoreSaves])
               : APBU_NewBackupOperation(volumes, media, devices, work.operation,
                                         o[kOptHistory]);
      break;
    default:
      *out = nullptr;  // the caller deletes the tables and reports the code
      return nullptr;
  }
  // Runs after construction because it reads the kind and the differential flag and may clear
  // changed_first, all set by the constructors. The same option byte serves as both arguments.
  APBU_OpSetOption(op, o[kOptClearArchiveBit], o[kOptClearArchiveBit]);
  op->look_ahead = LoadLe32(o + kOptLookAhead);
  op->rotation_mask = LoadLe32(o + kOptRotationMask);
  op->minimum_saves = o[kOptMinimumSaves];
  op->report_skips = work.report_skips;
  if (TakesSetName(work.operation)) APBU_OpSetSetName(op, work.command_file);
  // Replaces the 1 set by the constructor with the request's byte. A list backup keeps its 1.
  if (work.operation == kOpBackupFull) op->full_take = o[kOptFullTake];
  if (work.list_extension[0] != '\0') APBU_OpSetListFile(op, work.list_extension);
  // Borrowed from the worker; APBU_OpClose leaves it alone.
  op->history_manager = app->history;
  *out = op;
  return nullptr;
}

void SetNameSpace(OperationObject* op, int32_t name_space) { APBU_OpSetNameSpace(op, name_space); }

// The dropped status loses nothing, as APBU_OpSetDatabase returns success on both of its paths.
void SetDatabase(OperationObject* op, FileHistoryDatabase* db) { (void)APBU_OpSetDatabase(op, db); }

DbTable* MediaTable(OperationObject* op) { return op->media; }

// Runs the request through a Mover that lives only for this call. The results are copied to the
// app before the Mover is destroyed, and also when the request failed, so the reply can still
// carry them.
Status Perform(WorkerApp* app, OperationObject* op) {
  const uint8_t* o = app->work.job_options;
  Mover mover;
  APBU_InitMover(&mover, app->pool, app->display, app->volume, app->work.operation,
                 &app->work.location, LoadLe32(o + kOptVerification), o[kOptCompression],
                 APBU_CheckAbort, app);
  Status status = APBU_PerformRequest(&mover, op);
  app->data_sets_missing = mover.data_sets_missing;
  app->held_by_set = op->held_by_set;
  std::copy(std::begin(mover.catalogue_failures), std::end(mover.catalogue_failures),
            std::begin(app->catalogue_failures));
  APBU_DestroyMover(&mover);
  return status;
}

// Takes the list database from the object, closes it and deletes the object in memory. The files
// stay on disk because the reply names them, whereas APBU_OpClose removes those of a list nobody
// took.
bool TakeBackupList(OperationObject* op, char (&extension)[5]) {
  BackupListDatabase* list = APBU_OpTakeBackupList(op);
  if (list == nullptr) return false;
  std::memset(extension, 0, sizeof extension);
  // The reply names the list's extension with its dot (".OVC").
  const char* text = list->extension != nullptr ? list->extension : "";
  // At most four characters are copied into the five zeroed bytes, so ".OVC" fits exactly and the
  // last byte remains the terminator.
  std::strncpy(extension, text, sizeof extension - 1);
  while (list->update_count > 0) (void)DB_EndUpdate(list);
  (void)DB_CloseDatabaseFiles(list);
  DB_DeleteDatabase(list);
  return true;
}

void Destroy(OperationObject* op) { APBU_DeleteOperation(op); }

// Initialised by position, so the order must match the members of OperationCalls.
constexpr OperationCalls kCalls = {Make,    SetNameSpace,   SetDatabase, MediaTable,
                                   Perform, TakeBackupList, Destroy};

}  // namespace

void APBU_InstallOperationCalls() { (void)APBU_SetOperationCalls(&kCalls); }

}  // namespace orv
