// The block writer: fills pool buffers and queues each full one for the
// worker to write as one transfer block.
#include <cstring>
#include <new>

#include "mover/block_stream_internal.h"
#include "platform/test_failpoint.h"
#include "runtime/memory.h"

namespace orv {

namespace {

Status WriteBlockTask(uintptr_t owner, uintptr_t argument) {
  auto* writer = reinterpret_cast<BlockWriter*>(owner);
  auto* buffer = reinterpret_cast<DataBuffer*>(argument);
  const auto length = static_cast<size_t>(buffer->write_position - buffer->data);
  Status written = MD_WriteBlock(writer->common.session, std::span<const uint8_t>(buffer->data, length));
  if (written.code() == kMdEarlyWarning && (writer->flags & 1) != 0) written.reset();
  if (written.ok()) platform::FailpointReach("mover-block-written");
  return written;
}

// Collects one finished write and gives its buffer back; the write's status
// (or the wait's failure) is the result.
Status CollectWrite(BlockWriter* writer) {
  DataBuffer* buffer = nullptr;
  Status result;
  Status waited = FdmCollect(&writer->common, &buffer, &result);
  if (!waited.ok()) return waited;
  if (buffer != nullptr) {
    writer->bytes_queued -= buffer->used_length;
    MX_ReturnBuffer(writer->common.pool, buffer);
  }
  return result;
}

}  // namespace

void FDM_InitWriter(BlockWriter* writer, MdDataSession* session, BufferPool* pool, uint32_t mode) {
  FdmInitCommon(&writer->common, session, pool, mode);
  writer->bytes_queued = 0;
  writer->flags = (mode & kFdmTolerateEarlyWarning) != 0 ? 1 : 0;
  writer->continuation = 0;
  writer->length_patch = nullptr;
  writer->frame_end = nullptr;
}

BlockWriter* FDM_NewWriter(MdDataSession* session, BufferPool* pool, uint32_t mode,
                           uint32_t /*reserved*/) {
  auto* writer = new (MEM_Alloc(sizeof(BlockWriter))) BlockWriter{};
  FDM_InitWriter(writer, session, pool, mode);
  return writer;
}

void FDM_CloseWriter(BlockWriter* writer) { FdmCloseCommon(&writer->common); }

void FDM_DeleteWriter(BlockWriter* writer) {
  if (writer == nullptr) return;
  FDM_CloseWriter(writer);
  writer->~BlockWriter();
  MEM_Free(writer);
}

Status FDM_FlushWriter(BlockWriter* writer) {
  BlockStreamCommon& c = writer->common;
  // Finished writes are collected first, so that a failed one surfaces here.
  while ((c.pool->free_list.count == 0 || TQ_CompletedCount(&c.queue) > 0) &&
         FdmInFlight(&c) > 0) {
    Status collected = CollectWrite(writer);
    if (!collected.ok()) return collected;
  }
  DataBuffer* buffer = nullptr;
  Status taken = FDM_TakeFreeBuffer(c.pool, &buffer);
  if (!taken.ok()) return taken;
  c.current = buffer;
  Status prepared =
      MD_PrepareWriteBuffer(c.session, std::span<uint8_t>(buffer->data, buffer->used_length));
  if (!prepared.ok()) return prepared;
  if (writer->continuation != 0) {
    writer->continuation = 0;
    if (c.frames != nullptr && c.frames->write_continuation != nullptr) {
      return c.frames->write_continuation(writer);
    }
  }
  return nullptr;
}

Status FDM_QueueFullBuffer(BlockWriter* writer) {
  BlockStreamCommon& c = writer->common;
  if (c.frames != nullptr && c.frames->patch_length != nullptr) c.frames->patch_length(writer, true);
  DataBuffer* buffer = c.current;
  c.current = nullptr;
  writer->bytes_queued += buffer->used_length;
  Status posted = FdmPost(&c, buffer, &WriteBlockTask, reinterpret_cast<uintptr_t>(writer));
  if (!posted.ok()) {
    writer->bytes_queued -= buffer->used_length;
    MX_ReturnBuffer(c.pool, buffer);
  }
  return posted;
}

Status FDM_FinishWriter(BlockWriter* writer) {
  BlockStreamCommon& c = writer->common;
  if (c.frames != nullptr && c.frames->patch_length != nullptr) c.frames->patch_length(writer, false);
  Status first;
  if (c.current != nullptr) STATUS_Chain(&first, FDM_QueueFullBuffer(writer));
  while (FdmInFlight(&c) > 0) {
    const uint32_t before = FdmInFlight(&c);
    Status collected = CollectWrite(writer);
    if (!collected.ok() && first.ok()) first = std::move(collected);
    if (FdmInFlight(&c) == before) break;  // nothing came: the worker is gone
  }
  return first;
}

Status FDM_WriteBytes(BlockWriter* writer, const void* bytes, uint32_t n) {
  if (n == 0) return nullptr;
  BlockStreamCommon& c = writer->common;
  if (c.stream_mode != 0) c.driver_note = MD_NoteWriteBytes(c.session, n, bytes);
  const auto* from = static_cast<const uint8_t*>(bytes);
  while (n > 0) {
    if (c.current == nullptr) {
      Status next = FDM_FlushWriter(writer);
      if (!next.ok()) return next;
    }
    const uint32_t moved = MX_PutBytes(c.current, from, n);
    from += moved;
    n -= moved;
    if (c.current->write_position == c.current->end) {
      Status queued = FDM_QueueFullBuffer(writer);
      if (!queued.ok()) return queued;
    }
  }
  return nullptr;
}

Status FDM_ReadDataSetFromTarget(BlockWriter* writer, const FdmTarget& target, uint32_t handle,
                                 uint32_t* bytes) {
  BlockStreamCommon& c = writer->common;
  *bytes = 0;
  uint32_t reads = 1;
  Status failure;
  for (;;) {
    if (c.current == nullptr) {
      failure = FDM_FlushWriter(writer);
      if (!failure.ok()) break;
    }
    DataBuffer* buffer = c.current;
    const auto wanted = static_cast<uint32_t>(buffer->end - buffer->write_position);
    uint32_t count = 0;
    const uint32_t result = target.read(target.connection, handle, wanted, &count,
                                        buffer->write_position);
    if (result != 0) {
      failure = FDM_MapSmsResult(result, "NWSMTSReadDataSet");
      break;
    }
    if (count > wanted) count = wanted;  // never past the block
    buffer->write_position += count;
    *bytes = count > 0xFFFFFFFFu - *bytes ? 0xFFFFFFFFu : *bytes + count;
    if (buffer->write_position == buffer->end) {
      failure = FDM_QueueFullBuffer(writer);
      if (!failure.ok()) break;
    }
    if (count < wanted) break;  // the end of the data set
    if (++reads % kFdmAbortCheckEvery == 0) {
      failure = c.abort_check(c.abort_context);
      if (!failure.ok()) break;
    }
  }
  ++c.data_sets;
  return failure;
}

}  // namespace orv
