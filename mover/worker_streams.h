// The worker's block streams joined to the data-set frames and to the
// target service: the frame writer and reader as the streams' frame
// operations, the frame functions run on a stream, the target service's
// read and write of an open data set as a stream's target, and target
// results mapped to statuses with the target client's texts.
#pragma once

#include <cstdint>

#include "mover/block_stream.h"
#include "mover/sidf_frames.h"
#include "mover/tsa_calls.h"

namespace orv {

// The frame operations of one writer stream and the count of transfer
// blocks it queued, from which the media block of its current block
// follows (the media layer counts a block only once it is written, which
// the stream's worker does later). Lives as long as the stream.
struct WriterFrames {
  FdmFrameOps ops;  // first: the stream's `frames` points here
  uint32_t first_block;    // the session's block when the frames were installed
  uint32_t queued_blocks;  // transfer blocks queued since
};

// Installs the frames in a writer with nothing queued yet.
void FDM_InstallWriterFrames(BlockWriter* writer, WriterFrames* frames);
// Installs the frame check in a reader.
void FDM_InstallReaderFrames(BlockReader* reader);

// A writer stream as the frame writer sees it, for the frame functions
// (FDM_BeginDataSet, FDM_WriteBytes, FDM_FinishFrames, ...): the stream's
// frame state is taken on construction and given back on destruction.
class StreamFrameWriter final : public FrameBlockWriter {
 public:
  explicit StreamFrameWriter(BlockWriter* writer);
  ~StreamFrameWriter() override;
  StreamFrameWriter(const StreamFrameWriter&) = delete;
  StreamFrameWriter& operator=(const StreamFrameWriter&) = delete;

  uint8_t* BlockStart() override;
  uint32_t BlockLength() const override;
  uint32_t BlockUsed() const override;
  void Advance(uint32_t bytes) override;
  Status QueueBlock() override;
  Status TakeBlock() override;
  uint32_t SessionBlockNumber() const override;
  uint32_t VolumeBlockSize() const override;

 private:
  void Load();
  void Save();
  BlockWriter* writer_;
};

// A reader stream as the frame reader sees it (FDM_SeekDataSet,
// FDM_CheckBlockFrame); state taken and given back as above.
class StreamFrameReader final : public FrameBlockReader {
 public:
  explicit StreamFrameReader(BlockReader* reader);
  ~StreamFrameReader() override;
  StreamFrameReader(const StreamFrameReader&) = delete;
  StreamFrameReader& operator=(const StreamFrameReader&) = delete;

  const uint8_t* At() const override;
  uint32_t Left() const override;
  void Skip(uint32_t bytes) override;
  Status NextBlock() override;
  Status SeekBlock(uint32_t media_block, uint32_t offset) override;

 private:
  BlockReader* reader_;
};

// The target of a stream: the requester's read and write of an open data
// set (NWSMTSReadDataSet, NWSMTSWriteDataSet).
FdmTarget FDM_RequesterTarget(TsaRequester* requester);

// The streams' target results become statuses of the target client
// (OVSM_MapSmsError: the result's code in the SMS space with the
// operation's name and the result's text).
void FDM_UseTargetClientTexts();

}  // namespace orv
