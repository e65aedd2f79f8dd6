// Scanning a resource's data sets.
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/message_text.h"
#include "foundation/status_codes.h"
#include "foundation/status_routing.h"
#include "mover/target_client.h"
#include "platform/clock.h"
#include "platform/tsa_own_files.h"
#include "runtime/byte_order.h"
#include "runtime/location_ops.h"
#include "runtime/path_ops.h"

namespace orv {
namespace {

std::string SessionName(const TargetServiceSession* s) {
  char name[kLocTextSize];
  OVSM_SessionName(s, name, sizeof name);
  return name;
}

Status Failed(TargetServiceSession* s, uint32_t rc, const char* operation) {
  Status status = OVSM_MapSmsError(s->connection->requester, rc, operation);
  STATUS_Chain(&status, STATUS_New(kOvsmRequestFailed, nullptr, "%s", SessionName(s).c_str()));
  return status;
}

Status NoDataSet(TargetServiceSession* s, uint32_t rc, const char* operation) {
  Status status = OVSM_MapSmsError(s->connection->requester, rc, operation);
  STATUS_Chain(&status, STATUS_New(kOvsmNoDataSet, nullptr, ""));
  return status;
}

bool IsDirectory(const ScanEntry* e) { return e->info != nullptr && e->info[kScanFlagAt + 2] != 0; }

void InitEntry(ScanEntry* e, TargetServiceSession* s, uint32_t sequence, uint8_t* info, uint8_t* names) {
  if (e->name_handle != nullptr) SMS_CloseNameHandle(&e->name_handle);
  e->sequence = sequence;
  e->info = info;
  e->names = names;
  e->session = s;
  e->converted = 0;
  for (DateTime& t : e->times) PTM_InitDateTime(&t);
  // Without resource information an undated data set takes the current time.
  if (!s->prefix && info != nullptr && LoadLe32(info + kScanDosTimeAt + 8) == 0) {
    PTM_SetToNow(&e->times[0]);
    StoreLe32(info + kScanDosTimeAt + 8, PTM_EncodeDosTime(&e->times[0].local));
    e->converted |= kEntryFid116Converted;
  }
}

ScanEntry* NewEntry(TargetServiceSession* s, uint32_t sequence, uint8_t* info, uint8_t* names) {
  auto* e = static_cast<ScanEntry*>(std::calloc(1, sizeof(ScanEntry)));
  InitEntry(e, s, sequence, info, names);
  return e;
}

void DeleteEntry(ScanEntry* e) {
  if (e == nullptr) return;
  if (e->name_handle != nullptr) SMS_CloseNameHandle(&e->name_handle);
  std::free(e);
}

Status WrongEntry(TargetServiceSession* s, ScanEntry* e) {
  return STATUS_New(kOvsmWrongEntry, STATUS_NewExtraData(e, e != nullptr ? sizeof(ScanEntry) : 0), "%s",
                    SessionName(s).c_str());
}

void ResetOneShot(TargetServiceSession* s) {
  if (!s->release_after_begin) return;
  OVSM_InitScanControl(s->scan_control);
  if (s->selection_handle != nullptr) SMS_CloseNameHandle(&s->selection_handle);
  SMS_FreeAndClear(&s->selection);
  SMS_FreeAndClear(&s->scan_base);
  s->skip_base = 0;
}

std::string EntryText(ScanEntry* e) {
  SmsNameRecord record;
  if (e->names == nullptr ||
      NWSMGetDataSetName(e->names, e->session->name_space.type, &record) != 0) {
    SmsNameHandle* h = nullptr;
    if (e->names == nullptr || SMS_GetFirstName(e->names, &record, &h) != 0) return "";
    SMS_CloseNameHandle(&h);
  }
  return std::string(record.name, record.length);
}

// The path each scanned name is tried in: one per thread, written afresh for
// every entry.
PathName* TrialPath() {
  struct Holder {
    PathName* path = PATH_New(kPathDefaultCapacity);
    ~Holder() { PATH_Delete(path); }
  };
  thread_local Holder holder;
  return holder.path;
}

// A warning when the entry's last component is longer than 256 characters,
// its name cannot be read, or it would not fit a path; else nothing.
Status CheckNameLength(TargetServiceSession* s, ScanEntry* e) {
  uint32_t length = 0;
  Status read = OVSM_EntryNameLength(e, &length);
  bool too_long = !read.ok() || length > kMaxComponentLength;
  if (!too_long) {
    PathName* path = TrialPath();
    too_long = !OVSM_EntryName(e, s->name_space.type, &path).ok();
  }
  if (!too_long) return Status();
  std::string why = RSC_Text(kResourceText, kOvsmNoResourceInfo).value_or("");
  return STATUS_New(IsDirectory(e) ? kOvsmLongDirectoryName : kOvsmLongDataSetName, nullptr, "%s%s%s",
                    EntryText(e).c_str(), SessionName(s).c_str(), why.c_str());
}

// A warning of a data set the scan left out is reported and counted while
// the session reports names (a transfer), else dropped.
void NoteSkipped(TargetServiceSession* s, Status warning, bool counted = true) {
  if (s->report_long_names) {
    if (counted) ++s->names_skipped;
    EH_ReportStatus(STATUS_GetReporter(), std::move(warning));
  }
}

void ForgetDirectoryLeftOut(TargetServiceSession* s) {
  std::free(s->directory_left_out);
  s->directory_left_out = nullptr;
}

// The target service passed over a data set renamed or removed while the
// walk ran (its entry gives the name): left out like a name that does not
// fit, with the target service's reason. A directory that could not be
// opened was counted then; that it cannot be listed either is only said.
void NotePassedOver(TargetServiceSession* s, ScanEntry* e, uint32_t rc) {
  char why[platform::kTsaErrorTextSize] = {};
  TSA_ErrorText(s->connection->requester, rc, why);
  const std::string name = EntryText(e);
  const bool counted_before = IsDirectory(e) && s->directory_left_out != nullptr &&
                              name == s->directory_left_out;
  if (counted_before) ForgetDirectoryLeftOut(s);
  NoteSkipped(s,
              STATUS_New(IsDirectory(e) ? kOvsmLongDirectoryName : kOvsmLongDataSetName, nullptr,
                         "%s%s%s", name.c_str(), SessionName(s).c_str(), why),
              !counted_before);
}

// At the end of the walk the target service names each directory it listed
// that changed since (its entry gives the name): what entered it after its
// listing is not in the transfer, and it counts among the data sets left out.
// The target service counts those data sets in the entry's size (at least
// one).
void NoteChanged(TargetServiceSession* s, ScanEntry* e) {
  NoteSkipped(s, STATUS_New(kOvsmDirectoryChanged, nullptr, "%s%s", EntryText(e).c_str(),
                            SessionName(s).c_str()));
  const uint32_t missed = e->info != nullptr ? LoadLe32(e->info + kScanValueAt + 12) : 0;
  if (s->report_long_names && missed > 1) {
    s->names_skipped = missed - 1 > UINT32_MAX - s->names_skipped ? UINT32_MAX : s->names_skipped + (missed - 1);
  }
}

// The target service met an aside file (its entry gives the aside name) and
// gave it back or left it: named in every job that walks the tree, for it
// is the user's data in a place no one looks.
void NoteAside(TargetServiceSession* s, ScanEntry* e, uint32_t rc) {
  const std::string name = EntryText(e);
  const size_t leaf = name.find_last_of("/:") + 1;
  std::string own;
  (void)platform::TsaParseAsideName(name.substr(leaf), &own);
  const std::string own_name = name.substr(0, leaf) + own;
  if (rc == platform::kTsaScanAsidePutBack) {
    EH_ReportStatus(STATUS_GetReporter(), STATUS_New(kOvsmAsidePutBack, nullptr, "%s%s%s", SessionName(s).c_str(),
                                                     name.c_str(), own_name.c_str()));
    return;
  }
  char why[platform::kTsaErrorTextSize] = {};
  TSA_ErrorText(s->connection->requester, rc, why);
  // A name that carries none of its own is named with its directory.
  std::string directory = name.substr(0, leaf);
  if (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  EH_ReportStatus(STATUS_GetReporter(),
                  STATUS_New(own.empty() ? kOvsmAsideNoOwnName : kOvsmAsideLeft, nullptr, "%s%s%s%s",
                             SessionName(s).c_str(), name.c_str(),
                             own.empty() ? directory.c_str() : own_name.c_str(), why));
}

// The target service's side of OVSM_SetMissedFilter: the data set the walk
// missed becomes an entry of the session for the caller's test.
bool AskMissedFilter(void* argument, uint8_t* info, uint8_t* names) {
  auto* s = static_cast<TargetServiceSession*>(argument);
  if (s->missed_filter == nullptr) return true;
  ScanEntry entry{};
  InitEntry(&entry, s, 0, info, names);
  // While it is decided it is the scan's current entry, as a data set the
  // walk returns is (the decision reads its state there).
  ScanEntry* current = s->entry;
  s->entry = &entry;
  const bool take = s->missed_filter(s->missed_argument, &entry);
  s->entry = current;
  if (entry.name_handle != nullptr) SMS_CloseNameHandle(&entry.name_handle);
  return take;
}

}  // namespace

void OVSM_SetMissedFilter(TargetServiceSession* s, OvsmMissedFilter filter, void* argument) {
  s->missed_filter = filter;
  s->missed_argument = filter != nullptr ? argument : nullptr;
  if (s->connection == nullptr || s->connection->requester == nullptr) return;
  (void)TSA_SetMissedFilter(s->connection->requester, filter != nullptr ? AskMissedFilter : nullptr,
                            filter != nullptr ? s : nullptr);
}

Status OVSM_ScanBegin(TargetServiceSession* s, ScanEntry** entry) {
  if (s->scan_active) return STATUS_New(kOvsmScanActive, nullptr, "%s", SessionName(s).c_str());
  uint32_t sequence = 0;
  uint8_t* info = nullptr;
  uint8_t* names = nullptr;
  const uint8_t* base = s->scan_base != nullptr ? s->scan_base : s->resource_name;
  uint32_t rc = NWSMTSScanDataSetBegin(s->connection->requester, base, s->scan_control, s->selection, &sequence,
                                       &info, &names);
  const bool skip_base = s->skip_base == 1;
  ResetOneShot(s);
  if (rc != 0) {
    if (rc == kSmsNothingFoundF2 || rc == kSmsNothingFoundE4 || rc == kSmsEndOfDataSets) {
      return NoDataSet(s, rc, "NWSMTSScanDataSetBegin");
    }
    return Failed(s, rc, "NWSMTSScanDataSetBegin");
  }
  s->entry = NewEntry(s, sequence, info, names);
  s->scan_active = 1;
  *entry = s->entry;
  if (skip_base && IsDirectory(s->entry)) return OVSM_ScanNextShallow(s, entry);
  return Status();
}

Status OVSM_ScanNext(TargetServiceSession* s, ScanEntry** holder) {
  if (!s->scan_active) return STATUS_New(kOvsmNotScanning, nullptr, "%s", SessionName(s).c_str());
  if (*holder != s->entry) return WrongEntry(s, *holder);
  ScanEntry* e = s->entry;
  uint32_t sequence = e->sequence;
  uint8_t* info = e->info;
  uint8_t* names = e->names;
  uint32_t rc = NWSMTSScanNextDataSet(s->connection->requester, &sequence, &info, &names);
  while (rc == platform::kTsaScanPassedOver || rc == platform::kTsaScanDirectoryChanged ||
         rc == platform::kTsaScanAsidePutBack || rc == platform::kTsaScanAsideLeft) {
    InitEntry(e, s, sequence, info, names);
    if (rc == platform::kTsaScanPassedOver) {
      NotePassedOver(s, e, rc);
    } else if (rc == platform::kTsaScanAsidePutBack || rc == platform::kTsaScanAsideLeft) {
      NoteAside(s, e, rc);
    } else {
      NoteChanged(s, e);
    }
    rc = NWSMTSScanNextDataSet(s->connection->requester, &sequence, &info, &names);
  }
  if (rc != 0) {
    Status status = rc == kSmsEndOfDataSets ? NoDataSet(s, rc, "NWSMTSScanNextDataSet")
                                           : Failed(s, rc, "NWSMTSScanNextDataSet");
    DeleteEntry(e);
    s->entry = nullptr;
    *holder = nullptr;
    s->scan_active = 0;
    return status;
  }
  InitEntry(e, s, sequence, info, names);
  return Status();
}

Status OVSM_ScanEnd(TargetServiceSession* s, ScanEntry** holder) {
  if (!s->scan_active) return Status();
  if (holder == nullptr || *holder != s->entry) return WrongEntry(s, holder != nullptr ? *holder : nullptr);
  ScanEntry* e = s->entry;
  uint32_t sequence = e->sequence;
  uint8_t* info = e->info;
  uint8_t* names = e->names;
  DeleteEntry(e);
  s->entry = nullptr;
  *holder = nullptr;
  uint32_t rc = NWSMTSScanDataSetEnd(s->connection->requester, &sequence, &info, &names);
  s->scan_active = 0;
  return rc != 0 ? Failed(s, rc, "NWSMTSScanDataSetEnd") : Status();
}

void OVSM_NoteDirectoryLeftOut(TargetServiceSession* s, ScanEntry* e) {
  ForgetDirectoryLeftOut(s);
  if (IsDirectory(e)) s->directory_left_out = strdup(EntryText(e).c_str());
}

Status OVSM_ReturnToParent(TargetServiceSession* s, ScanEntry* e, Status warning) {
  if (!warning.ok()) NoteSkipped(s, std::move(warning));
  if (!IsDirectory(e)) return Status();
  uint32_t sequence = e->sequence;
  uint32_t rc = NWSMTSReturnToParent(s->connection->requester, &sequence);
  return rc != 0 ? Failed(s, rc, "NWSMTSReturnToParent") : Status();
}

Status OVSM_ScanBeginShallow(TargetServiceSession* s, ScanEntry** entry) {
  Status status = OVSM_ScanBegin(s, entry);
  while (status.ok() && *entry != nullptr) {
    Status warning = CheckNameLength(s, *entry);
    if (warning.ok()) break;
    Status back = OVSM_ReturnToParent(s, *entry, std::move(warning));
    if (!back.ok()) {
      STATUS_Chain(&back, OVSM_ScanEnd(s, entry));
      return back;
    }
    status = OVSM_ScanNext(s, entry);
  }
  return status;
}

Status OVSM_ScanNextShallow(TargetServiceSession* s, ScanEntry** entry) {
  Status status = OVSM_ScanNext(s, entry);
  while (status.ok() && *entry != nullptr) {
    Status warning = CheckNameLength(s, *entry);
    if (warning.ok()) break;
    Status back = OVSM_ReturnToParent(s, *entry, std::move(warning));
    if (!back.ok()) return back;
    status = OVSM_ScanNext(s, entry);
  }
  return status;
}

Status OVSM_ScanBeginAt(TargetServiceSession* s, PathName* path, ScanEntry** entry) {
  if (s->scan_active) return STATUS_New(kOvsmScanActive, nullptr, "%s", SessionName(s).c_str());
  uint8_t control[kScanControlSize];
  OVSM_InitScanControl(control);
  StoreLe32(control + kScanControlTypeAt, 1);
  uint8_t* built = nullptr;
  const uint8_t* base = s->resource_name;
  if (path != nullptr && PATH_ComponentCount(path) > 0) {
    if (Status status = OVSM_BuildName(s, path, s->prefix, &built); !status.ok()) return status;
    base = built;
  }
  uint32_t sequence = 0;
  uint8_t* info = nullptr;
  uint8_t* names = nullptr;
  uint32_t rc = NWSMTSScanDataSetBegin(s->connection->requester, base, control, nullptr, &sequence, &info, &names);
  std::free(built);
  if (rc != 0) {
    if (rc == kSmsNothingFoundF2 || rc == kSmsNothingFoundE4 || rc == kSmsNothingFoundDC) {
      return NoDataSet(s, rc, "NWSMTSScanDataSetBegin");
    }
    return Failed(s, rc, "NWSMTSScanDataSetBegin");
  }
  s->entry = NewEntry(s, sequence, info, names);
  s->scan_active = 1;
  *entry = s->entry;
  return Status();
}

Status OVSM_SetScanBase(TargetServiceSession* s, PathName* path, uint8_t skip_base) {
  if (path != nullptr && PATH_ComponentCount(path) > 0) {
    uint8_t* built = nullptr;
    if (Status status = OVSM_BuildName(s, path, s->prefix, &built); !status.ok()) return status;
    std::free(s->scan_base);
    s->scan_base = built;
  } else {
    SMS_FreeAndClear(&s->scan_base);
  }
  s->skip_base = skip_base;
  return Status();
}

Status OVSM_BuildScanName(TargetServiceSession* s, PathName* path, uint32_t selection) {
  char text[kMaxNameText + 1];
  uint8_t prefix = (selection == 8 || selection == 9) ? 0 : 1;
  if (Status status = OVSM_PathToNameText(s, path, prefix, text, sizeof text); !status.ok()) return status;
  const NameSpaceRecord& ns = s->name_space;
  uint32_t rc;
  if (s->selection == nullptr || s->selection_handle == nullptr) {
    if (s->selection_handle != nullptr) SMS_CloseNameHandle(&s->selection_handle);
    rc = SMS_PutFirstName(&s->selection, ns.type, selection, ns.reverse, ns.separator1, ns.separator2, text,
                          &s->selection_handle);
  } else {
    rc = NWSMPutNextName(&s->selection, s->selection_handle, ns.type, selection, ns.reverse, ns.separator1,
                         ns.separator2, text);
  }
  return OVSM_MapSmsError(nullptr, rc, "NWSMPutNextName");
}

Status OVSM_DeleteDataSet(ScanEntry* e) {
  TargetServiceSession* s = e->session;
  uint32_t rc = NWSMTSDeleteDataSet(s->connection->requester, e->sequence);
  if (rc == 0) return Status();
  Status status = OVSM_MapSmsError(s->connection->requester, rc, "NWSMTSDeleteDataSet");
  STATUS_Chain(&status, STATUS_New(kOvsmDeleteFailed, nullptr, "%s%s", SessionName(s).c_str(), EntryText(e).c_str()));
  return status;
}

}  // namespace orv
