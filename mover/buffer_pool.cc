/*
 * Keeps heap buffers on two pointer lists, free and in use, and copies bytes into and out of a
 * single buffer. A pool is initialised first and then filled; only the filling allocates data
 * areas. Taking a buffer moves it to the in-use list with its positions reset, and returning it
 * moves it back. Inside a buffer the order data, read_position, write_position, end holds from
 * front to back, and the copy functions work out their room from it. The lists own the buffers, so
 * emptying them frees the memory.
 */
#include "mover/buffer_pool.h"

#include <cerrno>
#include <cstring>

#include "mover/mover_codes.h"
#include "mover/pointer_list.h"
#include "runtime/memory.h"

namespace orv {

namespace {

// The lists hold buffer pointers, so their records are pointer sized.
constexpr uint32_t kPointerRecord = sizeof(DataBuffer*);

Status AppendBuffer(DynArray* list, DataBuffer* buffer) { return CL_Append(list, &buffer); }

// The records are bare pointers, so each buffer is deleted as it comes off the tail, before the
// list is cleared.
void FreeList(DynArray* list) {
  DataBuffer* buffer = nullptr;
  while (list->count > 0 && CL_RemoveAt(list, list->count - 1, &buffer).ok()) {
    MX_DeleteBuffer(buffer);
  }
  CL_Clear(list);
}

}  // namespace

uint32_t MX_AvailableMemory() { return 0x0FFFFFFF; }

void MX_InitPool(BufferPool* pool, uint32_t minimum, uint32_t wanted, uint32_t buffer_size,
                 uint32_t reserve) {
  std::memset(pool, 0, sizeof(*pool));
  pool->minimum_buffers = minimum;
  pool->wanted_buffers = wanted;
  pool->buffer_size = buffer_size;
  pool->block_length = buffer_size;
  pool->memory_reserve = reserve;
  CL_InitOfRecords(&pool->free_list, wanted, wanted, kPointerRecord);
  CL_InitOfRecords(&pool->in_use_list, wanted, wanted, kPointerRecord);
}

BufferPool* MX_NewPool(uint32_t minimum, uint32_t wanted, uint32_t buffer_size, uint32_t reserve) {
  auto* pool = static_cast<BufferPool*>(MEM_Alloc(sizeof(BufferPool)));
  MX_InitPool(pool, minimum, wanted, buffer_size, reserve);
  return pool;
}

Status MX_FillPool(BufferPool* pool) {
  MX_FreeAllBuffers(pool);
  Status failure;
  while (failure.ok() && pool->free_list.count < pool->wanted_buffers) {
    // With the default sizes 0x0FFFFFFF - 0x10000 = 0x0FFEFFFF, which is above the reserve of
    // 0x100000, so the check passes.
    if (MX_AvailableMemory() - pool->buffer_size <= pool->memory_reserve) {
      failure = STATUS_New(kMxNoMemory, nullptr, "");
      break;
    }
    Status made;
    DataBuffer* buffer = MX_NewBuffer(pool->buffer_size, &made);
    if (!made.ok()) {
      STATUS_Chain(&made, STATUS_New(kMxNoMemory, nullptr, ""));
      // MX_NewBuffer hands out the header even when the data area failed, so it has to be deleted
      // here.
      MX_DeleteBuffer(buffer);
      failure = std::move(made);
      break;
    }
    Status appended = AppendBuffer(&pool->free_list, buffer);
    if (!appended.ok()) {
      MX_DeleteBuffer(buffer);
      failure = std::move(appended);
    }
  }
  if (!failure.ok()) {
    // With 8 wanted and a minimum of 3, a failure at the sixth buffer leaves 5 and counts as
    // success; one at the third leaves 2, so those are freed and the failure is returned.
    if (pool->free_list.count >= pool->minimum_buffers) {
      failure.reset();  // the pool works with what it has
    } else {
      MX_FreeAllBuffers(pool);
    }
  }
  pool->buffer_count = pool->free_list.count;
  return failure;
}

// Frees the buffers in use as well, so no stream may still hold one when this runs.
void MX_FreeAllBuffers(BufferPool* pool) {
  FreeList(&pool->free_list);
  FreeList(&pool->in_use_list);
  pool->buffer_count = 0;
}

void MX_DestroyPool(BufferPool* pool) {
  MX_FreeAllBuffers(pool);
  pool->free_list.operations->destruct(&pool->free_list);
  pool->in_use_list.operations->destruct(&pool->in_use_list);
}

void MX_DeletePool(BufferPool* pool) {
  if (pool == nullptr) return;
  MX_DestroyPool(pool);
  MEM_Free(pool);
}

Status FDM_TakeFreeBuffer(BufferPool* pool, DataBuffer** buffer) {
  *buffer = nullptr;
  if (pool->in_use_list.count == 0) ++pool->takes_with_none_in_use;
  DataBuffer* taken = nullptr;
  // An empty list asks for index 0, which the removal refuses, instead of letting 0 - 1 wrap
  // round.
  const uint32_t last = pool->free_list.count == 0 ? 0 : pool->free_list.count - 1;
  Status removed = CL_RemoveAt(&pool->free_list, last, &taken);
  if (!removed.ok()) return removed;
  Status appended = AppendBuffer(&pool->in_use_list, taken);
  if (!appended.ok()) {
    (void)AppendBuffer(&pool->free_list, taken);
    return appended;
  }
  taken->read_position = taken->data;
  taken->write_position = taken->data;
  (void)MX_SetUsedLength(taken, pool->block_length);
  ++pool->takes;
  if (pool->free_list.count == 0) ++pool->takes_emptying_free;
  *buffer = taken;
  return nullptr;
}

// Call once per take: the append does not depend on the buffer having been found on the in-use
// list.
void MX_ReturnBuffer(BufferPool* pool, DataBuffer* buffer) {
  if (buffer == nullptr) return;
  (void)PTRLIST_Remove(&pool->in_use_list, buffer);
  if (!AppendBuffer(&pool->free_list, buffer).ok()) MX_DeleteBuffer(buffer);
}

Status MX_InitBuffer(DataBuffer* buffer, uint32_t size) {
  // Zeroing first is what leaves capacity 0 and null positions when the allocation below fails.
  std::memset(buffer, 0, sizeof(*buffer));
  buffer->data = static_cast<uint8_t*>(MEM_TryAlloc(size));
  if (buffer->data == nullptr) return STATUS_NewErrno(ENOMEM);
  buffer->capacity = size;
  buffer->used_length = size;
  buffer->read_position = buffer->data;
  buffer->write_position = buffer->data;
  buffer->end = buffer->data + size;
  return nullptr;
}

DataBuffer* MX_NewBuffer(uint32_t size, Status* status) {
  auto* buffer = static_cast<DataBuffer*>(MEM_Alloc(sizeof(DataBuffer)));
  *status = MX_InitBuffer(buffer, size);
  return buffer;
}

void MX_FreeBufferData(DataBuffer* buffer) {
  MEM_Free(buffer->data);
  std::memset(buffer, 0, sizeof(*buffer));
}

void MX_DeleteBuffer(DataBuffer* buffer) {
  if (buffer == nullptr) return;
  MX_FreeBufferData(buffer);
  MEM_Free(buffer);
}

Status MX_SetUsedLength(DataBuffer* buffer, uint32_t length) {
  if (length > buffer->capacity) return STATUS_New(kMxLengthTooLarge, nullptr, "");
  buffer->used_length = length;
  buffer->end = buffer->data + length;
  // Shrinking pulls the positions back in this order: with write at 5000 and read at 4500, a
  // length of 4096 moves write to 4096 and then read to 4096.
  if (buffer->write_position > buffer->end) buffer->write_position = buffer->end;
  if (buffer->read_position > buffer->write_position) buffer->read_position = buffer->write_position;
  return nullptr;
}

// May move less than asked: 100 bytes into a buffer with 40 left moves 40, and the caller goes on
// with the rest in another buffer.
uint32_t MX_PutBytes(DataBuffer* buffer, const void* bytes, uint32_t n) {
  const auto room = static_cast<uint32_t>(buffer->end - buffer->write_position);
  const uint32_t moved = n < room ? n : room;
  if (moved > 0) std::memcpy(buffer->write_position, bytes, moved);
  buffer->write_position += moved;
  return moved;
}

uint32_t MX_TakeBytes(DataBuffer* buffer, void* destination, uint32_t n) {
  const auto room = static_cast<uint32_t>(buffer->write_position - buffer->read_position);
  const uint32_t moved = n < room ? n : room;
  if (moved > 0 && destination != nullptr) std::memcpy(destination, buffer->read_position, moved);
  buffer->read_position += moved;
  return moved;
}

}  // namespace orv
