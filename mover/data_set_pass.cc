// The data-set pass after an archive or migration transfer: every data set
// the operation's pass rule takes is deleted at the target or replaced by a
// migration stub, and then marked migrated in the history. A data set that
// cannot be changed is reported and the pass goes on; one that a program
// may be writing, or that changed or went since the scan, is kept and
// named (a warning: the next pass may take it), any other is an error that
// the request's result counts.
#include <string>

#include "database/core/database.h"
#include "foundation/status_routing.h"
#include "mover/operation_classes.h"
#include "mover/operation_driver.h"
#include "mover/target_client.h"
#include "mover/worker_display.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/test_failpoint.h"
#include "runtime/byte_order.h"
#include "runtime/path.h"
#include "service/job_status_display.h"

namespace orv {
namespace {

JobStatusDisplay* Display(const DataSetPass* pass) {
  return pass->display != nullptr ? pass->display->display : nullptr;
}

std::string SessionName(TargetServiceSession* session) {
  char name[kNetLocationSize] = {};
  if (session != nullptr) OVSM_SessionName(session, name, sizeof name);
  return name;
}

// Why the target kept a taken data set, when that is no failure: a warning
// that names it; null otherwise.
Status KeptWarning(const DataSetPass* pass, const StatusObject* refusal, PathName* path) {
  StatusCode code = 0;
  if (OVSM_HasSmsResult(refusal, platform::kTsaOpenForWriting)) {
    code = kApbuKeptBeingWritten;
  } else if (OVSM_HasSmsResult(refusal, platform::kTsaWritersUnknown)) {
    code = kApbuKeptWritersUnknown;
  } else if (OVSM_HasSmsResult(refusal, platform::kTsaChanged) ||
             OVSM_HasSmsResult(refusal, platform::kTsaDataSetGone)) {
    // Changed since the scan that found it unchanged since its save, or
    // removed or renamed by its user since: either way what the name holds
    // now is no longer what the save holds, and nothing of it is lost here.
    code = kApbuChangedSinceSaved;
  } else {
    return nullptr;
  }
  return STATUS_New(code, nullptr, "%s%s", SessionName(pass->target), PATH_FullText(path));
}

// One scanned entry: asked, then deleted or stubbed and marked.
Status HandleEntry(DataSetPass* pass, ScanEntry* entry) {
  OperationObject* op = pass->op;
  const uint32_t size = LoadLe32(entry->info + kScanValueAt + 12);
  pass->scanned += LoadLe32(entry->info + kScanValueAt + 16);
  const uint32_t children = entry->info[kScanFlagAt + 2] != 0 ? 1 : 0;
  DateTime modified = {};
  DateTime accessed = {};
  (void)OVSM_EntryDateTimeFid116(entry, &modified);
  (void)OVSM_EntryDateTimeFid68(entry, &accessed);
  PathName* path = nullptr;
  Status status = OVSM_EntryName(entry, op->name_space, &path);
  if (status) return status;
  uint32_t take = 0;
  // The user's data under the target service's aside name, which the walk
  // named: removing or stubbing it there would leave no trace of its own
  // name.
  if (entry->info[kScanAsideAt] == 0) {
    status = op->table->select_for_pass(op, path, size, &modified, &accessed, children, &take);
  }
  if (!status && take != 0) {
    if (Display(pass) != nullptr) SPUI_ShowPath(Display(pass), path, 1);
    Status changed;
    // Removed, but its name holds no stub: counted and marked as deleted.
    bool stub_taken_over = false;
    if (op->phantom != 0) {
      changed = OVSM_WritePhantom(pass->target, path, &modified);
      if (OVSM_HasSmsResult(changed.get(), platform::kTsaStubTakenOver)) {
        changed.reset();
        stub_taken_over = true;
      }
      if (changed) {
        STATUS_Chain(&changed, STATUS_New(kBsStubFailed, nullptr, "%s%s",
                                          SessionName(pass->target), PATH_FullText(path)));
      }
    } else {
      changed = OVSM_DeleteDataSet(entry);
      if (changed) {
        STATUS_Chain(&changed, STATUS_New(kBsDeleteFailed, nullptr, "%s%s",
                                          SessionName(pass->target), PATH_FullText(path)));
      }
    }
    if (!changed) {
      platform::FailpointReach("mover-pass-changed");
      if (stub_taken_over) {
        // The history marks it as the tree has it: gone, no stub (the
        // operation's marking reads its stub setting).
        const uint32_t phantom = op->phantom;
        op->phantom = 0;
        status = op->table->mark_migrated(op, path);
        op->phantom = phantom;
        (void)EH_ReportStatus(STATUS_GetReporter(), STATUS_New(kApbuStubTakenOver, nullptr, "%s%s",
                                                               SessionName(pass->target), PATH_FullText(path)));
      } else {
        status = op->table->mark_migrated(op, path);
      }
      if (!status) {
        ++pass->handled;
        ++(op->phantom != 0 && !stub_taken_over ? pass->stubbed : pass->deleted);
        pass->bytes += size;
        if (Display(pass) != nullptr) {
          SPUI_ShowAmounts209(Display(pass), pass->handled, pass->bytes);
        }
      }
    } else if (Status kept = KeptWarning(pass, changed.get(), path)) {
      (void)EH_ReportStatus(STATUS_GetReporter(), std::move(kept));
    } else {
      ++pass->failed;
      (void)EH_ReportStatus(STATUS_GetReporter(), std::move(changed));
    }
  } else if (!status && Display(pass) != nullptr) {
    SPUI_ShowPath(Display(pass), path, children != 0 ? 2 : 1);
  }
  PATH_Delete(path);
  return status;
}

}  // namespace

void APBU_InitDataSetPass(DataSetPass* pass, TargetServiceSession* target, OperationObject* op,
                          WorkerDisplay* display, MoverAbort abort_callback, void* argument) {
  *pass = DataSetPass{target, op, display, 0, 0, 0.0, abort_callback, argument, 0, 0, 0};
}

DataSetPass* APBU_NewDataSetPass(TargetServiceSession* target, OperationObject* op,
                                 WorkerDisplay* display, MoverAbort abort_callback,
                                 void* argument) {
  auto* pass = new DataSetPass();
  APBU_InitDataSetPass(pass, target, op, display, abort_callback, argument);
  return pass;
}

void APBU_ClearDataSetPass(DataSetPass* pass) {
  if (pass->target != nullptr && pass->target->scan_active != 0 && pass->target->entry != nullptr) {
    ScanEntry* entry = pass->target->entry;
    (void)OVSM_ScanEnd(pass->target, &entry);
  }
}

void APBU_DeleteDataSetPass(DataSetPass* pass) {
  if (pass == nullptr) return;
  APBU_ClearDataSetPass(pass);
  delete pass;
}

Status APBU_RunDataSetPass(DataSetPass* pass) {
  OperationObject* op = pass->op;
  if (Display(pass) != nullptr) {
    SPUI_SetStatusText(Display(pass), kLineRemoving, SessionName(pass->target).c_str());
    SPUI_ShowAmounts209(Display(pass), 0, 0);
  }
  if (pass->display != nullptr) {
    SPUI_BeginPassDisplay(pass->display, 0);
    SPUI_PassProgress(pass->display, BS_EstimateTargetSize(pass->target));
  }
  pass->target->report_long_names = 0;
  Status status = op->table->open_rule_tables(op);
  ScanEntry* entry = nullptr;
  if (!status) status = OVSM_ScanBeginShallow(pass->target, &entry);
  while (!status) {
    status = HandleEntry(pass, entry);
    if (pass->display != nullptr) SPUI_PassProgress(pass->display, pass->scanned);
    if (!status && pass->abort_callback != nullptr) {
      status = pass->abort_callback(pass->abort_argument);
    }
    if (!status) {
      status = OVSM_ScanNextShallow(pass->target, &entry);
    } else {
      (void)OVSM_ScanEnd(pass->target, &entry);
    }
  }
  if (pass->display != nullptr) SPUI_EndPassDisplay(pass->display);
  (void)op->table->close_rule_tables(op);
  if (STATUS_HasCode(status.get(), kOvsmNoDataSet)) status.reset();
  return status;
}

uint32_t BS_EstimateTargetSize(TargetServiceSession* target) {
  if (target == nullptr || target->connection == nullptr) return 0;
  uint16_t block_size = 0;
  uint32_t total = 0, free_blocks = 0, purgeable = 0, not_yet = 0;
  uint32_t more1 = 0, more2 = 0, more3 = 0;
  uint8_t removable = 0;
  if (NWSMTSGetTargetResourceInfo(target->connection->requester, target->resource, &block_size,
                                  &total, &free_blocks, &removable, &purgeable, &not_yet, &more1,
                                  &more2, &more3) != 0) {
    return 0;
  }
  const uint32_t per_block = block_size != 0 ? block_size / 512u : 128u;
  int64_t estimate = static_cast<int64_t>(total) - free_blocks - purgeable - not_yet;
  if (per_block != 0) estimate += (static_cast<int64_t>(more1) - more2) / per_block;
  if (estimate < 0) estimate = 0;
  estimate -= estimate / 20;
  return estimate > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(estimate);
}

Status DB_TableFileSize(DatabaseFile* file, double* size) {
  PathName* path = PATH_New(kPathDefaultCapacity);
  DB_BuildFilePath(file, path);
  platform::FileInfo info = {};
  Status status;
  if (!platform::StatFile(PATH_FullText(path), &info)) {
    status = STATUS_NewErrno(platform::CurrentErrno());
    STATUS_Chain(&status, STATUS_New(kDbFileSizeUnread, nullptr, "%s%s",
                                     file->owner->display_name, PATH_FullText(path)));
  } else {
    *size = static_cast<double>(info.size);
  }
  PATH_Delete(path);
  return status;
}

Status DB_AddTableFileSize(DatabaseFile* file, void* total) {
  double size = 0;
  Status status = DB_TableFileSize(file, &size);
  if (!status) *static_cast<double*>(total) += size;
  return status;
}

Status DB_TotalFileSize(Database* db, double* total) {
  *total = 0.0;
  return DB_ForEachFileUntil(db, DB_AddTableFileSize, total);
}

}  // namespace orv
