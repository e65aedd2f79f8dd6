// Frames of the data sets within transfer blocks, over a small block
// interface that the writer and reader streams implement.
//
// Data-set frame (29 bytes), at the write position when a data set starts:
//   09 02 A5 5A | 54 10 <16-byte date-time: now> | 0B 04 <u32 length> | 09 00
// Continuation frame (14 bytes), at the start of a block that continues a
// data set:
//   80 01 02 A5 5A | 0B 04 <u32 length> | 80 01 00
// The length (FID 11) counts the data set's bytes after the frame within the
// same transfer block; it is patched when the block is queued, when the next
// data set starts and when the writer finishes.
//
// A data set starts in a new block when fewer than 50 bytes are left in the
// current one, so its frame and the start of its characteristics section
// (marker and FID 1) always lie in one block.
#pragma once

#include <cstdint>

#include "mover/mover_codes.h"
#include "runtime/status.h"

namespace orv {


inline constexpr uint32_t kFrameDataSetLength = 29;
inline constexpr uint32_t kFrameContinuationLength = 14;
inline constexpr uint32_t kFrameMinimumRoom = 50;
inline constexpr uint32_t kFidEndOfBlockData = 0x808019;

// The frame state a writer stream keeps.
struct FrameWriteState {
  bool frames = true;               // false: raw bytes (the session index)
  bool continuation = false;        // the next block begins with a continuation frame
  uint8_t* patch_place = nullptr;   // the pending FID 11 value, or none
  uint8_t* frame_end = nullptr;     // the write position right after that frame
};

// A writer stream's view of its current transfer block.
class FrameBlockWriter {
 public:
  virtual ~FrameBlockWriter() = default;
  // Start of the current block, or null when there is none.
  virtual uint8_t* BlockStart() = 0;
  virtual uint32_t BlockLength() const = 0;  // bytes of a full block
  virtual uint32_t BlockUsed() const = 0;    // bytes written into the current block
  virtual void Advance(uint32_t bytes) = 0;
  // Queues the current block as it stands for writing; none is current after.
  virtual Status QueueBlock() = 0;
  // Makes the next (empty) block current.
  virtual Status TakeBlock() = 0;
  // The media data session's current block number and the volume's block size.
  virtual uint32_t SessionBlockNumber() const = 0;
  virtual uint32_t VolumeBlockSize() const = 0;

  FrameWriteState frame;
};

// Writes FID 9 (data set) or 0x8001 (continuation) frame at the write
// position with the current time (FID 84, data-set frames only) and a
// pending length. Status FDM-2 when it does not fit.
Status FDM_PutFrame(FrameBlockWriter& w, uint32_t fid);
Status FDM_PutDataSetFrame(FrameBlockWriter& w);
Status FDM_PutContinuationFrame(FrameBlockWriter& w);
// Patches the pending length; with note_continuation and a full block, the
// next block must begin with a continuation frame.
void FDM_PatchFrameLength(FrameBlockWriter& w, bool note_continuation);
// Takes the next block, beginning it with a continuation frame when one is due.
Status FDM_NextBlock(FrameBlockWriter& w);
// Patches with the continuation note and queues the current block.
Status FDM_QueueFullBlock(FrameBlockWriter& w);
// Starts a data set: patch, move on when fewer than 50 bytes are left, then
// the data-set frame. *block: the media block at which the current transfer
// block starts; *offset: the frame's offset within it.
Status FDM_BeginDataSet(FrameBlockWriter& w, uint32_t* block, uint32_t* offset);
// Writes bytes of the current data set, queuing each block that fills.
Status FDM_WriteBytes(FrameBlockWriter& w, const uint8_t* bytes, uint32_t length);
// Patches without the note and queues the current block when there is one.
Status FDM_FinishFrames(FrameBlockWriter& w);

// A reader stream's view of its current transfer block.
class FrameBlockReader {
 public:
  virtual ~FrameBlockReader() = default;
  // The unread bytes of the current block (none when there is no block).
  virtual const uint8_t* At() const = 0;
  virtual uint32_t Left() const = 0;
  virtual void Skip(uint32_t bytes) = 0;
  // Makes the next block current; FDM-4 at the end of the data.
  virtual Status NextBlock() = 0;
  // Makes the transfer block that starts at `media_block` current, positioned
  // at `offset` within it.
  virtual Status SeekBlock(uint32_t media_block, uint32_t offset) = 0;

  bool inside = false;     // the position lies inside a data set
  uint32_t remaining = 0;  // bytes of it left in the current block
};

// Checks the framing at the position once the data set's bytes in the block
// are used up: a continuation frame puts the reader inside the data set with
// its FID 11 length; a data-set frame sets *new_data_set and stays on it; a
// zero byte or FID 0x808019 passes over the rest of the block; anything else
// is FDM-2.
Status FDM_CheckBlockFrame(FrameBlockReader& r, bool* new_data_set);

// Positions the reader on the recorded data set whose frame lies at `offset`
// in the transfer block starting at `media_block`: past the frame (the
// remaining length from its FID 11) and, when asked, past the characteristics
// section, also where the section is cut by the block end. What remains is
// the data set's data.
Status FDM_SeekDataSet(FrameBlockReader& r, uint32_t media_block, uint32_t offset,
                       bool skip_characteristics);

}  // namespace orv
