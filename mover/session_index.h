// The session index that closes every media data session: written after the
// last data set through a writer stream without frames, in chunks of at most
// 4,096 bytes.
//
// Header: 0x808010 marker; 0x8072 (fixed 4) descriptor value or 0xFFFFFFFF;
// 0x808005 session name; 0x80F403 (fixed 16) descriptor date-time; 0x808034
// the eleven entry FIDs as u32; source identification (0x8009 = 1, 2 source
// name, 3 OS code, 4 OS version); 0x80F400 (fixed 16) volume date-time;
// 0x808030 volume header text; 0xC000F000 and 0xC000F001 (fixed 1) the
// session flags; 0x808021 u32 entry count; 0x80F100 (fixed 2) 1; 0x808012
// u32 0.
// Entry: FID 8 u32 media block (only when it differs from the previous
// entry's), 0x808014 u32 frame offset, 0xC00060 fallback open, 0xC00070
// mark, FID 80 = 1 (fixed 1 each), 0x81F2F7 (fixed 4) DOS date-time 3,
// 0x81F0FD (fixed 1) flag byte 3, 0x81F2FB (fixed 4) scan value 4, the name
// fields. Then 0x808010 empty. No FID 1 length and no closing marker.
#pragma once

#include <cstdint>

#include "foundation/date_time.h"
#include "mover/sidf_fields.h"
#include "mover/mover_codes.h"
#include "mover/sidf_frames.h"
#include "runtime/status.h"

namespace orv {

inline constexpr StatusCode kSiNoMoreEntries = MakeStatusCode(kModuleSi, 1);
// An entry whose fields do not fit one index chunk ("%lu": its name bytes).
inline constexpr StatusCode kSiEntryTooLarge = MakeStatusCode(kModuleSi, 3);

inline constexpr uint32_t kSessionIndexChunk = 4096;
inline constexpr uint32_t kFidSessionIndex = 0x808010;
inline constexpr uint32_t kSessionIndexNoValue = 0xFFFFFFFF;

struct SidfSessionHeader {
  uint32_t descriptor_value = kSessionIndexNoValue;  // FID 0x8072
  const char* session_name = "";
  DateTime descriptor_time = {};
  const char* source_name = "";
  const char* os_text = "";
  const char* os_version = "";
  DateTime volume_time = {};
  const char* volume_header = "";
  uint8_t first_flag = 0;
  uint8_t second_flag = 0;
  uint32_t entries = 0;
};

struct SidfIndexEntry {
  uint32_t block = 0;       // media block of the transfer block of the frame
  uint32_t offset = 0;      // the frame's offset within it
  uint8_t fallback = 0;     // opened in the target's fallback mode
  uint8_t mark = 0;         // marked by the transfer session
  uint32_t dos_time3 = 0;   // of the scan information, as stored
  uint8_t flag_byte3 = 0;
  uint32_t scan_value4 = 0;
  const uint8_t* names = nullptr;  // data-set name buffer
};

uint32_t SIDF_PutSessionHeader(SidfCursor& c, const SidfSessionHeader& header);
// One entry, all or nothing; FID 8 only when `block` differs from
// *previous_block (or *have_previous is false); both updated when written.
uint32_t SIDF_PutIndexEntry(SidfCursor& c, const SidfIndexEntry& entry, bool* have_previous,
                            uint32_t* previous_block);

// The entries in order; SI-1 0x490001 when there are no more.
using SidfIndexSource = Status (*)(void* context, SidfIndexEntry* entry);

// Writes the whole index through `w` (frames off) and finishes it. *written:
// the index bytes.
Status SI_WriteSessionIndexBody(FrameBlockWriter& w, const SidfSessionHeader& header,
                                SidfIndexSource next, void* context, uint32_t* written);

struct TransferContext;
struct BufferPool;
struct MdDataSession;

// The index of the transfer context's entries, written into the media data
// session's index part (a writer stream in mode 3: stream mode, the early
// warning tolerated; no frames). The header takes the session's name,
// descriptor and volume; the index bytes are kept in the context.
Status SI_WriteSessionIndex(TransferContext* context, MdDataSession* session, BufferPool* pool);

}  // namespace orv
