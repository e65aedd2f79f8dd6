// Dynamic array: the run-time library's general container.
//
// A DynArray is a list of fixed-size elements kept in a doubly linked chain of
// blocks (DynArrayBlock), with a capacity limit, a cursor for stepping through
// it, an optional compare callback for sorting, sorted insertion and search,
// and a family of iterations. Elements are held either by value (kind 0, a
// 32-bit word) or as records (kind 1, byte copies of the element size).
//
// Passing elements: an operation that takes an element receives the address
// of element-size bytes, which are copied in (for a value array the address of
// a uint32_t; the *Value helpers below do that). An operation that hands an
// element out copies it into a caller's buffer of the element size. Compare
// and iteration callbacks receive the address of the element's bytes (a copy
// of the record, or of the 32-bit value).
//
// Every operation that can fail returns a Status of module CL. An addition
// that fails changes neither the count nor the elements. An array belongs to
// one thread at a time; callers that share one guard it themselves.
#pragma once

#include <cstdint>

#include "runtime/status.h"

namespace orv {

// Status codes of module CL.
inline constexpr StatusCode kClEmpty = MakeStatusCode(kModuleCl, 1);          // CL-1
inline constexpr StatusCode kClFull = MakeStatusCode(kModuleCl, 2);           // CL-2
inline constexpr StatusCode kClNoBlock = MakeStatusCode(kModuleCl, 3);        // CL-3 inconsistent chain
inline constexpr StatusCode kClOutOfRange = MakeStatusCode(kModuleCl, 5);     // CL-5 also end of list
inline constexpr StatusCode kClNotFound = MakeStatusCode(kModuleCl, 7);       // CL-7
inline constexpr StatusCode kClNeighbourFull = MakeStatusCode(kModuleCl, 10); // CL-10

inline constexpr uint32_t kDynArrayValues = 0;   // kind: 32-bit values
inline constexpr uint32_t kDynArrayRecords = 1;  // kind: record copies
inline constexpr uint32_t kDynArrayValueSize = 4;
inline constexpr uint32_t kDynArrayNoLimit = 0xFFFFFFFFu;  // capacity -1

// Access hook modes: called before a block's data is read or written.
inline constexpr int kBlockRead = 0;
inline constexpr int kBlockWrite = 1;

struct DynArray;
struct DynArrayBlock;

// Negative when a sorts before b, 0 when equal, positive after.
using DynArrayCompare = int32_t (*)(const void* a, const void* b);

// The array's two operations: make a block holding a first element, and
// destruct (clear) the array.
struct DynArrayOps {
  DynArrayBlock* (*new_first_block)(DynArray* array, uint32_t capacity, uint32_t element_size,
                                    const void* element, Status* status_out);
  void (*destruct)(DynArray* array);
};

// A block's two operations: free (unlink and free) and the access hook.
struct DynArrayBlockOps {
  void (*free)(DynArrayBlock* block);
  Status (*access_hook)(DynArrayBlock* block, int mode);
};

struct DynArray {
  const DynArrayOps* operations;
  uint32_t capacity;      // most elements the array may hold
  uint32_t cursor;        // index of the element CL_Next returns next
  uint32_t count;
  uint32_t element_size;  // 4 for value arrays
  uint32_t kind;          // kDynArrayValues or kDynArrayRecords
  DynArrayCompare compare;  // or null: byte comparison of the element size
  uint32_t block_size;    // elements per new block
  DynArrayBlock* first_block;  // null while the array is empty
};

// A block header, followed at once by the data of `capacity` elements. A
// block always holds at least one element; an emptied block is freed at once.
struct DynArrayBlock {
  DynArrayBlock* next;
  DynArrayBlock* previous;
  const DynArrayBlockOps* operations;
  DynArray* owner;        // its first operation makes new blocks
  uint32_t capacity;      // the owner's block size when the block was made
  uint32_t element_size;
  uint32_t last_index;    // index of the block's last element (0: one element)
  uint8_t* data;          // just behind the header
};

// Creation and end. The block size argument is halved; a half below 10 gives
// the capacity when that is below 10, else 10; a half above 50 gives 50.
[[nodiscard]] DynArray* CL_New(uint32_t capacity, uint32_t block_argument);
void CL_Init(DynArray* array, uint32_t capacity, uint32_t block_argument);
[[nodiscard]] DynArray* CL_NewOfRecords(uint32_t capacity, uint32_t block_argument,
                                        uint32_t element_size);
void CL_InitOfRecords(DynArray* array, uint32_t capacity, uint32_t block_argument,
                      uint32_t element_size);
// A record array for callers that pass a limit (kDynArrayNoLimit for none)
// and a kind of 3 or 4; both kinds make the same record array.
[[nodiscard]] DynArray* CL_NewLimited(uint32_t capacity, uint32_t block_argument,
                                      uint32_t element_size, uint32_t kind);
// CL_NewLimited for an array in place.
void CL_InitLimited(DynArray* array, uint32_t capacity, uint32_t block_argument,
                    uint32_t element_size, uint32_t kind);
// Common initialiser: a value-kind header with no blocks and no callback.
void CL_Construct(DynArray* array, uint32_t capacity, uint32_t block_argument,
                  uint32_t element_size);
// Clears the array and frees the header (from CL_New*). Null is ignored.
void CL_Destroy(DynArray* array);
// Frees every block; the count becomes 0, the cursor is left as it was.
void CL_Clear(DynArray* array);
void CL_SetCompare(DynArray* array, DynArrayCompare compare);

// Adding, replacing, removing. The count changes only on success.
// Append puts the element into the first block that has room (so after
// removals it may land before later elements), else in a new last block.
Status CL_Append(DynArray* array, const void* element);
// The element gets `index` (0 to count). CL-2 full, CL-5 index above count.
Status CL_InsertAt(DynArray* array, uint32_t index, const void* element);
// Before the first element that does not sort before it. CL-2 full.
Status CL_InsertSorted(DynArray* array, const void* element);
// CL-5 when index >= count.
Status CL_Replace(DynArray* array, uint32_t index, const void* element);
// Copies element `index` out and removes it. CL-5 when index >= count.
Status CL_RemoveAt(DynArray* array, uint32_t index, void* buffer);
// Removes the element at the cursor. CL-1 when empty.
Status CL_RemoveAtCursor(DynArray* array, void* buffer);

// Reading and searching.
Status CL_Get(DynArray* array, uint32_t index, void* buffer);
// Copies the element at the cursor and advances the cursor (also when the
// copy fails). CL-5 when the cursor is at or beyond count.
Status CL_Next(DynArray* array, void* buffer);
// CL-5 when the cursor is 0; else moves it back one and, when it is then
// below count, copies that element out.
Status CL_StepBack(DynArray* array, void* buffer);
// The first element equal to the key. CL-1 empty; CL-7 none (index = count).
Status CL_Find(DynArray* array, const void* key, uint32_t* index);
uint32_t CL_CountMatches(DynArray* array, const void* key);
// CL-1 when empty, CL-2 when full, else success.
Status CL_CheckState(const DynArray* array);
// Selection sort in ascending compare order; of several equal smallest
// elements the last one moves to the front, and an element is exchanged even
// with an equal later one. Ends at the first read or write failure.
Status CL_Sort(DynArray* array);

// Iterations. Callbacks receive the address of the element's bytes.
using DynArrayVisit = int (*)(const void* element);
using DynArrayVisitEx = int (*)(const void* element, void* object);
using DynArrayStatusVisit = Status (*)(const void* element, void* context);
using DynArrayStatusVisitEx = Status (*)(const void* element, void* a, void* context);
using DynArrayStopVisit = Status (*)(const void* element, int* stop, void* context);
using DynArrayEachVisit = void (*)(const void* element);
using DynArrayEachVisitEx = int (*)(const void* element, void* context);

// From *index (advanced in place) to the end, or to the first callback
// result 1 with *index left at that element, which is in `buffer`. Returns
// the last callback result; 0 at once for an empty array or *index >= count.
int CL_IterateFrom(DynArray* array, DynArrayVisit callback, uint32_t* index, void* buffer);
int CL_IterateFromEx(DynArray* array, DynArrayVisitEx callback, void* object, uint32_t* index,
                     void* buffer);
// From element 0 until a callback returns a status; reaching the end is
// success. A result holding CL-5 is dropped.
Status CL_IterateUntilStatus(DynArray* array, DynArrayStatusVisit callback, void* context);
Status CL_IterateUntilStatusEx(DynArray* array, DynArrayStatusVisitEx callback, void* a,
                               void* context);
// From *index until the callback sets *stop (the index stays at that
// element) or returns a status. *stop is set to 0 first. A result holding
// CL-5 is dropped.
Status CL_IterateWithStop(DynArray* array, DynArrayStopVisit callback, int* stop, void* context,
                          uint32_t* index, void* buffer);
void CL_ForEachElement(DynArray* array, DynArrayEachVisit callback);
void CL_ForEach(DynArray* array, DynArrayEachVisitEx callback, void* context);

// Value-array conveniences: the element is the 32-bit value itself.
inline Status CL_AppendValue(DynArray* array, uint32_t value) { return CL_Append(array, &value); }
inline Status CL_InsertAtValue(DynArray* array, uint32_t index, uint32_t value) {
  return CL_InsertAt(array, index, &value);
}
inline Status CL_InsertSortedValue(DynArray* array, uint32_t value) {
  return CL_InsertSorted(array, &value);
}
inline Status CL_ReplaceValue(DynArray* array, uint32_t index, uint32_t value) {
  return CL_Replace(array, index, &value);
}
inline Status CL_FindValue(DynArray* array, uint32_t key, uint32_t* index) {
  return CL_Find(array, &key, index);
}
inline uint32_t CL_CountMatchesValue(DynArray* array, uint32_t key) {
  return CL_CountMatches(array, &key);
}

}  // namespace orv
