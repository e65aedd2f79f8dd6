/*
 * Removes a pointer's record by its index; a failed search is returned unchanged.
 */
#include "mover/pointer_list.h"

namespace orv {

Status PTRLIST_Remove(DynArray* list, const void* pointer) {
  uint32_t index = 0;
  Status found = CL_Find(list, &pointer, &index);
  if (!found.ok()) return found;
  const void* removed = nullptr;
  return CL_RemoveAt(list, index, &removed);
}

}  // namespace orv
