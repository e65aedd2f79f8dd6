/*
 * Gives a handle its array, either handed in or newly created, and sets the flag that decides
 * whether Destroy frees it.
 */
#include "runtime/array_handle.h"

namespace orv {

// Does not destroy an array already held; Attach is the call that does.
void CArrayHandle::Wrap(DynArray* array, uint32_t owns) {
  array_ = array;
  owns_ = owns;
}

void CArrayHandle::CreateOfRecords(uint32_t capacity, uint32_t block_argument,
                                   uint32_t element_size) {
  array_ = CL_NewOfRecords(capacity, block_argument, element_size);
  owns_ = 1;
}

void CArrayHandle::CreateByValue(uint32_t capacity, uint32_t block_argument) {
  array_ = CL_New(capacity, block_argument);
  owns_ = 1;
}

void CArrayHandle::Destroy() {
  if (owns_ != 0 && array_ != nullptr) {
    CL_Destroy(array_);
    array_ = nullptr;
  }
}

void CArrayHandle::Attach(DynArray* array, uint32_t owns) {
  Destroy();
  array_ = array;
  owns_ = owns;
}

}  // namespace orv
