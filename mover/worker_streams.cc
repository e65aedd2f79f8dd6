#include "mover/worker_streams.h"

#include "mover/target_client.h"

namespace orv {

namespace {

WriterFrames* FramesOf(BlockWriter* writer) {
  // The operations are the first member of the writer's WriterFrames.
  return reinterpret_cast<WriterFrames*>(const_cast<FdmFrameOps*>(writer->common.frames));
}

// The stream takes a fresh block that must begin with a continuation frame.
Status WriteContinuation(BlockWriter* writer) {
  StreamFrameWriter frames(writer);
  return FDM_PutContinuationFrame(frames);
}

// Before a block is queued (continuation true: a full block goes out) and
// at the end of the writing.
void PatchLength(BlockWriter* writer, bool continuation) {
  {
    StreamFrameWriter frames(writer);
    FDM_PatchFrameLength(frames, continuation);
  }
  if (continuation) ++FramesOf(writer)->queued_blocks;
}

// A data set's bytes are used up: what follows it. The end of the session's
// data there (0x14006D) ends the data set cleanly; the stream keeps the note.
Status CheckBlockFrame(BlockReader* reader) {
  StreamFrameReader frames(reader);
  bool new_data_set = false;
  Status status = FDM_CheckBlockFrame(frames, &new_data_set);
  if (status.code() == kMdNoData && status->next == nullptr) {
    frames.inside = false;
    frames.remaining = 0;
    status.reset();
  }
  return status;
}

const FdmFrameOps kReaderOps = {nullptr, nullptr, &CheckBlockFrame};

uint32_t ReadDataSet(void* connection, uint32_t handle, uint32_t wanted, uint32_t* count,
                     uint8_t* buffer) {
  return NWSMTSReadDataSet(static_cast<TsaRequester*>(connection), handle, wanted, count, buffer);
}

uint32_t WriteDataSet(void* connection, uint32_t handle, uint32_t count, const uint8_t* buffer) {
  return NWSMTSWriteDataSet(static_cast<TsaRequester*>(connection), handle, count, buffer);
}

Status MapWithClientTexts(uint32_t result, const char* operation) {
  return OVSM_MapSmsError(nullptr, result, operation);
}

}  // namespace

void FDM_InstallWriterFrames(BlockWriter* writer, WriterFrames* frames) {
  frames->ops = {&WriteContinuation, &PatchLength, nullptr};
  frames->first_block = FDM_WriterBlockNumber(writer);
  frames->queued_blocks = 0;
  writer->common.frames = &frames->ops;
}

void FDM_InstallReaderFrames(BlockReader* reader) { reader->common.frames = &kReaderOps; }

// ---- Writer -------------------------------------------------------------------
StreamFrameWriter::StreamFrameWriter(BlockWriter* writer) : writer_(writer) { Load(); }

StreamFrameWriter::~StreamFrameWriter() { Save(); }

void StreamFrameWriter::Load() {
  frame.frames = writer_->common.frames != nullptr;
  frame.continuation = writer_->continuation != 0;
  frame.patch_place = writer_->length_patch;
  frame.frame_end = writer_->frame_end;
}

void StreamFrameWriter::Save() {
  writer_->continuation = frame.continuation ? 1 : 0;
  writer_->length_patch = frame.patch_place;
  writer_->frame_end = frame.frame_end;
}

uint8_t* StreamFrameWriter::BlockStart() {
  DataBuffer* current = writer_->common.current;
  return current != nullptr ? current->data : nullptr;
}

uint32_t StreamFrameWriter::BlockLength() const {
  const DataBuffer* current = writer_->common.current;
  return current != nullptr ? static_cast<uint32_t>(current->end - current->data) : 0;
}

uint32_t StreamFrameWriter::BlockUsed() const {
  const DataBuffer* current = writer_->common.current;
  return current != nullptr ? static_cast<uint32_t>(current->write_position - current->data) : 0;
}

void StreamFrameWriter::Advance(uint32_t bytes) { writer_->common.current->write_position += bytes; }

Status StreamFrameWriter::QueueBlock() {
  Save();
  Status status = FDM_QueueFullBuffer(writer_);
  Load();
  return status;
}

Status StreamFrameWriter::TakeBlock() {
  Save();
  Status status = FDM_FlushWriter(writer_);
  Load();
  return status;
}

uint32_t StreamFrameWriter::SessionBlockNumber() const {
  // One media block per transfer block: the block after the current one.
  const DataBuffer* current = writer_->common.current;
  if (writer_->common.frames == nullptr) return FDM_WriterBlockNumber(writer_);
  const WriterFrames* frames = FramesOf(writer_);
  return frames->first_block + frames->queued_blocks + (current != nullptr ? 1 : 0);
}

uint32_t StreamFrameWriter::VolumeBlockSize() const {
  // A short block counts as one: the transfer block is the media block.
  return BlockLength() != 0 ? BlockLength() : writer_->common.block_size;
}

// ---- Reader -------------------------------------------------------------------
StreamFrameReader::StreamFrameReader(BlockReader* reader) : reader_(reader) {
  inside = reader->in_data_set != 0;
  remaining = reader->remaining;
}

StreamFrameReader::~StreamFrameReader() {
  reader_->in_data_set = inside ? 1 : 0;
  reader_->remaining = remaining;
}

const uint8_t* StreamFrameReader::At() const {
  const DataBuffer* current = reader_->common.current;
  return current != nullptr ? current->read_position : nullptr;
}

uint32_t StreamFrameReader::Left() const {
  const DataBuffer* current = reader_->common.current;
  return current != nullptr ? static_cast<uint32_t>(current->write_position - current->read_position)
                            : 0;
}

void StreamFrameReader::Skip(uint32_t bytes) { reader_->common.current->read_position += bytes; }

Status StreamFrameReader::NextBlock() { return FDM_NextBlock(reader_, 0); }

Status StreamFrameReader::SeekBlock(uint32_t media_block, uint32_t offset) {
  return FDM_SeekBlockOffset(reader_, media_block, offset);
}

// ---- Target ---------------------------------------------------------------------
FdmTarget FDM_RequesterTarget(TsaRequester* requester) {
  return FdmTarget{&ReadDataSet, &WriteDataSet, requester};
}

void FDM_UseTargetClientTexts() { (void)FDM_SetSmsMapper(&MapWithClientTexts); }

}  // namespace orv
