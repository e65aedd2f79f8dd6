// The driver's default steps: the data-set locator, the transfer session
// and the catalogue copies, each handed what it asks of the operation
// object.
#include <cstdio>

#include "database/control/system_control_db.h"
#include "database/core/file_history_db.h"
#include "foundation/exit_handlers.h"
#include "mover/catalogue_copies.h"
#include "mover/locator.h"
#include "mover/operation_driver.h"
#include "mover/selection_rules.h"
#include "mover/transfer_session.h"

namespace orv {
namespace {

// Connects the driver's default steps to the code that does the work. The transfer session knows
// the operation only as an untyped pointer and calls back through small functions that cast it
// here and forward to the operation class's table or to a shared function. Transfer builds those
// calls, runs one session and adds its missing count to the Mover. The two catalogue copies share
// one prepared context, and the catalogue location and session they find are kept in the Mover, so
// the second copy can use what the first one found.
OperationObject* Op(void* object) { return static_cast<OperationObject*>(object); }

// Goes through the class's table, so each operation class applies its own selection. The answer
// starts as 0, so a call that fails without setting it leaves the data set untaken.
Status SelectForTransfer(void* object, PathName* path, uint32_t size, bool modified,
                         const DateTime* fid116, const DateTime* fid68, bool children,
                         bool* take) {
  OperationObject* op = Op(object);
  uint32_t taken = 0;
  Status status = op->table->select_for_transfer(op, path, size, modified ? 1 : 0, fid116, fid68,
                                                 children ? 1 : 0, &taken);
  *take = taken != 0;
  return status;
}

// Unlike SelectForTransfer this calls one function directly, so the rule for missed data sets does
// not go through the class's table.
Status SelectMissed(void* object, PathName* path, uint32_t size, bool modified,
                    const DateTime* fid116, const DateTime* fid68, bool children, bool* take) {
  uint32_t taken = 0;
  Status status = APBU_OpSelectMissed(Op(object), path, size, modified ? 1 : 0, fid116, fid68,
                                      children ? 1 : 0, &taken);
  *take = taken != 0;
  return status;
}

// These forwarders add no checks: the operation object and its table must exist for the whole
// session.
Status OpenRules(void* object) { return Op(object)->table->open_rule_tables(Op(object)); }
Status CloseRules(void* object) { return Op(object)->table->close_rule_tables(Op(object)); }
Status ActivateHistory(void* object) { return Op(object)->table->activate_history(Op(object)); }
Status CloseHistory(void* object) { return Op(object)->table->close_history(Op(object)); }
Status OpenBackupList(void* object) { return APBU_OpOpenBackupList(Op(object)); }

// A missing time is recorded as 0, and a present one is cut to the 32 bits the version record
// takes. The children flag arrives in record_data_set as its parent argument, which keeps some
// entries out of the history.
Status RecordDataSet(void* object, PathName* path, uint32_t size, const DateTime* time,
                     bool fallback, bool children) {
  OperationObject* op = Op(object);
  return op->table->record_data_set(op, path, size,
                                    time != nullptr ? static_cast<uint32_t>(time->time) : 0,
                                    fallback ? 1 : 0, children ? 1 : 0);
}

Status RecordSession(void* object, uint32_t files, double bytes, const uint8_t* statistics88,
                     bool recorded) {
  return APBU_OpRecordSession(Op(object), files, bytes, statistics88, recorded);
}

// The size and the flag are part of the callback's signature but have no place in the Backup List,
// which takes only the path.
Status AddBackupListRecord(void* object, PathName* path, uint32_t, bool) {
  return APBU_OpAddBackupListRecord(Op(object), path);
}

// The result borrows the operation object and its session name, so the object must outlive the
// session. Option values are cut to one byte and so must lie within 0 to 255.
TransferOperation TransferCalls(OperationObject* op) {
  TransferOperation calls;
  calls.object = op;
  calls.session_name = op->session_name;
  calls.directories_reported = static_cast<uint8_t>(op->directories_reported);
  calls.first_changed = static_cast<uint8_t>(op->changed_first);
  calls.backup_option = static_cast<uint8_t>(op->backup_option);
  calls.history_lookup = static_cast<uint8_t>(op->history_lookup);
  calls.name_space = op->name_space;
  calls.select_for_transfer = SelectForTransfer;
  calls.select_missed = SelectMissed;
  calls.open_rules = OpenRules;
  calls.close_rules = CloseRules;
  calls.record_session = RecordSession;
  calls.record_data_set = RecordDataSet;
  calls.activate_history = ActivateHistory;
  calls.close_history = CloseHistory;
  calls.open_backup_list = OpenBackupList;
  calls.add_backup_list_record = AddBackupListRecord;
  return calls;
}

// A session caught by the process's end is discarded.
void DiscardSessionAtExit(void* session) {
  // Runs only if the process ends between registration and removal in Transfer; the normal path
  // deletes the session there.
  BS_DestroySession(static_cast<TransferSession*>(session));
}

// A Mover without a list of its own uses the process's list, so the locator and the catalogue
// copies work on the same connections.
TargetServiceConnectionList* Connections(const Mover* mover) {
  return mover->connections != nullptr ? mover->connections : AP_TargetConnections();
}

Status Locate(Mover* mover, TargetServiceSession** session) {
  return AP_LocateDataSet(Connections(mover), mover->location, session);
}

Status Transfer(Mover* mover, OperationObject* op, uint32_t catalogue_size,
                uint8_t* statistics88, uint32_t* data_sets, double* bytes) {
  // Stays on this frame until the session has been deleted, because the session is given its
  // address.
  TransferOperation calls = TransferCalls(op);
  TransferSession* session = BS_NewSession(
      mover->target, mover->volume, catalogue_size, &calls, mover->display, mover->pool,
      mover->verification_level, mover->compression_option, mover->abort_callback,
      mover->abort_argument);
  if (session == nullptr) return nullptr;
  // Registered just before the run, so that an exit during a long transfer still discards the
  // session.
  EXIT_RegisterHandler(DiscardSessionAtExit, session);
  Status status = BS_RunSession(session, statistics88);
  *data_sets = session->files_recorded;
  *bytes = session->bytes_recorded;
  // Added rather than assigned, as the Mover may already count data sets left out earlier. The
  // session's counts must be read before it is deleted, and they are taken after a failed run too.
  mover->data_sets_missing += session->missing;
  (void)EXIT_UnregisterHandler(DiscardSessionAtExit, session);
  // Must come after the exit handler is removed; otherwise a later exit would destroy a session
  // that is already gone.
  BS_DeleteSession(session);
  return status;
}

// What both copies are given; the names live as long as the copy.
struct CopyContext {
  CatalogueMover mover;
  CatalogueOperation operation;
  // PrepareCopy stores pointers to these two arrays in operation, so a prepared context must stay
  // where it is: a copy of it would still point into the first one.
  char volume_name[kSessionNameSize];
  char set_name[kSessionNameSize];
};

void PrepareCopy(Mover* mover, OperationObject* op, CopyContext* copy) {
  // The operation class supplies both names, and both are filled for either copy, though each copy
  // concerns one catalogue.
  op->table->history_copy_name(op, copy->volume_name, sizeof copy->volume_name);
  op->table->control_copy_name(op, copy->set_name, sizeof copy->set_name);
  copy->mover.connections = Connections(mover);
  copy->mover.request_location = mover->location;
  copy->mover.request_target = mover->target;
  // Null until a copy has found the catalogue's place; after that the next copy starts with what
  // KeepCopyTargets stored.
  copy->mover.catalogue_location = mover->catalogue_location;
  copy->mover.catalogue_target = mover->catalogue_session;
  copy->mover.history_directory = op->history != nullptr ? op->history->directory : nullptr;
  // The cast gives null when the control database is of another kind or absent.
  copy->mover.control = dynamic_cast<SystemControlDatabase*>(APBU_OpControlDatabase(op));
  copy->mover.volume = mover->volume;
  copy->mover.display = mover->display;
  copy->mover.pool = mover->pool;
  copy->mover.abort_check = mover->abort_callback;
  copy->mover.abort_argument = mover->abort_argument;
  copy->operation.object = op;
  copy->operation.volume_session_name = copy->volume_name;
  copy->operation.set_session_name = copy->set_name;
  copy->operation.own_target = mover->target;
  copy->operation.history = op->history;
  copy->operation.close_history = CloseHistory;
  copy->operation.activate_history = ActivateHistory;
}

// The Mover keeps what the copy found: disconnected when it goes.
void KeepCopyTargets(Mover* mover, const CopyContext& copy) {
  // Called before the copy's status is returned, whatever it is, so that a session opened by a
  // failed copy still reaches the Mover, which owns it and disconnects it.
  mover->catalogue_location = copy.mover.catalogue_location;
  mover->catalogue_session = copy.mover.catalogue_target;
}

Status CopyVolumeCatalogue(Mover* mover, OperationObject* op) {
  // Without a history there is no volume catalogue to copy; the step succeeds and its failure code
  // stays as it was.
  if (op->history == nullptr) return nullptr;
  CopyContext copy;
  PrepareCopy(mover, op, &copy);
  Status status = APBU_CopyVolumeCatalogue(&copy.mover, &copy.operation);
  KeepCopyTargets(mover, copy);
  mover->catalogue_failures[kCatalogueVolume] = copy.operation.failure;
  // Only ever set here, not cleared. APBU_OpFinishRecords reads it to decide whether the volume
  // record names this medium as holder of the catalogue.
  if (copy.operation.volume_catalogue_copied != 0) op->volume_catalogue_copied = 1;
  return status;
}

// Needs no history, unlike the volume catalogue: the context then carries a null history and
// directory.
Status CopySetCatalogue(Mover* mover, OperationObject* op) {
  CopyContext copy;
  PrepareCopy(mover, op, &copy);
  Status status = APBU_CopySetCatalogue(&copy.mover, &copy.operation);
  KeepCopyTargets(mover, copy);
  mover->catalogue_failures[kCatalogueSet] = copy.operation.failure;
  return status;
}

// The initialisers go by position and must keep the order of the fields in MoverSteps; the two
// copy steps have the same signature, so swapping them would still compile.
constexpr MoverSteps kSteps = {Locate, Transfer, CopyVolumeCatalogue, CopySetCatalogue};

}  // namespace

const MoverSteps* APBU_DefaultMoverSteps() { return &kSteps; }

}  // namespace orv
