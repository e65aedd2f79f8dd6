// The transfer session's life and its run.
#include "mover/transfer_session.h"

#include <cstdlib>
#include <cstring>

#include "foundation/exit_handlers.h"
#include "mover/frame_stream.h"
#include "mover/transfer_internal.h"
#include "platform/test_failpoint.h"

namespace orv {
namespace {

void DestroyAtExit(void* session) { BS_DestroySession(static_cast<TransferSession*>(session)); }

bool HoldsLeftOver(const StatusObject* chain) {
  return STATUS_HasCode(chain, kBsMediumFull) || STATUS_HasCode(chain, kBsFilesSkipped);
}

// The session's record, before its data sets go into the history: with the
// files the medium holds whole (the recording may be cut short by a stop or
// a kill; the finished request writes what it recorded over it), and again
// once they all are (`recorded`), which gives it its end time.
Status RecordHeldSession(TransferSession* s, const uint8_t* statistics88, bool recorded) {
  TransferOperation* op = s->operation;
  if (op->history_lookup == 0 || op->record_session == nullptr) return nullptr;
  uint32_t files = 0;
  double bytes = 0;
  TransferEntry* entry = nullptr;
  Status status;
  for (uint32_t index = 0; BsEntryAt(s->context, index, &entry, &status); ++index) {
    if (entry->mark == kBsEntryFailed || entry->parent != 0) continue;
    ++files;
    bytes += static_cast<double>(entry->size);
  }
  if (status) return status;
  return op->record_session(op->object, files, bytes, statistics88, recorded);
}

}  // namespace

void BS_InitSession(TransferSession* s, TargetServiceSession* target, MdVolume* volume,
                    uint32_t catalogue_size, TransferOperation* operation, WorkerDisplay* display,
                    BufferPool* pool, uint32_t verification_level, uint8_t compression_option,
                    BsAbortCheck abort_check, void* abort_argument) {
  std::memset(static_cast<void*>(s), 0, sizeof(*s));
  s->target = target;
  s->volume = volume;
  s->catalogue_size = catalogue_size;
  s->operation = operation;
  s->display = display;
  s->pool = pool;
  // Levels 2 and 3 check the writing, 3 also reads back; others count as 1.
  s->checked_writing = verification_level == 2 || verification_level == 3 ? 1 : 0;
  s->read_back = verification_level == 3 ? 1 : 0;
  s->compression_option = compression_option;
  s->abort_check = abort_check != nullptr ? abort_check : &BsNoAbort;
  s->abort_argument = abort_argument;
}

TransferSession* BS_NewSession(TargetServiceSession* target, MdVolume* volume,
                               uint32_t catalogue_size, TransferOperation* operation,
                               WorkerDisplay* display, BufferPool* pool,
                               uint32_t verification_level, uint8_t compression_option,
                               BsAbortCheck abort_check, void* abort_argument) {
  auto* s = static_cast<TransferSession*>(std::calloc(1, sizeof(TransferSession)));
  if (s == nullptr) return nullptr;
  BS_InitSession(s, target, volume, catalogue_size, operation, display, pool, verification_level,
                 compression_option, abort_check, abort_argument);
  EXIT_RegisterHandler(&DestroyAtExit, s);
  return s;
}

void BS_DestroySession(TransferSession* s) {
  if (s == nullptr) return;
  BS_DropHeldDirectories(s);
  delete s->framed;
  s->framed = nullptr;
  if (s->writer != nullptr) {
    FDM_DeleteWriter(s->writer);
    s->writer = nullptr;
  }
  if (s->reader != nullptr) {
    FDM_DeleteReader(s->reader);
    s->reader = nullptr;
  }
  // Whatever a failure left open while writing does not count on the medium.
  if (s->data_session_writing != 0) BsDropDataSession(s->volume, &s->data_session, false);
  MD_CloseDataSession(s->data_session);
  s->data_session = nullptr;
  if (s->context != nullptr) {
    SI_DeleteContext(s->context);
    s->context = nullptr;
  }
  std::free(s->scratch);
  s->scratch = nullptr;
}

void BS_DeleteSession(TransferSession* s) {
  if (s == nullptr) return;
  (void)EXIT_UnregisterHandler(&DestroyAtExit, s);
  BS_DestroySession(s);
  std::free(s);
}

uint32_t BS_SessionCounters(const TransferSession* s) {
  const TargetServiceSession* t = s->target;
  const bool registry = t != nullptr && t->resource != nullptr && std::strcmp(t->resource, "Registry") == 0;
  const bool prefix = t != nullptr && t->prefix != 0;
  return prefix || registry ? s->files : s->data_sets;
}

Status BS_RunSession(TransferSession* s, uint8_t* statistics88) {
  s->context = SI_NewContext();
  s->context->first_session_flag = s->operation->directories_reported != 0 ? 1 : 0;
  s->context->second_session_flag = s->target->prefix != 0 ? 1 : 0;
  s->read_back_failures = 0;

  Status chain = BS_WriteSessionToMedia(s, statistics88);
  // BS-6 and BS-7 are kept as the result; anything else stops the run.
  const bool left_over = chain && HoldsLeftOver(chain.get());
  // A medium that took nothing has nothing to read back or record.
  bool stopped = chain && (!left_over || STATUS_HasCode(chain.get(), kBsMediumIsFull));

  if (!stopped && s->read_back != 0) {
    Status checked = BS_ReadBackSession(s, statistics88);
    if (checked) {
      // Entries that could not be read back are passed over below; any
      // other failure of the pass stops the run.
      if (s->read_back_failures == 0 || !STATUS_HasCode(checked.get(), kBsReadBackFailed)) {
        stopped = true;
      }
      STATUS_Chain(&checked, std::move(chain));
      chain = std::move(checked);
    }
  }
  if (!stopped) {
    platform::FailpointReach("mover-before-recording");
    // Tests hold the mover here too: the session is closed on the medium,
    // without its record yet.
    platform::FailpointPause("mover-before-recording");
    // Nothing of the session goes into the history without its record.
    Status recorded = RecordHeldSession(s, statistics88, false);
    // Tests hold the mover here: the session has its record, and no data
    // set of it is recorded yet.
    if (!recorded) platform::FailpointPause("mover-session-recorded");
    if (!recorded) {
      recorded = BS_RecordCatalogue(s, s->operation->history_lookup != 0, left_over);
    }
    if (!recorded) recorded = RecordHeldSession(s, statistics88, true);
    if (recorded) {
      chain = std::move(recorded);
    } else {
      BS_MarkDataSets(s);
    }
  }
  SI_DeleteContext(s->context);
  s->context = nullptr;
  return chain;
}

}  // namespace orv
