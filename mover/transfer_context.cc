/*
 * Keeps an indexed record of data sets, with the fixed-size entries in a chunked store and their
 * variable-length name lists back to back in a stream. Each entry carries the stream position and
 * length of its list, which ties the two together. Appending writes at the stream's end; reading
 * seeks back and refills one shared buffer, so a later read replaces the names an earlier one
 * returned.
 */
#include "mover/transfer_context.h"

#include <cstring>

#include "mover/mover_codes.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"

namespace orv {

void SI_InitContext(TransferContext* context) {
  std::memset(context, 0, sizeof(*context));
  XFER_AttachBuffer(&context->stream, context->stream_buffer, kSiStreamBufferSize);
  XFER_Reset(&context->stream);
  // Allocated after the memset, which would otherwise wipe the pointer.
  context->entries = new TransferEntryStore();
}

TransferContext* SI_NewContext() {
  auto* context = static_cast<TransferContext*>(MEM_Alloc(sizeof(TransferContext)));
  SI_InitContext(context);
  return context;
}

void SI_ClearContext(TransferContext* context) {
  XFER_End(&context->stream);
  delete context->entries;
  // Leaves entries null, so SI_EntryCount reports 0 from here on.
  std::memset(context, 0, sizeof(*context));
}

void SI_DeleteContext(TransferContext* context) {
  if (context == nullptr) return;
  SI_ClearContext(context);
  MEM_Free(context);
}

Status SI_AddEntry(TransferContext* context, const TransferScanValues& scan,
                   const uint8_t* name_list, uint32_t block_number, uint32_t offset,
                   uint32_t fallback_open) {
  TransferEntry entry{};
  entry.block_number = block_number;
  entry.offset = offset;
  entry.date_time3 = scan.date_time3;
  entry.scan_value4 = scan.data_size;
  entry.size = scan.data_size;
  entry.parent = scan.flag_byte3;
  entry.fallback_open = fallback_open;
  return SI_AppendEntry(context, &entry, name_list);
}

Status SI_AppendEntry(TransferContext* context, TransferEntry* entry, const uint8_t* name_list) {
  // The stored length is the buffer's in-use word plus the word itself; it
  // must fit the name buffer it is read back into (and its u16 field).
  const uint32_t length = uint32_t{LoadLe16(name_list + 2)} + 2;
  // An in-use word of 4094 gives 4096 bytes and still fits; 4095 gives 4097 and is refused.
  if (length > kSiNameBufferSize) {
    return STATUS_New(kSiNamesTooLong, nullptr, "%lu", length);
  }
  entry->index = SI_EntryCount(context);
  entry->name_position = context->stream.position;
  entry->name_length = static_cast<uint16_t>(length);
  entry->name = nullptr;
  // An earlier SI_GetEntry may have left the position inside the stream, where writing would
  // overwrite stored names.
  if (context->stream.position != context->stream.end) {
    uint32_t position = 0;
    Status moved = XFER_Seek(&context->stream, 0, kXferFromEnd, &position);
    if (!moved.ok()) return moved;
    entry->name_position = position;
  }
  context->entries->push_back(*entry);
  uint32_t written = 0;
  return XFER_Write(&context->stream, name_list, length, &written);
}

Status SI_GetEntry(TransferContext* context, TransferEntry** entry, uint32_t index) {
  if (index >= SI_EntryCount(context)) return STATUS_New(kSiEnd, nullptr, "");
  // Null starts a walk, and the pointer handed out by the previous call continues it.
  if (*entry != nullptr && *entry != &context->current) {
    return STATUS_New(kSiNotCurrent, nullptr, "");
  }
  const TransferEntry read = (*context->entries)[index];
  *entry = &context->current;
  // This is a copy: changes to it reach the store only through SI_PutEntry.
  context->current = read;
  context->current.name = context->name_buffer;
  uint32_t position = 0;
  Status moved = XFER_Seek(&context->stream, read.name_position, kXferFromStart, &position);
  if (!moved.ok()) return moved;
  uint32_t count = 0;
  return XFER_Read(&context->stream, context->name_buffer, read.name_length, &count);
}

Status SI_PutEntry(TransferContext* context, const TransferEntry* entry) {
  if (entry->index >= SI_EntryCount(context)) return STATUS_New(kSiEnd, nullptr, "");
  (*context->entries)[entry->index] = *entry;
  return nullptr;
}

}  // namespace orv
