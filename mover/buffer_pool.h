// The data mover's pool of transfer buffers.
//
// A fixed set of large buffers, allocated once at start-up; each buffer
// becomes one transfer block on the medium. Block streams take a buffer,
// fill or drain it, and give it back. The lists have no lock: only the
// thread that owns a stream takes and returns buffers.
#pragma once

#include <cstdint>

#include "runtime/dyn_array.h"
#include "runtime/status.h"

namespace orv {

struct DataBuffer {
  uint32_t capacity;      // bytes allocated (0 when the allocation failed)
  uint32_t used_length;   // bytes of the data area in use for this block
  uint8_t* data;
  uint8_t* write_position;  // end of the bytes filled so far
  uint8_t* read_position;   // next byte to be consumed
  uint8_t* end;             // data + used length
};

inline constexpr uint32_t kPoolMinimumBuffers = 3;
inline constexpr uint32_t kPoolWantedBuffers = 8;
inline constexpr uint32_t kPoolBufferSize = 0x10000;
inline constexpr uint32_t kPoolMemoryReserve = 0x100000;

struct BufferPool {
  uint32_t minimum_buffers;
  uint32_t wanted_buffers;
  uint32_t buffer_size;    // the allocation size
  uint32_t block_length;   // the used length a buffer gets when taken
  uint32_t memory_reserve;
  uint32_t buffer_count;   // buffers that exist after filling
  DynArray free_list;      // DataBuffer* records
  DynArray in_use_list;    // DataBuffer* records
  uint32_t takes;
  uint32_t takes_emptying_free;
  uint32_t takes_with_none_in_use;
};

// The available-memory figure the fill compares with the reserve.
uint32_t MX_AvailableMemory();

[[nodiscard]] BufferPool* MX_NewPool(uint32_t minimum, uint32_t wanted, uint32_t buffer_size,
                                     uint32_t reserve);
void MX_InitPool(BufferPool* pool, uint32_t minimum, uint32_t wanted, uint32_t buffer_size,
                 uint32_t reserve);
// Allocates the buffers; with fewer than the minimum every buffer is freed
// and the allocation chain (0x7C000C, MX-1) is the result.
Status MX_FillPool(BufferPool* pool);
void MX_FreeAllBuffers(BufferPool* pool);
void MX_DestroyPool(BufferPool* pool);
void MX_DeletePool(BufferPool* pool);

// Moves the last free buffer to the in-use list, resetting its positions and
// used length. CL-5 when none is free.
Status FDM_TakeFreeBuffer(BufferPool* pool, DataBuffer** buffer);
// Moves the buffer back to the free list (freed when that fails).
void MX_ReturnBuffer(BufferPool* pool, DataBuffer* buffer);

// One buffer's life. A data area that cannot be had leaves capacity 0 and
// reports 0x7C000C.
[[nodiscard]] DataBuffer* MX_NewBuffer(uint32_t size, Status* status);
Status MX_InitBuffer(DataBuffer* buffer, uint32_t size);
void MX_FreeBufferData(DataBuffer* buffer);
void MX_DeleteBuffer(DataBuffer* buffer);

// MX-2 (unchanged) when the length is above the capacity.
Status MX_SetUsedLength(DataBuffer* buffer, uint32_t length);
// Copy min(n, room) bytes in at the write position / out from the read
// position up to the write position (a null destination skips them).
uint32_t MX_PutBytes(DataBuffer* buffer, const void* bytes, uint32_t n);
uint32_t MX_TakeBytes(DataBuffer* buffer, void* destination, uint32_t n);

}  // namespace orv
