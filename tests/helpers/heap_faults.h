// A heap that refuses the next request of one size, for tests of what
// happens when an object cannot get its memory.
#pragma once

#include <cstdint>

#include "runtime/memory.h"

namespace orv::test {

// While alive, the first heap request of exactly `size` bytes is refused.
class RefuseNextOfSize {
 public:
  explicit RefuseNextOfSize(uint32_t size);
  ~RefuseNextOfSize();
  RefuseNextOfSize(const RefuseNextOfSize&) = delete;
  RefuseNextOfSize& operator=(const RefuseNextOfSize&) = delete;
  // True once a request was refused.
  bool refused() const;

 private:
  MemHeapRequest before_;
};

}  // namespace orv::test
