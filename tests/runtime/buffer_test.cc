/*
 * Checks that BUF_New settles for a smaller buffer when the heap refuses the wanted size, using a
 * replaceable heap request function with an adjustable limit.
 */
#include "runtime/buffer.h"

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "runtime/memory.h"

namespace orv {
namespace {

// Refuses every request above a limit.
uint32_t g_limit = 0;
void* LimitedHeap(uint32_t size) { return size > g_limit ? nullptr : std::malloc(size); }

TEST(BufferTest, GivesTheWantedSizeOrAsMuchAsTheHeapAllowsDownToTheMinimum) {
  struct Case {
    uint32_t limit, wanted, minimum, size;
  };
  // Under a limit of 20000 the wanted 32768 is refused and its half, 16384, fits.
  const Case cases[] = {
      {1u << 30, 32768, 512, 32768},
      {20000, 32768, 512, 16384},
      {600, 32768, 512, 512},
      {1u << 30, 100, 512, 512},  // never below the minimum
  };
  MemHeapRequest before = MEM_SetHeapRequest(&LimitedHeap);
  for (const Case& c : cases) {
    g_limit = c.limit;
    uint32_t size = 0;
    void* buffer = BUF_New(c.wanted, c.minimum, 0, &size);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(size, c.size) << c.limit;
    // Writing every reported byte exposes a size larger than the real allocation.
    std::memset(buffer, 0xA5, size);
    MEM_Free(buffer);
  }
  MEM_SetHeapRequest(before);
}

}  // namespace
}  // namespace orv
