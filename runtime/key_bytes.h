// Comparison of key values, byte by byte.
#pragma once

#include <cstdint>

namespace orv {

// Byte-wise comparison in memcmp's order (-1, 0 or 1), inline. Key values
// are a few bytes, mostly just written byte by byte; a library call with
// wide loads costs more there than this loop.
inline int CompareKeyBytes(const uint8_t* a, const uint8_t* b, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace orv
