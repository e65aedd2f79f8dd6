// In-memory transfer stream.
//
// A byte stream with a position, kept first in a buffer the caller gives
// (XFER_AttachBuffer) and, once that is full, in a heap block of the
// stream's own that grows as needed (no fixed ceiling). Reads stop at the
// end of the stream; writes past the end extend it.
#pragma once

#include <cstdint>

#include "runtime/status.h"

namespace orv {

inline constexpr uint32_t kXferFromStart = 1;
inline constexpr uint32_t kXferFromEnd = 3;

struct TransferStream {
  uint8_t* attached;        // the caller's buffer (not owned)
  uint32_t attached_size;
  uint8_t* owned;           // the stream's heap block once the buffer is full
  uint32_t owned_size;
  uint32_t position;
  uint32_t end;             // bytes in the stream
};

// The stream starts in `buffer` of `size` bytes; what it owned is freed.
void XFER_AttachBuffer(TransferStream* stream, void* buffer, uint32_t size);
// An empty stream at position 0 (the attached buffer stays).
void XFER_Reset(TransferStream* stream);
// Frees what the stream owns and empties it.
void XFER_End(TransferStream* stream);
// Positions the stream at `offset` from the start (kXferFromStart) or back
// from the end (kXferFromEnd); *position out is the new position. A place
// outside the stream or another origin is 0x7C0016 (EINVAL), unchanged.
Status XFER_Seek(TransferStream* stream, uint32_t offset, uint32_t origin, uint32_t* position);
// Copies up to `length` bytes from the position; *count is what was read.
Status XFER_Read(TransferStream* stream, void* destination, uint32_t length, uint32_t* count);
// Copies `length` bytes in at the position, growing the stream. When the
// room cannot be had (0x7C000C) nothing is written and *count is 0.
Status XFER_Write(TransferStream* stream, const void* source, uint32_t length, uint32_t* count);

}  // namespace orv
