/*
 * Tests the CL_ functions on DynArray, an array whose elements lie in a chain of doubly linked
 * blocks. Small helpers build arrays and read the chain directly, without CL_Get, so a wrong link
 * or block count shows up even where the public calls agree with each other. Fixed cases cover
 * creation, adding, removing, reading, sorting and iterating. A second group swaps the operation
 * tables to log or refuse block access. Last, a random run applies the same operations to an array
 * and to a plain vector and compares the two.
 */
#include "runtime/dyn_array.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/dyn_array_block.h"

namespace orv {
namespace {

// Lets a unique_ptr release the array on every way out of a test, including the early return of a
// failed ASSERT.
struct ArrayDeleter {
  void operator()(DynArray* array) const { CL_Destroy(array); }
};
using ArrayPtr = std::unique_ptr<DynArray, ArrayDeleter>;

// An element as raw bytes of the element size.
using Bytes = std::string;

// Copying avoids an aligned read: in an array of 13-byte records the second element starts at
// offset 13. The element must have at least four bytes.
uint32_t FirstWord(const void* p) {
  uint32_t word;
  std::memcpy(&word, p, sizeof(word));
  return word;
}

// Orders value arrays by their number and record arrays by the record's
// first word, so records with equal keys but different contents tie.
int32_t CompareFirstWord(const void* a, const void* b) {
  uint32_t x = FirstWord(a);
  uint32_t y = FirstWord(b);
  // Comparing instead of subtracting keeps the sign right for large unsigned numbers: 0xFFFFFFFF
  // against 0 gives 1, while their difference cast to int32_t would be -1.
  return x < y ? -1 : (x > y ? 1 : 0);
}

// A record whose key orders it and whose serial tells equal keys apart.
struct Rec {
  uint32_t key;
  uint32_t serial;
};

// Checks the chain itself: links both ways, owner and sizes, no empty or
// overfull block, block counts summing to the count.
void VerifyStructure(const DynArray* array) {
  SCOPED_TRACE("structure");
  // A failed ASSERT leaves only this function. A caller that must stop as well wraps the call in
  // ASSERT_NO_FATAL_FAILURE, as the model test does.
  ASSERT_LE(array->count, array->capacity);
  if (array->count == 0) {
    ASSERT_EQ(array->first_block, nullptr);
    return;
  }
  ASSERT_NE(array->first_block, nullptr);
  ASSERT_EQ(array->first_block->previous, nullptr);
  uint64_t total = 0;
  const DynArrayBlock* previous = nullptr;
  for (const DynArrayBlock* block = array->first_block; block != nullptr; block = block->next) {
    ASSERT_EQ(block->previous, previous);
    ASSERT_EQ(block->owner, array);
    ASSERT_EQ(block->capacity, array->block_size);
    ASSERT_EQ(block->element_size, array->element_size);
    ASSERT_LT(block->last_index, block->capacity);  // also catches a wrapped (empty) block
    // The elements start directly behind the block header, so the data pointer has one correct
    // value for each block.
    ASSERT_EQ(block->data, reinterpret_cast<const uint8_t*>(block + 1));
    total += block->last_index + 1;
    // Checked inside the loop so that a chain running in a circle ends too: each block that got
    // this far adds at least 1, and the total soon exceeds the count.
    ASSERT_LE(total, array->count);
    previous = block;
  }
  ASSERT_EQ(total, array->count);
}

// The elements read straight from the blocks, in chain order.
std::vector<Bytes> ChainContents(const DynArray* array) {
  std::vector<Bytes> out;
  for (const DynArrayBlock* block = array->first_block; block != nullptr; block = block->next) {
    // Counting up to and including last_index relies on there being no empty block. A wrapped
    // last_index of 0xFFFFFFFF would make this loop run without end, which is why the model test
    // verifies the structure before it reads the contents.
    for (uint32_t i = 0; i <= block->last_index; ++i) {
      // The length is given explicitly, so zero bytes inside an element are kept and do not end
      // the string.
      out.emplace_back(reinterpret_cast<const char*>(block->data) + i * block->element_size,
                       block->element_size);
    }
  }
  return out;
}

// Shows how the elements are spread over the chain: twelve appends into blocks of ten give {10,
// 2}.
std::vector<uint32_t> BlockCounts(const DynArray* array) {
  std::vector<uint32_t> out;
  for (const DynArrayBlock* block = array->first_block; block != nullptr; block = block->next) {
    out.push_back(block->last_index + 1);
  }
  return out;
}

// Takes the first four bytes of each element, which is the whole number in a value array and the
// key in a record array.
std::vector<uint32_t> Values(const DynArray* array) {
  std::vector<uint32_t> out;
  for (const Bytes& b : ChainContents(array)) out.push_back(FirstWord(b.data()));
  return out;
}

// Valid only for arrays of Rec, since it copies sizeof(Rec) bytes out of each element.
std::vector<uint32_t> Serials(const DynArray* array) {
  std::vector<uint32_t> out;
  for (const Bytes& b : ChainContents(array)) {
    Rec rec;
    std::memcpy(&rec, b.data(), sizeof(rec));
    out.push_back(rec.serial);
  }
  return out;
}

// The capacity must be large enough for all the values. EXPECT is used because ASSERT needs a
// function returning void.
ArrayPtr ValueArray(uint32_t capacity, uint32_t block_argument, std::vector<uint32_t> values) {
  ArrayPtr array(CL_New(capacity, block_argument));
  for (uint32_t v : values) EXPECT_TRUE(CL_AppendValue(array.get(), v).ok());
  return array;
}

// Each serial is the position at which the record was appended, so the serials read back later
// tell where every record went. The argument 20 gives blocks of ten.
ArrayPtr RecordArray(const std::vector<uint32_t>& keys) {
  ArrayPtr array(CL_NewOfRecords(100, 20, sizeof(Rec)));
  CL_SetCompare(array.get(), &CompareFirstWord);
  for (uint32_t i = 0; i < keys.size(); ++i) {
    Rec rec{keys[i], i};
    EXPECT_TRUE(CL_Append(array.get(), &rec).ok());
  }
  return array;
}

// --- Creation ---

struct BlockSizeCase {
  uint32_t capacity;
  uint32_t argument;
  uint32_t block_size;
};

// Half the argument, rounded down, is the block size, with 50 as the upper bound: 99 gives 49 and
// 102 gives 50. A half below 10 becomes 10 or the capacity, whichever is smaller, so capacity 4
// with argument 19 gives 4. A half of 10 or more ignores the capacity, so capacity 3 with argument
// 200 still gives 50.
TEST(DynArrayCreate, BlockSizeRule) {
  const BlockSizeCase cases[] = {
      {65535, 20, 10}, {65535, 200, 50}, {4, 5, 4},      {0, 0, 0},       {65535, 19, 10},
      {9, 19, 9},      {10, 0, 10},      {65535, 22, 11}, {65535, 100, 50}, {65535, 101, 50},
      {65535, 102, 50}, {65535, 99, 49}, {3, 200, 50},   {kDynArrayNoLimit, 500, 50},
      // Half exactly 10 is no longer below 10: the half, whatever the capacity.
      {4, 20, 10},     {4, 21, 10},     {4, 19, 4},
  };
  for (const BlockSizeCase& c : cases) {
    ArrayPtr array(CL_New(c.capacity, c.argument));
    EXPECT_EQ(array->block_size, c.block_size) << c.capacity << "/" << c.argument;
  }
}

TEST(DynArrayCreate, HeadersOfEachKind) {
  ArrayPtr values(CL_New(7, 0));
  EXPECT_EQ(values->element_size, 4u);
  EXPECT_EQ(values->kind, kDynArrayValues);
  EXPECT_EQ(values->capacity, 7u);
  EXPECT_EQ(values->count, 0u);
  EXPECT_EQ(values->cursor, 0u);
  EXPECT_EQ(values->compare, nullptr);
  // No block exists until the first element arrives; creation only fills in the header.
  EXPECT_EQ(values->first_block, nullptr);

  ArrayPtr records(CL_NewOfRecords(100, 40, 37));
  EXPECT_EQ(records->element_size, 37u);
  EXPECT_EQ(records->kind, kDynArrayRecords);
  EXPECT_EQ(records->block_size, 20u);

  // Limit -1 and kind 3 or 4: a limitless record array.
  ArrayPtr limited(CL_NewLimited(static_cast<uint32_t>(-1), 500, 52, 3));
  EXPECT_EQ(limited->capacity, kDynArrayNoLimit);
  EXPECT_EQ(limited->kind, kDynArrayRecords);
  EXPECT_EQ(limited->element_size, 52u);
  EXPECT_EQ(limited->block_size, 50u);
  // Kind 4 ends up as a record array just like kind 3, and an explicit limit is taken over as the
  // capacity.
  ArrayPtr limited4(CL_NewLimited(65535, 20, 288, 4));
  EXPECT_EQ(limited4->kind, kDynArrayRecords);
  EXPECT_EQ(limited4->capacity, 65535u);

  DynArray embedded;
  CL_InitOfRecords(&embedded, 5, 0, 12);
  EXPECT_EQ(embedded.kind, kDynArrayRecords);
  EXPECT_EQ(embedded.block_size, 5u);
  // Eleven letters and the closing zero fill exactly the 12 bytes of one element.
  char record[12] = "abcdefghijk";
  EXPECT_TRUE(CL_Append(&embedded, record).ok());
  CL_Clear(&embedded);  // an embedded header is cleared, not destroyed
  EXPECT_EQ(embedded.first_block, nullptr);
}

// The check for a full array comes first in all three ways of adding, so a block with a size of
// zero is not created. Index 0 would otherwise be a valid place to insert.
TEST(DynArrayCreate, CapacityZeroIsAlwaysFull) {
  ArrayPtr array(CL_New(0, 0));
  EXPECT_EQ(array->block_size, 0u);
  EXPECT_EQ(CL_AppendValue(array.get(), 1).code(), kClFull);
  EXPECT_EQ(CL_InsertAtValue(array.get(), 0, 1).code(), kClFull);
  EXPECT_EQ(CL_InsertSortedValue(array.get(), 1).code(), kClFull);
  EXPECT_EQ(array->count, 0u);
  EXPECT_EQ(array->first_block, nullptr);
}

// --- Adding ---

TEST(DynArrayAdd, CapacityThreeRefusesTheFourth) {
  ArrayPtr array = ValueArray(3, 0, {10, 20, 30});
  Status full = CL_AppendValue(array.get(), 40);
  EXPECT_EQ(full.code(), kClFull);
  EXPECT_EQ(StatusModule(full.code()), 0x1Au);
  // Index 0 is in range, so the refusal comes from the capacity alone, and the contents checked
  // next show that nothing was shifted before it.
  EXPECT_EQ(CL_InsertAtValue(array.get(), 0, 40).code(), kClFull);
  EXPECT_EQ(Values(array.get()), (std::vector<uint32_t>{10, 20, 30}));
  EXPECT_EQ(array->count, 3u);
}

TEST(DynArrayAdd, InsertAtCountAppendsAndBeyondIsOutOfRange) {
  ArrayPtr array = ValueArray(100, 20, {1, 2});
  // An index equal to the count is allowed and appends. The count is then 3, so the 4 on the next
  // line is the first index that is refused.
  EXPECT_TRUE(CL_InsertAtValue(array.get(), 2, 3).ok());
  EXPECT_EQ(CL_InsertAtValue(array.get(), 4, 9).code(), kClOutOfRange);
  EXPECT_EQ(Values(array.get()), (std::vector<uint32_t>{1, 2, 3}));

  ArrayPtr empty(CL_New(100, 20));
  EXPECT_EQ(CL_InsertAtValue(empty.get(), 1, 9).code(), kClOutOfRange);
  EXPECT_TRUE(CL_InsertAtValue(empty.get(), 0, 9).ok());
  EXPECT_EQ(Values(empty.get()), (std::vector<uint32_t>{9}));
}

// Append goes into the first block with room: after a removal from an early
// block the new element lands there, before later elements.
struct AppendCase {
  const char* name;
  uint32_t initial;                // values 0..initial-1 appended
  std::vector<uint32_t> removals;  // indexes removed in turn
  std::vector<uint32_t> appended;  // then appended
  std::vector<uint32_t> expected_head;  // expected elements 0..n
  std::vector<uint32_t> expected_blocks;
};

TEST(DynArrayAdd, AppendFillsTheFirstBlockWithRoom) {
  // In the last case index 0 is removed twice, which takes out 0 and then 1, because the rest has
  // moved up in between. The first block then holds eight elements, and 98 and 99 both land in it,
  // ahead of the 10 that opens the second block.
  const AppendCase cases[] = {
      {"plain appends keep order", 12, {}, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {10, 2}},
      {"hole in first block", 25, {3}, {99}, {0, 1, 2, 4, 5, 6, 7, 8, 9, 99, 10}, {10, 10, 5}},
      {"hole in middle block", 25, {12}, {99}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15,
                                                16, 17, 18, 19, 99, 20},
       {10, 10, 5}},
      {"all full: new last block", 20, {}, {99}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                                 14, 15, 16, 17, 18, 19, 99},
       {10, 10, 1}},
      {"two holes, two appends", 15, {0, 0}, {98, 99}, {2, 3, 4, 5, 6, 7, 8, 9, 98, 99, 10},
       {10, 5}},
  };
  for (const AppendCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected block counts rest on the argument 20, which gives blocks of ten, and the
    // capacity is far above what the cases append.
    ArrayPtr array(CL_New(1000, 20));
    for (uint32_t v = 0; v < c.initial; ++v) ASSERT_TRUE(CL_AppendValue(array.get(), v).ok());
    for (uint32_t index : c.removals) {
      uint32_t out = 0;
      ASSERT_TRUE(CL_RemoveAt(array.get(), index, &out).ok());
    }
    for (uint32_t v : c.appended) ASSERT_TRUE(CL_AppendValue(array.get(), v).ok());
    std::vector<uint32_t> values = Values(array.get());
    // Only the head is compared, since the cases list the elements up to the interesting place.
    // The block counts cover how many follow.
    values.resize(c.expected_head.size());
    EXPECT_EQ(values, c.expected_head);
    EXPECT_EQ(BlockCounts(array.get()), c.expected_blocks);
    VerifyStructure(array.get());
  }
}

