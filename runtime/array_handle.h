// Array handle: a thin owner of a DynArray for object-oriented callers.
//
// The handle holds an array and a flag saying whether it owns it; only an
// owning handle destroys its array. Every operation forwards to the DynArray
// operation of the same meaning and returns its result unchanged; the handle
// adds ownership and a few conveniences (push, pop, first and last element,
// cursor positions, state tests).
//
// Except for the constructor, Wrap, Attach, Array, Owns, SetOwns, Destroy,
// Clear and Count, every operation requires the handle to hold an array.
#pragma once

#include <cstdint>

#include "runtime/dyn_array.h"
#include "runtime/status.h"

namespace orv {

class CArrayHandle {
 public:
  CArrayHandle() = default;  // no array; owns 1
  ~CArrayHandle() { Destroy(); }
  CArrayHandle(const CArrayHandle&) = delete;
  CArrayHandle& operator=(const CArrayHandle&) = delete;

  // Ownership and end.
  void Wrap(DynArray* array, uint32_t owns);
  void CreateOfRecords(uint32_t capacity, uint32_t block_argument, uint32_t element_size);
  void CreateByValue(uint32_t capacity, uint32_t block_argument);
  // Destroys an owned array and forgets it, so that a later Destroy or
  // Attach cannot free it twice. An array not owned is kept.
  void Destroy();
  // Destroys the current array when owned, then takes the new one.
  void Attach(DynArray* array, uint32_t owns);
  DynArray* Array() const { return array_; }
  uint32_t Owns() const { return owns_; }
  uint32_t SetOwns(uint32_t value) { return owns_ = value; }

  // Forwarding operations.
  Status Append(const void* element) { return CL_Append(array_, element); }
  Status InsertAt(uint32_t index, const void* element) {
    return CL_InsertAt(array_, index, element);
  }
  Status InsertSorted(const void* element) { return CL_InsertSorted(array_, element); }
  Status Push(const void* element) { return CL_InsertAt(array_, array_->count, element); }
  Status AppendAt(const void* element) { return Push(element); }
  Status InsertFirst(const void* element) { return CL_InsertAt(array_, 0, element); }
  Status Get(uint32_t index, void* buffer) { return CL_Get(array_, index, buffer); }
  Status Next(void* buffer) { return CL_Next(array_, buffer); }
  Status Previous(void* buffer) { return CL_StepBack(array_, buffer); }
  Status Replace(uint32_t index, const void* element) {
    return CL_Replace(array_, index, element);
  }
  Status RemoveAt(uint32_t index, void* buffer) { return CL_RemoveAt(array_, index, buffer); }
  Status RemoveCurrent(void* buffer) { return CL_RemoveAtCursor(array_, buffer); }
  // count - 1 wraps to 0xFFFFFFFF on an empty array, which CL_RemoveAt
  // refuses with CL-5.
  Status Pop(void* buffer) { return CL_RemoveAt(array_, array_->count - 1, buffer); }
  Status RemoveLast(void* buffer) { return Pop(buffer); }
  Status RemoveFirst(void* buffer) { return CL_RemoveAt(array_, 0, buffer); }
  void Clear() {
    if (array_ != nullptr) CL_Clear(array_);
  }
  Status Find(const void* key, uint32_t* index) { return CL_Find(array_, key, index); }
  uint32_t CountMatches(const void* key) { return CL_CountMatches(array_, key); }
  void SetCompare(DynArrayCompare compare) { CL_SetCompare(array_, compare); }
  DynArrayCompare CompareFunction() const { return array_->compare; }
  Status Sort() { return CL_Sort(array_); }
  int IterateFrom(DynArrayVisit callback, uint32_t* index, void* buffer) {
    return CL_IterateFrom(array_, callback, index, buffer);
  }
  int IterateFromEx(DynArrayVisitEx callback, void* object, uint32_t* index, void* buffer) {
    return CL_IterateFromEx(array_, callback, object, index, buffer);
  }
  Status IterateUntilStatus(DynArrayStatusVisit callback, void* context) {
    return CL_IterateUntilStatus(array_, callback, context);
  }
  Status IterateUntilStatusEx(DynArrayStatusVisitEx callback, void* a, void* context) {
    return CL_IterateUntilStatusEx(array_, callback, a, context);
  }
  Status IterateWithStop(DynArrayStopVisit callback, int* stop, void* context, uint32_t* index,
                         void* buffer) {
    return CL_IterateWithStop(array_, callback, stop, context, index, buffer);
  }
  void ForEach(DynArrayEachVisit callback) { CL_ForEachElement(array_, callback); }
  void ForEachWithContext(DynArrayEachVisitEx callback, void* context) {
    CL_ForEach(array_, callback, context);
  }
  Status CheckState() const { return CL_CheckState(array_); }

  // Conveniences on the array's fields.
  uint32_t Count() const { return array_ != nullptr ? array_->count : 0; }
  bool IsEmpty() const { return array_->count == 0; }
  bool IsFull() const { return array_->count == array_->capacity; }
  void Rewind() { array_->cursor = 0; }
  uint32_t SeekEnd() { return array_->cursor = array_->count; }
  // Blocks made from now on hold n elements.
  uint32_t SetBlockSize(uint32_t n) { return array_->block_size = n; }

 private:
  uint32_t owns_ = 1;
  DynArray* array_ = nullptr;
};

}  // namespace orv
