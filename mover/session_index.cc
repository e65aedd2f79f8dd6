// The session index: header, one chunk per data set, the close.
#include "mover/session_index.h"

#include "runtime/byte_order.h"

namespace orv {
namespace {

// Formats the session index piece by piece in one stack chunk and passes each piece to the frame
// writer. SI_WriteSessionIndexBody writes the header, pulls entries from the source callback until
// that reports kSiNoMoreEntries, adds the empty closing field and finishes the stream. Whether an
// entry carries its block number depends on the entry written before it, so that state is passed
// from call to call and the entries must stay in order. Both formatters put the cursor back on
// failure, so a half-formatted piece is not sent.
constexpr uint32_t kEntryFids[11] = {0x808014, 0xC00060, 0xC00070, 0x81F2F7, 0x81F0FD, 0x81F2FB,
                                     0x11,     0x27,     0x28,     0x12,     0x50};

uint32_t PutByte(SidfCursor& c, uint32_t fid, uint8_t value) {
  return SIDF_PutField(c, fid, 1, &value);
}

}  // namespace

uint32_t SIDF_PutSessionHeader(SidfCursor& c, const SidfSessionHeader& h) {
  const SidfCursor start = c;
  uint8_t fids[44];
  // The list goes out as little-endian u32 values, 11 * 4 = 44 bytes, so the loop bound and the
  // buffer size must change together with kEntryFids.
  for (int i = 0; i < 11; ++i) StoreLe32(fids + 4 * i, kEntryFids[i]);
  bool ok = SIDF_PutSectionMarker(c, kFidSessionIndex) != 0 &&
            SIDF_PutUInt32(c, 0x8072, h.descriptor_value) != 0 &&
            SIDF_PutString(c, 0x808005, h.session_name) != 0 &&
            SIDF_PutDateTime(c, 0x80F403, h.descriptor_time) != 0 &&
            SIDF_PutField(c, 0x808034, sizeof fids, fids) != 0 &&
            SIDF_PutSourceIdentification(c, h.source_name, h.os_text, h.os_version) != 0 &&
            SIDF_PutDateTime(c, 0x80F400, h.volume_time) != 0 &&
            SIDF_PutString(c, 0x808030, h.volume_header) != 0 &&
            PutByte(c, 0xC000F000, h.first_flag) != 0 &&
            PutByte(c, 0xC000F001, h.second_flag) != 0 &&
            SIDF_PutUInt32(c, 0x808021, h.entries) != 0 && SIDF_PutFid80F100(c, 1) != 0 &&
            SIDF_PutFid808012(c, 0) != 0;
  if (!ok) {
    c = start;
    return 0;
  }
  return static_cast<uint32_t>(c.at - start.at);
}

uint32_t SIDF_PutIndexEntry(SidfCursor& c, const SidfIndexEntry& e, bool* have_previous,
                            uint32_t* previous_block) {
  const SidfCursor start = c;
  // For entries in blocks 7, 7, 9 the block field is written with the first and the third; a
  // reader carries 7 over to the second.
  const bool put_block = !*have_previous || *previous_block != e.block;
  bool ok = (!put_block || SIDF_PutUInt32(c, kFidBlockNumber, e.block) != 0) &&
            SIDF_PutUInt32(c, 0x808014, e.offset) != 0 && PutByte(c, 0xC00060, e.fallback) != 0 &&
            PutByte(c, 0xC00070, e.mark) != 0 && PutByte(c, kFidPresence, 1) != 0 &&
            SIDF_PutUInt32(c, 0x81F2F7, e.dos_time3) != 0 &&
            PutByte(c, 0x81F0FD, e.flag_byte3) != 0 &&
            SIDF_PutUInt32(c, 0x81F2FB, e.scan_value4) != 0 &&
            SIDF_PutDataSetName(c, e.names) != 0;
  // The previous-block state is left alone here, so a block number that was never written cannot
  // be taken as known by a later entry.
  if (!ok) {
    c = start;
    return 0;
  }
  *have_previous = true;
  *previous_block = e.block;
  return static_cast<uint32_t>(c.at - start.at);
}

Status SI_WriteSessionIndexBody(FrameBlockWriter& w, const SidfSessionHeader& header,
                                SidfIndexSource next, void* context, uint32_t* written) {
  *written = 0;
  w.frame.frames = false;
  uint8_t chunk[kSessionIndexChunk];
  SidfCursor c = {chunk, sizeof chunk};
  uint32_t n = SIDF_PutSessionHeader(c, header);
  if (n == 0) return STATUS_New(kSiEntryTooLarge, nullptr, "%lu", 0u);
  Status s = FDM_WriteBytes(w, chunk, n);
  if (s) return s;
  *written += n;
  bool have_previous = false;
  uint32_t previous_block = 0;
  for (;;) {
    SidfIndexEntry entry;
    s = next(context, &entry);
    // Running out of entries is the normal end of the loop, so the status is cleared rather than
    // returned as an error.
    if (s.code() == kSiNoMoreEntries) {
      s.reset();
      break;
    }
    if (s) return s;
    // Rewinding the cursor gives each entry the full 4,096 bytes; the chunk limits one entry, not
    // the index.
    c = {chunk, sizeof chunk};
    n = SIDF_PutIndexEntry(c, entry, &have_previous, &previous_block);
    if (n == 0) {
      // The reported size is the u16 at offset 2 plus 2, so a stored 30 is reported as 32, and a
      // null name buffer as 0.
      const uint32_t names = entry.names != nullptr ? LoadLe16(entry.names + 2) + 2u : 0u;
      return STATUS_New(kSiEntryTooLarge, nullptr, "%lu", names);
    }
    s = FDM_WriteBytes(w, chunk, n);
    if (s) return s;
    *written += n;
  }
  c = {chunk, sizeof chunk};
  n = SIDF_PutField(c, kFidSessionIndex, 0, nullptr);
  s = FDM_WriteBytes(w, chunk, n);
  if (s) return s;
  *written += n;
  return FDM_FinishFrames(w);
}

}  // namespace orv
