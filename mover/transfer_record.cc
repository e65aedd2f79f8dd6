// Recording the data sets of a closed media data session, then marking them
// backed up at the target.
#include "mover/transfer_internal.h"
#include "platform/test_failpoint.h"

namespace orv {
namespace {

constexpr uint32_t kStatusRecording = 0x210006;
constexpr uint32_t kStatusListing = 0x21004E;

// The name goes into the caller's path, which serves every entry.
Status RecordDataSet(TransferSession* s, TransferEntry* entry, bool record_history,
                     bool record_list, double* count_left, double* bytes_left,
                     PathName** path_holder) {
  if (entry->mark == kBsEntryFailed) return nullptr;
  TransferOperation* op = s->operation;
  ScanEntry names = BsNameEntry(s->target, entry->name);
  Status named = OVSM_EntryName(&names, op->name_space, path_holder);
  if (named) {
    BsReport(std::move(named));
    return nullptr;
  }
  PathName* path = *path_holder;
  const bool children = entry->parent != 0;
  BsShowPath(s->display, path, !children);
  Status status;
  if (record_history && op->record_data_set != nullptr) {
    DateTime time;
    PTM_InitDateTime(&time);
    PTM_SetFromDosTime(&time, entry->date_time3);
    status = op->record_data_set(op->object, path, entry->scan_value4, &time,
                                 entry->fallback_open != 0, children);
  }
  if (!status && record_list && op->add_backup_list_record != nullptr) {
    STATUS_Chain(&status, op->add_backup_list_record(op->object, path, entry->scan_value4, children));
  }
  platform::FailpointReach("mover-recording");
  if (!status && !children) {
    ++s->files_recorded;
    s->bytes_recorded += static_cast<double>(entry->size);
  }
  if (!children || s->target->prefix == 0) {
    *count_left -= 1;
    *bytes_left -= static_cast<double>(entry->size);
    BsShowAmounts210(s->display, *count_left, *bytes_left);
  }
  return status;
}

// Marks one entry when its data set is still the very one that was read,
// data and attributes (its state then and now; equal two-second times and
// size prove nothing: a change of mode, a rewrite with its time put back or
// another file renamed over it keep them); any other stays unmarked, so the
// next backup takes it. The name goes into the caller's `path`.
void MarkOne(TransferSession* s, TransferEntry* entry, PathName** path) {
  TargetServiceSession* target = s->target;
  ScanEntry names = BsNameEntry(target, entry->name);
  Status status = OVSM_EntryName(&names, target->name_space.type, path);
  ScanEntry* found = nullptr;
  if (!status) status = OVSM_ScanBeginAt(target, *path, &found);
  if (status) return;  // gone or unreadable: nothing to mark
  const bool unchanged = APBU_StillAsRead(entry->read_state, OVSM_ScanInfoState(found->info));
  TsaRequester* requester = target->connection->requester;
  uint32_t handle = 0;
  if (unchanged && TSA_OpenDataSetForBackup(requester, found->sequence, 0, &handle) == 0) {
    // The target service marks the data set as this scan found it, and
    // refuses one that changed since.
    BsMarkResult(target, TSA_MarkDataSetBackedUp(requester, handle,
                                                  static_cast<uint16_t>(s->open_mode),
                                                  entry->reserved2));
    (void)NWSMTSCloseDataSet(requester, &handle);
  }
  Status ended = OVSM_ScanEnd(target, &found);
  ended.reset();
}

}  // namespace

Status BS_RecordCatalogue(TransferSession* s, bool record_history, bool record_list) {
  if (!record_history && !record_list) return nullptr;
  TransferOperation* op = s->operation;
  Status status;
  if (record_history && op->activate_history != nullptr) {
    status = op->activate_history(op->object);
    if (status) return status;
  }
  if (record_list && op->open_backup_list != nullptr) {
    status = op->open_backup_list(op->object);
    if (status) return status;
  }
  BsShowStatus(s->display, record_history ? kStatusRecording : kStatusListing, s->target);
  double count_left = BS_SessionCounters(s);
  double bytes_left = s->bytes_moved;
  BsShowAmounts209(s->display, count_left, bytes_left);
  BsShowAmounts210(s->display, count_left, bytes_left);
  TransferEntry* entry = nullptr;
  PathName* path = nullptr;
  for (uint32_t index = 0; BsEntryAt(s->context, index, &entry, &status); ++index) {
    status = RecordDataSet(s, entry, record_history, record_list, &count_left, &bytes_left, &path);
    platform::FailpointPauseAt("mover-recorded-", index + 1);  // tests kill processes here
    if (!status) status = s->abort_check(s->abort_argument);
    if (status) break;
  }
  PATH_Delete(path);
  BsShowAmounts210(s->display, 0, 0);
  if (!status && record_history && op->close_history != nullptr) {
    status = op->close_history(op->object);
    if (op->activate_history != nullptr) {
      Status again = op->activate_history(op->object);
      again.reset();
    }
  }
  return status;
}

void BS_MarkDataSets(TransferSession* s) {
  if (!BsMarkWaitsForSession(s->open_mode)) return;
  TransferEntry* entry = nullptr;
  Status got;
  PathName* path = nullptr;
  for (uint32_t index = 0; BsEntryAt(s->context, index, &entry, &got); ++index) {
    if (entry->mark == kBsEntryFailed || entry->fallback_open != 0) continue;
    MarkOne(s, entry, &path);
  }
  PATH_Delete(path);
}

}  // namespace orv
