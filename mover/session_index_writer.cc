// The session index written into a media data session's index part.
#include "foundation/exit_handlers.h"
#include "media/media_driver.h"
#include "mover/block_stream.h"
#include "mover/frame_stream.h"
#include "mover/session_index.h"
#include "mover/transfer_context.h"

namespace orv {
namespace {

// Writes a transfer context's entries as the index of a media data session. SI_WriteSessionIndex
// switches the session to index mode, collects the header from session, descriptor, volume and
// context, and then lets SI_WriteSessionIndexBody pull the entries through NextEntry, with an
// IndexWalk holding the position. The context's index_bytes is zeroed first and set only when both
// the body and the finish succeed.
struct IndexWalk {
  TransferContext* context;
  uint32_t next = 0;
};

Status NextEntry(void* argument, SidfIndexEntry* out) {
  auto* walk = static_cast<IndexWalk*>(argument);
  TransferEntry* entry = nullptr;
  Status got = SI_GetEntry(walk->context, &entry, walk->next);
  if (got) return got;  // SI-1 after the last
  ++walk->next;
  out->block = entry->block_number;
  out->offset = entry->offset;
  // Any non-zero value is stored as 1, here and in the two other flags below.
  out->fallback = entry->fallback_open != 0 ? 1 : 0;
  out->mark = entry->mark != 0 ? 1 : 0;
  out->dos_time3 = entry->date_time3;
  out->flag_byte3 = entry->parent != 0 ? 1 : 0;
  out->scan_value4 = entry->scan_value4;
  // Only the pointer is handed over, so the entry's name buffer must stay valid until this entry
  // has been formatted.
  out->names = entry->name;
  return nullptr;
}

void DeleteWriterAtExit(void* writer) { FDM_DeleteWriter(static_cast<BlockWriter*>(writer)); }

}  // namespace

Status SI_WriteSessionIndex(TransferContext* context, MdDataSession* session, BufferPool* pool) {
  context->index_bytes = 0;
  Status status = MD_SetSessionMode(session, kSessionModeIndex);
  if (status) return status;
  MD_SessionDescriptorOperation16(session, 2);

  MdSessionDescriptor* descriptor = MD_SessionDescriptor(session);
  MdVolume* volume = MD_SessionVolume(session);
  // Zeroed so that the text is empty if the read stores nothing. The header keeps a pointer to
  // this array, which therefore has to live until the body is written.
  char volume_header[kVolumeHeaderSize] = {};
  // A failed read is dropped on purpose: the index is still written, with whatever volume text is
  // there.
  Status dropped = MD_ReadVolumeHeader(volume, volume_header);
  dropped.reset();
  SidfSessionHeader header;
  header.descriptor_value = MD_SessionDescriptorValue(session);
  header.session_name = MD_DataSessionName(session);
  MD_SessionDescriptorDateTime(session, &header.descriptor_time);
  header.source_name = descriptor->source_name;
  header.os_text = descriptor->os_name;
  header.os_version = descriptor->os_version;
  dropped = MD_VolumeDateTime(volume, &header.volume_time);
  dropped.reset();
  header.volume_header = volume_header;
  header.first_flag = static_cast<uint8_t>(context->first_session_flag != 0);
  header.second_flag = static_cast<uint8_t>(context->second_session_flag != 0);
  header.entries = SI_EntryCount(context);

  BlockWriter* writer = FDM_NewWriter(session, pool, kFdmStreamMode | kFdmTolerateEarlyWarning, 0);
  // Covers an exit during the write. The handler is unregistered before the normal delete below,
  // or the writer could be deleted twice.
  EXIT_RegisterHandler(&DeleteWriterAtExit, writer);
  IndexWalk walk{context};
  uint32_t written = 0;
  {
    FramedBlockWriter framed(writer, false);
    status = SI_WriteSessionIndexBody(framed, header, &NextEntry, &walk, &written);
    // The writer is finished even after the body failed, but the body's error is the one kept.
    Status finished = FDM_FinishWriter(writer);
    if (!status) status = std::move(finished);
  }
  (void)EXIT_UnregisterHandler(&DeleteWriterAtExit, writer);
  FDM_DeleteWriter(writer);
  if (!status) context->index_bytes = written;
  return status;
}

}  // namespace orv
