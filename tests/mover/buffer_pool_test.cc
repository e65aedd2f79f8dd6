// The buffer pool: filling with what memory allows, takes and returns.
#include "mover/buffer_pool.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "mover/mover_codes.h"
#include "runtime/memory.h"

namespace orv {
namespace {

// A heap that grants only so many 64 KB data areas.
int g_data_areas_left = 0;
// Only requests of exactly the data area's size use up the allowance; other sizes go straight to
// malloc. With 5 areas left, five requests succeed and the sixth gets null.
void* LimitedHeap(uint32_t size) {
  if (size == kPoolBufferSize && g_data_areas_left-- <= 0) return nullptr;
  return std::malloc(size);
}

// Swaps the process-wide heap hook for its lifetime and puts the previous one back on destruction,
// so a test that leaves early does not limit the ones after it.
class LimitedHeapScope {
 public:
  explicit LimitedHeapScope(int areas) {
    g_data_areas_left = areas;
    before_ = MEM_SetHeapRequest(&LimitedHeap);
  }
  ~LimitedHeapScope() { MEM_SetHeapRequest(before_); }

 private:
  MemHeapRequest before_;
};

struct PoolDeleter {
  void operator()(BufferPool* pool) const { MX_DeletePool(pool); }
};
using PoolPtr = std::unique_ptr<BufferPool, PoolDeleter>;

TEST(BufferPoolTest, FillingKeepsWhatMemoryAllowsAboveTheMinimum) {
  // The pool asks for 3 to 8 buffers. Room for 100 stops at 8, and room for 5 or 3 is kept as it
  // is. Room for 2 is below the minimum, so the pool ends with none rather than two, and the
  // no-memory status follows as the second in the chain.
  struct Case { int areas; uint32_t count; StatusCode first; StatusCode second; };
  const Case cases[] = {
      {100, 8, 0, 0},
      {5, 5, 0, 0},
      {3, 3, 0, 0},
      {2, 0, 0x7C000C, kMxNoMemory},
      {0, 0, 0x7C000C, kMxNoMemory},
  };
  for (const Case& c : cases) {
    PoolPtr pool(MX_NewPool(3, 8, kPoolBufferSize, kPoolMemoryReserve));
    Status filled;
    {
      // The limit covers the filling alone; the pool itself is made before it and checked after
      // it.
      LimitedHeapScope heap(c.areas);
      filled = MX_FillPool(pool.get());
    }
    EXPECT_EQ(pool->buffer_count, c.count) << c.areas;
    EXPECT_EQ(pool->free_list.count, c.count) << c.areas;
    EXPECT_EQ(filled.code(), c.first) << c.areas;
    if (c.second != 0) {
      ASSERT_NE(filled->next, nullptr);
      EXPECT_EQ(filled->next->code, c.second);
    }
  }
}

TEST(BufferPoolTest, TakeIsLastInFirstOutAndResetsTheBuffer) {
  PoolPtr pool(MX_NewPool(3, 8, kPoolBufferSize, kPoolMemoryReserve));
  ASSERT_TRUE(MX_FillPool(pool.get()).ok());
  DataBuffer* last_free = nullptr;
  // Index 7 is the last of the eight free buffers, the one a take must hand out.
  ASSERT_TRUE(CL_Get(&pool->free_list, 7, &last_free).ok());
  DataBuffer* buffer = nullptr;
  ASSERT_TRUE(FDM_TakeFreeBuffer(pool.get(), &buffer).ok());
  EXPECT_EQ(buffer, last_free);
  EXPECT_EQ(pool->in_use_list.count, 1u);
  EXPECT_EQ(pool->takes_with_none_in_use, 1u);

  ASSERT_TRUE(MX_SetUsedLength(buffer, 100).ok());
  // The used length, not the 65,536-byte capacity, bounds what fits: 100 of 150 bytes go in.
  EXPECT_EQ(MX_PutBytes(buffer, std::string(150, 'x').data(), 150), 100u);
  MX_ReturnBuffer(pool.get(), buffer);
  EXPECT_EQ(pool->in_use_list.count, 0u);

  DataBuffer* again = nullptr;
  ASSERT_TRUE(FDM_TakeFreeBuffer(pool.get(), &again).ok());
  EXPECT_EQ(again, buffer);
  EXPECT_EQ(again->used_length, 65536u);
  EXPECT_EQ(again->end, again->data + 65536);
  EXPECT_EQ(again->write_position, again->data);
  EXPECT_EQ(again->read_position, again->data);

  // Empty the free list: the next take fails with the list's status.
  DataBuffer* more = nullptr;
  // With the buffer already held, seven more takes use up all eight. Only the last of them empties
  // the list, hence a count of 1.
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(FDM_TakeFreeBuffer(pool.get(), &more).ok());
  EXPECT_EQ(pool->takes_emptying_free, 1u);
  EXPECT_EQ(FDM_TakeFreeBuffer(pool.get(), &more).code(), kClOutOfRange);
  EXPECT_EQ(more, nullptr);
}

TEST(BufferPoolTest, UsedLengthAboveCapacityIsRefusedUnchanged) {
  Status made;
  // Made outside any pool, so the test deletes it itself.
  DataBuffer* buffer = MX_NewBuffer(65536, &made);
  ASSERT_TRUE(made.ok());
  ASSERT_TRUE(MX_SetUsedLength(buffer, 1000).ok());
  EXPECT_EQ(MX_SetUsedLength(buffer, 65537).code(), kMxLengthTooLarge);
  EXPECT_EQ(buffer->used_length, 1000u);
  EXPECT_EQ(buffer->end, buffer->data + 1000);
  MX_DeleteBuffer(buffer);
}

TEST(BufferPoolTest, BytesMoveUpToTheRoomAndNullSkips) {
  Status made;
  DataBuffer* buffer = MX_NewBuffer(16, &made);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(MX_PutBytes(buffer, "0123456789", 10), 10u);
  // Six bytes of room are left after the first ten, so "ghij" is dropped and the count says so.
  EXPECT_EQ(MX_PutBytes(buffer, "abcdefghij", 10), 6u);
  // A null destination still moves the read position, here past "0123".
  EXPECT_EQ(MX_TakeBytes(buffer, nullptr, 4), 4u);
  // Zeroed and longer than the 12 bytes taken, which gives the string comparison its terminator.
  char out[20] = {};
  EXPECT_EQ(MX_TakeBytes(buffer, out, 20), 12u);
  EXPECT_STREQ(out, "456789abcdef");
  EXPECT_EQ(MX_TakeBytes(buffer, out, 1), 0u);
  MX_DeleteBuffer(buffer);
}

}  // namespace
}  // namespace orv
