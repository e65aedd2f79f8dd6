// Reading a written media data session back.
#include <cstring>

#include "foundation/status_codes.h"
#include "mover/frame_stream.h"
#include "mover/transfer_internal.h"

namespace orv {
namespace {

constexpr uint32_t kStatusVerifying = 0x210009;
constexpr StatusCode kApAborted = 0x170006;  // AP-6

// A data set whose bytes cannot be had from the medium, as opposed to a
// failure of the pass itself.
bool EntryUnreadable(const StatusObject* chain) {
  // An abort is not in this list, so it ends the pass instead of marking the entry failed.
  return STATUS_HasCode(chain, kMdNoData) || STATUS_HasCode(chain, kMdLibraryDamaged) ||
         STATUS_HasCode(chain, kMdRecordFailsCheck) || STATUS_HasCode(chain, kMdRecordsBreakOff) ||
         STATUS_HasCode(chain, kMdNoSuchBlock) || STATUS_HasCode(chain, kFdmBadFraming) ||
         STATUS_HasCode(chain, kFdmEndOfData);
}

// The reader gets the session's abort check, so a stop request can also take effect inside a long
// read and not just between data sets.
BlockReader* NewReader(TransferSession* s) {
  BlockReader* reader = FDM_NewReader(s->data_session, s->pool, kFdmStreamMode);
  FDM_SetAbortCheck(&reader->common, s->abort_check, s->abort_argument);
  return reader;
}

// The null pointer matters: ReadBackDataSets takes it as the sign to make a new reader, and
// BS_DestroySession would otherwise delete the old one again.
void DeleteReader(TransferSession* s) {
  FDM_DeleteReader(s->reader);
  s->reader = nullptr;
}

// Reads the first index_bytes bytes of the session without keeping them, to show that its start
// can be read before any data set is tried. The reader is deleted on success and failure alike, so
// the data sets begin with a fresh one.
Status CheckReadBackHeader(TransferSession* s) {
  s->reader = NewReader(s);
  uint32_t got = 0;
  Status status = FDM_ReadBytes(s->reader, s->context->index_bytes, nullptr, &got);
  DeleteReader(s);
  if (STATUS_HasCode(status.get(), kMdNoData)) {
    status = STATUS_New(kBsReadBackStart, nullptr, "%s", BsDisplayName(s->target).c_str());
  }
  return status;
}

Status ReadBackDataSets(TransferSession* s) {
  Status status = MD_SetSessionMode(s->data_session, kSessionModeRead);
  if (status) return status;
  // Must agree with how BS_SessionCounters counts when the target has a prefix. With 5 files and 2
  // directories the count then starts at 5 and only entries whose parent is 0 lower it.
  const bool counts_files = s->target->prefix != 0;
  double count_left = BS_SessionCounters(s);
  double bytes_left = s->bytes_moved;
  TransferEntry* entry = nullptr;
  for (uint32_t index = 0; BsEntryAt(s->context, index, &entry, &status); ++index) {
    // A data set cut or failed while it was written is not on the medium whole.
    if (entry->mark == kBsEntryFailed) continue;
    ScanEntry names = BsNameEntry(s->target, entry->name);
    PathName* path = nullptr;
    // The path serves only the display and the report, so an entry whose name cannot be built is
    // still read back.
    Status named = OVSM_EntryName(&names, s->target->name_space.type, &path);
    named.reset();
    BsShowPath(s->display, path, entry->parent == 0);
    // One reader serves successive entries; a new one is made for the first entry and after each
    // unreadable one.
    if (s->reader == nullptr) s->reader = NewReader(s);
    Status read;
    {
      // The frame layer works on the session's reader, so this block ends its life before
      // DeleteReader can run below.
      FramedBlockReader framed(s->reader);
      read = framed.SeekDataSet(entry->block_number, entry->offset, true);
      uint32_t bytes = 0;
      // An empty target and handle 0 are passed, as only the outcome of the reading counts here.
      if (!read) read = FDM_WriteDataSetToTarget(s->reader, FdmTarget{}, 0, &bytes);
    }
    if (read) {
      if (!EntryUnreadable(read.get())) {
        // The break skips the deletion at the end of the loop body, so the path is released here.
        PATH_Delete(path);
        status = std::move(read);
        break;
      }
      // The mark makes the later steps pass the entry over: it is not counted in the session's
      // record, recorded in the history or marked at the target. Other entries go on being read.
      entry->mark = kBsEntryFailed;
      ++s->read_back_failures;
      // The report names the damage (the medium's own status: the record,
      // its block) before the data set it belongs to.
      STATUS_Chain(&read, STATUS_New(kBsNotReadBack, nullptr, "%s%s",
                                     BsDisplayName(s->target).c_str(), BsPathText(path).c_str()));
      BsReport(std::move(read));
      // Stores the changed mark in the context, which the recording walks again. A failure here
      // ends the loop, but only after the path is released.
      status = SI_PutEntry(s->context, entry);
      // The reader's position is not to be trusted after a failure.
      DeleteReader(s);
    }
    PATH_Delete(path);
    if (status) break;
    if (entry->parent == 0 || !counts_files) {
      count_left -= 1;
      bytes_left -= static_cast<double>(entry->size);
      BsShowAmounts210(s->display, count_left, bytes_left);
    }
    status = s->abort_check(s->abort_argument);
    if (status) break;
  }
  if (s->reader != nullptr) DeleteReader(s);
  return status;
}

}  // namespace

// Needs the session already written and closed, with its context still in place. The data session
// opened here is closed again on every path, and one unreadable entry does not keep the rest from
// being read.
Status BS_ReadBackSession(TransferSession* s, uint8_t* statistics88) {
  BsShowStatus(s->display, kStatusVerifying, s->target);
  BsShowAmounts209(s->display, BS_SessionCounters(s), s->bytes_moved);
  BsShowAmounts210(s->display, BS_SessionCounters(s), s->bytes_moved);
  Status status = MD_OpenDataSessionForRead(s->volume, s->operation->session_name, &s->data_session);
  if (!status) status = MD_SessionPrepare(s->data_session);
  if (!status) status = CheckReadBackHeader(s);
  if (!status) status = ReadBackDataSets(s);
  // Copied now because the closing report needs the name after the data session is gone. If the
  // open failed and left no session, the requested name stands in.
  const std::string session_name = s->data_session != nullptr ? MD_DataSessionName(s->data_session)
                                                               : s->operation->session_name;
  if (s->data_session != nullptr) {
    uint8_t read[kSessionStatisticsSize] = {};
    // The figures are replaced only after a pass without a failure of its own, and the first 4
    // bytes, the elapsed write seconds, stay as the writing left them.
    if (!status && statistics88 != nullptr && !MD_SessionStatistics(s->data_session, read)) {
      std::memcpy(statistics88 + 4, read + 4, kSessionStatisticsSize - 4);
    }
    MD_CloseDataSession(s->data_session);
    s->data_session = nullptr;
  }
  // Entries that could not be read back make the request fail as well.
  if (!status && s->read_back_failures != 0) {
    status = STATUS_New(kBsReadBackFailed, nullptr, "%s%s", BsDisplayName(s->target).c_str(),
                        BsMediumText(s->volume).c_str());
  } else if (status && !STATUS_HasCode(status.get(), kApAborted)) {
    // The cause stays in the chain beside the general failure. An abort is returned as it is,
    // since a stop says nothing about the medium.
    STATUS_Chain(&status, STATUS_New(kBsReadBackFailed, nullptr, "%s%s",
                                     BsDisplayName(s->target).c_str(),
                                     BsMediumText(s->volume).c_str()));
  }
  if (!status) {
    BsReport(STATUS_New(kBsReadBackDone, nullptr, "%s%s%s", BsDisplayName(s->target).c_str(),
                        session_name.c_str(), BsMediumText(s->volume).c_str()));
  }
  return status;
}

}  // namespace orv
