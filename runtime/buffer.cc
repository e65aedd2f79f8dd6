#include "runtime/buffer.h"

#include <algorithm>

#include "runtime/memory.h"

namespace orv {

void* BUF_New(uint32_t wanted, uint32_t minimum, uint32_t flags, uint32_t* size) {
  minimum = std::max<uint32_t>(minimum, 1);
  uint32_t request = std::max(wanted, minimum);
  // Halve a refused request until the minimum, which must be served.
  while (request > minimum) {
    if (void* buffer = MEM_TryAlloc(request)) {
      *size = request;
      return buffer;
    }
    request = std::max(request / 2, minimum);
  }
  *size = minimum;
  return MEM_Alloc(minimum);
}

}  // namespace orv
