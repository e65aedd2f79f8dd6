/*
 * Keeps a list of fixed-size elements in a chain of blocks, turning a list index into a block and
 * an offset on each access by position. Additions and removals check the count first, let the
 * block functions move the bytes, and adjust the count only after those succeed. Searching,
 * sorting and the iterations read through CL_Get and hand copies of the elements to the callbacks.
 * The cursor is separate state: insertions, removals and clearing leave it alone, so afterwards it
 * may stand at another element or beyond the count.
 */
#include "runtime/dyn_array.h"

#include <cstring>
#include <utility>

#include "runtime/dyn_array_block.h"
#include "runtime/memory.h"

namespace orv {
namespace {

// CL_Construct installs this table in each array, and the first addition and CL_Destroy call
// through it.
const DynArrayOps kArrayOps = {&CL_NewFirstBlock, &CL_Destruct};

Status Fail(StatusCode code) { return STATUS_New(code, nullptr, nullptr); }

// A capacity of 0 is full from the start, and with the largest capacity the count stops at
// 0xFFFFFFFF instead of wrapping to 0.
bool IsFull(const DynArray* array) { return array->count >= array->capacity; }

// An argument of 60 gives 30, and 200 gives 100, cut to 50. An argument of 12 gives 6, raised to
// 10, or to a capacity of 4 if that is the limit. The capacity counts only in that low case:
// capacity 5 with argument 40 still gives blocks of 20.
uint32_t BlockSizeFor(uint32_t capacity, uint32_t block_argument) {
  uint32_t half = block_argument / 2;
  if (half < 10) return capacity < 10 ? capacity : 10;
  if (half > 50) return 50;
  return half;
}

// Without a callback the order is that of the raw bytes, not of numbers: on a little-endian
// machine the value 256 (00 01 00 00) sorts before 1 (01 00 00 00). Equality is unaffected, but
// numeric sorting needs a callback.
int32_t Compare(const DynArray* array, const void* a, const void* b) {
  if (array->compare != nullptr) return array->compare(a, b);
  return std::memcmp(a, b, array->element_size);
}

// A scratch buffer of one element, from the library's heap (which does not
// fail).
class ElementBuffer {
 public:
  explicit ElementBuffer(const DynArray* array)
      : size_(array->element_size),
        data_(static_cast<uint8_t*>(MEM_Alloc(size_ == 0 ? 1 : size_))) {}
  ~ElementBuffer() { MEM_Free(data_); }
  ElementBuffer(const ElementBuffer&) = delete;
  ElementBuffer& operator=(const ElementBuffer&) = delete;
  uint8_t* data() { return data_; }
  uint32_t size() const { return size_; }
  // Exchanges only the pointers, so both buffers must have been made for the same element size.
  void swap(ElementBuffer& other) { std::swap(data_, other.data_); }

