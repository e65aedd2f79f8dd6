// One data set from the target service into the writer stream.
#include <cstdlib>
#include <cstring>

#include "mover/frame_stream.h"
#include "mover/session_index.h"
#include "mover/sidf_fields.h"
#include "mover/transfer_internal.h"
#include "platform/computer_name.h"
#include "platform/env_var.h"
#include "runtime/byte_order.h"

namespace orv {
namespace {

uint32_t ReadFromTarget(void* connection, uint32_t handle, uint32_t wanted, uint32_t* count,
                        uint8_t* buffer) {
  return NWSMTSReadDataSet(static_cast<TsaRequester*>(connection), handle, wanted, count, buffer);
}

TsaRequester* RequesterOf(TargetServiceSession* target) {
  return target->connection != nullptr ? target->connection->requester : nullptr;
}

// BS-23 "%s%s%lu%s" for a target-service result.
Status OpenFailed(TargetServiceSession* target, PathName* path, uint32_t result) {
  char text[platform::kTsaErrorTextSize] = {};
  TSA_ErrorText(RequesterOf(target), result, text);
  return STATUS_New(kBsOpenFailed, nullptr, "%s%s%lu%s", BsDisplayName(target).c_str(),
                    BsPathText(path).c_str(), result, text);
}

uint32_t Saturated(uint64_t value) {
  return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

}  // namespace

uint32_t BS_TimeToDosDateTime(const DateTime* time) {
  if (time->local.tm_year + 1900 < 1980) return 0;
  return PTM_EncodeDosTime(&time->local);
}

Status BS_SetTargetOption(TargetServiceSession* target, uint32_t option, uint32_t bit) {
  char text[platform::kTsaErrorTextSize] = {};
  uint32_t value1 = 0, value2 = 0;
  const uint32_t rc = TSA_SetOption(RequesterOf(target), option, text, &value1, &value2);
  if (rc != 0) return OVSM_MapSmsError(RequesterOf(target), rc, "TSA_SetOption");
  if (text[0] != '\0') {
    uint8_t* control = target->scan_control + kScanControlTypeAt;
    StoreLe32(control, LoadLe32(control) | bit);
  }
  return nullptr;
}

Status BS_OpenDataSetForBackup(TargetServiceSession* target, ScanEntry* entry, PathName* path,
                               bool report_fallback, bool* fallback, uint32_t* handle) {
  *fallback = false;
  TsaRequester* requester = RequesterOf(target);
  if (TSA_OpenDataSetForBackup(requester, entry->sequence, 0, handle) == 0) return nullptr;
  const uint32_t rc = TSA_OpenDataSetForBackup(requester, entry->sequence, 3, handle);
  const std::string name = BsDisplayName(target);
  const std::string text = BsPathText(path);
  switch (rc) {
    case 0:
      *fallback = true;
      if (report_fallback) {
        BsReport(STATUS_New(kBsFallbackOpen, nullptr, "%s%s", name.c_str(), text.c_str()));
      }
      return nullptr;
    case kSmsDataSetInUse:
      return STATUS_New(kBsInUse, nullptr, "%s%s", name.c_str(), text.c_str());
    case kSmsAccessDenied:
      return STATUS_New(kBsAccessDenied, nullptr, "%s%s", name.c_str(), text.c_str());
    case kSmsResourceGone:
    case kSmsResourceGone2:
      return STATUS_New(kBsOpenRefused, nullptr, "%s%s", name.c_str(), text.c_str());
    case kSmsSystemInUse: {
      std::string computer = platform::ComputerName().substr(0, 49);
      std::string root = platform::GetEnvironment("SYSTEMROOT").value_or("");
      return STATUS_New(kBsSystemInUse, nullptr, "%s%s%s%s", name.c_str(), text.c_str(),
                        computer.c_str(), root.c_str());
    }
    default:
      return OpenFailed(target, path, rc);
  }
}

Status BS_ReadDataSetFromTarget(TargetServiceSession* target, ScanEntry* entry, PathName* path,
                                FramedBlockWriter* writer, uint8_t* scratch,
                                TransferContext* context, uint32_t open_mode, bool report_fallback,
                                bool* fallback, uint32_t* bytes, bool* changed,
                                uint32_t opened) {
  *fallback = false;
  *bytes = 0;
  if (changed != nullptr) *changed = false;
  const uint8_t* info = entry->info;
  const uint8_t* names = entry->names;
  if (info == nullptr || names == nullptr) return OpenFailed(target, path, kSmsBadArgument);

  // What does not fit its place is passed over before anything is written.
  SidfCursor c = {scratch, kBsScratchSize};
  const uint32_t characteristics = SIDF_PutCharacteristics(c, info, names);
  SidfIndexEntry probe;
  probe.names = names;
  bool have_previous = false;
  uint32_t previous_block = 0;
  SidfCursor index = {context->index_buffer, sizeof context->index_buffer};
  const bool index_fits = SIDF_PutIndexEntry(index, probe, &have_previous, &previous_block) != 0;
  const bool names_fit = uint32_t{LoadLe16(names + 2)} + 2 <= kSiNameBufferSize;
  uint32_t handle = opened;
  if (characteristics == 0 || !index_fits || !names_fit) {
    if (handle != 0) (void)NWSMTSCloseDataSet(RequesterOf(target), &handle);
    return OpenFailed(target, path, kSmsNoRoom);
  }

  Status status;
  if (handle == 0) status = BS_OpenDataSetForBackup(target, entry, path, report_fallback, fallback, &handle);
  if (status) return status;

  DateTime now;
  PTM_InitDateTime(&now);
  PTM_SetToNow(&now);
  const uint32_t read_time = BS_TimeToDosDateTime(&now);
  uint32_t block = 0, offset = 0;
  status = FDM_BeginDataSet(*writer, &block, &offset);
  if (!status) {
    status = FDM_WriteBytes(writer->writer(), scratch, characteristics);
    uint32_t data = 0;
    if (!status) {
      const FdmTarget source = {&ReadFromTarget, nullptr, RequesterOf(target)};
      status = FDM_ReadDataSetFromTarget(writer->writer(), source, handle, &data);
    }
    *bytes = Saturated(uint64_t{characteristics} + data);

    // The frame is on its way to the medium: the entry is kept, marked
    // failed when the copy did not complete.
    TransferEntry recorded{};
    recorded.block_number = block;
    recorded.offset = offset;
    recorded.date_time3 = LoadLe32(info + kScanDosTimeAt + 8);
    recorded.scan_value4 = LoadLe32(info + kScanValueAt + 12);
    recorded.size = OVSM_ScanInfoSize(info);
    recorded.parent = info[kScanFlagAt + 2] != 0 ? 1 : 0;
    recorded.fallback_open = *fallback ? 1 : 0;
    recorded.mark = status ? kBsEntryFailed : 0;
    recorded.reserved2 = read_time;
    recorded.read_state = OVSM_ScanInfoState(info);
    // A mark that leaves the data set's archive bit alone is made now, with
    // the data set still open from its read. One that clears it waits until
    // the session is safe on the medium (BS_MarkDataSets): a later job
    // passes over what was marked, and a session lost would take the data
    // set with it.
    // The target service refuses the mark of a data set that changed while
    // it was read.
    if (!status && !*fallback && !BsMarkWaitsForSession(open_mode)) {
      BsMarkResult(target, TSA_MarkDataSetBackedUp(RequesterOf(target), handle,
                                                   static_cast<uint16_t>(open_mode), read_time));
    }
    // Its close tells whether the data set changed while it was read: the
    // stream kept its length, but the copy is not the file at any moment.
    // It is not recorded, listed or marked; the next backup takes it again.
    const uint32_t closed = NWSMTSCloseDataSet(RequesterOf(target), &handle);
    if (!status && (closed == platform::kTsaChangedWhileRead || closed == platform::kTsaRenamedWhileRead)) {
      recorded.mark = kBsEntryFailed;
      if (changed != nullptr) *changed = true;
      BsReport(STATUS_New(closed == platform::kTsaRenamedWhileRead ? kBsRenamedWhileRead : kBsChangedWhileRead,
                          nullptr, "%s%s", BsDisplayName(target).c_str(), BsPathText(path).c_str()));
    }
    STATUS_Chain(&status, SI_AppendEntry(context, &recorded, names));
    if (status && BsHoldsSmsResult(status.get())) {
      STATUS_Chain(&status, STATUS_New(kBsReadFailed, nullptr, "%s%s", BsDisplayName(target).c_str(),
                                       BsPathText(path).c_str()));
    }
    return status;
  }
  (void)NWSMTSCloseDataSet(RequesterOf(target), &handle);
  return status;
}

}  // namespace orv
