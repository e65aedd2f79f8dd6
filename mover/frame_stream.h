// Data-set frames over the block streams: the pool buffer a writer or reader
// stream holds is the transfer block the frame writer and reader work on.
//
// A framed writer installs the frame operations in its block writer, so the
// blocks that the writer fills by itself (the data read from a target) get
// their frame lengths patched and their continuation frames as well. It
// counts the media blocks of the buffers it queued, which gives the block
// number of a data set's frame before the worker has written anything.
#pragma once

#include <cstdint>

#include "mover/block_stream.h"
#include "mover/sidf_frames.h"

namespace orv {

class FramedBlockWriter final : public FrameBlockWriter {
 public:
  // Over a writer that no frame layer uses yet; with frames false the bytes
  // go out raw (a session index).
  FramedBlockWriter(BlockWriter* writer, bool frames);
  ~FramedBlockWriter() override;
  FramedBlockWriter(const FramedBlockWriter&) = delete;
  FramedBlockWriter& operator=(const FramedBlockWriter&) = delete;

  uint8_t* BlockStart() override;
  uint32_t BlockLength() const override;
  uint32_t BlockUsed() const override;
  void Advance(uint32_t bytes) override;
  Status QueueBlock() override;
  Status TakeBlock() override;
  uint32_t SessionBlockNumber() const override;
  uint32_t VolumeBlockSize() const override;

  BlockWriter* writer() const { return writer_; }
  // Media blocks of the buffers queued so far.
  void CountQueued(uint32_t length);

 private:
  BlockWriter* writer_;
  uint32_t first_block_;
  uint32_t blocks_queued_ = 0;
};

class FramedBlockReader final : public FrameBlockReader {
 public:
  explicit FramedBlockReader(BlockReader* reader);
  ~FramedBlockReader() override;
  FramedBlockReader(const FramedBlockReader&) = delete;
  FramedBlockReader& operator=(const FramedBlockReader&) = delete;

  const uint8_t* At() const override;
  uint32_t Left() const override;
  void Skip(uint32_t bytes) override;
  Status NextBlock() override;
  Status SeekBlock(uint32_t media_block, uint32_t offset) override;

  BlockReader* reader() const { return reader_; }
  // Positions the block reader on the data of the recorded data set (its
  // characteristics passed over when asked).
  Status SeekDataSet(uint32_t media_block, uint32_t offset, bool skip_characteristics);

 private:
  BlockReader* reader_;
};

}  // namespace orv
