// Data-set and continuation frames within transfer blocks.
#include "mover/sidf_frames.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/date_time.h"
#include "mover/sidf_fields.h"
#include "runtime/byte_order.h"

namespace orv {

// The frame is built through a cursor over the block's free bytes, and Advance runs only after its
// last field is in, so a failed attempt leaves BlockUsed unchanged. The length goes out as 0
// because the bytes that will follow are not known yet; w.frame keeps its address for
// FDM_PatchFrameLength.
Status FDM_PutFrame(FrameBlockWriter& w, uint32_t fid) {
  uint8_t* start = w.BlockStart();
  if (start == nullptr) return STATUS_New(kFdmBadFraming, nullptr, "");
  SidfCursor c = {start + w.BlockUsed(), w.BlockLength() - w.BlockUsed()};
  SidfCursor begin = c;
  bool ok = SIDF_PutSectionMarker(c, fid) != 0;
  if (ok && fid == kFidDataSetFrame) {
    DateTime now;
    PTM_InitDateTime(&now);
    PTM_SetToNow(&now);
    ok = SIDF_PutDateTime(c, kFidBackupTime, now) != 0;
  }
  // Steps over the FID and size bytes (0B 04) to the four value bytes. It must be taken before
  // SIDF_PutUInt32 moves the cursor.
  uint8_t* length_value = c.at + 2;
  ok = ok && SIDF_PutUInt32(c, kFidFrameLength, 0) != 0;
  ok = ok && SIDF_PutField(c, fid, 0, nullptr) != 0;
  if (!ok) return STATUS_New(kFdmBadFraming, nullptr, "");
  w.Advance(static_cast<uint32_t>(c.at - begin.at));
  w.frame.patch_place = length_value;
  w.frame.frame_end = c.at;
  return nullptr;
}

Status FDM_PutDataSetFrame(FrameBlockWriter& w) { return FDM_PutFrame(w, kFidDataSetFrame); }

Status FDM_PutContinuationFrame(FrameBlockWriter& w) {
  return FDM_PutFrame(w, kFidContinuationFrame);
}

// The length is the distance from the end of the frame to the write position: with frame_end at
// offset 129 and 500 bytes used, 371 is stored. The block must still be current, since both saved
// pointers point into it.
void FDM_PatchFrameLength(FrameBlockWriter& w, bool note_continuation) {
  uint8_t* start = w.BlockStart();
  if (w.frame.patch_place != nullptr && start != nullptr) {
    StoreLe32(w.frame.patch_place,
              static_cast<uint32_t>(start + w.BlockUsed() - w.frame.frame_end));
  }
  // Cleared so that a later call cannot write through pointers into a block that has been queued.
  w.frame.patch_place = nullptr;
  w.frame.frame_end = nullptr;
  if (note_continuation && w.frame.frames && start != nullptr && w.BlockUsed() == w.BlockLength()) {
    w.frame.continuation = true;
  }
}

Status FDM_NextBlock(FrameBlockWriter& w) {
  Status s = w.TakeBlock();
  if (s) return s;
  if (w.frame.continuation) {
    // Cleared before the frame is written, so one note yields one frame.
    w.frame.continuation = false;
    return FDM_PutContinuationFrame(w);
  }
  return nullptr;
}

Status FDM_QueueFullBlock(FrameBlockWriter& w) {
  FDM_PatchFrameLength(w, true);
  return w.QueueBlock();
}

Status FDM_BeginDataSet(FrameBlockWriter& w, uint32_t* block, uint32_t* offset) {
  FDM_PatchFrameLength(w, false);
  if (w.BlockStart() != nullptr && w.BlockLength() - w.BlockUsed() < kFrameMinimumRoom) {
    // The rest of this block carries no data.
    Status s = w.QueueBlock();
    if (s) return s;
  }
  // When the previous data set filled its block exactly, FDM_NextBlock first writes a continuation
  // frame that ends up with length 0. The offset is therefore read only after this step.
  if (w.BlockStart() == nullptr) {
    Status s = FDM_NextBlock(w);
    if (s) return s;
  }
  *offset = w.BlockUsed();
  // Goes back from the session's block number by the volume blocks in one transfer block: 65536 /
  // 512 is 128, so 1128 gives 1000. A volume block size of 0 subtracts nothing.
  const uint32_t per_block = w.VolumeBlockSize() != 0 ? w.BlockLength() / w.VolumeBlockSize() : 0;
  *block = w.SessionBlockNumber() - per_block;
  return FDM_PutDataSetFrame(w);
}

Status FDM_WriteBytes(FrameBlockWriter& w, const uint8_t* bytes, uint32_t length) {
  while (length > 0) {
    if (w.BlockStart() == nullptr) {
      Status s = FDM_NextBlock(w);
      if (s) return s;
    }
    const uint32_t room = w.BlockLength() - w.BlockUsed();
    const uint32_t n = room < length ? room : length;
    std::memcpy(w.BlockStart() + w.BlockUsed(), bytes, n);
    w.Advance(n);
    bytes += n;
    length -= n;
    // A full block is queued at once, even when no bytes are left to write, so the next pass takes
    // a new block instead of finding no room.
    if (w.BlockUsed() == w.BlockLength()) {
      Status s = FDM_QueueFullBlock(w);
      if (s) return s;
    }
  }
  return nullptr;
}

Status FDM_FinishFrames(FrameBlockWriter& w) {
  FDM_PatchFrameLength(w, false);
  if (w.BlockStart() == nullptr) return nullptr;
  return w.QueueBlock();
}

namespace {
Status TakeFrameLength(const SmsField& field, void*, void* argument, uint32_t*) {
  if (field.fid == kFidFrameLength) *static_cast<uint32_t*>(argument) = SIDF_FieldValue(field);
  return nullptr;
}
}  // namespace

Status FDM_CheckBlockFrame(FrameBlockReader& r, bool* new_data_set) {
  *new_data_set = false;
  r.inside = false;
  for (;;) {
    if (r.Left() == 0) {
      Status s = r.NextBlock();
      if (s) return s;
      continue;
    }
    const uint8_t* at = r.At();
    const uint32_t left = r.Left();
    // Nothing after such a byte or field is read in this block; the next pass sees Left() at 0 and
    // asks for the next block.
    if (at[0] == 0 || SIDF_FieldEquals(at, left, kFidEndOfBlockData)) {
      r.Skip(left);
      continue;
    }
    if (SIDF_FieldEquals(at, left, kFidContinuationFrame)) {
      uint32_t length = 0;
      uint32_t consumed = 0;
      Status s = SIDF_WalkFields(at, left, true, TakeFrameLength, nullptr, &length, &consumed);
      if (s) return s;
      r.Skip(consumed);
      // The length cannot reach beyond the block it was written in.
      if (length > r.Left()) return STATUS_New(kFdmBadFraming, nullptr, "");
      r.remaining = length;
      r.inside = true;
      // A length of 0 means the data set ended exactly with the previous block, so the loop goes
      // on to what follows the frame.
      if (length == 0) continue;
      return nullptr;
    }
    // The frame is left unread, so the caller can still walk its fields.
    if (SIDF_FieldEquals(at, left, kFidDataSetFrame)) {
      r.inside = false;
      r.remaining = 0;
      *new_data_set = true;
      return nullptr;
    }
    return STATUS_New(kFdmBadFraming, nullptr, "");
  }
}

namespace {

Status BadFraming() { return STATUS_New(kFdmBadFraming, nullptr, ""); }

// Walks one section in `bytes`; *consumed: its bytes up to its close; false
// when the close is not among them.
Status WalkSection(const uint8_t* bytes, uint32_t length, uint32_t* consumed, bool* closed) {
  uint32_t last_fid = 0;
  int fields = 0;
  auto note = [](const SmsField& field, void* context, void* argument, uint32_t*) -> Status {
    *static_cast<uint32_t*>(argument) = field.fid;
    ++*static_cast<int*>(context);
    return nullptr;
  };
  // The section opens and closes with the same FID. Requiring more than one field keeps the
  // opening marker alone from passing for the close.
  Status s = SIDF_WalkFields(bytes, length, true, note, &fields, &last_fid, consumed);
  *closed = !s && fields > 1 && last_fid == kFidCharacteristics;
  return s;
}

}  // namespace

Status FDM_SeekDataSet(FrameBlockReader& r, uint32_t media_block, uint32_t offset,
                       bool skip_characteristics) {
  r.inside = false;
  r.remaining = 0;
  Status s = r.SeekBlock(media_block, offset);
  if (s) return s;
  if (!SIDF_FieldEquals(r.At(), r.Left(), kFidDataSetFrame)) return BadFraming();
  uint32_t length = 0;
  uint32_t consumed = 0;
  s = SIDF_WalkFields(r.At(), r.Left(), true, TakeFrameLength, nullptr, &length, &consumed);
  if (s) return s;
  r.Skip(consumed);
  if (length > r.Left()) return BadFraming();
  r.inside = true;
  r.remaining = length;
  if (!skip_characteristics) return nullptr;

  // The marker and FID 1 always lie in the frame's block (the 50-byte rule).
  SmsField marker, section_length;
  // Both fields must be whole before the declared size can be trusted to size the scratch buffer;
  // a nonzero beyond means a field was cut.
  if (r.remaining < 11 || SMDFGetNextField(r.At(), r.remaining, &marker) != 0 ||
      marker.fid != kFidCharacteristics ||
      SMDFGetNextField(r.At() + marker.taken, r.remaining - marker.taken, &section_length) != 0 ||
      section_length.fid != kFidLength || marker.beyond[0] != 0 || marker.beyond[1] != 0 ||
      section_length.beyond[0] != 0 || section_length.beyond[1] != 0) {
    return BadFraming();
  }
  const uint32_t body = SIDF_FieldValue(section_length);
  if (body > kSidfCharacteristicsRoom) return BadFraming();
  bool closed = false;
  s = WalkSection(r.At(), r.remaining, &consumed, &closed);
  // A walk that fails or ends without the close is taken as a section cut by the block end, so its
  // status is dropped below.
  if (closed) {
    r.Skip(consumed);
    r.remaining -= consumed;
    return nullptr;
  }
  // Cut by the block end: the rest of this block, then the next block's
  // bytes after its continuation frame.
  s.reset();
  std::vector<uint8_t> scratch(body + 100);
  uint32_t have = r.remaining;
  // If the rest of the block exceeds the declared section plus 100 bytes, the close should already
  // have been found here.
  if (have > scratch.size()) return BadFraming();
  std::memcpy(scratch.data(), r.At(), have);
  r.Skip(have);
  r.remaining = 0;
  bool fresh = false;
  s = FDM_CheckBlockFrame(r, &fresh);
  if (s) return s;
  if (fresh || !r.inside) return BadFraming();
  // Limited by the scratch buffer as well as the block, because the data set's data may follow the
  // section.
  const uint32_t take = std::min<uint32_t>(r.remaining, static_cast<uint32_t>(scratch.size()) - have);
  std::memcpy(scratch.data() + have, r.At(), take);
  s = WalkSection(scratch.data(), have + take, &consumed, &closed);
  if (s) return s;
  if (!closed || consumed < have) return BadFraming();
  // Only the part in the second block is skipped: with have 300 and consumed 420, the reader moves
  // 120 bytes.
  r.Skip(consumed - have);
  r.remaining -= consumed - have;
  return nullptr;
}

}  // namespace orv
