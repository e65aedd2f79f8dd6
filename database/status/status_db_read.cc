// Reading stored statuses back: a DBSTATUS record as a status object, and a
// stored chain as a status chain.
#include <cstring>
#include <vector>

#include "database/core/db_status.h"
#include "database/status/status_db.h"
#include "foundation/fs_helpers.h"
#include "foundation/operation_id.h"
#include "runtime/path.h"
#include "platform/files.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"
#include "runtime/status_files.h"

namespace orv {

namespace {

// The extra data kept in a "DMP" attachment: its kind byte, then at most
// 65535 data bytes. Null when the file is missing or unreadable.
StatusExtraData* LoadExtraData(DbTable* table, const char* name) {
  // A name that fails the attachment name rule and a directory that will not open both give -1
  // here, so a status without a usable dump file just has no extra data.
  const int fd = DB_OpenAttachment(table, name);
  if (fd < 0) return nullptr;
  std::vector<uint8_t> bytes(1 + kMaxExtraDataLength);
  size_t have = 0;
  bool failed = false;
  // One read may return fewer bytes than asked, so the loop goes on until end of file, an error or
  // a full buffer; bytes of a longer file beyond the buffer are not read.
  while (have < bytes.size()) {
    const int64_t n = platform::ReadFile(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0) failed = true;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  platform::CloseFile(fd);
  // An empty file lacks even the kind byte. A file of exactly one byte passes and gives extra data
  // of length 0.
  if (failed || have == 0) return nullptr;
  StatusExtraData* extra = STATUS_NewExtraData(bytes.data() + 1, static_cast<uint32_t>(have - 1));
  // A kind byte other than text is taken as binary, so an unknown value never reaches the status.
  extra->kind = bytes[0] == kExtraDataText ? kExtraDataText : kExtraDataBinary;
  return extra;
}

// A copy of the "STK" attachment as the status's own debug file, which
// freeing the status removes; the attachment stays.
void CopyDebugFile(DbTable* table, StatusObject* status, const char* name) {
  if (!DB_AttachmentExists(table, name)) return;
  PathPtr source(DB_AttachmentPath(DB_AsStatusDatabase(table->record->database), name));
  status_internal::MakeDebugFile(status);
  if (status->debug_file == nullptr) return;
  // If the copy fails the status must not keep a path to a debug file that was not fully made, so
  // the path is freed and the field cleared; the status itself is still returned.
  Status copied = OVCLIB_CopyFile(source.get(), status->debug_file);
  if (copied) {
    status_internal::FreeStatusPath(status->debug_file, true);
    status->debug_file = nullptr;
  }
}

char* CopyText(const char* text) {
  const size_t n = std::strlen(text);
  auto* copy = static_cast<char*>(MEM_Alloc(static_cast<uint32_t>(n + 1)));
  std::memcpy(copy, text, n + 1);
  return copy;
}

}  // namespace

Status DB_NewStoredStatus(StatusCode code, StatusExtraData* extra, const std::string& format,
                          const std::vector<DbStatusArgument>& arguments,
                          const char* application_name,
                          std::span<const uint8_t, kOperationIdSize> operation_id) {
  // The inputs only borrow the texts: `in.text` points into `arguments`, which must stay unchanged
  // until STATUS_NewFromArgs has returned.
  std::vector<StatusArgInput> inputs;
  inputs.reserve(arguments.size());
  for (const DbStatusArgument& arg : arguments) {
    StatusArgInput in{};
    switch (arg.letter) {
      case 'g': in.kind = StatusArgInput::Kind::kReal; in.real = arg.real; break;
      case 's': in.kind = StatusArgInput::Kind::kText; in.text = arg.text.c_str(); break;
      // The letters c, d, h and l all arrive here as a 32-bit value that DB_DecodeStatusArguments
      // has already widened, with sign for d and without for h.
      default: in.kind = StatusArgInput::Kind::kInteger; in.value = arg.value; break;
    }
    inputs.push_back(in);
  }
  Status status = STATUS_NewFromArgs(code, extra, format.empty() ? nullptr : format.c_str(),
                                     inputs.data(), static_cast<uint32_t>(inputs.size()));
  if (application_name[0] != '\0') status->application_name = CopyText(application_name);
  // Sixteen-bit and wider fields have no spare marker for "no operation", so an id of zero bytes
  // only means none, and the status then gets no operation id object.
  static constexpr uint8_t kNoId[kOperationIdSize] = {};
  if (std::memcmp(operation_id.data(), kNoId, kOperationIdSize) != 0) {
    status->operation_id = ORV_NewOperationId();
    ORV_DecodeOperationId(status->operation_id, operation_id);
  }
  return status;
}

Status DB_StatusFromRecord(DbTable* table, Status* status_out) {
  status_out->reset();
  DbStatusRecord record;
  // The record is checked before any attachment is opened or copied, so a damaged one returns with
  // `*status_out` null and no debug file made.
  Status damaged = DB_DecodeStatusRecord(table, &record);
  if (damaged) return damaged;
  std::vector<DbStatusArgument> arguments;
  (void)DB_DecodeStatusArguments(record.format, record.data, &arguments);  // checked above

  const DbStatusHead& head = record.head;
  StatusExtraData* extra = LoadExtraData(table, head.dump_file);
  Status status = DB_NewStoredStatus(head.code, extra, record.format, arguments,
                                     head.application_id,
                                     std::span<const uint8_t, kOperationIdSize>(head.operation_id));
  status->code_space = head.code_space;
  // The stored 16-bit value is widened with its sign: stored 0xFFFF is -1 and becomes 0xFFFFFFFF.
  status->os_error = static_cast<uint32_t>(static_cast<int32_t>(head.os_status));
  status->creation_time = head.time_created;
  status->address = head.address;
  CopyDebugFile(table, status.get(), head.stack_file);
  // Unlike the debug file, the attached file is not copied: the status gets the path of the
  // database's own file, hence the cleared remove flag below.
  if (DB_AttachmentExists(table, head.attached_file)) {
    status->attached_file =
        DB_AttachmentPath(DB_AsStatusDatabase(table->record->database), head.attached_file);
    status->remove_attached_file = 0;  // the attachment belongs to the database
  }
  *status_out = std::move(status);
  return nullptr;
}

Status DB_ReadStatusChain(DbTable* table, Status* chain_out) {
  chain_out->reset();
  // The chain of the caller's current record is noted first; it is what every record of the walk
  // is compared with.
  const DbStatusChain own = DB_StatusChainOf(table->record->buffer);
  // Link 255 gives the lowest key a record of the chain can have; the walk
  // goes up from there, from the chain's first status to its last.
  Status status;
  DbTable* walk = DB_StartStatusChainWalk(table, 255, DB_NextKey, &status);
  Status chain;
  bool any = false;
  while (status.ok()) {
    // Keys sort by chain before link, so the first record of another chain ends this one.
    if (DB_StatusChainOf(walk->record->buffer) != own) break;
    Status one;
    status = DB_StatusFromRecord(walk, &one);
    // A damaged record gives up the whole chain: the statuses gathered so far are dropped and the
    // caller gets only the failure.
    if (status) break;
    STATUS_Chain(&chain, std::move(one));
    any = true;
    status = DB_FindRecord(walk, DB_NextKey, DB_NextKey);
  }
  DB_DeleteTable(walk);
  // Running off the end of the index is the normal end for the last chain in it, but only once a
  // record has been read; otherwise the not-found status goes back to the caller.
  if (status.code() == kDbNotFound && any) status.reset();
  if (status) return status;
  // Reached when the walk's first record already belonged to another chain: the search succeeded,
  // so the not-found status has to be made here.
  if (!any) {
    return STATUS_New(kDbNotFound, nullptr, "%hu%s%s",
                      static_cast<uint16_t>(DB_EngineFileNumber(table->record->database,
                                                                kStatusKeyFile)),
                      DB_DisplayName(table->record->database),
                      DB_DirectoryText(table->record->database));
  }
  *chain_out = std::move(chain);
  return nullptr;
}

}  // namespace orv