TEST(DynArrayAdd, InsertIntoFullBlockAtFrontSpillsIntoNewBlock) {
  ArrayPtr array = ValueArray(65535, 20, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  ASSERT_EQ(BlockCounts(array.get()), (std::vector<uint32_t>{10}));
  ASSERT_TRUE(CL_InsertAtValue(array.get(), 0, 100).ok());
  EXPECT_EQ(BlockCounts(array.get()), (std::vector<uint32_t>{10, 1}));
  EXPECT_EQ(Values(array.get()), (std::vector<uint32_t>{100, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // The 9 was the last element of the full block. It had to move out to make room for the shift,
  // and no following block existed to take it.
  EXPECT_EQ(FirstWord(array->first_block->next->data), 9u);
  VerifyStructure(array.get());
}

// The ways an insertion into a full block finds room, seen in the block
// counts: the previous block's end, a shift into the previous block, the
// next block's front.
struct NeighbourCase {
  const char* name;
  uint32_t remove_index;  // from 0..19 in two full blocks
  uint32_t insert_index;
  std::vector<uint32_t> expected;
};

TEST(DynArrayAdd, FullBlockUsesNeighbourRoom) {
  // With index 0 removed, the first block holds 1 to 9 and the second starts at index 9. Inserting
  // at 9 therefore only fills the free slot behind the 9. Inserting at 15 moves the 10 into that
  // slot, shifts 11 to 15 down by one and puts 100 before the 16. With index 19 removed, the room
  // is in the second block, and the 9 moves to its front.
  const NeighbourCase cases[] = {
      {"front of second block goes behind the first", 0, 9,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 100, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
      {"middle of second block shifts into the first", 0, 15,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 100, 16, 17, 18, 19}},
      {"first block spills into the second", 19, 5,
       {0, 1, 2, 3, 4, 100, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
      {"last slot of the first block spills", 19, 9,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 100, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
  };
  for (const NeighbourCase& c : cases) {
    SCOPED_TRACE(c.name);
    ArrayPtr array(CL_New(1000, 20));
    for (uint32_t v = 0; v < 20; ++v) ASSERT_TRUE(CL_AppendValue(array.get(), v).ok());
    uint32_t out = 0;
    ASSERT_TRUE(CL_RemoveAt(array.get(), c.remove_index, &out).ok());
    ASSERT_TRUE(CL_InsertAtValue(array.get(), c.insert_index, 100).ok());
    EXPECT_EQ(Values(array.get()), c.expected);
    // Twenty elements fit two blocks exactly, so a third block here would mean that the free slot
    // next door was missed.
    EXPECT_EQ(BlockCounts(array.get()), (std::vector<uint32_t>{10, 10}));
    VerifyStructure(array.get());
  }
}

struct SortedCase {
  std::vector<uint32_t> start;
  uint32_t value;
  uint32_t expected_index;
};

TEST(DynArrayAdd, InsertSortedGoesBeforeFirstNotSmaller) {
  // For 3 in {1, 3, 3, 5} the first element not smaller is at index 1, and for 6 there is none, so
  // it goes to the end. Equal numbers look alike, so only the record test below can tell on which
  // side of its equals a new element lands.
  const SortedCase cases[] = {
      {{1, 3, 3, 5}, 3, 1}, {{1, 3, 3, 5}, 0, 0}, {{1, 3, 3, 5}, 6, 4},
      {{1, 3, 3, 5}, 4, 3}, {{}, 7, 0},           {{2, 2, 2}, 2, 0},
  };
  for (const SortedCase& c : cases) {
    ArrayPtr array = ValueArray(100, 20, c.start);
    CL_SetCompare(array.get(), &CompareFirstWord);
    ASSERT_TRUE(CL_InsertSortedValue(array.get(), c.value).ok());
    std::vector<uint32_t> expected = c.start;
    expected.insert(expected.begin() + c.expected_index, c.value);
    EXPECT_EQ(Values(array.get()), expected) << "value " << c.value;
  }
}

TEST(DynArrayAdd, InsertSortedPutsNewRecordFirstAmongEquals) {
  ArrayPtr array = RecordArray({1, 3, 3, 5});
  Rec rec{3, 77};
  ASSERT_TRUE(CL_InsertSorted(array.get(), &rec).ok());
  // The new record, serial 77, stands before serials 1 and 2, which have the same key 3.
  EXPECT_EQ(Serials(array.get()), (std::vector<uint32_t>{0, 77, 1, 2, 3}));
}

TEST(DynArrayAdd, InsertSortedWithoutCallbackComparesBytes) {
  // Each text has a fourth byte, the closing zero, that is not part of the element: storing and
  // comparing both stop after three bytes.
  ArrayPtr array(CL_NewOfRecords(50, 20, 3));
  for (const char* text : {"abc", "abz", "aaa", "abd"}) {
    ASSERT_TRUE(CL_InsertSorted(array.get(), text).ok());
  }
  std::vector<Bytes> expected = {"aaa", "abc", "abd", "abz"};
  EXPECT_EQ(ChainContents(array.get()), expected);
}

// --- Removing ---

TEST(DynArrayRemove, EmptiedBlocksAreFreed) {
  ArrayPtr array(CL_New(1000, 20));
  for (uint32_t v = 0; v < 21; ++v) ASSERT_TRUE(CL_AppendValue(array.get(), v).ok());
  ASSERT_EQ(BlockCounts(array.get()), (std::vector<uint32_t>{10, 10, 1}));
  uint32_t out = 0;
  // Index 20 is the only element of the third block, so the block goes away together with it.
  ASSERT_TRUE(CL_RemoveAt(array.get(), 20, &out).ok());
  EXPECT_EQ(out, 20u);
  EXPECT_EQ(BlockCounts(array.get()), (std::vector<uint32_t>{10, 10}));

  // Empty the first block: its successor becomes the first.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(CL_RemoveAt(array.get(), 0, &out).ok());
  EXPECT_EQ(out, 9u);
  EXPECT_EQ(BlockCounts(array.get()), (std::vector<uint32_t>{10}));
  // The block that was second now heads the chain, and its link back to the freed block must be
  // gone.
  EXPECT_EQ(array->first_block->previous, nullptr);
  VerifyStructure(array.get());

  while (array->count > 0) ASSERT_TRUE(CL_RemoveAt(array.get(), array->count - 1, &out).ok());
  EXPECT_EQ(out, 10u);
  EXPECT_EQ(array->first_block, nullptr);
  // By index, an empty array answers kClOutOfRange; removing at the cursor answers kClEmpty in the
  // same situation.
  EXPECT_EQ(CL_RemoveAt(array.get(), 0, &out).code(), kClOutOfRange);
}

TEST(DynArrayRemove, AtCursor) {
  ArrayPtr empty(CL_New(10, 0));
  uint32_t out = 0;
  EXPECT_EQ(CL_RemoveAtCursor(empty.get(), &out).code(), kClEmpty);

  ArrayPtr array = ValueArray(10, 0, {5, 6, 7});
  array->cursor = 1;
  ASSERT_TRUE(CL_RemoveAtCursor(array.get(), &out).ok());
  EXPECT_EQ(out, 6u);
  // The cursor stays in place and now points at the 7 that moved up, so repeated calls remove
  // consecutive elements.
  EXPECT_EQ(array->cursor, 1u);
  // Two elements are left, so cursor 2 is just past the end. It is refused, not pulled back to the
  // last element.
  array->cursor = 2;
  EXPECT_EQ(CL_RemoveAtCursor(array.get(), &out).code(), kClOutOfRange);
  EXPECT_EQ(Values(array.get()), (std::vector<uint32_t>{5, 7}));
}

// --- Reading ---

TEST(DynArrayRead, NextStepBackAndClearKeepsCursor) {
  ArrayPtr array = ValueArray(10, 0, {11, 22});
  uint32_t out = 0;
  ASSERT_TRUE(CL_Next(array.get(), &out).ok());
  EXPECT_EQ(out, 11u);
  ASSERT_TRUE(CL_Next(array.get(), &out).ok());
  EXPECT_EQ(out, 22u);
  // A Next at the end fails without moving the cursor, so the StepBack that follows still finds
  // the last element.
  EXPECT_EQ(CL_Next(array.get(), &out).code(), kClOutOfRange);
  EXPECT_EQ(array->cursor, 2u);

  // The cursor goes down first and the element is read afterwards: from 2 to 1, which delivers the
  // 22.
  ASSERT_TRUE(CL_StepBack(array.get(), &out).ok());
  EXPECT_EQ(out, 22u);
  EXPECT_EQ(array->cursor, 1u);
  array->cursor = 2;

  CL_Clear(array.get());
  EXPECT_EQ(array->count, 0u);
  EXPECT_EQ(array->first_block, nullptr);
  // Clearing frees the blocks but leaves the cursor alone, so it may lie past the end until it is
  // moved or set again.
  EXPECT_EQ(array->cursor, 2u);
  // Stepping back past the end only moves the cursor.
  out = 1234;
  EXPECT_TRUE(CL_StepBack(array.get(), &out).ok());
  EXPECT_EQ(out, 1234u);
  EXPECT_EQ(array->cursor, 1u);
  ASSERT_TRUE(CL_StepBack(array.get(), &out).ok());
  EXPECT_EQ(CL_StepBack(array.get(), &out).code(), kClOutOfRange);
  // The refusal at the front leaves the cursor at 0, where an unsigned decrement would have
  // wrapped round.
  EXPECT_EQ(array->cursor, 0u);
}

TEST(DynArrayRead, GetAndReplaceRange) {
  ArrayPtr array = ValueArray(10, 0, {1, 2, 3});
  uint32_t out = 0;
  // An index equal to the count is refused for reading and replacing, although CL_InsertAt accepts
  // it.
  EXPECT_EQ(CL_Get(array.get(), 3, &out).code(), kClOutOfRange);
  EXPECT_EQ(CL_ReplaceValue(array.get(), 3, 9).code(), kClOutOfRange);
  ASSERT_TRUE(CL_ReplaceValue(array.get(), 2, 9).ok());
  ASSERT_TRUE(CL_Get(array.get(), 2, &out).ok());
  EXPECT_EQ(out, 9u);
}

TEST(DynArrayRead, FindCountAndCheckState) {
  ArrayPtr array = ValueArray(5, 0, {4, 8, 4, 2});
  uint32_t index = 99;
  ASSERT_TRUE(CL_FindValue(array.get(), 4, &index).ok());
  EXPECT_EQ(index, 0u);
  ASSERT_TRUE(CL_FindValue(array.get(), 2, &index).ok());
  EXPECT_EQ(index, 3u);
  EXPECT_EQ(CL_FindValue(array.get(), 5, &index).code(), kClNotFound);
  // After a miss the index holds the count, one past the last element, so callers must look at the
  // status before they use it.
  EXPECT_EQ(index, 4u);
  EXPECT_EQ(CL_CountMatchesValue(array.get(), 4), 2u);
  EXPECT_EQ(CL_CountMatchesValue(array.get(), 5), 0u);
  EXPECT_TRUE(CL_CheckState(array.get()).ok());
  ASSERT_TRUE(CL_AppendValue(array.get(), 1).ok());
  EXPECT_EQ(CL_CheckState(array.get()).code(), kClFull);

  ArrayPtr empty(CL_New(5, 0));
  EXPECT_EQ(CL_FindValue(empty.get(), 4, &index).code(), kClEmpty);
  EXPECT_EQ(CL_CountMatchesValue(empty.get(), 4), 0u);
  EXPECT_EQ(CL_CheckState(empty.get()).code(), kClEmpty);
}

TEST(DynArrayRead, FindUsesCallbackWithElementFirst) {
  ArrayPtr array = RecordArray({3, 7, 7});
  Rec key{7, 999};  // the serial differs: only the callback calls it equal
  uint32_t index = 0;
  ASSERT_TRUE(CL_Find(array.get(), &key, &index).ok());
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(CL_CountMatches(array.get(), &key), 2u);
  // Without the callback whole records are compared. Serial 999 differs from the stored 1 and 2,
  // so the same key is no longer found, and the index becomes the count, 3.
  CL_SetCompare(array.get(), nullptr);
  EXPECT_EQ(CL_Find(array.get(), &key, &index).code(), kClNotFound);
  EXPECT_EQ(index, 3u);
}

TEST(DynArrayRead, ChainShorterThanCountIsNoSuchBlock) {
  ArrayPtr array = ValueArray(10, 0, {1, 2});
  // Index 2 now passes the range check against a count of 3, but the chain ends after two
  // elements, which brings out the separate status for a missing block.
  ++array->count;  // the chain now holds fewer elements than the count
  uint32_t out = 0;
  EXPECT_EQ(CL_Get(array.get(), 2, &out).code(), kClNoBlock);
  EXPECT_EQ(CL_ReplaceValue(array.get(), 2, 5).code(), kClNoBlock);
  // Puts the header back in step with the chain before the array is destroyed.
  --array->count;
}

// --- Sorting ---

struct SortCase {
  std::vector<uint32_t> keys;
  std::vector<uint32_t> expected_serials;
};

// The sort is not stable, and the exact order of ties is part of what is checked. For {5, 5, 5}
// the first pass exchanges serial 0 with the last equal one, giving 2 1 0. The second pass picks
// the last of the remaining two and gives 2 0 1.
TEST(DynArraySort, SelectionSortTies) {
  const SortCase cases[] = {
      {{2, 1, 1}, {2, 1, 0}},        // the last of the equal smallest moves to the front
      {{1, 1}, {1, 0}},              // equal neighbours are still exchanged
      {{5, 5, 5}, {2, 0, 1}},
      {{3, 1, 2, 1}, {3, 1, 2, 0}},
      {{1, 2, 3}, {0, 1, 2}},
      {{3, 2, 1}, {2, 1, 0}},
      {{}, {}},
      {{4}, {0}},
  };
  for (const SortCase& c : cases) {
    ArrayPtr array = RecordArray(c.keys);
    ASSERT_TRUE(CL_Sort(array.get()).ok());
    EXPECT_EQ(Serials(array.get()), c.expected_serials);
  }
}

TEST(DynArraySort, WithoutCallbackComparesBytesAcrossBlocks) {
  ArrayPtr array(CL_New(100, 20));
  std::vector<uint32_t> expected;
  for (uint32_t i = 0; i < 35; ++i) {
    // The remainder stays below 101, so the number sits in the lowest byte of each word. The 35
    // elements take four blocks, and exchanges have to work across them.
    uint32_t v = (i * 7919u) % 101u;
    ASSERT_TRUE(CL_AppendValue(array.get(), v).ok());
    expected.push_back(v);
  }
  ASSERT_TRUE(CL_Sort(array.get()).ok());
  // Byte order of little-endian words equals number order below 256.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Values(array.get()), expected);
  VerifyStructure(array.get());
}

// --- Iterations ---

int StopAtFour(const void* element) { return FirstWord(element) == 4 ? 1 : 2; }

TEST(DynArrayIterate, IterateFromStopsAtFirstOne) {
  ArrayPtr array = ValueArray(50, 20, {0, 1, 2, 3, 4, 5, 6});
  uint32_t index = 1;
  uint32_t buffer = 0;
  EXPECT_EQ(CL_IterateFrom(array.get(), &StopAtFour, &index, &buffer), 1);
  EXPECT_EQ(index, 4u);
  EXPECT_EQ(buffer, 4u);

  index = 5;  // past the stopping element: runs to the end
  // Elements 5 and 6 are visited, neither stops the walk, and the index ends at the count, 7. The
  // next call starts there, makes no callback and returns 0.
  EXPECT_EQ(CL_IterateFrom(array.get(), &StopAtFour, &index, &buffer), 2);
  EXPECT_EQ(index, 7u);
  EXPECT_EQ(CL_IterateFrom(array.get(), &StopAtFour, &index, &buffer), 0);

  ArrayPtr empty(CL_New(50, 20));
  index = 0;
  EXPECT_EQ(CL_IterateFrom(empty.get(), &StopAtFour, &index, &buffer), 0);
}

int CollectEx(const void* element, void* object) {
  // The element is recorded before the decision, so the stopping element 30 is in the list and 40
  // is not.
  static_cast<std::vector<uint32_t>*>(object)->push_back(FirstWord(element));
  return FirstWord(element) == 30 ? 1 : 0;
}

TEST(DynArrayIterate, IterateFromExPassesObject) {
  ArrayPtr array = ValueArray(50, 20, {10, 20, 30, 40});
  std::vector<uint32_t> seen;
  uint32_t index = 0;
  uint32_t buffer = 0;
  EXPECT_EQ(CL_IterateFromEx(array.get(), &CollectEx, &seen, &index, &buffer), 1);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(seen, (std::vector<uint32_t>{10, 20, 30}));
}

// Tells the callback where to fail and with which code, and collects what it was shown. The
// default fail_at matches none of the values used, so the walk runs through.
struct StatusVisits {
  std::vector<uint32_t> seen;
  uint32_t fail_at = 0xFFFFFFFF;
  StatusCode code = 0;
};

Status VisitUntil(const void* element, void* context) {
  auto* visits = static_cast<StatusVisits*>(context);
  visits->seen.push_back(FirstWord(element));
  if (FirstWord(element) == visits->fail_at) return STATUS_New(visits->code, nullptr, nullptr);
  // A null pointer converts to the status that reports success.
  return nullptr;
}

Status VisitUntilEx(const void* element, void* a, void* context) {
  // The caller passes the same object for both pointers, so a mix-up with anything else would show
  // here.
  EXPECT_EQ(a, context);
  return VisitUntil(element, context);
}

TEST(DynArrayIterate, UntilStatus) {
  ArrayPtr array = ValueArray(50, 20, {1, 2, 3, 4});
  StatusVisits all;
  EXPECT_TRUE(CL_IterateUntilStatus(array.get(), &VisitUntil, &all).ok());
  EXPECT_EQ(all.seen, (std::vector<uint32_t>{1, 2, 3, 4}));

  StatusVisits stop;
  stop.fail_at = 2;
  stop.code = 0x80001;
  EXPECT_EQ(CL_IterateUntilStatusEx(array.get(), &VisitUntilEx, &stop, &stop).code(), 0x80001u);
  EXPECT_EQ(stop.seen, (std::vector<uint32_t>{1, 2}));

  // A callback's end-of-list status is dropped like the array's own.
  StatusVisits end;
  end.fail_at = 3;
  end.code = kClOutOfRange;
  EXPECT_TRUE(CL_IterateUntilStatus(array.get(), &VisitUntil, &end).ok());
  // The status is dropped but the walk still ends: the 4 is not visited.
  EXPECT_EQ(end.seen, (std::vector<uint32_t>{1, 2, 3}));

  ArrayPtr empty(CL_New(50, 20));
  StatusVisits none;
  // An empty array counts as a completed walk and gives success, not kClEmpty.
  EXPECT_TRUE(CL_IterateUntilStatus(empty.get(), &VisitUntil, &none).ok());
  EXPECT_TRUE(none.seen.empty());
}

Status StopAtSeven(const void* element, int* stop, void* context) {
  static_cast<std::vector<uint32_t>*>(context)->push_back(FirstWord(element));
  if (FirstWord(element) == 7) *stop = 1;
  return nullptr;
}

TEST(DynArrayIterate, WithStop) {
  ArrayPtr array = ValueArray(50, 20, {5, 6, 7, 8});
  std::vector<uint32_t> seen;
  // Starts with a leftover value other than 0 to show that it does not end the walk at once.
  int stop = 9;
  uint32_t index = 1;
  uint32_t buffer = 0;
  EXPECT_TRUE(CL_IterateWithStop(array.get(), &StopAtSeven, &stop, &seen, &index, &buffer).ok());
  EXPECT_EQ(stop, 1);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(buffer, 7u);
  EXPECT_EQ(seen, (std::vector<uint32_t>{6, 7}));

  seen.clear();
  index = 3;
  EXPECT_TRUE(CL_IterateWithStop(array.get(), &StopAtSeven, &stop, &seen, &index, &buffer).ok());
  // The callback only ever writes 1, and the flag was 1 after the first walk, so the 0 must come
  // from CL_IterateWithStop itself.
  EXPECT_EQ(stop, 0);
  EXPECT_EQ(index, 4u);
  EXPECT_EQ(seen, (std::vector<uint32_t>{8}));
}

// CL_ForEachElement gives its callback no context, so the target list is reached through this
// global. It must be set before the walk and is cleared before the list goes out of scope.
std::vector<uint32_t>* g_each = nullptr;
void CollectEach(const void* element) { g_each->push_back(FirstWord(element)); }
// Copies sizeof(Rec) bytes and therefore suits only arrays of Rec. The 1 it returns would end a
// CL_IterateFrom walk, but CL_ForEach goes on to the last element.
int CollectEachWithContext(const void* element, void* context) {
  static_cast<std::vector<Bytes>*>(context)->emplace_back(static_cast<const char*>(element),
                                                          sizeof(Rec));
  return 1;  // ignored
}

TEST(DynArrayIterate, ForEachVisitsEveryElementInOrder) {
  std::vector<uint32_t> values;
  for (uint32_t v = 0; v < 33; ++v) values.push_back(v * 3);
  ArrayPtr array = ValueArray(100, 20, values);
  std::vector<uint32_t> seen;
  g_each = &seen;
  CL_ForEachElement(array.get(), &CollectEach);
  g_each = nullptr;
  EXPECT_EQ(seen, values);

  ArrayPtr records = RecordArray({9, 8, 7});
  std::vector<Bytes> copies;
  CL_ForEach(records.get(), &CollectEachWithContext, &copies);
  EXPECT_EQ(copies, ChainContents(records.get()));
}

// --- Access hook ---

struct HookLog {
  std::vector<int> modes;
  const DynArrayBlock* refuse_writes_to = nullptr;
  bool refuse_all_writes = false;
};
HookLog* g_hook = nullptr;

Status RecordingHook(DynArrayBlock* block, int mode) {
  g_hook->modes.push_back(mode);
  if (mode == kBlockWrite && (g_hook->refuse_all_writes || block == g_hook->refuse_writes_to)) {
    return STATUS_New(0x1A0063, nullptr, nullptr);
  }
  return nullptr;
}

// Only the access hook is replaced; blocks are still freed by the usual function.
const DynArrayBlockOps kRecordingBlockOps = {&CL_FreeBlock, &RecordingHook};

// The block is made and given its first element before the recording table is put in, so creating
// a block leaves no entry in the log.
DynArrayBlock* NewHookedBlock(DynArray* array, uint32_t capacity, uint32_t element_size,
                              const void* element, Status* status_out) {
  DynArrayBlock* block = CL_NewFirstBlock(array, capacity, element_size, element, status_out);
  block->operations = &kRecordingBlockOps;
  return block;
}

const DynArrayOps kHookedArrayOps = {&NewHookedBlock, &CL_Destruct};

class DynArrayHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_hook = &log_;
    array_.reset(CL_New(1000, 20));
    // Must happen before the first element is added, because blocks get the recording table only
    // when they are created through this one.
    array_->operations = &kHookedArrayOps;
  }
  // Runs before the members are destroyed. Any hook call during the destruction of array_ would go
  // through a null g_hook, so freeing must not ask the hook.
  void TearDown() override { g_hook = nullptr; }
  HookLog log_;
  ArrayPtr array_;
};

TEST_F(DynArrayHookTest, ReadsAskWithZeroWritesWithOne) {
  ASSERT_TRUE(CL_AppendValue(array_.get(), 1).ok());  // makes a block: no hook
  ASSERT_TRUE(CL_AppendValue(array_.get(), 2).ok());
  EXPECT_EQ(log_.modes, (std::vector<int>{kBlockWrite}));
  log_.modes.clear();
  uint32_t out = 0;
  ASSERT_TRUE(CL_Get(array_.get(), 1, &out).ok());
  EXPECT_EQ(log_.modes, (std::vector<int>{kBlockRead}));
  log_.modes.clear();
  ASSERT_TRUE(CL_ReplaceValue(array_.get(), 0, 5).ok());
  EXPECT_EQ(log_.modes, (std::vector<int>{kBlockWrite}));
}

TEST_F(DynArrayHookTest, RefusedWriteEndsTheOperationUnchanged) {
  for (uint32_t v = 0; v < 3; ++v) ASSERT_TRUE(CL_AppendValue(array_.get(), v).ok());
  // Set only after the three elements are in, since the second and third already needed write
  // access to the block.
  log_.refuse_all_writes = true;
  EXPECT_EQ(CL_AppendValue(array_.get(), 9).code(), 0x1A0063u);
  EXPECT_EQ(CL_InsertAtValue(array_.get(), 1, 9).code(), 0x1A0063u);
  EXPECT_EQ(CL_ReplaceValue(array_.get(), 1, 9).code(), 0x1A0063u);
  uint32_t out = 0;
  EXPECT_EQ(CL_RemoveAt(array_.get(), 0, &out).code(), 0x1A0063u);
  // None of the four calls may have changed the count or moved an element before asking for
  // access.
  EXPECT_EQ(array_->count, 3u);
  EXPECT_EQ(Values(array_.get()), (std::vector<uint32_t>{0, 1, 2}));
  ASSERT_TRUE(CL_Get(array_.get(), 2, &out).ok());  // reads still pass
}

TEST_F(DynArrayHookTest, RefusingNeighbourCountsAsNoRoom) {
  for (uint32_t v = 0; v < 20; ++v) ASSERT_TRUE(CL_AppendValue(array_.get(), v).ok());
  uint32_t out = 0;
  ASSERT_TRUE(CL_RemoveAt(array_.get(), 0, &out).ok());  // first block has room
  // Refusing starts after the removal, which itself had to write to this block. The free slot it
  // left is what the insertion would otherwise use.
  log_.refuse_writes_to = array_->first_block;
  // Front of the second block: the first block refuses, so the second
  // block spills into a new third block instead.
  ASSERT_TRUE(CL_InsertAtValue(array_.get(), 9, 100).ok());
  EXPECT_EQ(BlockCounts(array_.get()), (std::vector<uint32_t>{9, 10, 1}));
  std::vector<uint32_t> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 100,
                                    10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  EXPECT_EQ(Values(array_.get()), expected);
  VerifyStructure(array_.get());
}

// --- Against a model ---

struct ModelCase {
  const char* name;
  uint32_t capacity;
  uint32_t block_argument;
  uint32_t element_size;  // 4 with records == false: a value array
  bool records;
  bool with_compare;
  uint32_t seed;
};

// GoogleTest finds this by argument type and prints the name in place of the raw bytes of the
// struct.
void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class DynArrayModelTest : public ::testing::TestWithParam<ModelCase> {
 protected:
  // Mirrors the two ways the array compares: by the first word with a callback, otherwise by all
  // bytes. Only the sign of the result may be used.
  int32_t ModelCompare(const Bytes& a, const Bytes& b) const {
    if (GetParam().with_compare) return CompareFirstWord(a.data(), b.data());
    return std::memcmp(a.data(), b.data(), a.size());
  }

  Bytes RandomElement() {
    Bytes element(GetParam().element_size, '\0');
    uint32_t key = rng_() % 16;  // few keys: ties and matches happen
    std::memcpy(element.data(), &key, sizeof(key));
    // The remaining bytes vary too, so elements with equal keys mostly differ in content, and a
    // wrong choice among ties shows when the bytes are compared. Elements need at least four bytes
    // for the key.
    for (size_t i = sizeof(key); i < element.size(); ++i) {
      element[i] = static_cast<char>(rng_() % 3);
    }
    return element;
  }

  // Where Append must put the element: behind the first block with room.
  uint32_t ExpectedAppendIndex(const DynArray* array) const {
    uint32_t seen = 0;
    for (const DynArrayBlock* block = array->first_block; block != nullptr;
         block = block->next) {
      seen += block->last_index + 1;
      if (block->last_index + 1 < block->capacity) return seen;
    }
    return seen;
  }

  std::mt19937 rng_;
};

// Runs 4000 random operations on the array and on a vector of byte strings, and predicts every
// status and element from the vector alone, except for the place of an append. The model changes
// only when the array reports success, and the separate cursor copy follows the array's rules.
TEST_P(DynArrayModelTest, MatchesModel) {
  const ModelCase& c = GetParam();
  rng_.seed(c.seed);
  ArrayPtr array(c.records ? CL_NewOfRecords(c.capacity, c.block_argument, c.element_size)
                           : CL_New(c.capacity, c.block_argument));
  ASSERT_EQ(array->element_size, c.element_size);
  if (c.with_compare) CL_SetCompare(array.get(), &CompareFirstWord);
  DynArray* a = array.get();

  std::vector<Bytes> model;
  uint32_t cursor = 0;
  Bytes out(c.element_size, '\0');
  const bool bounded = c.capacity != kDynArrayNoLimit;
  // Asked after the array call but before the model is updated, so it still describes the state
  // the call started from.
  auto full = [&] { return model.size() >= c.capacity; };

  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE(step);
    const uint32_t count = static_cast<uint32_t>(model.size());
    ASSERT_EQ(a->count, count);
    // Ranges from 0 to count + 1, so it covers the index equal to the count, valid only for
    // inserting, and one that is out of range everywhere.
    const uint32_t index = rng_() % (count + 2);  // sometimes out of range
    const Bytes element = RandomElement();
    // Keep limitless arrays to a few hundred elements.
    const uint32_t add_weight = (!bounded && count > 300) ? 20 : 45;
    const uint32_t r = rng_() % 100;
    if (r < add_weight) {
      switch (rng_() % 3) {
        case 0: {
          Status status = CL_InsertAt(a, index, element.data());
          // Comes before the range check because a full array answers kClFull even for an index
          // beyond the count.
          if (full()) {
            ASSERT_EQ(status.code(), kClFull);
          } else if (index > count) {
            ASSERT_EQ(status.code(), kClOutOfRange);
          } else {
            ASSERT_TRUE(status.ok());
            model.insert(model.begin() + index, element);
          }
          break;
        }
        case 1: {
          // Must be worked out before the append, which changes the block counts it is read from.
          const uint32_t at = ExpectedAppendIndex(a);
          Status status = CL_Append(a, element.data());
          if (full()) {
            ASSERT_EQ(status.code(), kClFull);
          } else {
            ASSERT_TRUE(status.ok());
            model.insert(model.begin() + at, element);
          }
          break;
        }
        default: {
          Status status = CL_InsertSorted(a, element.data());
          if (full()) {
            ASSERT_EQ(status.code(), kClFull);
          } else {
            ASSERT_TRUE(status.ok());
            size_t at = 0;
            while (at < model.size() && ModelCompare(model[at], element) < 0) ++at;
            model.insert(model.begin() + at, element);
          }
          break;
        }
      }
    } else if (r < 75) {
      if (rng_() % 4 == 0) {
        Status status = CL_RemoveAtCursor(a, out.data());
        if (count == 0) {
          ASSERT_EQ(status.code(), kClEmpty);
        } else if (cursor >= count) {
          ASSERT_EQ(status.code(), kClOutOfRange);
        } else {
          ASSERT_TRUE(status.ok());
          ASSERT_EQ(out, model[cursor]);
          // The model's cursor is deliberately left as it is, matching the array, whose cursor now
          // names the following element.
          model.erase(model.begin() + cursor);
        }
      } else {
        Status status = CL_RemoveAt(a, index, out.data());
        if (index >= count) {
          ASSERT_EQ(status.code(), kClOutOfRange);
        } else {
          ASSERT_TRUE(status.ok());
          ASSERT_EQ(out, model[index]);
          model.erase(model.begin() + index);
        }
      }
    } else if (r < 85) {
      Status status = CL_Get(a, index, out.data());
      if (index >= count) {
        ASSERT_EQ(status.code(), kClOutOfRange);
      } else {
        ASSERT_TRUE(status.ok());
        ASSERT_EQ(out, model[index]);
      }
    } else if (r < 91) {
      Status status = CL_Replace(a, index, element.data());
      if (index >= count) {
        ASSERT_EQ(status.code(), kClOutOfRange);
      } else {
        ASSERT_TRUE(status.ok());
        model[index] = element;
      }
    } else if (r < 95) {
      uint32_t found = 12345;
      Status status = CL_Find(a, element.data(), &found);
      uint32_t expected = 0;
      while (expected < count && ModelCompare(model[expected], element) != 0) ++expected;
      uint32_t matches = 0;
      for (const Bytes& e : model) matches += ModelCompare(e, element) == 0 ? 1 : 0;
      ASSERT_EQ(CL_CountMatches(a, element.data()), matches);
      if (count == 0) {
        ASSERT_EQ(status.code(), kClEmpty);
      } else if (expected == count) {
        ASSERT_EQ(status.code(), kClNotFound);
        // A miss must store the count; the starting value 12345 cannot pass for it by accident.
        ASSERT_EQ(found, count);
      } else {
        ASSERT_TRUE(status.ok());
        ASSERT_EQ(found, expected);
      }
    } else if (r < 98) {
      if (rng_() % 2 == 0) {
        Status status = CL_Next(a, out.data());
        if (cursor >= count) {
          ASSERT_EQ(status.code(), kClOutOfRange);
        } else {
          ASSERT_TRUE(status.ok());
          ASSERT_EQ(out, model[cursor]);
          ++cursor;
        }
      } else {
        Status status = CL_StepBack(a, out.data());
        if (cursor == 0) {
          ASSERT_EQ(status.code(), kClOutOfRange);
        } else {
          ASSERT_TRUE(status.ok());
          --cursor;
          // Stepping back from past the end can lead to a position that still has no element. Then
          // only the cursor has changed, and the buffer has nothing to compare.
          if (cursor < count) {
            ASSERT_EQ(out, model[cursor]);
          }
        }
      }
    } else if (r < 99) {
      // Selection sort compares every pair, about 7100 comparisons for 120 elements, so larger
      // arrays skip this step.
      if (count <= 120) {
        ASSERT_TRUE(CL_Sort(a).ok());
        // Selection sort taking the last of equal smallest elements.
        for (size_t i = 0; i + 1 < model.size(); ++i) {
          size_t pick = i;
          for (size_t j = i + 1; j < model.size(); ++j) {
            // With >= a later equal element replaces the pick, so the last of the smallest wins. A
            // plain > would keep the first one and give a different order of ties.
            if (ModelCompare(model[pick], model[j]) >= 0) pick = j;
          }
          if (pick != i) std::swap(model[i], model[pick]);
        }
      }
    } else if (rng_() % 4 == 0) {
      CL_Clear(a);
      model.clear();
    } else {
      // Set directly in both places, and possibly past the end, so that the cursor calls also
      // start from positions they would not reach by themselves.
      a->cursor = cursor = rng_() % (count + 2);
    }
    ASSERT_EQ(a->cursor, cursor);
    if (step % 7 == 0) {
      // The structure comes first, because reading the contents follows the links and relies on
      // every block having at least one element.
      ASSERT_NO_FATAL_FAILURE(VerifyStructure(a));
      ASSERT_EQ(ChainContents(a), model);
    }
  }
  // The last check inside the loop falls on step 3997, so the final two steps are covered only
  // here.
  ASSERT_NO_FATAL_FAILURE(VerifyStructure(a));
  ASSERT_EQ(ChainContents(a), model);
}

// The block sizes in the names follow from the arguments: 44 gives 22, 200 gives 50, and 5 with
// capacity 3 gives 3. Small capacities meet the full state often, and record sizes such as 13, 37
// and 6 put keys at unaligned offsets. The names become part of the test names, so they may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Configs, DynArrayModelTest,
    ::testing::Values(ModelCase{"values_cap3_block3", 3, 5, 4, false, true, 1},
                      ModelCase{"values_cap7_block7", 7, 0, 4, false, false, 2},
                      ModelCase{"values_cap60_block10", 60, 20, 4, false, true, 3},
                      ModelCase{"values_cap150_block22", 150, 44, 4, false, false, 4},
                      ModelCase{"values_nolimit_block12", kDynArrayNoLimit, 24, 4, false, true, 5},
                      ModelCase{"records_cap9_block9", 9, 3, 13, true, true, 6},
                      ModelCase{"records_cap80_block10", 80, 0, 8, true, true, 7},
                      ModelCase{"records_cap400_block50", 400, 200, 37, true, false, 8},
                      ModelCase{"records_nolimit_block11", kDynArrayNoLimit, 22, 6, true, true, 9}),
    [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orv
