#include "runtime/dyn_array_block.h"

#include <cstring>

#include "runtime/memory.h"

namespace orv {
namespace {

const DynArrayBlockOps kBlockOps = {&CL_FreeBlock, &CL_BlockAccessHook};

uint8_t* Slot(DynArrayBlock* block, uint32_t offset) {
  return block->data + static_cast<size_t>(offset) * block->element_size;
}

bool HasRoom(const DynArrayBlock* block) { return block->last_index + 1 < block->capacity; }

Status Hook(DynArrayBlock* block, int mode) { return block->operations->access_hook(block, mode); }

// Moves elements from..last of the block up by one slot (last first); the
// caller has already grown the last index.
void MoveUp(DynArrayBlock* block, uint32_t from) {
  uint32_t old_last = block->last_index - 1;
  if (from > old_last) return;
  std::memmove(Slot(block, from + 1), Slot(block, from),
               static_cast<size_t>(old_last - from + 1) * block->element_size);
}

// A block read or write that finds no such element: the chain and the
// count disagree, so a debug file goes with the status.
Status NoSuchOffset() { return STATUS_NewWithFile(kClNoBlock, nullptr, nullptr); }

// Makes a new block holding `element` through the owner's first operation
// and links it behind `block`.
Status AppendNewBlockAfter(DynArrayBlock* block, const void* element) {
  DynArray* owner = block->owner;
  Status status;
  DynArrayBlock* fresh = owner->operations->new_first_block(owner, owner->block_size,
                                                            block->element_size, element, &status);
  if (status) return status;
  CL_LinkBlockAfter(block, fresh);
  return nullptr;
}

}  // namespace

DynArrayBlock* CL_NewFirstBlock(DynArray* array, uint32_t capacity, uint32_t element_size,
                                const void* element, Status* status_out) {
  status_out->reset();
  DynArrayBlock* block = CL_NewBlock(array, capacity, element_size);
  std::memcpy(block->data, element, element_size);
  block->last_index = 0;
  return block;
}

void CL_Destruct(DynArray* array) { CL_Clear(array); }

DynArrayBlock* CL_NewBlock(DynArray* owner, uint32_t capacity, uint32_t element_size) {
  size_t bytes = sizeof(DynArrayBlock) + static_cast<size_t>(capacity) * element_size;
  auto* block = static_cast<DynArrayBlock*>(MEM_Alloc(static_cast<uint32_t>(bytes)));
  CL_InitBlock(block, owner, capacity, element_size);
  return block;
}

void CL_InitBlock(DynArrayBlock* block, DynArray* owner, uint32_t capacity,
                  uint32_t element_size) {
  std::memset(block, 0, sizeof(DynArrayBlock));
  block->operations = &kBlockOps;
  block->owner = owner;
  block->capacity = capacity;
  block->element_size = element_size;
  block->data = reinterpret_cast<uint8_t*>(block + 1);
}

void CL_LinkBlockAfter(DynArrayBlock* block, DynArrayBlock* new_block) {
  new_block->previous = block;
  new_block->next = block->next;
  if (block->next != nullptr) block->next->previous = new_block;
  block->next = new_block;
}

void CL_FreeBlock(DynArrayBlock* block) {
  if (block->previous != nullptr) block->previous->next = block->next;
  if (block->next != nullptr) block->next->previous = block->previous;
  MEM_Free(block);
}

Status CL_BlockAccessHook(DynArrayBlock*, int) { return nullptr; }

bool CL_Locate(DynArrayBlock* first, uint32_t index, DynArrayBlock** block_out,
               uint32_t* offset_out) {
  DynArrayBlock* block = first;
  // Index of the last element seen so far; 64 bits so that a chain of a
  // limitless array cannot wrap it.
  uint64_t seen = block->last_index;
  while (seen < index && block->next != nullptr) {
    block = block->next;
    seen += static_cast<uint64_t>(block->last_index) + 1;
  }
  *block_out = block;
  if (seen < index) return false;
  *offset_out = static_cast<uint32_t>(block->last_index - (seen - index));
  return true;
}

Status CL_BlockGet(DynArrayBlock* block, uint32_t offset, void* buffer) {
  if (Status status = Hook(block, kBlockRead)) return status;
  if (offset > block->last_index) return NoSuchOffset();
  std::memcpy(buffer, Slot(block, offset), block->element_size);
  return nullptr;
}

Status CL_BlockReplace(DynArrayBlock* block, uint32_t offset, const void* element) {
  if (Status status = Hook(block, kBlockWrite)) return status;
  if (offset > block->last_index) return NoSuchOffset();
  std::memcpy(Slot(block, offset), element, block->element_size);
  return nullptr;
}

Status CL_BlockAppend(DynArrayBlock* block, const void* element) {
  if (!HasRoom(block)) return AppendNewBlockAfter(block, element);
  if (Status status = Hook(block, kBlockWrite)) return status;
  ++block->last_index;
  std::memcpy(Slot(block, block->last_index), element, block->element_size);
  return nullptr;
}

Status CL_BlockAppendFirstFree(DynArrayBlock* block, const void* element) {
  while (!HasRoom(block) && block->next != nullptr) block = block->next;
  return CL_BlockAppend(block, element);
}

Status CL_BlockAppendLast(DynArrayBlock* block, const void* element) {
  while (block->next != nullptr) block = block->next;
  return CL_BlockAppend(block, element);
}

Status CL_BlockOpenGap(DynArrayBlock* block, uint32_t offset) {
  if (Status status = Hook(block, kBlockWrite)) return status;
  ++block->last_index;
  MoveUp(block, offset);
  return nullptr;
}

Status CL_BlockShiftToPrevious(DynArrayBlock* block, uint32_t offset) {
  DynArrayBlock* previous = block->previous;
  if (previous == nullptr) return STATUS_New(kClNoBlock, nullptr, nullptr);
  if (!HasRoom(previous)) return STATUS_New(kClNeighbourFull, nullptr, nullptr);
  // Both hooks are asked before anything moves, so a refusal leaves the
  // chain as it was for the caller's next way.
  if (Status status = Hook(previous, kBlockWrite)) return status;
  if (Status status = Hook(block, kBlockWrite)) return status;
  ++previous->last_index;
  std::memcpy(Slot(previous, previous->last_index), Slot(block, 0), block->element_size);
  if (offset > 0) {
    std::memmove(Slot(block, 0), Slot(block, 1), static_cast<size_t>(offset) * block->element_size);
  }
  return nullptr;
}

Status CL_BlockSpill(DynArrayBlock* block, uint32_t offset) {
  if (Status status = Hook(block, kBlockWrite)) return status;
  const uint32_t size = block->element_size;
  DynArrayBlock* next = block->next;
  bool into_next = false;
  if (next != nullptr && HasRoom(next)) {
    // A neighbour that refuses access counts as having no room.
    into_next = CL_BlockOpenGap(next, 0).ok();
  }
  if (into_next) {
    std::memcpy(Slot(next, 0), Slot(block, block->last_index), size);
  } else {
    Status status = AppendNewBlockAfter(block, Slot(block, block->last_index));
    if (status) return status;
  }
  --block->last_index;
  return CL_BlockOpenGap(block, offset);
}

Status CL_BlockInsert(DynArrayBlock* block, const void* element, uint32_t offset) {
  const uint32_t size = block->element_size;
  // 1. At the front, behind the previous block's last element when it has room.
  DynArrayBlock* previous = block->previous;
  if (offset == 0 && previous != nullptr && HasRoom(previous) &&
      Hook(previous, kBlockWrite).ok()) {
    ++previous->last_index;
    std::memcpy(Slot(previous, previous->last_index), element, size);
    return nullptr;
  }
  // 2. Room in this block: open a gap.
  if (HasRoom(block)) {
    if (Status status = CL_BlockOpenGap(block, offset)) return status;
    std::memcpy(Slot(block, offset), element, size);
    return nullptr;
  }
  // 3. Full: push the first element back into the previous block.
  if (offset != 0 && CL_BlockShiftToPrevious(block, offset - 1).ok()) {
    std::memcpy(Slot(block, offset - 1), element, size);
    return nullptr;
  }
  // 4. Full: push the last element forward.
  if (Status status = CL_BlockSpill(block, offset)) return status;
  std::memcpy(Slot(block, offset), element, size);
  return nullptr;
}

Status CL_BlockRemove(DynArrayBlock* block, uint32_t offset) {
  if (offset < block->last_index) {
    if (Status status = Hook(block, kBlockWrite)) return status;
    std::memmove(Slot(block, offset), Slot(block, offset + 1),
                 static_cast<size_t>(block->last_index - offset) * block->element_size);
  }
  --block->last_index;
  return nullptr;
}

Status CL_BlockTake(DynArrayBlock* block, uint32_t offset, void* buffer, bool* emptied) {
  *emptied = false;
  if (Status status = CL_BlockGet(block, offset, buffer)) return status;
  if (block->last_index == 0) {
    *emptied = true;
    return nullptr;
  }
  return CL_BlockRemove(block, offset);
}

}  // namespace orv
