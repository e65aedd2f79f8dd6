// Heap blocks with a process-wide retry handler.
//
// MEM_Alloc never returns null: while the heap refuses a request it calls the
// installed fail handler and asks again. The handler decides what running out
// of memory means (free a reserve and return, or end the process). Blocks from
// MEM_Alloc and MEM_TryAlloc are given back with MEM_Free only.
#pragma once

#include <cstdint>

namespace orv {

using MemFailHandler = void (*)();

// An uninitialised block of `size` bytes; retries through the handler.
[[nodiscard]] void* MEM_Alloc(uint32_t size);

// One request to the heap, no handler and no retry; null when refused.
[[nodiscard]] void* MEM_TryAlloc(uint32_t size);

// Grows or shrinks a block from MEM_Alloc or MEM_TryAlloc to `size` bytes,
// keeping its first `used` bytes; one request, no handler. Returns the block
// (perhaps moved), or null when refused, and then `block` stays as it was.
[[nodiscard]] void* MEM_TryResize(void* block, uint32_t used, uint32_t size);

// Gives a block back; null is ignored.
void MEM_Free(void* block);

// Replaces the handler and returns the one installed before.
MemFailHandler MEM_SetFailHandler(MemFailHandler handler);

// Calls the current handler once.
void MEM_CallFailHandler();

// Copies a NUL-terminated text into a new block (MEM_Alloc).
[[nodiscard]] char* MEM_StrDup(const char* text);

// Test seam: the heap request under both allocators. Null restores malloc.
using MemHeapRequest = void* (*)(uint32_t size);
MemHeapRequest MEM_SetHeapRequest(MemHeapRequest request);

}  // namespace orv
