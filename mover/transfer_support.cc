// Display, reporting and text helpers of the transfer sessions.
#include <cstring>

#include "foundation/media_identity.h"
#include "foundation/status_routing.h"
#include "media/tape_identity.h"
#include "mover/mover_codes.h"
#include "mover/transfer_internal.h"
#include "runtime/location_ops.h"
#include "service/job_status_display.h"

namespace orv {

// A null target gives an empty string; the zeroed buffer also leaves the text empty if no name is
// written into it.
std::string BsDisplayName(const TargetServiceSession* target) {
  char name[kLocTextSize] = {};
  if (target != nullptr) OVSM_SessionName(target, name, sizeof name);
  return name;
}

// The text is wanted for reports about other failures, so a failure to read the header is dropped
// and whatever the zeroed identity holds by then is formatted.
std::string BsMediumText(MdVolume* volume) {
  MediaIdentity identity{};
  Status dropped = MUM_IdentityFromTapeHeader(&identity, volume);
  dropped.reset();
  char text[128] = {};
  MUM_FormatIdentity(&identity, text, sizeof text);
  return text;
}

std::string BsPathText(PathName* path) { return path != nullptr ? PATH_Text(path) : ""; }

// Takes the status over, and an empty one is ignored, so callers can pass a result on without
// testing it first.
void BsReport(Status status) {
  if (status) EH_ReportStatus(STATUS_GetReporter(), std::move(status));
}

void BsMarkResult(TargetServiceSession* target, uint32_t result) {
  // Called for each data set marked, so the flag on the target keeps a volume that refuses every
  // mark from filling the log with the same report. Other results, failures included, pass
  // silently.
  if (result != platform::kTsaMarksNotStored || target->marks_refusal_told != 0) return;
  target->marks_refusal_told = 1;
  char why[platform::kTsaErrorTextSize] = {};
  (void)TSA_ErrorText(target->connection->requester, result, why);
  BsReport(STATUS_New(kBsMarksNotStored, nullptr, "%s%s", BsDisplayName(target).c_str(), why));
}

Status BsNoAbort(void*) { return nullptr; }

void BsShowStatus(WorkerDisplay* display, uint32_t message_id, const TargetServiceSession* target) {
  if (display == nullptr || display->display == nullptr) return;
  if (target == nullptr) {
    SPUI_SetStatus(display->display, message_id, nullptr);
    return;
  }
  NetLocation location;
  LOC_Clear(&location);
  OVSM_FormatSessionName(target, &location);
  SPUI_SetStatus(display->display, message_id, &location);
}

void BsShowPath(WorkerDisplay* display, PathName* path, bool file) {
  if (display != nullptr && display->display != nullptr) {
    SPUI_ShowPath(display->display, path, file ? 1 : 0);
  }
}

void BsShowAmounts209(WorkerDisplay* display, double first, double second) {
  if (display != nullptr && display->display != nullptr) {
    SPUI_ShowAmounts209(display->display, first, second);
  }
}

void BsShowAmounts210(WorkerDisplay* display, double first, double second) {
  if (display != nullptr && display->display != nullptr) {
    SPUI_ShowAmounts210(display->display, first, second);
  }
}

void BsSessionStart(WorkerDisplay* display) {
  if (display != nullptr) SPUI_SessionStartHook(display);
}

void BsSessionEnd(WorkerDisplay* display) {
  if (display != nullptr) SPUI_SessionEndHook(display);
}

// The whole chain is walked because other statuses may have been chained around the target
// service's own result.
bool BsHoldsSmsResult(const StatusObject* chain) {
  for (const StatusObject* s = chain; s != nullptr; s = s->next) {
    if (s->code_space == kCodeSpaceSms) return true;
  }
  return false;
}

Status BsMediumFull(MdDataSession* data_session, MdVolume* volume) {
  const char* name = data_session != nullptr ? MD_DataSessionName(data_session) : "";
  return STATUS_New(kBsMediumFull, nullptr, "%s%s", name, BsMediumText(volume).c_str());
}

// Serves as the condition of the entry loops. It overwrites the status on each call, so a loop
// body must break on a failure of its own before the next call, or that failure is lost. With
// three entries, indexes 0 to 2 give true and index 3 gives false.
bool BsEntryAt(TransferContext* context, uint32_t index, TransferEntry** entry, Status* status) {
  *entry = nullptr;
  *status = SI_GetEntry(context, entry, index);
  // Running past the last entry is the normal end, not an error. After the loop an empty status
  // therefore means that all entries were seen, and a set one that the walk broke off.
  if (status->code() == kSiEnd) status->reset();
  return status->ok() && *entry != nullptr;
}

Status BsOpenWriteSession(MdVolume* volume, const char* name, TargetServiceSession* target,
                          const char* location, MdDataSession** session) {
  TsaConnection* connection = target->connection;
  char type[platform::kTsaServiceTextSize] = {};
  char version[platform::kTsaServiceTextSize] = {};
  // The service's type and version only describe the session, so failing to get them does not stop
  // the open; the zeroed buffers then go in as empty strings.
  Status typed = OVSM_ServiceType(connection, type, version);
  typed.reset();
  return MD_OpenDataSessionForWrite(
      volume, name, connection->tsa_name != nullptr ? connection->tsa_name : "", type, version,
      connection->target_name != nullptr ? connection->target_name : "",
      target->resource != nullptr ? target->resource : "", location, session);
}

// Gives up a session whose contents must not count on the medium. The statuses are dropped because
// the callers are already cleaning up. The caller's pointer ends up null, so a later cleanup, as
// in BS_DestroySession, does not close the same session twice.
void BsDropDataSession(MdVolume* volume, MdDataSession** session, bool close_first) {
  if (*session == nullptr) return;
  if (close_first) {
    Status closed = MD_SessionClose(*session);
    closed.reset();
  }
  Status discarded = MD_DiscardDataSession(volume, *session);
  discarded.reset();
  // The discard still needs the session object, so it is released only afterwards.
  MD_CloseDataSession(*session);
  *session = nullptr;
}

// Wraps a stored name list so that OVSM_EntryName can build a path from it without a scan. The
// entry only borrows the names and the target, which must outlive it; its other fields stay zero.
ScanEntry BsNameEntry(TargetServiceSession* target, uint8_t* names) {
  ScanEntry entry{};
  entry.names = names;
  entry.session = target;
  return entry;
}

}  // namespace orv
