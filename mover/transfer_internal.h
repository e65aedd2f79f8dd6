// Shared steps of the transfer session and the catalogue copies.
#pragma once

#include <string>

#include "mover/transfer_session.h"
#include "mover/worker_display.h"

namespace orv {

// The target session's display name.
std::string BsDisplayName(const TargetServiceSession* target);
// The display text of the medium's identity.
std::string BsMediumText(MdVolume* volume);
// The text of a path (empty for none).
std::string BsPathText(PathName* path);
void BsReport(Status status);
// The result of a mark: a mark the target service could not keep is
// reported (BS-35, once a target session).
void BsMarkResult(TargetServiceSession* target, uint32_t result);
Status BsNoAbort(void* argument);

// The display, when there is one.
void BsShowStatus(WorkerDisplay* display, uint32_t message_id, const TargetServiceSession* target);
void BsShowPath(WorkerDisplay* display, PathName* path, bool file);
void BsShowAmounts209(WorkerDisplay* display, double first, double second);
void BsShowAmounts210(WorkerDisplay* display, double first, double second);
void BsSessionStart(WorkerDisplay* display);
void BsSessionEnd(WorkerDisplay* display);

// True when the chain holds a status of the storage-management code space.
bool BsHoldsSmsResult(const StatusObject* chain);
// The media data session's name and the medium's identity as BS-6.
Status BsMediumFull(MdDataSession* data_session, MdVolume* volume);
// Opens the media data session `name` for writing the data sets of the
// target session's service and resource.
Status BsOpenWriteSession(MdVolume* volume, const char* name, TargetServiceSession* target,
                          const char* location, MdDataSession** session);

// Entry `index` of the context into *entry: false after the last (SI-1
// dropped) and on a failure (left in *status).
bool BsEntryAt(TransferContext* context, uint32_t index, TransferEntry** entry, Status* status);
// A data session that does not count: closed when asked (status dropped),
// discarded (status dropped), its handle freed and forgotten.
void BsDropDataSession(MdVolume* volume, MdDataSession** session, bool close_first);

// A scan entry over a name list (no scan behind it), for reading names.
ScanEntry BsNameEntry(TargetServiceSession* target, uint8_t* names);

}  // namespace orv
