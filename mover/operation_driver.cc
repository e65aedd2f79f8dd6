// Performing one volume operation: the Mover, the name space, the
// migration candidates, the transfer, the catalogue copies and the
// statistics. The data-set pass is in data_set_pass.cc.
#include "mover/operation_driver.h"

#include <cstdio>
#include <cstring>

#include "database/core/database.h"
#include "database/core/file_history_db.h"
#include "database/messages/message_table.h"
#include "foundation/exit_handlers.h"
#include "foundation/operation_codes.h"
#include "foundation/status_routing.h"
#include "mover/locator.h"
#include "mover/target_client.h"
#include "mover/transfer_session.h"
#include "mover/volume_messages.h"
#include "mover/worker_display.h"
#include "runtime/byte_order.h"
#include "runtime/location_ops.h"
#include "runtime/memory.h"
#include "runtime/path.h"
#include "service/job_status_display.h"

namespace orv {
namespace {

// Replacement step table shared by every mover that brings none of its own; null means the default
// steps apply. Steps() reads it at each call, so a change takes effect from the next step on, even
// in the middle of a request.
const MoverSteps* g_steps = nullptr;

// Null when the mover has no worker display or that one has no status display; callers test the
// result before they draw.
JobStatusDisplay* Display(const Mover* mover) {
  return mover->display != nullptr ? mover->display->display : nullptr;
}

std::string LocationText(const NetLocation* location) {
  char text[kNetLocationSize] = {};
  if (location != nullptr) LOC_GetText(location, text, sizeof text);
  return text;
}

// The mover's own table wins, then the shared one set by APBU_SetMoverSteps, then the default.
const MoverSteps* Steps(const Mover* mover) {
  if (mover->steps != nullptr) return mover->steps;
  return g_steps != nullptr ? g_steps : APBU_DefaultMoverSteps();
}

// The name of a name space: its keyword entry's text, else the number.
std::string NameSpaceName(int32_t name_space) {
  // "0x" and eight digits take 10 characters and the terminator, so 16 bytes suffice. The cast
  // prints a negative number as its bit pattern: -1 gives 0xFFFFFFFF.
  char fallback[16];
  std::snprintf(fallback, sizeof fallback, "0x%08X", static_cast<uint32_t>(name_space));
  MessageTable* table = RSC_GetCurrent();
  if (table == nullptr) return fallback;
  uint8_t entry[12] = {};
  // A nonzero result means no entry was found. Otherwise bytes 8 to 11 of the entry hold, in
  // little-endian order, the number of the text that RSC_Get fetches.
  if (AP_FindKeywordEntryFrom(table, static_cast<uint32_t>(name_space), entry, sizeof entry)) {
    return fallback;
  }
  void* text = nullptr;
  if (RSC_Get(table, &text, 1, LoadLe32(entry + 8))) return fallback;
  std::string name = static_cast<const char*>(text);
  // The text was allocated for this call and has been copied into the string, so it is freed here.
  MEM_Free(text);
  return name;
}

// Gives APBU_ClearDataSetPass the void* signature that the exit handler list takes.
void ClearPassAtExit(void* pass) { APBU_ClearDataSetPass(static_cast<DataSetPass*>(pass)); }

bool HasNote(const StatusObject* chain) {
  return STATUS_HasCode(chain, kBsSessionFull) || STATUS_HasCode(chain, kBsSomeLeftOver);
}

// Both result classes the statistics ask for hold the notes BS-6 and BS-7;
// without the message resources the notes themselves decide.
constexpr uint32_t kResultClassNotStored = 0x210004;
// A null chain belongs to no class, so a transfer that ended without notes or failure never counts
// as one with notes.
bool InNoteClass(const StatusObject* chain, uint32_t result_class) {
  if (chain == nullptr) return false;
  return RSC_TextMatchesEntry(chain, result_class, 0) != 0 || HasNote(chain);
}

// The transfer of step 5: the catalogue size, the session and its notes.
Status RunTransfer(Mover* mover, OperationObject* op, Status* notes, uint32_t* data_sets,
                   double* bytes, uint8_t* statistics88) {
  if (Display(mover) != nullptr) {
    SPUI_SetStatusObject(Display(mover), OPCODE_MessageId(op->operation_code), mover->location);
    SPUI_SetText(Display(mover), op->session_name);
  }
  // Stays 0 unless the volume catalogue is to be copied and a history database is open. The
  // transfer step receives this size before the copy itself is made later in the request.
  double catalogue = 0.0;
  if (op->copy_volume_catalogue != 0 && op->history != nullptr) {
    Status status = DB_TotalFileSize(op->history, &catalogue);
    if (status) return status;
    if (catalogue < kMinimumCatalogueSize) catalogue = kMinimumCatalogueSize;
  }
  // Converting a double beyond the 32-bit range is undefined in C++, so larger sizes are capped
  // first: 5,000,000,000 becomes 0xFFFFFFFF.
  const uint32_t catalogue_size =
      catalogue >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(catalogue);
  // Three outcomes follow: success, a note that is handed out through `notes`, or a failure that
  // stays in `status`. Only the first two can set transfer_done.
  Status status = Steps(mover)->transfer(mover, op, catalogue_size, statistics88, data_sets, bytes);
  if (!status) {
    op->transfer_done = 1;
  } else if (HasNote(status.get())) {
    // A medium that took nothing holds no session: nothing of it is recorded.
    if (!STATUS_HasCode(status.get(), kBsMediumIsFull)) op->transfer_done = 1;
    *notes = std::move(status);
  }
  return status;
}

}  // namespace

// Takes null for plain success; without a display the call does nothing.
void APBU_SetResultLine(Mover* mover, const StatusObject* chain) {
  if (Display(mover) != nullptr) SPUI_SetText(Display(mover), APBU_ResultLine(chain));
}

// Returns the table that was in force so that the caller can put it back afterwards. Null restores
// the default steps.
const MoverSteps* APBU_SetMoverSteps(const MoverSteps* steps) {
  const MoverSteps* before = g_steps;
  g_steps = steps;
  return before;
}


// Overwrites the whole structure and releases nothing, so a mover that still holds sessions or a
// catalogue location must go through APBU_DestroyMover first. The pointers passed in are only
// stored.
void APBU_InitMover(Mover* mover, BufferPool* pool, WorkerDisplay* display, MdVolume* volume,
                    uint16_t code, NetLocation* location, uint32_t verification_level,
                    uint8_t compression_option, MoverAbort abort_callback, void* argument) {
  *mover = Mover{};
  mover->pool = pool;
  mover->display = display;
  mover->volume = volume;
  mover->operation_code = code;
  mover->location = location;
  mover->verification_level = verification_level;
  mover->compression_option = compression_option;
  mover->abort_callback = abort_callback;
  mover->abort_argument = argument;
}

Mover* APBU_NewMover(BufferPool* pool, WorkerDisplay* display, MdVolume* volume, uint16_t code,
                     NetLocation* location, uint32_t verification_level,
                     uint8_t compression_option, MoverAbort abort_callback, void* argument) {
  auto* mover = new Mover();
  APBU_InitMover(mover, pool, display, volume, code, location, verification_level,
                 compression_option, abort_callback, argument);
  return mover;
}

// Closes both sessions through the mover's connection list, or the process's list if it has none.
// The pointers are cleared afterwards, so a second call finds nothing to release. The catalogue
// location is owned and deleted; mover->location is left alone.
void APBU_DestroyMover(Mover* mover) {
  TargetServiceConnectionList* list =
      mover->connections != nullptr ? mover->connections : AP_TargetConnections();
  if (mover->target != nullptr && list != nullptr) (void)OVSM_Disconnect(list, mover->target);
  if (mover->catalogue_session != nullptr && list != nullptr) {
    (void)OVSM_Disconnect(list, mover->catalogue_session);
  }
  mover->target = nullptr;
  mover->catalogue_session = nullptr;
  if (mover->catalogue_location != nullptr) LOC_Delete(mover->catalogue_location);
  mover->catalogue_location = nullptr;
}

void APBU_DeleteMover(Mover* mover) {
  if (mover == nullptr) return;
  APBU_DestroyMover(mover);
  delete mover;
}

// An operation whose name space the target refuses is not failed at once: the reason is reported,
// the operation is switched to name space 0 and the check is repeated. Only a refusal of name
// space 0 as well makes the request fail.
Status APBU_PrepareOperation(Mover* mover, OperationObject* op) {
  Status status = OVSM_CheckNameSpace(mover->target, op->name_space);
  if (!status) return nullptr;
  const std::string location = LocationText(mover->location);
  if (STATUS_HasCode(status.get(), kOvsmNameSpaceUnsupported)) {
    char session[kNetLocationSize] = {};
    OVSM_SessionName(mover->target, session, sizeof session);
    status = STATUS_New(kApbuNsNotOffered, nullptr, "%s%s", session,
                        NameSpaceName(op->name_space));
  }
  STATUS_Chain(&status, STATUS_New(kApbuNsNotSelected, nullptr, "%s", location));
  (void)EH_ReportStatus(STATUS_GetReporter(), std::move(status));
  // Must come before the second check succeeds and the caller goes on to slot 3, so that the
  // operation and the target agree on the name space.
  APBU_OpSetNameSpace(op, 0);
  status = OVSM_CheckNameSpace(mover->target, 0);
  if (status) STATUS_Chain(&status, STATUS_New(kApbuNoDefaultNs, nullptr, "%s", location));
  return status;
}

// Opens or creates the migration candidates database beside the history and applies it to the
// history. `*eligible` is set as soon as the object exists, even if a later step fails, and the
// caller must then close open updates and delete it.
Status APBU_ApplyMigrationDatabase(Mover* mover, OperationObject* op,
                                   EligibleFileDatabase** eligible) {
  *eligible = nullptr;
  // Without a history there is nothing to bring up to date; this is success with `*eligible` null.
  if (op->history == nullptr) return nullptr;
  Status status;
  // A clone of the directory is passed, so the history keeps its own path object.
  EligibleFileDatabase* db = HSM_NewEligibleDatabase(
      PATH_Clone(op->history->directory), kEligibleVersion, 0, kEligibleExtension, &status);
  if (db == nullptr) return status;
  *eligible = db;
  if (Display(mover) != nullptr) {
    SPUI_SetStatusText(Display(mover), kLineCheckEligible, LocationText(mover->location).c_str());
  }
  // A good check leads to an update of the existing files. A missing set is no error: leftovers
  // are removed and a new database is created. Any other failure is returned below.
  status = db->ops->check(db);
  if (!status) {
    // Set before DB_BeginUpdate, which may have to wait for another worker's lock; the callback
    // lets the user cancel that wait. With no display the context is null and the callback answers
    // with an empty status.
    db->busy_callback = [](void* display) -> Status {
      return display != nullptr ? SPUI_CheckCancel(static_cast<JobStatusDisplay*>(display))
                                : Status();
    };
    db->busy_context = Display(mover);
    status = DB_BeginUpdate(db);
  } else if (STATUS_HasCode(status.get(), kDbSetMissing)) {
    status.reset();
    (void)DB_RemoveDatabaseFiles(db);
    status = DB_CreateDatabase(db);
  }
  if (status) return status;
  if (Display(mover) != nullptr) {
    SPUI_SetStatusText(Display(mover), kLineApplyEligible, LocationText(mover->location).c_str());
  }
  // A failure here does not return at once, because the updates opened above must still be ended;
  // their errors are chained to this one.
  status = HSM_UpdateHistoryFromEligible(db, op->history, mover->target);
  // The migration database's lock is held only for the follow-up, inside the
  // history database's bracket: a worker that kept it would wait for the
  // history's lock again after the volume catalogue copy, while another
  // worker holding the history's waits for this one.
  while (db->update_count > 0) STATUS_Chain(&status, DB_EndUpdate(db));
  return status;
}

// Writes the volume figures through slot 10 and then the media, session and device records through
// slot 6. If reading or storing the volume figures fails, the second part is not run.
Status APBU_StoreStatistics(Mover* mover, OperationObject* op, double data_sets, double bytes,
                            const uint8_t* session88, const uint8_t* volume80,
                            const uint8_t* drive72, const StatusObject* chain) {
  // Order: total, checkpoint, save and free space. All stay 0 when there is no volume.
  double figures[4] = {};
  uint32_t flag = 0;
  if (mover->volume != nullptr) {
    MdVolumeFigures read = {};
    Status status = MD_VolumeStatistics(mover->volume, &read);
    if (status) return status;
    figures[0] = read.total_space;
    figures[1] = read.checkpoint_space;
    figures[2] = read.save_space;
    figures[3] = read.free_space;
  }
  if (InNoteClass(chain, kResultClassNotes)) {
    // With notes, a full medium or one past its end warning is recorded with no free space,
    // whatever the volume reported. With other notes the measured figure stands and the flag is
    // raised instead.
    if (STATUS_HasCode(chain, kBsMediumIsFull) ||
        (mover->volume != nullptr && mover->volume->end_warning != 0)) {
      figures[3] = 0;
    } else {
      flag = 1;
    }
  }
  uint8_t identity[kMediaIdentityBytes] = {};
  const uint8_t* identity_bytes = nullptr;
  // A nonzero result means the identity could not be copied; slot 10 then gets null rather than 12
  // zero bytes.
  if (mover->volume != nullptr &&
      !MD_CopyMediaIdentity(mover->volume, identity, sizeof identity)) {
    identity_bytes = identity;
  }
  Status status = op->table->store_volume_statistics(op, figures, flag, identity_bytes,
                                                     kMediaIdentityBytes);
  if (status) return status;
  const bool kept_out = InNoteClass(chain, kResultClassNotStored);
  // The constant rounds to 2^64 as a double, so the comparison catches every value that would not
  // fit. The total is passed on as two halves: 5,000,000,000 bytes become low 705,032,704 and high
  // 1.
  const uint64_t moved = bytes <= 0 ? 0 : bytes >= 18446744073709551615.0
                                              ? UINT64_MAX
                                              : static_cast<uint64_t>(bytes);
  const uint32_t files = data_sets >= 4294967295.0 ? 0xFFFFFFFFu
                                                   : static_cast<uint32_t>(data_sets);
  // A chain of the not-stored class is replaced by null, so slot 6 sees no failure for it.
  return op->table->finish_records(op, files, static_cast<uint32_t>(moved),
                                   static_cast<uint32_t>(moved >> 32), session88, volume80, drive72,
                                   kept_out ? nullptr : chain);
}

// Says why a migration the operation asked for removes nothing: data sets
// not all whole on the medium, or free space above the threshold.
static void ReportPassSkipped(Mover* mover, OperationObject* op, const StatusObject* notes) {
  const std::string volume = LocationText(mover->location);
  Status why;
  ResourceFigures figures = {};
  float free_percent = 0;
  if (notes != nullptr) {
    // Notes are tested first: while they exist the pass is ruled out whatever the free space is,
    // so the target is not asked.
    why = STATUS_New(kBsPassNotWhole, nullptr, "%s", volume.c_str());
  } else if (op->target == nullptr || op->target->capability[0] != 1 ||
             OVSM_PercentFree(op->target, &figures, &free_percent)) {
    why = STATUS_New(kBsPassSpaceUnread, nullptr, "%s", volume.c_str());
  } else {
    // The threshold is turned into the free percentage the message names: 70 gives 30. From 100
    // up, including the default 101, the result is 0, as the unsigned subtraction would wrap for
    // 101.
    const uint32_t below = op->free_space_threshold >= 100 ? 0u : 100u - op->free_space_threshold;
    why = STATUS_New(kBsPassSpaceFree, nullptr, "%s%lu%lu", volume.c_str(),
                     static_cast<uint32_t>(free_percent), below);
  }
  (void)EH_ReportStatus(STATUS_GetReporter(), std::move(why));
}

// `status` carries a failure and stops the steps that follow; `notes` carries a result that is not
// a failure. The statistics, the release of the candidates database and the report of missing data
// sets run even after a failure.
Status APBU_PerformRequest(Mover* mover, OperationObject* op) {
  Status status;
  Status notes;
  EligibleFileDatabase* eligible = nullptr;
  uint32_t data_sets = 0;
  double bytes = 0;
  uint8_t statistics88[kSessionStatisticsSize] = {};
  const bool transfer = op->allocate_session != 0;

  status = Steps(mover)->locate(mover, &mover->target);
  if (status) {
    STATUS_Chain(&status,
                 STATUS_New(kApbuNotFound, nullptr, "%s", LocationText(mover->location)));
  }
  if (!status) {
    APBU_OpBindSession(op, mover->target);
    status = APBU_PrepareOperation(mover, op);
  }
  if (!status) status = APBU_ApplyMigrationDatabase(mover, op, &eligible);
  if (!status) status = op->table->prepare(op);
  if (!status && transfer) {
    // RunTransfer may hand back notes; status is then cleared so that the catalogue copies and the
    // flush still run.
    status = RunTransfer(mover, op, &notes, &data_sets, &bytes, statistics88);
    if (notes) status.reset();
  }
  // A medium that took no data set gets no catalogue copies either.
  const bool nothing_written = STATUS_HasCode(notes.get(), kBsMediumIsFull);
  if (!status && transfer && !nothing_written) {
    // A copy that fails is reported by the copy itself; only a catalogue
    // directory that cannot be reached fails the request.
    if (op->copy_volume_catalogue != 0) {
      status = Steps(mover)->copy_volume_catalogue(mover, op);
    }
    if (!status && op->copy_set_catalogue != 0) {
      status = Steps(mover)->copy_set_catalogue(mover, op);
    }
  }
  if (!status && transfer && !nothing_written && mover->volume != nullptr) {
    Status flush = MD_FlushVolume(mover->volume);
    // The end-of-medium warning is expected on a nearly full medium and is dropped; any other
    // flush error fails the request.
    if (!STATUS_HasCode(flush.get(), kMdEndOfMediumWarning)) status = std::move(flush);
  }
  if (transfer) {
    uint8_t drive72[kDeviceStatisticsSize] = {};
    uint8_t volume80[kMediumStatisticsSize] = {};
    const uint8_t* drive = nullptr;
    const uint8_t* medium = nullptr;
    // The blocks are copied after the flush. What does not exist is passed as null, so slot 6 can
    // tell it from a block of zeros.
    if (mover->volume != nullptr) {
      std::memcpy(volume80, MD_VolumeStatisticsBlock(mover->volume), sizeof volume80);
      medium = volume80;
      if (mover->volume->device != nullptr) {
        std::memcpy(drive72, MD_DeviceStatistics(mover->volume->device), sizeof drive72);
        drive = drive72;
      }
    }
    // The statistics take one chain, so the notes move into status for the call and for the result
    // line. Further down they move back, otherwise they would be returned as a failure.
    if (!status && notes) status = std::move(notes);
    Status stored = APBU_StoreStatistics(mover, op, data_sets, bytes, statistics88, medium, drive,
                                         status.get());
    STATUS_Chain(&status, std::move(stored));
    APBU_SetResultLine(mover, status.get());
    // Notes that became the chain are the request's answer, not a failure.
    if (HasNote(status.get()) && !notes) {
      notes = std::move(status);
    }
  }
  // Migration removes or stubs data sets on the volume, so it runs only after the transfer,
  // copies, flush and records ended without failure or note, and if slot 7 agrees.
  const bool pass_due = !status && !notes && op->table->needs_data_set_pass(op);
  if (!pass_due && !status && op->data_set_pass != 0) ReportPassSkipped(mover, op, notes.get());
  if (pass_due) {
    if (Display(mover) != nullptr) {
      // An ML operation shows its own title; every other code, BF for example, shows that of MA
      // while the pass runs.
      SPUI_SetStatusObject(Display(mover),
                           OPCODE_MessageId(op->operation_code == kOpMigrateL ? kOpMigrateL
                                                                              : kOpMigrateA),
                           mover->location);
    }
    DataSetPass* pass = APBU_NewDataSetPass(mover->target, op, mover->display,
                                            mover->abort_callback, mover->abort_argument);
    // Registered only around the run, so that an exit in the middle of it still clears the pass.
    // It must be unregistered before the pass is deleted, or the handler would be left with a
    // freed pointer.
    EXIT_RegisterHandler(ClearPassAtExit, pass);
    status = APBU_RunDataSetPass(pass);
    EXIT_UnregisterHandler(ClearPassAtExit, pass);
    (void)EH_ReportStatus(STATUS_GetReporter(),
                          STATUS_New(kBsPassDone, nullptr, "%s%lu%lu",
                                     LocationText(mover->location).c_str(), pass->deleted,
                                     pass->stubbed));
    // Data sets it failed to remove were reported one by one; the request
    // does not end in plain success.
    if (!status && pass->failed > 0) {
      status = STATUS_New(kBsPassFailures, nullptr, "%s%lu", LocationText(mover->location).c_str(),
                          pass->failed);
    }
    // Comes after the report and the failure check, which still read the pass's counters.
    APBU_DeleteDataSetPass(pass);
    APBU_SetResultLine(mover, status.get());
  }
  // After an error in APBU_ApplyMigrationDatabase updates may still be open; they are ended before
  // the object is deleted.
  if (eligible != nullptr) {
    while (eligible->update_count > 0) (void)DB_EndUpdate(eligible);
    DB_DeleteDatabase(eligible);
  }
  // Data sets that are not on the medium whole: the request finishes with
  // notes (BS-33 puts it in that result class) unless a failure or data sets
  // left for another medium decide its result; then it is reported beside.
  if (mover->data_sets_missing > 0) {
    Status missing = STATUS_New(kBsDataSetsMissing, nullptr, "%s%lu",
                                LocationText(mover->location).c_str(), mover->data_sets_missing);
    // With a clean result so far, the missing data sets become the notes that are returned. The
    // result line is rewritten because it was set before this was known.
    if (!status && !notes) {
      notes = std::move(missing);
      if (transfer) APBU_SetResultLine(mover, notes.get());
    } else {
      (void)EH_ReportStatus(STATUS_GetReporter(), std::move(missing));
    }
  }
  // A failure outranks notes, which are then only reported. Otherwise the notes are returned, and
  // null means plain success.
  if (status) {
    if (notes) (void)EH_ReportStatus(STATUS_GetReporter(), std::move(notes));
    return status;
  }
  return notes;
}

}  // namespace orv
