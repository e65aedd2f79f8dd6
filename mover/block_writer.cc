// The block writer: fills pool buffers and queues each full one for the
// worker to write as one transfer block.
#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "mover/block_stream_internal.h"
#include "mover/pointer_list.h"
#include "platform/test_failpoint.h"
#include "runtime/memory.h"

namespace orv {

// One batch of full buffers for the worker, and what each block's write
// answered.
struct WriteBatch {
  BlockWriter* writer = nullptr;
  uint32_t count = 0;
  DataBuffer* buffers[kFdmMaxBatch] = {};
  uint32_t checks[kFdmMaxBatch] = {};
  Status results[kFdmMaxBatch];
};

namespace {

// The bytes filled into a buffer: the block it becomes.
std::span<const uint8_t> Filled(const DataBuffer* buffer) {
  return {buffer->data, static_cast<size_t>(buffer->write_position - buffer->data)};
}

Status WriteBatchTask(uintptr_t /*owner*/, uintptr_t argument) {
  auto* batch = reinterpret_cast<WriteBatch*>(argument);
  std::span<const uint8_t> blocks[kFdmMaxBatch];
  for (uint32_t i = 0; i < batch->count; ++i) blocks[i] = Filled(batch->buffers[i]);
  MD_WriteBlocks(batch->writer->common.session, std::span(blocks, batch->count),
                 std::span(batch->checks, batch->count), std::span(batch->results, batch->count));
  for (uint32_t i = 0; i < batch->count; ++i) {
    Status& written = batch->results[i];
    if (written.code() == kMdEarlyWarning && (batch->writer->flags & 1) != 0) written.reset();
    if (written.ok()) platform::FailpointReach("mover-block-written");
  }
  return nullptr;
}

// Blocks handed over and not collected, with their results not yet taken.
uint32_t WritesOutstanding(const BlockWriter* writer) {
  return FdmInFlight(&writer->common) + static_cast<uint32_t>(writer->results.size());
}

void ReturnBuffer(BlockWriter* writer, DataBuffer* buffer) {
  writer->bytes_queued -= buffer->used_length;
  MX_ReturnBuffer(writer->common.pool, buffer);
}

// Hands the batched buffers to the worker as one task.
Status PostBatch(BlockWriter* writer) {
  if (writer->batch_count == 0) return nullptr;
  BlockStreamCommon& c = writer->common;
  auto batch = std::make_unique<WriteBatch>();
  batch->writer = writer;
  batch->count = writer->batch_count;
  std::copy_n(writer->batch, writer->batch_count, batch->buffers);
  std::copy_n(writer->batch_checks, writer->batch_count, batch->checks);
  writer->batch_count = 0;
  uint32_t tracked = 0;
  Status posted;
  for (; tracked < batch->count && posted.ok(); ++tracked) {
    posted = CL_Append(&c.posted, &batch->buffers[tracked]);
  }
  if (posted.ok()) {
    posted = TQ_Post(&c.queue, reinterpret_cast<uintptr_t>(writer),
                     reinterpret_cast<uintptr_t>(batch.get()), &WriteBatchTask);
  }
  if (!posted.ok()) {
    for (uint32_t i = 0; i < batch->count; ++i) {
      if (i < tracked) (void)PTRLIST_Remove(&c.posted, batch->buffers[i]);
      ReturnBuffer(writer, batch->buffers[i]);
    }
    return posted;
  }
  writer->posted_batches.push_back(std::move(batch));
  return nullptr;
}

// Takes the result of the oldest block written: from a batch collected
// before, else from the next batch the worker finishes, whose buffers go back
// to the pool. The wait's own failure is the result when nothing came.
Status CollectWrite(BlockWriter* writer) {
  if (writer->results.empty()) {
    BlockStreamCommon& c = writer->common;
    uintptr_t owner = 0, argument = 0;
    TaskFunction function = nullptr;
    Status task;
    Status waited = TQ_GetResult(&c.queue, &owner, &argument, &function, &task, 0);
    if (!waited.ok()) return waited;
    auto* batch = reinterpret_cast<WriteBatch*>(argument);
    auto it = std::find_if(writer->posted_batches.begin(), writer->posted_batches.end(),
                           [&](const std::unique_ptr<WriteBatch>& b) { return b.get() == batch; });
    if (it == writer->posted_batches.end()) return nullptr;  // not one of ours
    // A task that ended by itself (TQ-2) fails each of its blocks: the first
    // with the task's status, the others with its code.
    const size_t first = writer->results.size();
    for (uint32_t i = 0; i < batch->count; ++i) {
      (void)PTRLIST_Remove(&c.posted, batch->buffers[i]);
      ReturnBuffer(writer, batch->buffers[i]);
      writer->results.push_back(task.ok() ? std::move(batch->results[i]) : STATUS_NewSameFailure(task));
    }
    if (!task.ok() && batch->count != 0) writer->results[first] = std::move(task);
    writer->posted_batches.erase(it);
    if (writer->results.empty()) return nullptr;
  }
  Status result = std::move(writer->results.front());
  writer->results.pop_front();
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
  writer->batch_count = 0;
  // Half the pool, so that the owner fills one half while the worker writes
  // the other.
  writer->batch_target = std::clamp<uint32_t>(pool->buffer_count / 2, 1, kFdmMaxBatch);
  writer->posted_batches.clear();
  writer->results.clear();
}

BlockWriter* FDM_NewWriter(MdDataSession* session, BufferPool* pool, uint32_t mode,
                           uint32_t /*reserved*/) {
  auto* writer = new (MEM_Alloc(sizeof(BlockWriter))) BlockWriter{};
  FDM_InitWriter(writer, session, pool, mode);
  return writer;
}

void FDM_CloseWriter(BlockWriter* writer) {
  // The worker stops first; then every buffer the writer holds goes back.
  FdmCloseCommon(&writer->common);
  for (uint32_t i = 0; i < writer->batch_count; ++i) {
    MX_ReturnBuffer(writer->common.pool, writer->batch[i]);
  }
  writer->batch_count = 0;
  writer->posted_batches.clear();
  writer->results.clear();
}

void FDM_DeleteWriter(BlockWriter* writer) {
  if (writer == nullptr) return;
  FDM_CloseWriter(writer);
  writer->~BlockWriter();
  MEM_Free(writer);
}

Status FDM_FlushWriter(BlockWriter* writer) {
  BlockStreamCommon& c = writer->common;
  // Finished writes are collected first, so that a failed one surfaces here;
  // with no buffer free, the batch goes to the worker and one comes back.
  for (;;) {
    if (c.pool->free_list.count == 0) {
      Status posted = PostBatch(writer);
      if (!posted.ok()) return posted;
    }
    const bool collect = c.pool->free_list.count == 0 || TQ_CompletedCount(&c.queue) > 0 ||
                         !writer->results.empty();
    if (!collect || WritesOutstanding(writer) == 0) break;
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
  // The block's check is worked out here, while the worker writes the
  // blocks before it.
  writer->batch_checks[writer->batch_count] = MD_BlockCheck(Filled(buffer));
  writer->batch[writer->batch_count++] = buffer;
  if (writer->batch_count < writer->batch_target) return nullptr;
  return PostBatch(writer);
}

Status FDM_FinishWriter(BlockWriter* writer) {
  BlockStreamCommon& c = writer->common;
  if (c.frames != nullptr && c.frames->patch_length != nullptr) c.frames->patch_length(writer, false);
  Status first;
  if (c.current != nullptr) STATUS_Chain(&first, FDM_QueueFullBuffer(writer));
  STATUS_Chain(&first, PostBatch(writer));
  while (WritesOutstanding(writer) > 0) {
    const uint32_t before = WritesOutstanding(writer);
    Status collected = CollectWrite(writer);
    if (!collected.ok() && first.ok()) first = std::move(collected);
    if (WritesOutstanding(writer) == before) break;  // nothing came: the worker is gone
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
