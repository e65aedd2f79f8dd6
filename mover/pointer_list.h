// Lists of object pointers kept in dynamic arrays of pointer-sized records.
#pragma once

#include "runtime/dyn_array.h"
#include "runtime/status.h"

namespace orv {

// Removes the first record equal to `pointer`; CL-7 when there is none.
Status PTRLIST_Remove(DynArray* list, const void* pointer);

}  // namespace orv
