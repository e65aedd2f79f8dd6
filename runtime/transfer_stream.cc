/*
 * Keeps a byte stream in the caller's buffer until a write no longer fits, then copies it to a
 * heap block and works there. Reads, writes and seeks share one position, which never passes the
 * end, and they reach the bytes through whichever storage is current. A stream must be zeroed
 * before its first use, because attaching a buffer frees the block the stream already holds.
 */
#include "runtime/transfer_stream.h"

#include <cerrno>
#include <cstring>

#include "runtime/memory.h"

namespace orv {

namespace {

uint8_t* Data(TransferStream* s) { return s->owned != nullptr ? s->owned : s->attached; }
uint32_t Room(const TransferStream* s) {
  return s->owned != nullptr ? s->owned_size : s->attached_size;
}

// Makes room for `needed` bytes in a heap block that doubles (resized in
// place where the heap can).
bool Reserve(TransferStream* s, uint64_t needed) {
  if (needed <= Room(s)) return true;
  if (needed > 0xFFFFFFFFull) return false;
  // Doubling starts from at least 4096: with room for 100 bytes and 5000 needed, the size goes
  // 4096, then 8192.
  uint64_t size = Room(s) < 4096 ? 4096 : Room(s);
  while (size < needed) size *= 2;
  // Doubling 0x80000000 passes 32 bits; the capped size still covers `needed`, which was checked
  // above.
  if (size > 0xFFFFFFFFull) size = 0xFFFFFFFFull;
  uint8_t* block;
  if (s->owned != nullptr) {
    block = static_cast<uint8_t*>(MEM_TryResize(s->owned, s->end, static_cast<uint32_t>(size)));
    if (block == nullptr) return false;
  } else {
    block = static_cast<uint8_t*>(MEM_TryAlloc(static_cast<uint32_t>(size)));
    if (block == nullptr) return false;
    // Must run before `owned` is set, while Data still returns the attached buffer.
    if (s->end > 0) std::memcpy(block, Data(s), s->end);
  }
  s->owned = block;
  s->owned_size = static_cast<uint32_t>(size);
  return true;
}

}  // namespace

void XFER_AttachBuffer(TransferStream* stream, void* buffer, uint32_t size) {
  MEM_Free(stream->owned);
  *stream = TransferStream{};
  stream->attached = static_cast<uint8_t*>(buffer);
  stream->attached_size = buffer != nullptr ? size : 0;
}

void XFER_Reset(TransferStream* stream) {
  MEM_Free(stream->owned);
  stream->owned = nullptr;
  stream->owned_size = 0;
  stream->position = 0;
  stream->end = 0;
}

void XFER_End(TransferStream* stream) {
  MEM_Free(stream->owned);
  *stream = TransferStream{};
}

Status XFER_Seek(TransferStream* stream, uint32_t offset, uint32_t origin, uint32_t* position) {
  uint32_t target;
  // An offset equal to the end is accepted, so a seek can place the next write there.
  if (origin == kXferFromStart && offset <= stream->end) {
    target = offset;
  } else if (origin == kXferFromEnd && offset <= stream->end) {
    target = stream->end - offset;
  } else {
    return STATUS_NewErrno(EINVAL);
  }
  stream->position = target;
  if (position != nullptr) *position = target;
  return nullptr;
}

Status XFER_Read(TransferStream* stream, void* destination, uint32_t length, uint32_t* count) {
  // Cannot wrap, since position never exceeds end; at the end it gives 0 and the read succeeds
  // with a count of 0.
  const uint32_t available = stream->end - stream->position;
  const uint32_t n = length < available ? length : available;
  if (n > 0) std::memcpy(destination, Data(stream) + stream->position, n);
  stream->position += n;
  if (count != nullptr) *count = n;
  return nullptr;
}

Status XFER_Write(TransferStream* stream, const void* source, uint32_t length, uint32_t* count) {
  if (count != nullptr) *count = 0;
  // Added in 64 bits, so a sum past 32 bits reaches Reserve intact and is refused there.
  const uint64_t needed = uint64_t{stream->position} + length;
  if (!Reserve(stream, needed)) return STATUS_NewErrno(ENOMEM);
  if (length > 0) std::memcpy(Data(stream) + stream->position, source, length);
  stream->position += length;
  // Overwriting bytes inside the stream leaves its end where it was.
  if (stream->position > stream->end) stream->end = stream->position;
  if (count != nullptr) *count = length;
  return nullptr;
}

}  // namespace orv
