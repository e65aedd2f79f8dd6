// Work buffers of the run-time library.
#pragma once

#include <cstdint>

namespace orv {

// A buffer of `wanted` bytes, or as large as the heap allows down to
// `minimum` (never less; a request of the minimum retries through the
// memory fail handler). `flags` is accepted and unused. *size receives the
// usable size. The buffer is given back with MEM_Free.
[[nodiscard]] void* BUF_New(uint32_t wanted, uint32_t minimum, uint32_t flags, uint32_t* size);

}  // namespace orv
