// Writing the media data session: the scan, the capacity rule and the copy
// of each data set.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/date_time.h"
#include "mover/frame_stream.h"
#include "mover/session_index.h"
#include "mover/transfer_internal.h"
#include "platform/clock.h"
#include "runtime/byte_order.h"
#include "service/app_context.h"

namespace orv {
namespace {

constexpr uint32_t kStatusWriting = 0x210005;

uint32_t ScanValue4(const ScanEntry* entry) { return LoadLe32(entry->info + kScanValueAt + 12); }
bool HasChildren(const ScanEntry* entry) { return entry->info[kScanFlagAt + 2] != 0; }
bool Modified(const ScanEntry* entry) { return entry->info[kScanFlagAt] != 0; }

uint32_t AddSaturated(uint32_t a, uint32_t b) { return b > 0xFFFFFFFFu - a ? 0xFFFFFFFFu : a + b; }

// The bytes of a data set's stream that go to the medium, without the data
// set's own framing: its data regions and the fields of each extent piece.
// A hole travels as nothing, so the data regions are the apparent size (scan
// value 4, which saturates at 4 GiB) or the allocated size (scan value 5, in
// KiB), whichever is less. A file with holes may have an extent per 4 KiB of
// data, each cut into pieces of at most 64 KiB.
constexpr double kExtentPieceFields = 18.0;  // FIDs 0x8A10 with the offset and 0x8A11's head
constexpr double kExtentPiece = 65536.0;
constexpr double kSmallestExtent = 4096.0;

double StreamBytes(const ScanEntry* entry) {
  const uint32_t apparent = ScanValue4(entry);
  const double allocated = LoadLe32(entry->info + kScanValueAt + 16) * 1024.0;
  const bool saturated = apparent == 0xFFFFFFFFu;
  const double data = saturated ? allocated : std::min(static_cast<double>(apparent), allocated);
  const bool holes = saturated || allocated < static_cast<double>(apparent);
  const double extents = holes ? std::ceil(data / kSmallestExtent) : 1.0;
  const double pieces = std::ceil(data / kExtentPiece) + extents;
  return data + pieces * kExtentPieceFields;
}

bool CountsFiles(const TransferSession* s) {
  const TargetServiceSession* t = s->target;
  return t->prefix != 0 || (t->resource != nullptr && std::strcmp(t->resource, "Registry") == 0);
}

// Failures of one data set that are reported while the transfer goes on.
bool PassedOver(const StatusObject* chain) {
  for (StatusCode code : {kBsSystemInUse, kBsInUse, kBsAccessDenied, kBsOpenFailed, kBsReadFailed}) {
    if (STATUS_HasCode(chain, code)) return true;
  }
  return false;
}

// A data set the walk missed: whether the operation would have taken it.
// One that cannot be told (no name, a failed decision) counts as missed.
bool WouldTakeMissed(void* argument, ScanEntry* entry) {
  auto* s = static_cast<TransferSession*>(argument);
  TransferOperation* op = s->operation;
  DateTime fid116, fid68;
  PTM_InitDateTime(&fid116);
  PTM_InitDateTime(&fid68);
  OVSM_EntryDateTimeFid116(entry, &fid116);
  OVSM_EntryDateTimeFid68(entry, &fid68);
  PathName* path = nullptr;
  Status status = OVSM_EntryName(entry, s->target->name_space.type, &path);
  bool take = true;
  if (!status) {
    status = op->select_missed(op->object, path, ScanValue4(entry), Modified(entry), &fid116, &fid68,
                               HasChildren(entry), &take);
  }
  PATH_Delete(path);
  return status ? true : take;
}

void ReleaseWriter(TransferSession* s) {
  delete s->framed;
  s->framed = nullptr;
  FDM_DeleteWriter(s->writer);
  s->writer = nullptr;
}

// Writes the directories held, in their order; the first failure ends it
// (the others are let go).
Status WriteHeldDirectories(TransferSession* s) {
  Status chain;
  if (s->held == nullptr) return chain;
  std::vector<BsHeldDirectory> held = std::move(*s->held);
  s->held->clear();
  s->held_need = 0;
  TsaRequester* requester = s->target->connection->requester;
  for (BsHeldDirectory& directory : held) {
    if (!chain) {
      ScanEntry entry{};
      entry.info = directory.info.data();
      entry.names = directory.names.data();
      entry.session = s->target;
      chain = BS_CopyDataSet(s, &entry, directory.path, directory.handle);
    } else {
      (void)NWSMTSCloseDataSet(requester, &directory.handle);
    }
    PATH_Delete(directory.path);
  }
  return chain;
}

// Opens the media data session and its block writer, and writes the
// directories held for it.
Status OpenDataSession(TransferSession* s) {
  Status status = BsOpenWriteSession(s->volume, s->operation->session_name, s->target, "",
                                     &s->data_session);
  if (status) {
    BS_DropHeldDirectories(s);
    return status;
  }
  s->data_session_writing = 1;
  s->writer = FDM_NewWriter(s->data_session, s->pool, s->checked_writing != 0 ? kFdmStreamMode : 0, 0);
  FDM_SetAbortCheck(&s->writer->common, s->abort_check, s->abort_argument);
  s->framed = new FramedBlockWriter(s->writer, true);
  return WriteHeldDirectories(s);
}

// Holds a directory that fits while no media data session is open: opened
// at the target (mode 0) with copies of its scan buffers. False when it is
// not held (too many held, or an open that needs more than mode 0): it is
// then copied at once.
bool HoldDirectory(TransferSession* s, ScanEntry* entry, PathName* path) {
  if (s->held == nullptr) s->held = new std::vector<BsHeldDirectory>();
  if (s->held->size() >= kBsMostHeldDirectories) return false;
  const size_t info = 50u + LoadLe16(entry->info + 48);  // through its further information
  const size_t names = std::max<size_t>(LoadLe16(entry->names), LoadLe16(entry->names + 2) + 2u);
  uint32_t handle = 0;
  if (TSA_OpenDataSetForBackup(s->target->connection->requester, entry->sequence, 0, &handle) != 0) {
    return false;
  }
  BsHeldDirectory held;
  held.handle = handle;
  held.info.assign(entry->info, entry->info + info);
  held.names.assign(entry->names, entry->names + names);
  held.path = PATH_Clone(path);
  s->held->push_back(std::move(held));
  s->held_need += StreamBytes(entry) + kBsDataSetOverhead;
  return true;
}

}  // namespace

void MUM_ReportScheduledTotals(AppContext* application, uint32_t data_sets, double bytes) {
  if (application == nullptr || application->job_log == nullptr) return;
  const double count = data_sets;
  char first[32] = {}, second[32] = {};
  PTM_FormatByteCount(&count, first, 14);
  PTM_FormatByteCount(&bytes, second, 18);
  char line[128];
  std::snprintf(line, sizeof line, "Scheduled Files: %s Bytes: %s", first, second);
  AP_WriteJobLog(application, line);
}

Status BS_RefreshCapacity(TransferSession* s) {
  const uint32_t state = MD_VolumeState(s->volume);
  // A data session that a killed writer left open keeps a labelled medium
  // "in use" only until the write open discards that session.
  const bool left_open = state == kVolumeInUse && s->volume->has_label != 0;
  if (state != kVolumeReady && !left_open) {
    return STATUS_New(kBsVolumeNotReady, nullptr, "%s%d%d", BsMediumText(s->volume).c_str(), 1,
                      static_cast<int>(state));
  }
  double remaining = MD_VolumeRemaining(s->volume);
  if (remaining == -1.0) {
    MdVolumeFigures figures{};
    Status status = MD_VolumeStatistics(s->volume, &figures);
    s->limit = figures.free_space - s->catalogue_size;
    s->refresh_point = s->limit;
    return status;
  }
  // Bytes handed to the writer that are not on the medium yet still need room.
  if (s->writer != nullptr) {
    remaining -= s->writer->bytes_queued;
    const DataBuffer* current = s->writer->common.current;
    if (current != nullptr) remaining -= static_cast<double>(current->write_position - current->data);
  }
  const uint64_t reserve = 36ull * SI_EntryCount(s->context) + s->context->stream.end +
                           s->catalogue_size + 210ull;
  s->limit = s->written + remaining - static_cast<double>(reserve);
  double half = (remaining - static_cast<double>(reserve)) / 2.0;
  if (half < kBsMinimumRefreshStep) half = kBsMinimumRefreshStep;
  s->refresh_point = s->written + half;
  return nullptr;
}

Status BS_CheckDataSetFits(TransferSession* s, ScanEntry* entry, PathName* path, bool* fits) {
  *fits = true;
  if (s->written > s->refresh_point) {
    Status refreshed = BS_RefreshCapacity(s);
    if (refreshed) return refreshed;
  }
  // The room the data set takes is what its stream carries, not its
  // apparent size: a sparse file's holes take none.
  const double size = StreamBytes(entry);
  const double need = size + kBsDataSetOverhead;
  // Directories held for the session take their room before this one.
  if (s->written + s->held_need + need <= s->limit) return nullptr;
  *fits = false;
  const double capacity = MD_VolumeCapacity(s->volume);
  if (need > capacity) {
    // No medium takes it: an error for this data set (not spanning).
    BsReport(STATUS_New(kBsLargerThanMedium, nullptr, "%s%s%g%g", BsDisplayName(s->target).c_str(),
                        BsPathText(path).c_str(), need, capacity));
    ++s->missing;
    return nullptr;
  }
  if (HasChildren(entry)) return BsMediumFull(s->data_session, s->volume);
  if (s->skipped_bytes == 0) {
    BsReport(STATUS_New(kBsFileDoesNotFit, nullptr, "%s%s%g%g%g", BsDisplayName(s->target).c_str(),
                        BsPathText(path).c_str(), size, s->written, s->limit));
  }
  // Skipped files of size 0 still count: the session ends with BS-7.
  const uint32_t skipped = size >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
  s->skipped_bytes = AddSaturated(s->skipped_bytes, skipped != 0 ? skipped : 1);
  return nullptr;
}

void BS_DropHeldDirectories(TransferSession* s) {
  if (s->held == nullptr) return;
  TsaRequester* requester = s->target != nullptr && s->target->connection != nullptr
                                ? s->target->connection->requester
                                : nullptr;
  for (BsHeldDirectory& directory : *s->held) {
    if (requester != nullptr) (void)NWSMTSCloseDataSet(requester, &directory.handle);
    PATH_Delete(directory.path);
  }
  delete s->held;
  s->held = nullptr;
  s->held_need = 0;
}

Status BS_CopyDataSet(TransferSession* s, ScanEntry* entry, PathName* path, uint32_t opened) {
  const bool children = HasChildren(entry);
  BsShowPath(s->display, path, !children);
  bool fallback = false;
  bool changed = false;
  uint32_t bytes = 0;
  // Every session says when a data set could be opened only in the fallback
  // mode (another program writes it): the copy may not be what the file
  // becomes, and it is not marked.
  Status status = BS_ReadDataSetFromTarget(s->target, entry, path, s->framed, s->scratch, s->context,
                                           s->open_mode, true, &fallback, &bytes, &changed, opened);
  if (changed) ++s->missing;
  // What went to the medium takes room whether or not the copy completed.
  s->written += bytes;
  if (!status) {
    ++s->data_sets;
    s->bytes_moved += static_cast<double>(OVSM_ScanInfoSize(entry->info));
    if (!children) ++s->files;
  } else if (PassedOver(status.get())) {
    ++s->missing;
    if (children) OVSM_NoteDirectoryLeftOut(s->target, entry);
    BsReport(std::move(status));
  }
  if (!children) {
    BsShowAmounts209(s->display, BS_SessionCounters(s), s->bytes_moved);
  } else if (!CountsFiles(s)) {
    BsShowAmounts209(s->display, s->data_sets, s->bytes_moved);
  }
  return status;
}

Status BS_TransferDataSets(TransferSession* s) {
  TargetServiceSession* target = s->target;
  TransferOperation* op = s->operation;
  target->report_long_names = 1;
  target->names_skipped = 0;
  Status option;
  if (s->compression_option == 0) option = BS_SetTargetOption(target, 14, 0x4000);
  option.reset();
  if (op->first_changed != 0) option = BS_SetTargetOption(target, 1, 2);
  option.reset();
  if (op->open_rules != nullptr) {
    Status opened = op->open_rules(op->object);
    if (opened) return opened;
  }
  const int64_t start = platform::CurrentClock().NowSeconds();
  s->open_mode = 6 + (op->backup_option != 0 ? 1 : 0);

  // What the walk misses is named only when the operation would take it.
  if (op->select_missed != nullptr) OVSM_SetMissedFilter(target, WouldTakeMissed, s);

  ScanEntry* entry = nullptr;
  // One path serves every entry: each name is written into it afresh.
  PathName* path = nullptr;
  Status chain = OVSM_ScanBeginShallow(target, &entry);
  while (!chain && entry != nullptr) {
    DateTime fid116, fid68;
    PTM_InitDateTime(&fid116);
    PTM_InitDateTime(&fid68);
    OVSM_EntryDateTimeFid116(entry, &fid116);
    OVSM_EntryDateTimeFid68(entry, &fid68);
    chain = OVSM_EntryName(entry, target->name_space.type, &path);
    bool take = true;
    if (!chain && op->select_for_transfer != nullptr) {
      chain = op->select_for_transfer(op->object, path, ScanValue4(entry), Modified(entry), &fid116,
                                      &fid68, HasChildren(entry), &take);
    }
    if (!chain && take) {
      bool fits = false;
      chain = BS_CheckDataSetFits(s, entry, path, &fits);
      // The data session is opened for the first file that fits (directories
      // before it are held for it): a medium that cannot take one is left as
      // it was.
      if (!chain && fits && s->data_session == nullptr && HasChildren(entry) &&
          HoldDirectory(s, entry, path)) {
        fits = false;
      } else if (!chain && fits && s->data_session == nullptr) {
        chain = OpenDataSession(s);
      }
      if (!chain && fits) chain = BS_CopyDataSet(s, entry, path);
      // The medium ended under this data set or under the directories held.
      if (chain && STATUS_HasCode(chain.get(), kMdEarlyWarning) &&
          !STATUS_HasCode(chain.get(), kBsMediumFull)) {
        STATUS_Chain(&chain, BsMediumFull(s->data_session, s->volume));
      }
    }
    if (!chain) chain = s->abort_check(s->abort_argument);
    if (!chain) chain = OVSM_ScanNextShallow(target, &entry);
  }
  PATH_Delete(path);
  if (chain) {
    Status ended = OVSM_ScanEnd(target, &entry);
    ended.reset();
  }
  OVSM_SetMissedFilter(target, nullptr, nullptr);
  s->missing += target->names_skipped;
  const int64_t elapsed = platform::CurrentClock().NowSeconds() - start;
  s->elapsed_seconds = elapsed > 0 ? static_cast<uint32_t>(elapsed) : 0;
  MUM_ReportScheduledTotals(s->application, BS_SessionCounters(s), s->bytes_moved);
  if (STATUS_HasCode(chain.get(), kOvsmNoDataSet)) chain.reset();
  if (op->close_rules != nullptr) {
    Status closed = op->close_rules(op->object);
    closed.reset();
  }
  if (chain && chain->code_space == kCodeSpaceSms) {
    STATUS_Chain(&chain, STATUS_New(kBsTargetFailed, nullptr, "%s", BsDisplayName(target).c_str()));
    TransferEntry* last = nullptr;
    const uint32_t count = SI_EntryCount(s->context);
    if (count > 0 && !SI_GetEntry(s->context, &last, count - 1)) {
      last->mark = kBsEntryFailed;
      Status stored = SI_PutEntry(s->context, last);
      stored.reset();
    }
  }
  return chain;
}

Status BS_WriteSessionToMedia(TransferSession* s, uint8_t* statistics88) {
  BsShowStatus(s->display, kStatusWriting, s->target);
  BsSessionStart(s->display);
  BsShowAmounts209(s->display, 0, 0);
  s->scratch = static_cast<uint8_t*>(std::malloc(kBsScratchSize));
  if (s->scratch == nullptr) return STATUS_NewErrno(12);

  Status chain = BS_RefreshCapacity(s);
  if (chain) {
    std::free(s->scratch);
    s->scratch = nullptr;
    BsSessionEnd(s->display);
    return chain;
  }
  if (s->limit < 0.0) {
    s->limit += s->catalogue_size;
    s->catalogue_size = 0;
  }

  chain = BS_TransferDataSets(s);
  const bool left_over = chain ? STATUS_HasCode(chain.get(), kBsMediumFull) : s->skipped_bytes != 0;
  if (left_over && s->files == 0) {
    // Not one file fitted: what this session holds (directories at most)
    // does not count, the medium counts as full and the data sets are left
    // for another medium.
    BS_DropHeldDirectories(s);
    ReleaseWriter(s);
    BsDropDataSession(s->volume, &s->data_session, false);
    s->data_session_writing = 0;
    Status full = STATUS_New(kBsMediumIsFull, nullptr, "");
    STATUS_Chain(&full, chain ? std::move(chain) : STATUS_New(kBsFilesSkipped, nullptr, ""));
    chain = std::move(full);
  } else if (!chain && s->data_session == nullptr) {
    chain = OpenDataSession(s);  // a scan that took nothing still leaves its session
  }
  if (s->data_session == nullptr) {
    BS_DropHeldDirectories(s);
    std::free(s->scratch);
    s->scratch = nullptr;
    BsSessionEnd(s->display);
    return chain;
  }
  MD_SessionDescriptor(s->data_session)->data_sets = BS_SessionCounters(s);

  Status finished = FDM_FinishWriter(s->writer);
  ReleaseWriter(s);
  std::free(s->scratch);
  s->scratch = nullptr;
  // The early warning means the blocks are on the medium.
  if (finished && finished.code() == kMdEarlyWarning && finished->next == nullptr) finished.reset();
  if (finished) {
    if (!chain || STATUS_HasCode(chain.get(), kBsMediumFull)) chain = std::move(finished);
  }
  const bool closing = !chain || STATUS_HasCode(chain.get(), kBsMediumFull);
  if (closing) {
    Status indexed = SI_WriteSessionIndex(s->context, s->data_session, s->pool);
    if (indexed) {
      STATUS_Chain(&indexed, STATUS_New(kBsIndexFailed, nullptr, "%s",
                                        MD_DataSessionName(s->data_session)));
      chain = std::move(indexed);
    }
  }
  if (statistics88 != nullptr && !MD_SessionStatistics(s->data_session, statistics88)) {
    StoreLe32(statistics88, s->elapsed_seconds);
  }
  if (!chain || STATUS_HasCode(chain.get(), kBsMediumFull)) {
    Status closed = MD_SessionClose(s->data_session);
    if (closed) chain = std::move(closed);
  } else {
    Status dropped = MD_SessionClose(s->data_session);
    dropped.reset();
  }
  // A session that did not close with its index does not count.
  if (chain && !STATUS_HasCode(chain.get(), kBsMediumFull)) {
    Status dropped = MD_DiscardDataSession(s->volume, s->data_session);
    dropped.reset();
  }
  MD_CloseDataSession(s->data_session);
  s->data_session = nullptr;
  s->data_session_writing = 0;
  if (!chain && s->skipped_bytes != 0) chain = STATUS_New(kBsFilesSkipped, nullptr, "");
  BsSessionEnd(s->display);
  return chain;
}

}  // namespace orv
