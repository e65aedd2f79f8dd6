#include "runtime/memory.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace orv {
namespace {

// A heap that refuses a set number of requests before it serves them.
int g_refusals = 0;
int g_handler_calls = 0;

void* RefusingHeap(uint32_t size) {
  if (g_refusals > 0) {
    --g_refusals;
    return nullptr;
  }
  return std::malloc(size);
}

void CountingHandler() { ++g_handler_calls; }

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_refusals = 0;
    g_handler_calls = 0;
    old_heap_ = MEM_SetHeapRequest(&RefusingHeap);
    old_handler_ = MEM_SetFailHandler(&CountingHandler);
  }
  void TearDown() override {
    MEM_SetHeapRequest(old_heap_);
    MEM_SetFailHandler(old_handler_);
  }
  MemHeapRequest old_heap_ = nullptr;
  MemFailHandler old_handler_ = nullptr;
};

TEST_F(MemoryTest, AllocRetriesThroughTheHandlerUntilTheHeapServes) {
  g_refusals = 1;
  void* block = MEM_Alloc(64);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(g_handler_calls, 1);
  MEM_Free(block);

  g_refusals = 5;
  block = MEM_Alloc(8);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(g_handler_calls, 6);
  MEM_Free(block);
}

TEST_F(MemoryTest, TryAllocNeverCallsTheHandler) {
  g_refusals = 1;
  EXPECT_EQ(MEM_TryAlloc(64), nullptr);
  EXPECT_EQ(g_handler_calls, 0);
  void* block = MEM_TryAlloc(64);
  EXPECT_NE(block, nullptr);
  MEM_Free(block);
}

TEST_F(MemoryTest, SetFailHandlerReturnsThePreviousOne) {
  EXPECT_EQ(MEM_SetFailHandler(nullptr), &CountingHandler);
  EXPECT_EQ(MEM_SetFailHandler(&CountingHandler), nullptr);
  MEM_CallFailHandler();
  EXPECT_EQ(g_handler_calls, 1);
}

// A resize keeps the used bytes, through the plain heap and through a test's
// heap request alike; a refused one leaves the block as it was.
TEST_F(MemoryTest, ResizeKeepsTheUsedBytesAndARefusalKeepsTheBlock) {
  for (bool plain_heap : {false, true}) {
    SCOPED_TRACE(plain_heap ? "plain heap" : "test heap");
    if (plain_heap) MEM_SetHeapRequest(nullptr);
    auto* block = static_cast<uint8_t*>(MEM_TryAlloc(16));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(i + 1);
    auto* grown = static_cast<uint8_t*>(MEM_TryResize(block, 10, 1 << 20));
    ASSERT_NE(grown, nullptr);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(grown[i], i + 1) << i;
    grown[(1 << 20) - 1] = 0xAB;  // the whole new size is usable
    if (!plain_heap) {
      g_refusals = 1;
      EXPECT_EQ(MEM_TryResize(grown, 10, 1 << 21), nullptr);
      EXPECT_EQ(grown[9], 10);  // still the caller's
      EXPECT_EQ(g_handler_calls, 0);
    }
    MEM_Free(grown);
  }
}

TEST_F(MemoryTest, FreeOfNullDoesNothing) { MEM_Free(nullptr); }

}  // namespace
}  // namespace orv
