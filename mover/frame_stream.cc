// Frames over the block streams.
#include "mover/frame_stream.h"

#include "media/md_codes.h"

namespace orv {
namespace {

// The constructor stored this same object in frame_owner, so the cast holds only while the
// FramedBlockWriter lives; its destructor sets the field to null.
FramedBlockWriter* WriterOwner(BlockWriter* writer) {
  return static_cast<FramedBlockWriter*>(writer->common.frame_owner);
}

FramedBlockReader* ReaderOwner(BlockReader* reader) {
  return static_cast<FramedBlockReader*>(reader->common.frame_owner);
}

// The pending mark is cleared before the frame is put, so whatever value FDM_PutContinuationFrame
// leaves in it stands afterwards.
Status WriteContinuation(BlockWriter* writer) {
  FramedBlockWriter* framed = WriterOwner(writer);
  framed->frame.continuation = false;
  return FDM_PutContinuationFrame(*framed);
}

// Called by the writer before it queues a buffer (continuation true) and
// when it finishes.
void PatchLength(BlockWriter* writer, bool continuation) {
  FramedBlockWriter* framed = WriterOwner(writer);
  // The patch comes first because the continuation mark is read right after it: a mark the patch
  // sets must reach the block writer in the same call.
  FDM_PatchFrameLength(*framed, continuation);
  if (framed->frame.continuation) writer->continuation = 1;
  DataBuffer* buffer = writer->common.current;
  // Only a buffer about to be queued is counted; the call at the finish passes false and leaves
  // blocks_queued_ alone.
  if (continuation && buffer != nullptr) {
    framed->CountQueued(static_cast<uint32_t>(buffer->write_position - buffer->data));
  }
}

// The reader used up the bytes of a data set in a block: a continuation
// frame goes on with it, anything else ends it (FDM-4).
Status CheckFrame(BlockReader* reader) {
  FramedBlockReader* framed = ReaderOwner(reader);
  // Both fields are cleared first, so the test of inside further down sees only what
  // FDM_CheckBlockFrame found and not the position in the used-up block.
  framed->inside = false;
  framed->remaining = 0;
  bool fresh = false;
  Status checked = FDM_CheckBlockFrame(*framed, &fresh);
  // Only a bare kMdNoData counts as the end of the data; one with another status chained to it is
  // returned as the error it is.
  if (checked) {
    // The end of the session's data ends the data set cleanly.
    if (checked.code() == kMdNoData && checked->next == nullptr) {
      reader->no_data_note = 0;
      return STATUS_New(kFdmEndOfData, nullptr, "");
    }
    return checked;
  }
  // The block reader's own in_data_set and remaining are set only for a true continuation, so at
  // the end of the data set they keep their earlier values.
  if (fresh || !framed->inside) return STATUS_New(kFdmEndOfData, nullptr, "");
  reader->in_data_set = 1;
  reader->remaining = framed->remaining;
  return nullptr;
}

const FdmFrameOps kWriterFrames = {&WriteContinuation, &PatchLength, nullptr};
const FdmFrameOps kReaderFrames = {nullptr, nullptr, &CheckFrame};

}  // namespace

// The start number is taken once, here, and later numbers are counted from it. The stream keeps a
// pointer to this object, which is why it cannot be copied.
FramedBlockWriter::FramedBlockWriter(BlockWriter* writer, bool frames)
    : writer_(writer), first_block_(FDM_WriterBlockNumber(writer)) {
  frame.frames = frames;
  writer->common.frames = &kWriterFrames;
  writer->common.frame_owner = this;
}

// Detaches the frame layer so that the stream cannot call into a dead object; the stream must
// therefore outlive this one.
FramedBlockWriter::~FramedBlockWriter() {
  writer_->common.frames = nullptr;
  writer_->common.frame_owner = nullptr;
}

uint8_t* FramedBlockWriter::BlockStart() {
  DataBuffer* buffer = writer_->common.current;
  return buffer != nullptr ? buffer->data : nullptr;
}

// Without a current buffer the pool's block length answers, so a length is available before the
// first block is taken.
uint32_t FramedBlockWriter::BlockLength() const {
  const DataBuffer* buffer = writer_->common.current;
  if (buffer != nullptr) return static_cast<uint32_t>(buffer->end - buffer->data);
  return writer_->common.pool->block_length;
}

uint32_t FramedBlockWriter::BlockUsed() const {
  const DataBuffer* buffer = writer_->common.current;
  return buffer != nullptr ? static_cast<uint32_t>(buffer->write_position - buffer->data) : 0;
}

// Needs a current buffer with room for the bytes; neither is checked.
void FramedBlockWriter::Advance(uint32_t bytes) { writer_->common.current->write_position += bytes; }

Status FramedBlockWriter::QueueBlock() { return FDM_QueueFullBuffer(writer_); }

Status FramedBlockWriter::TakeBlock() { return FDM_FlushWriter(writer_); }

// Counts the current buffer at its full length, however little it holds: first block 10, 8 blocks
// queued, a 32768-byte buffer and 4096-byte media blocks give 10 + 8 + 8 = 26.
uint32_t FramedBlockWriter::SessionBlockNumber() const {
  const uint32_t size = VolumeBlockSize();
  return first_block_ + blocks_queued_ + (size != 0 ? BlockLength() / size : 0);
}

uint32_t FramedBlockWriter::VolumeBlockSize() const { return writer_->common.block_size; }

// Rounds up to whole media blocks and counts at least one: 5000 bytes in 4096-byte blocks make 2,
// and an empty buffer or an unknown block size makes 1.
void FramedBlockWriter::CountQueued(uint32_t length) {
  const uint32_t size = VolumeBlockSize();
  const uint32_t blocks = size != 0 ? (length + size - 1) / size : 1;
  blocks_queued_ += blocks != 0 ? blocks : 1;
}

FramedBlockReader::FramedBlockReader(BlockReader* reader) : reader_(reader) {
  reader->common.frames = &kReaderFrames;
  reader->common.frame_owner = this;
}

FramedBlockReader::~FramedBlockReader() {
  reader_->common.frames = nullptr;
  reader_->common.frame_owner = nullptr;
}

const uint8_t* FramedBlockReader::At() const {
  const DataBuffer* buffer = reader_->common.current;
  return buffer != nullptr ? buffer->read_position : nullptr;
}

uint32_t FramedBlockReader::Left() const {
  const DataBuffer* buffer = reader_->common.current;
  return buffer != nullptr ? static_cast<uint32_t>(buffer->write_position - buffer->read_position)
                           : 0;
}

// Needs a current buffer, and the caller keeps bytes within Left().
void FramedBlockReader::Skip(uint32_t bytes) { reader_->common.current->read_position += bytes; }

Status FramedBlockReader::NextBlock() { return FDM_NextBlock(reader_, 0); }

Status FramedBlockReader::SeekBlock(uint32_t media_block, uint32_t offset) {
  return FDM_SeekBlockOffset(reader_, media_block, offset);
}

// The block reader keeps its own in_data_set and remaining, so the position found by the frame
// reader is copied over, as CheckFrame does. When the seek fails they stay as they were.
Status FramedBlockReader::SeekDataSet(uint32_t media_block, uint32_t offset,
                                      bool skip_characteristics) {
  Status sought = FDM_SeekDataSet(*this, media_block, offset, skip_characteristics);
  if (sought) return sought;
  reader_->in_data_set = 1;
  reader_->remaining = remaining;
  return nullptr;
}

}  // namespace orv
