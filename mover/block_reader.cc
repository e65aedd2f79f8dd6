// The block reader: reads blocks ahead on the worker and hands their bytes
// out in order.
#include <new>

#include "mover/block_stream_internal.h"
#include "runtime/memory.h"

namespace orv {

namespace {

// Runs on the worker for each buffer FillNextBuffer posts. It uses the session and fills the
// buffer but leaves the reader's counters to the owner thread. The status travels back through the
// queue and comes out in CollectRead.
Status ReadBlockTask(uintptr_t owner, uintptr_t argument) {
  auto* reader = reinterpret_cast<BlockReader*>(owner);
  auto* buffer = reinterpret_cast<DataBuffer*>(argument);
  uint32_t length = 0;
  Status read = MD_ReadBlock(reader->common.session,
                             std::span<uint8_t>(buffer->data, buffer->used_length), &length);
  buffer->read_position = buffer->data;
  // A reported length beyond the room offered counts as nothing read, so write_position stays
  // inside the span.
  buffer->write_position = buffer->data + (length <= buffer->used_length ? length : 0);
  return read;
}

// Media blocks a transfer block of `length` bytes takes (a short one counts
// as one).
uint32_t BlocksOf(const BlockReader* reader, uint32_t length) {
  const uint32_t size = reader->common.block_size;
  // Rounds up: with 512-byte media blocks, 512 bytes take 1 and 513 take 2; 0 bytes give 0 here,
  // which the return turns into 1.
  const uint32_t blocks = (length + size - 1) / size;
  return blocks == 0 ? 1 : blocks;
}

// An empty block is used up from the start, so the next call for data moves past it.
bool UsedUp(const DataBuffer* buffer) { return buffer->read_position == buffer->write_position; }

// Gives the current block back; the position moves past it.
void RetireBlock(BlockReader* reader) {
  BlockStreamCommon& c = reader->common;
  if (c.current == nullptr) return;
  // What the read brought, however much of it was consumed; it must be taken before the buffer
  // goes back. With 512-byte media blocks, 1,300 bytes move block_number by 3 and byte_position by
  // 1,536.
  const auto length = static_cast<uint32_t>(c.current->write_position - c.current->data);
  const uint32_t blocks = BlocksOf(reader, length);
  reader->block_number += blocks;
  reader->byte_position += blocks * c.block_size;
  MX_ReturnBuffer(c.pool, c.current);
  c.current = nullptr;
}

bool HoldsNoData(const StatusObject* chain) { return STATUS_HasCode(chain, kMdNoData); }

// Makes the oldest finished read the current block; its status is the
// result. A read that met the end stops the read-ahead.
Status CollectRead(BlockReader* reader) {
  BlockStreamCommon& c = reader->common;
  DataBuffer* buffer = nullptr;
  Status result;
  Status waited = FdmCollect(&c, &buffer, &result);
  if (!waited.ok()) return waited;
  // Takes off what FillNextBuffer added for this buffer, not the bytes that came, so a short read
  // leaves no remainder in the count.
  reader->bytes_queued -= buffer->used_length;
  // Set even when the read failed, so that RetireBlock still counts the block and gives its buffer
  // back.
  c.current = buffer;
  if (!result.ok() || buffer->write_position == buffer->data) reader->end_seen = 1;
  return result;
}

// Reads ahead and, when there is no current block, makes the oldest read
// current. Its status is the result.
Status FillNextBuffer(BlockReader* reader, uint32_t wanted) {
  BlockStreamCommon& c = reader->common;
  if (c.current != nullptr && UsedUp(c.current)) RetireBlock(reader);
  // The loop tests the queued bytes before each post, so the last post may pass the limit: with
  // wanted 0 and 40,000-byte buffers it posts at 0, 40,000 and 80,000 queued and stops at 120,000.
  // The 64-bit sum cannot wrap.
  const uint64_t limit = uint64_t{wanted} + kFdmReadAhead;
  Status failure;
  while (c.pool->free_list.count > 0 && reader->bytes_queued < limit && reader->end_seen == 0) {
    // The session is asked only while the worker has nothing of it.
    if (FdmInFlight(&c) == 0 && MD_SessionAtEnd(c.session)) break;
    failure = c.abort_check(c.abort_context);
    if (!failure.ok()) break;
    DataBuffer* buffer = nullptr;
    failure = FDM_TakeFreeBuffer(c.pool, &buffer);
    if (!failure.ok()) break;
    failure = FdmPost(&c, buffer, &ReadBlockTask, reinterpret_cast<uintptr_t>(reader));
    if (!failure.ok()) {
      // A failed FdmPost leaves the buffer with the caller, so it goes back to the pool here.
      MX_ReturnBuffer(c.pool, buffer);
      break;
    }
    reader->bytes_queued += buffer->used_length;
  }
  if (!failure.ok()) return failure;
  // A block with bytes left stays current; the call has then just topped up the read-ahead.
  if (c.current != nullptr) return nullptr;
  if (FdmInFlight(&c) == 0) return STATUS_New(kFdmEndOfData, nullptr, "");
  return CollectRead(reader);
}

void PassOverBlock(DataBuffer* buffer) { buffer->read_position = buffer->write_position; }

}  // namespace

void FDM_InitReader(BlockReader* reader, MdDataSession* session, BufferPool* pool, uint32_t mode) {
  FdmInitCommon(&reader->common, session, pool, mode);
  reader->byte_position = 0;
  reader->bytes_queued = 0;
  reader->in_data_set = 0;
  reader->remaining = 0;
  reader->no_data_note = 0;
  // Nothing is posted yet, so the worker is not moving the session while its position is asked.
  reader->block_number = MD_SessionCurrentBlock(session);
  reader->end_seen = 0;
}

BlockReader* FDM_NewReader(MdDataSession* session, BufferPool* pool, uint32_t mode) {
  auto* reader = new (MEM_Alloc(sizeof(BlockReader))) BlockReader{};
  FDM_InitReader(reader, session, pool, mode);
  return reader;
}

void FDM_DrainReader(BlockReader* reader) {
  BlockStreamCommon& c = reader->common;
  if (c.current != nullptr) {
    MX_ReturnBuffer(c.pool, c.current);
    c.current = nullptr;
  }
  while (FdmInFlight(&c) > 0) {
    const uint32_t before = FdmInFlight(&c);
    DataBuffer* buffer = nullptr;
    Status result;
    (void)FdmCollect(&c, &buffer, &result);
    if (buffer != nullptr) MX_ReturnBuffer(c.pool, buffer);
    // A failed wait leaves the count as it was, and looping on would never end. FdmCloseCommon
    // returns the buffers still tracked.
    if (FdmInFlight(&c) == before) break;  // the worker is gone
  }
  reader->bytes_queued = 0;
  FdmCloseCommon(&c);
}

void FDM_DeleteReader(BlockReader* reader) {
  if (reader == nullptr) return;
  FDM_DrainReader(reader);
  // The object was built by placement new in MEM_Alloc memory, so its destructor is run by hand
  // before the memory is freed.
  reader->~BlockReader();
  MEM_Free(reader);
}

Status FDM_NextBlock(BlockReader* reader, uint32_t wanted) {
  BlockStreamCommon& c = reader->common;
  // Repeats the code while the block that came with it has unread bytes. Once they are used up the
  // note is cleared and the reads still in flight are collected.
  if (reader->no_data_note != 0 && c.current != nullptr && !UsedUp(c.current)) {
    return STATUS_New(kMdNoData, nullptr, "");
  }
  reader->no_data_note = 0;
  if (c.current != nullptr && UsedUp(c.current)) RetireBlock(reader);
  Status result = FillNextBuffer(reader, wanted);
  if (HoldsNoData(result.get())) {
    reader->no_data_note = 1;
    return result;
  }
  if (result.ok() && c.current != nullptr && c.current->write_position == c.current->data) {
    return STATUS_New(kFdmEndOfData, nullptr, "");
  }
  return result;
}

// Copies from block to block until n bytes are taken or a status stops it; *bytes is set in both
// cases, so a short count can come with an end-of-data status.
Status FDM_ReadBytes(BlockReader* reader, uint32_t n, void* destination, uint32_t* bytes) {
  BlockStreamCommon& c = reader->common;
  auto* to = static_cast<uint8_t*>(destination);
  uint32_t taken = 0;
  Status note;
  Status failure;
  while (taken < n) {
    if (c.current == nullptr || UsedUp(c.current)) {
      Status next = FDM_NextBlock(reader, n - taken);
      // Only a lone no-data status is a note to carry along; with another status chained to it, it
      // ends the read as a failure.
      if (next.code() == kMdNoData && next->next == nullptr) {
        note = std::move(next);  // kept; reading goes on
        continue;
      }
      if (!next.ok()) {
        failure = std::move(next);
        break;
      }
    }
    DataBuffer* buffer = c.current;
    uint32_t available = static_cast<uint32_t>(buffer->write_position - buffer->read_position);
    // Stops at the end of the data set's part: with 1,000 bytes wanted, 600 in the buffer and 200
    // remaining, this round takes 200.
    if (reader->in_data_set != 0 && reader->remaining < available) available = reader->remaining;
    uint32_t k = n - taken < available ? n - taken : available;
    k = MX_TakeBytes(buffer, to, k);
    if (to != nullptr) to += k;
    taken += k;
    if (reader->in_data_set != 0) {
      reader->remaining -= k;
      if (reader->remaining == 0) {
        // Cleared before the frame check, which may set it again with a new remaining length.
        reader->in_data_set = 0;
        if (c.frames != nullptr && c.frames->check_block_frame != nullptr) {
          failure = c.frames->check_block_frame(reader);
          if (!failure.ok()) break;
        }
      }
    }
  }
  *bytes = taken;
  if (!note.ok()) STATUS_Chain(&failure, std::move(note));
  return failure;
}

// Walks forward through reads already posted, then seeks if the block did not turn up. Only the
// first media block of a transfer block matches: with reads starting at 0, 8 and 16, asking for 10
// uses them all up and then seeks.
Status FDM_SkipToBlock(BlockReader* reader, uint32_t block) {
  BlockStreamCommon& c = reader->common;
  auto arrived = [&] { return c.current != nullptr && reader->block_number == block; };
  while (!arrived() && FdmInFlight(&c) > 0) {
    if (c.current != nullptr) {
      PassOverBlock(c.current);
      RetireBlock(reader);
    }
    Status collected = CollectRead(reader);
    // A read's own failure stays with its block; only a failed wait ends here.
    if (c.current == nullptr) return collected;
  }
  if (!arrived()) {
    if (c.current != nullptr) {
      // Returned without RetireBlock, since the seek replaces both positions anyway.
      MX_ReturnBuffer(c.pool, c.current);
      c.current = nullptr;
    }
    // Nothing is queued any more: the worker leaves the session alone.
    Status sought = MD_SessionSeek(c.session, block);
    if (!sought.ok()) return sought;
    reader->byte_position = c.block_size * block;
    reader->block_number = block;
    // Left set, this would keep FillNextBuffer from posting reads at the new place.
    reader->end_seen = 0;
    reader->no_data_note = 0;
  }
  // The remaining count belonged to the old position and must not limit reads here.
  reader->in_data_set = 0;
  return FDM_NextBlock(reader, 0);
}

Status FDM_SeekBlockOffset(BlockReader* reader, uint32_t block, uint32_t offset) {
  Status skipped = FDM_SkipToBlock(reader, block);
  if (!skipped.ok()) return skipped;
  DataBuffer* buffer = reader->common.current;
  // The offset counts from the start of the block. One equal to the block's length is accepted and
  // leaves the block used up.
  if (offset > static_cast<uint32_t>(buffer->write_position - buffer->data)) {
    return STATUS_New(kFdmEndOfData, nullptr, "");
  }
  buffer->read_position = buffer->data + offset;
  return nullptr;
}

Status FDM_WriteDataSetToTarget(BlockReader* reader, const FdmTarget& target, uint32_t handle,
                                uint32_t* bytes) {
  BlockStreamCommon& c = reader->common;
  *bytes = 0;
  Status note;
  Status failure;
  while (reader->in_data_set != 0) {
    if (c.current == nullptr || UsedUp(c.current)) {
      Status next = FDM_NextBlock(reader, reader->remaining);
      if (next.code() == kMdNoData && next->next == nullptr) {
        note = std::move(next);
        continue;
      }
      // Running out of blocks is not a failure here: the caller gets the bytes handed over so far
      // in *bytes.
      if (next.code() == kFdmEndOfData) break;
      if (!next.ok()) {
        failure = std::move(next);
        break;
      }
    }
    DataBuffer* buffer = c.current;
    uint32_t k = static_cast<uint32_t>(buffer->write_position - buffer->read_position);
    if (reader->remaining < k) k = reader->remaining;
    // With handle 0 or no write function the bytes are passed over but still counted. The target
    // is called before the bytes are taken, so a refused piece is not in *bytes.
    if (handle != 0 && target.write != nullptr && k > 0) {
      const uint32_t result = target.write(target.connection, handle, k, buffer->read_position);
      if (result != 0) {
        failure = FDM_MapSmsResult(result, "NWSMTSWriteDataSet");
        break;
      }
    }
    (void)MX_TakeBytes(buffer, nullptr, k);
    *bytes += k;
    reader->remaining -= k;
    if (reader->remaining == 0) {
      reader->in_data_set = 0;
      // A continuation frame sets a new remaining length and the loop goes on.
      if (c.frames != nullptr && c.frames->check_block_frame != nullptr) {
        Status checked = c.frames->check_block_frame(reader);
        if (checked.code() == kFdmEndOfData) break;
        if (!checked.ok()) {
          failure = std::move(checked);
          break;
        }
      }
    }
  }
  // Reached after a failure too: the data set is closed and counted however the loop ended.
  reader->in_data_set = 0;
  ++c.data_sets;
  if (!note.ok()) STATUS_Chain(&failure, std::move(note));
  return failure;
}

}  // namespace orv