 private:
  uint32_t size_;
  uint8_t* data_;
};

// Finds the block and offset of an element below count; CL-3 when the chain
// holds fewer elements than the count says.
Status LocateExisting(DynArray* array, uint32_t index, DynArrayBlock** block,
                      uint32_t* offset) {
  if (array->first_block == nullptr || !CL_Locate(array->first_block, index, block, offset)) {
    return STATUS_NewWithFile(kClNoBlock, nullptr, nullptr);
  }
  return nullptr;
}

// Iterations that return a status end quietly at the end of the array.
Status DropEndOfList(Status status) {
  // CL_Get answers CL-5 for the first index past the end, which is how the status loops below
  // notice that they are done.
  if (status && STATUS_HasCode(status.get(), kClOutOfRange)) return nullptr;
  return status;
}

}  // namespace

// --- Creation and end ---

void CL_Construct(DynArray* array, uint32_t capacity, uint32_t block_argument,
                  uint32_t element_size) {
  // Leaves the cursor at 0 and the chain empty; the first block is made by the first addition.
  std::memset(array, 0, sizeof(DynArray));
  array->operations = &kArrayOps;
  array->capacity = capacity;
  array->element_size = element_size;
  array->kind = kDynArrayValues;
  array->block_size = BlockSizeFor(capacity, block_argument);
}

DynArray* CL_New(uint32_t capacity, uint32_t block_argument) {
  auto* array = static_cast<DynArray*>(MEM_Alloc(sizeof(DynArray)));
  CL_Init(array, capacity, block_argument);
  return array;
}

void CL_Init(DynArray* array, uint32_t capacity, uint32_t block_argument) {
  CL_Construct(array, capacity, block_argument, kDynArrayValueSize);
  array->kind = kDynArrayValues;
}

DynArray* CL_NewOfRecords(uint32_t capacity, uint32_t block_argument, uint32_t element_size) {
  auto* array = static_cast<DynArray*>(MEM_Alloc(sizeof(DynArray)));
  CL_InitOfRecords(array, capacity, block_argument, element_size);
  return array;
}

void CL_InitOfRecords(DynArray* array, uint32_t capacity, uint32_t block_argument,
                      uint32_t element_size) {
  CL_Construct(array, capacity, block_argument, element_size);
  // Has to follow CL_Construct, which sets the value kind.
  array->kind = kDynArrayRecords;
}

DynArray* CL_NewLimited(uint32_t capacity, uint32_t block_argument, uint32_t element_size,
                        uint32_t /*kind*/) {
  // Callers pass kind 3 or 4 and use the result as a record array either way;
  // a capacity of -1 is the largest count, so no limit.
  return CL_NewOfRecords(capacity, block_argument, element_size);
}

void CL_InitLimited(DynArray* array, uint32_t capacity, uint32_t block_argument,
                    uint32_t element_size, uint32_t /*kind*/) {
  CL_InitOfRecords(array, capacity, block_argument, element_size);
}

void CL_Destroy(DynArray* array) {
  if (array == nullptr) return;
  // The header goes last, because destruct still works on it.
  array->operations->destruct(array);
  MEM_Free(array);
}

void CL_Clear(DynArray* array) {
  DynArrayBlock* block = array->first_block;
  while (block != nullptr) {
    // The link is read before the block is freed, since the block's memory is gone afterwards.
    DynArrayBlock* next = block->next;
    block->operations->free(block);
    block = next;
  }
  array->first_block = nullptr;
  array->count = 0;
}

void CL_SetCompare(DynArray* array, DynArrayCompare compare) { array->compare = compare; }

// --- Adding, replacing, removing ---

Status CL_Append(DynArray* array, const void* element) {
  if (IsFull(array)) return Fail(kClFull);
  if (array->first_block == nullptr) {
    Status status;
    // The new block already contains the element, so nothing is left to copy. The pointer is
    // stored only once the status shows success, which keeps first_block null after a failure.
    DynArrayBlock* block = array->operations->new_first_block(
        array, array->block_size, array->element_size, element, &status);
    if (status) return status;
    array->first_block = block;
  } else if (Status status = CL_BlockAppendFirstFree(array->first_block, element)) {
    return status;
  }
  ++array->count;
  return nullptr;
}

// With 5 elements, index 2 puts the new element before the present element 2, index 5 adds it at
// the end, and index 6 is refused. The end case uses CL_BlockAppendLast rather than the first-free
// variant of CL_Append, because a gap in an earlier block would give the element a lower index
// than the one asked for.
Status CL_InsertAt(DynArray* array, uint32_t index, const void* element) {
  if (IsFull(array)) return Fail(kClFull);
  if (index > array->count) return Fail(kClOutOfRange);
  if (index < array->count) {
    DynArrayBlock* block = nullptr;
    uint32_t offset = 0;
    if (Status status = LocateExisting(array, index, &block, &offset)) return status;
    if (Status status = CL_BlockInsert(block, element, offset)) return status;
  } else if (array->first_block == nullptr) {
    Status status;
    DynArrayBlock* block = array->operations->new_first_block(
        array, array->block_size, array->element_size, element, &status);
    if (status) return status;
    array->first_block = block;
  } else if (Status status = CL_BlockAppendLast(array->first_block, element)) {
    return status;
  }
  ++array->count;
  return nullptr;
}

// Relies on the array being sorted already. The scan stops at the first element that is not
// smaller, so adding 20 to 10, 20, 20, 30 inserts it at index 1, before its equals.
Status CL_InsertSorted(DynArray* array, const void* element) {
  if (IsFull(array)) return Fail(kClFull);
  ElementBuffer current(array);
  uint32_t index = 0;
  for (; index < array->count; ++index) {
    if (Status status = CL_Get(array, index, current.data())) return status;
    if (Compare(array, current.data(), element) >= 0) break;
  }
  return CL_InsertAt(array, index, element);
}

Status CL_Replace(DynArray* array, uint32_t index, const void* element) {
  if (index >= array->count) return Fail(kClOutOfRange);
  DynArrayBlock* block = nullptr;
  uint32_t offset = 0;
  if (Status status = LocateExisting(array, index, &block, &offset)) return status;
  return CL_BlockReplace(block, offset, element);
}

Status CL_RemoveAt(DynArray* array, uint32_t index, void* buffer) {
  if (index >= array->count || array->first_block == nullptr) return Fail(kClOutOfRange);
  DynArrayBlock* block = nullptr;
  uint32_t offset = 0;
  if (Status status = LocateExisting(array, index, &block, &offset)) return status;
  bool emptied = false;
  if (Status status = CL_BlockTake(block, offset, buffer, &emptied)) return status;
  if (emptied) {
    // The head must move on before the block is freed. When the block was the only one, next is
    // null and the array is back to having no chain, so the next addition makes a first block
    // again.
    if (block == array->first_block) array->first_block = block->next;
    block->operations->free(block);
  }
  --array->count;
  return nullptr;
}

Status CL_RemoveAtCursor(DynArray* array, void* buffer) {
  if (array->count == 0) return Fail(kClEmpty);
  // The cursor stays put and so ends up at the element that followed. After CL_Next has returned
  // element 2 the cursor is 3, so this removes element 3, not the one just read.
  return CL_RemoveAt(array, array->cursor, buffer);
}

// --- Reading and searching ---

Status CL_Get(DynArray* array, uint32_t index, void* buffer) {
  if (index >= array->count) return Fail(kClOutOfRange);
  DynArrayBlock* block = nullptr;
  uint32_t offset = 0;
  if (Status status = LocateExisting(array, index, &block, &offset)) return status;
  return CL_BlockGet(block, offset, buffer);
}

Status CL_Next(DynArray* array, void* buffer) {
  if (array->cursor >= array->count) return Fail(kClOutOfRange);
  Status status = CL_Get(array, array->cursor, buffer);
  // Advancing even after a failed read lets a caller continue with the element behind it.
  ++array->cursor;
  return status;
}

// Right after CL_Next this returns the same element again: the cursor goes from 3 back to 2. With
// the cursor at 5 and a count of 3 it moves to 4 and reports success with the buffer untouched.
Status CL_StepBack(DynArray* array, void* buffer) {
  if (array->cursor == 0) return Fail(kClOutOfRange);
  --array->cursor;
  if (array->cursor < array->count) return CL_Get(array, array->cursor, buffer);
  return nullptr;
}

// The key is compared as a whole element and is the second argument of the callback. *index is not
// written when the array is empty or a read fails.
Status CL_Find(DynArray* array, const void* key, uint32_t* index) {
  if (array->count == 0) return Fail(kClEmpty);
  ElementBuffer current(array);
  for (uint32_t i = 0; i < array->count; ++i) {
    if (Status status = CL_Get(array, i, current.data())) return status;
    if (Compare(array, current.data(), key) == 0) {
      *index = i;
      return nullptr;
    }
  }
  *index = array->count;
  return Fail(kClNotFound);
}

uint32_t CL_CountMatches(DynArray* array, const void* key) {
  ElementBuffer current(array);
  uint32_t matches = 0;
  for (uint32_t i = 0; i < array->count; ++i) {
    // A failed read ends the count early, and the matches found so far are returned.
    if (!CL_Get(array, i, current.data()).ok()) break;
    if (Compare(array, current.data(), key) == 0) ++matches;
  }
  return matches;
}

Status CL_CheckState(const DynArray* array) {
  // Tested before fullness, so an array of capacity 0 reports CL-1.
  if (array->count == 0) return Fail(kClEmpty);
  if (IsFull(array)) return Fail(kClFull);
  return nullptr;
}

// For 3, 1, 2 the first pass finds 1 at index 1 and exchanges it with the 3, giving 1, 3, 2; the
// second pass exchanges 3 and 2.
Status CL_Sort(DynArray* array) {
  if (array->count < 2) return nullptr;
  ElementBuffer smallest(array);
  ElementBuffer candidate(array);
  ElementBuffer at_i(array);
  for (uint32_t i = 0; i + 1 < array->count; ++i) {
    if (Status status = CL_Get(array, i, smallest.data())) return status;
    // The original element i needs its own copy, because the swaps below pass the other two
    // buffers back and forth.
    std::memcpy(at_i.data(), smallest.data(), at_i.size());
    bool taken = false;
    uint32_t taken_index = 0;
    for (uint32_t j = i + 1; j < array->count; ++j) {
      if (Status status = CL_Get(array, j, candidate.data())) return status;
      // ">= 0": of equal smallest elements the last one is taken.
      if (Compare(array, smallest.data(), candidate.data()) >= 0) {
        taken = true;
        taken_index = j;
        // The candidate becomes the smallest without copying bytes; the buffer given up is
        // overwritten by the next read.
        smallest.swap(candidate);
      }
    }
    // All later elements are greater, so element i is already in place.
    if (!taken) continue;
    // From this write until the next one, the old element i exists only in at_i.
    if (Status status = CL_Replace(array, i, smallest.data())) return status;
    if (Status status = CL_Replace(array, taken_index, at_i.data())) return status;
  }
  return nullptr;
}

// --- Iterations ---

int CL_IterateFrom(DynArray* array, DynArrayVisit callback, uint32_t* index, void* buffer) {
  int result = 0;
  for (; *index < array->count; ++*index) {
    if (!CL_Get(array, *index, buffer).ok()) break;
    result = callback(buffer);
    // Only the result 1 stops the pass; other values are merely remembered. Results 0, 5 for two
    // elements return 5 with *index at 2. To go on after a stop the caller must raise *index
    // first, or the same element is visited again.
    if (result == 1) break;
  }
  return result;
}

int CL_IterateFromEx(DynArray* array, DynArrayVisitEx callback, void* object, uint32_t* index,
                     void* buffer) {
  int result = 0;
  for (; *index < array->count; ++*index) {
    if (!CL_Get(array, *index, buffer).ok()) break;
    result = callback(buffer, object);
    if (result == 1) break;
  }
  return result;
}

Status CL_IterateUntilStatus(DynArray* array, DynArrayStatusVisit callback, void* context) {
  ElementBuffer current(array);
  Status status;
  // There is no test against the count here: CL_Get checks it on each round, so the loop follows a
  // count that the callback changes.
  for (uint32_t i = 0; status.ok(); ++i) {
    status = CL_Get(array, i, current.data());
    if (status) break;
    status = callback(current.data(), context);
  }
  return DropEndOfList(std::move(status));
}

Status CL_IterateUntilStatusEx(DynArray* array, DynArrayStatusVisitEx callback, void* a,
                               void* context) {
  ElementBuffer current(array);
  Status status;
  for (uint32_t i = 0; status.ok(); ++i) {
    status = CL_Get(array, i, current.data());
    if (status) break;
    status = callback(current.data(), a, context);
  }
  return DropEndOfList(std::move(status));
}

Status CL_IterateWithStop(DynArray* array, DynArrayStopVisit callback, int* stop, void* context,
                          uint32_t* index, void* buffer) {
  *stop = 0;
  Status status;
  while (true) {
    status = CL_Get(array, *index, buffer);
    if (status) break;
    status = callback(buffer, stop, context);
    // Leaving before the increment keeps *index at the element that ended the pass; at the end of
    // the list it equals the count.
    if (status || *stop != 0) break;
    ++*index;
  }
  return DropEndOfList(std::move(status));
}

void CL_ForEachElement(DynArray* array, DynArrayEachVisit callback) {
  ElementBuffer current(array);
  for (uint32_t i = 0; i < array->count; ++i) {
    // A read failure ends the pass without any report to the caller.
    if (!CL_Get(array, i, current.data()).ok()) return;
    callback(current.data());
  }
}

void CL_ForEach(DynArray* array, DynArrayEachVisitEx callback, void* context) {
  ElementBuffer current(array);
  for (uint32_t i = 0; i < array->count; ++i) {
    if (!CL_Get(array, i, current.data()).ok()) return;
    // The callback's result is discarded, so it cannot end the pass early; CL_IterateFromEx is the
    // variant that can be stopped.
    static_cast<void>(callback(current.data(), context));
  }
}

}  // namespace orv
