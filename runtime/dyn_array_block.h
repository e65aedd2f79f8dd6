// Block-level operations of the dynamic array. Only runtime/dyn_array.cc (and
// its tests) use them; callers of the container go through dyn_array.h.
//
// Offsets are positions inside one block (0 to last index); the access hook
// is called with kBlockRead before a block's data is read and kBlockWrite
// before it is written, and a failing hook ends the operation with its status
// unless the block is a neighbour being tried for room.
#pragma once

#include <cstdint>

#include "runtime/dyn_array.h"

namespace orv {

// The array's first operation: a new block of `capacity` elements holding a
// copy of `element` in slot 0. Never fails (*status_out is set to success).
DynArrayBlock* CL_NewFirstBlock(DynArray* array, uint32_t capacity, uint32_t element_size,
                                const void* element, Status* status_out);
// The array's second operation: clears it.
void CL_Destruct(DynArray* array);

DynArrayBlock* CL_NewBlock(DynArray* owner, uint32_t capacity, uint32_t element_size);
void CL_InitBlock(DynArrayBlock* block, DynArray* owner, uint32_t capacity,
                  uint32_t element_size);
void CL_LinkBlockAfter(DynArrayBlock* block, DynArrayBlock* new_block);
// Unlinks the block from its neighbours and frees it.
void CL_FreeBlock(DynArrayBlock* block);
// The library's hook: does nothing and reports no failure.
Status CL_BlockAccessHook(DynArrayBlock* block, int mode);

// Finds element `index` from the first block. False (with the last block in
// *block_out) when the index lies beyond the chain.
bool CL_Locate(DynArrayBlock* first, uint32_t index, DynArrayBlock** block_out,
               uint32_t* offset_out);

Status CL_BlockGet(DynArrayBlock* block, uint32_t offset, void* buffer);
Status CL_BlockReplace(DynArrayBlock* block, uint32_t offset, const void* element);

// Behind the block's last element, or in a new block linked behind it.
Status CL_BlockAppend(DynArrayBlock* block, const void* element);
// Into the first block from `block` on that has room, else behind the last.
Status CL_BlockAppendFirstFree(DynArrayBlock* block, const void* element);
// Behind the last element of the chain.
Status CL_BlockAppendLast(DynArrayBlock* block, const void* element);

// So that the element takes the position of the element now at `offset`.
Status CL_BlockInsert(DynArrayBlock* block, const void* element, uint32_t offset);
// Grows the block by one and moves elements offset..last up by one.
Status CL_BlockOpenGap(DynArrayBlock* block, uint32_t offset);
// Makes room in a full block by moving its last element into the next block
// (or a new one) and opening a gap at `offset`.
Status CL_BlockSpill(DynArrayBlock* block, uint32_t offset);
// Moves the block's first element behind the previous block's last and
// elements 1..offset down by one, freeing slot `offset`. CL-3 without a
// previous block, CL-10 when it is full.
Status CL_BlockShiftToPrevious(DynArrayBlock* block, uint32_t offset);
// Closes the gap at `offset`: following elements move down by one.
Status CL_BlockRemove(DynArrayBlock* block, uint32_t offset);
// Copies the element at `offset` out and removes it; *emptied is set when
// it was the block's only element (the block is then left for the caller to
// free).
Status CL_BlockTake(DynArrayBlock* block, uint32_t offset, void* buffer, bool* emptied);

}  // namespace orv
