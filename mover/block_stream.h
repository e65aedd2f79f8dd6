// Block streams: data-set bytes between a target service and a media data
// session, one transfer block (one pool buffer) at a time.
//
// A task-queue worker performs the media reads and writes of whole blocks in
// the background; the owner thread fills and drains buffers. The writer
// queues each full buffer and collects finished writes when it needs a
// buffer, so a failed write surfaces at the next buffer or at Finish. The
// reader reads ahead up to 100,000 bytes beyond what is wanted.
//
// Framing of data sets inside the blocks belongs to the frame writer and
// reader, which install their operations in the stream (FdmFrameOps); a
// stream without them moves raw bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "media/media_driver.h"
#include "mover/buffer_pool.h"
#include "mover/mover_codes.h"
#include "mover/task_queue.h"
#include "runtime/dyn_array.h"
#include "runtime/status.h"

namespace orv {

inline constexpr uint32_t kFdmReadAhead = 100000;
inline constexpr uint32_t kFdmAbortCheckEvery = 8;

// Stream modes: bit 0 stream mode, bit 1 tolerate the early warning on writes.
inline constexpr uint32_t kFdmStreamMode = 1;
inline constexpr uint32_t kFdmTolerateEarlyWarning = 2;

using FdmAbortCheck = Status (*)(void* context);

struct BlockWriter;
struct BlockReader;

// The frame writer's and reader's part of a stream. Any slot may be null.
struct FdmFrameOps {
  // Writer, at the start of a fresh buffer while the continuation flag is set.
  Status (*write_continuation)(BlockWriter* writer);
  // Writer, before a buffer is queued (continuation true) and at Finish.
  void (*patch_length)(BlockWriter* writer, bool continuation);
  // Reader, when the bytes of a data set end: looks at the next frame.
  Status (*check_block_frame)(BlockReader* reader);
};

// The target service's side of a data set (one open data set).
struct FdmTarget {
  // Up to `wanted` bytes into `buffer`; *count what came. 0 or an SMS result.
  uint32_t (*read)(void* connection, uint32_t handle, uint32_t wanted, uint32_t* count,
                   uint8_t* buffer);
  // Writes `count` bytes of the data set. 0 or an SMS result.
  uint32_t (*write)(void* connection, uint32_t handle, uint32_t count, const uint8_t* buffer);
  void* connection;
};

struct BlockStreamCommon {
  MdDataSession* session;
  BufferPool* pool;
  DataBuffer* current;
  uint32_t stream_mode;
  uint32_t driver_note;
  uint32_t data_sets;
  FdmAbortCheck abort_check;
  void* abort_context;
  TaskQueue queue;
  DynArray posted;  // DataBuffer* records: buffers handed to the worker
  uint32_t block_size;  // the volume's media block size
  const FdmFrameOps* frames;
  void* frame_owner;  // the frame layer's state (mover/frame_stream.h), or none
};

// Full buffers go to the worker in batches of up to this many (half the
// pool), written with one media call: the worker's cost per block is then
// mostly the copy.
inline constexpr uint32_t kFdmMaxBatch = 16;
struct WriteBatch;

struct BlockWriter {
  BlockStreamCommon common;
  uint32_t bytes_queued;  // bytes of full buffers not collected yet (batched or posted)
  uint32_t flags;         // bit 0: tolerate the early warning
  uint32_t continuation;  // the next block begins with a continuation frame
  uint8_t* length_patch;  // where the open frame's length lies, or none
  uint8_t* frame_end;     // write position right after the open frame
  // Full buffers not handed to the worker yet, in block order.
  DataBuffer* batch[kFdmMaxBatch];
  uint32_t batch_checks[kFdmMaxBatch];  // each one's MD_BlockCheck
  uint32_t batch_count;
  uint32_t batch_target;
  // Batches handed to the worker and not collected; results of collected
  // blocks not yet taken, oldest first.
  std::vector<std::unique_ptr<WriteBatch>> posted_batches;
  std::deque<Status> results;
};

struct BlockReader {
  BlockStreamCommon common;
  uint32_t byte_position;  // byte offset of the current block in the session
  uint32_t bytes_queued;   // bytes of reads posted and not yet collected
  uint32_t in_data_set;
  uint32_t remaining;      // bytes of the data set left in the current block
  uint32_t no_data_note;   // 0x14006D met and the block not used up
  uint32_t block_number;   // media block number of the current block
  uint32_t end_seen;       // a read met the end: read ahead no further
};

void FDM_SetAbortCheck(BlockStreamCommon* stream, FdmAbortCheck check, void* context);
// The block number the next block written will get.
uint32_t FDM_WriterBlockNumber(BlockWriter* writer);

// ---- Writer -----------------------------------------------------------------
[[nodiscard]] BlockWriter* FDM_NewWriter(MdDataSession* session, BufferPool* pool, uint32_t mode,
                                         uint32_t reserved);
void FDM_InitWriter(BlockWriter* writer, MdDataSession* session, BufferPool* pool, uint32_t mode);
// Shuts the queue down and gives every buffer the writer holds back.
void FDM_CloseWriter(BlockWriter* writer);
void FDM_DeleteWriter(BlockWriter* writer);
Status FDM_FlushWriter(BlockWriter* writer);      // NextBuffer
Status FDM_QueueFullBuffer(BlockWriter* writer);  // QueueBuffer
Status FDM_FinishWriter(BlockWriter* writer);     // Finish
Status FDM_WriteBytes(BlockWriter* writer, const void* bytes, uint32_t n);
// The data of one open data set, read from the target straight into blocks,
// to the data set's end however long it is; *bytes stops at 0xFFFFFFFF.
Status FDM_ReadDataSetFromTarget(BlockWriter* writer, const FdmTarget& target, uint32_t handle,
                                 uint32_t* bytes);

// ---- Reader -----------------------------------------------------------------
[[nodiscard]] BlockReader* FDM_NewReader(MdDataSession* session, BufferPool* pool, uint32_t mode);
void FDM_InitReader(BlockReader* reader, MdDataSession* session, BufferPool* pool, uint32_t mode);
// Gives the current buffer back, collects every read still queued, shuts the
// queue down.
void FDM_DrainReader(BlockReader* reader);
void FDM_DeleteReader(BlockReader* reader);
Status FDM_NextBlock(BlockReader* reader, uint32_t wanted);
// Up to n bytes (a null destination passes over them); *bytes what was
// taken. A 0x14006D met on the way is chained to the result.
Status FDM_ReadBytes(BlockReader* reader, uint32_t n, void* destination, uint32_t* bytes);
// Makes the block current: from the read-ahead when it comes there, else the
// read-ahead is drained and the session seeks.
Status FDM_SkipToBlock(BlockReader* reader, uint32_t block);
// FDM_SkipToBlock, then the read position at `offset` in the block.
Status FDM_SeekBlockOffset(BlockReader* reader, uint32_t block, uint32_t offset);
// Hands the rest of the current data set to the target.
Status FDM_WriteDataSetToTarget(BlockReader* reader, const FdmTarget& target, uint32_t handle,
                                uint32_t* bytes);

// A storage-management result as a status of the SMS code space ("%s%s":
// the operation's name and the result's text). A seam: the target-service
// client installs its mapping.
using FdmSmsMapper = Status (*)(uint32_t result, const char* operation);
FdmSmsMapper FDM_SetSmsMapper(FdmSmsMapper mapper);
Status FDM_MapSmsResult(uint32_t result, const char* operation);

}  // namespace orv
