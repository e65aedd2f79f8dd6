/*
 * Drives a CArrayHandle, which holds a DynArray together with an ownership flag, through creation,
 * adding, sorting, cursor moves and iteration. The array comes either from one of the Create calls
 * or from outside through Wrap and Attach, whose second argument settles who has to destroy it.
 * Arrays handed over with 0 are destroyed by the test itself. The longer bodies are one running
 * sequence, so each step there relies on the contents and the cursor left by the steps before it.
 */
#include "runtime/array_handle.h"

#include <cstring>

#include <gtest/gtest.h>

#include "runtime/dyn_array.h"

namespace orv {
namespace {

// The cast lets a const handle reach Get. When Get fails, the expectation records it and the
// caller still receives a value, so the test goes on.
uint32_t Value(const CArrayHandle& h, uint32_t index) {
  uint32_t v = 0;
  EXPECT_TRUE(const_cast<CArrayHandle&>(h).Get(index, &v).ok());
  return v;
}

TEST(ArrayHandle, NewHandleHasNoArrayAndOwns) {
  CArrayHandle h;
  EXPECT_EQ(h.Array(), nullptr);
  EXPECT_EQ(h.Owns(), 1u);
  EXPECT_EQ(h.Count(), 0u);
  h.Clear();   // nothing without an array
  h.Destroy();
  // SetOwns answers with the flag as it now stands: the earlier value was 1, yet 0 comes back.
  EXPECT_EQ(h.SetOwns(0), 0u);
  EXPECT_EQ(h.Owns(), 0u);
}

TEST(ArrayHandle, WrappedArraySurvivesDestroy) {
  DynArray* array = CL_New(10, 10);
  {
    CArrayHandle h;
    h.Wrap(array, 0);
    uint32_t v = 7;
    ASSERT_TRUE(h.Append(&v).ok());
    h.Destroy();
    EXPECT_EQ(h.Array(), array);
  }  // the handle's end leaves the array too
  // Reading the count is valid only because neither Destroy nor the end of the handle freed the
  // array; the element appended through the handle is still there.
  EXPECT_EQ(array->count, 1u);
  CL_Destroy(array);
}

TEST(ArrayHandle, AttachDestroysOwnedArrayFirst) {
  CArrayHandle h;
  h.CreateByValue(10, 10);
  DynArray* first = h.Array();
  ASSERT_NE(first, nullptr);
  DynArray* other = CL_New(5, 10);
  h.Attach(other, 0);  // frees `first`; the sanitizer build sees a leak otherwise
  EXPECT_EQ(h.Array(), other);
  EXPECT_EQ(h.Owns(), 0u);
  // What counts here is the flag stored by the previous Attach, 0, and not the 1 passed now. Were
  // the new flag used, `other` would be freed here and again by CL_Destroy below.
  h.Attach(nullptr, 1);  // `other` is not owned: kept
  EXPECT_EQ(other->capacity, 5u);
  CL_Destroy(other);
}

TEST(ArrayHandle, DestroyTwiceFreesOnce) {
  CArrayHandle h;
  h.CreateOfRecords(10, 10, 8);
  h.Destroy();
  h.Destroy();
  h.Attach(nullptr, 1);
  EXPECT_EQ(h.Count(), 0u);
}

TEST(ArrayHandle, PushPopAndEnds) {
  CArrayHandle h;
  h.CreateByValue(3, 10);
  uint32_t v = 0;
  Status st = h.Pop(&v);
  EXPECT_EQ(st.code(), kClOutOfRange);  // empty: nothing changes
  EXPECT_EQ(h.Count(), 0u);
  EXPECT_TRUE(h.IsEmpty());
  for (uint32_t x : {2u, 3u}) ASSERT_TRUE(h.Push(&x).ok());
  uint32_t one = 1;
  ASSERT_TRUE(h.InsertFirst(&one).ok());  // 1 2 3
  EXPECT_TRUE(h.IsFull());
  EXPECT_EQ(h.CheckState().code(), kClFull);
  uint32_t four = 4;
  EXPECT_EQ(h.AppendAt(&four).code(), kClFull);
  ASSERT_TRUE(h.Pop(&v).ok());
  EXPECT_EQ(v, 3u);
  ASSERT_TRUE(h.RemoveFirst(&v).ok());
  EXPECT_EQ(v, 1u);
  ASSERT_TRUE(h.RemoveLast(&v).ok());
  EXPECT_EQ(v, 2u);
  EXPECT_EQ(h.CheckState().code(), kClEmpty);
}

TEST(ArrayHandle, CursorSortFindAndRecords) {
  CArrayHandle h;
  h.CreateOfRecords(100, 10, 8);
  auto rec = [](uint32_t key, uint32_t tag) {
    uint8_t r[8];
    std::memcpy(r, &key, 4);
    std::memcpy(r + 4, &tag, 4);
    return std::to_array(r);
  };
  h.SetCompare([](const void* a, const void* b) -> int32_t {
    uint32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return x < y ? -1 : (x > y ? 1 : 0);
  });
  EXPECT_NE(h.CompareFunction(), nullptr);
  for (uint32_t k : {5u, 1u, 3u}) ASSERT_TRUE(h.Append(rec(k, k * 10).data()).ok());
  ASSERT_TRUE(h.Sort().ok());
  // The stored record with key 3 has tag 30 and this one has tag 0. They match because the compare
  // function reads only the first four bytes.
  auto key = rec(3, 0);
  uint32_t index = 99;
  ASSERT_TRUE(h.Find(key.data(), &index).ok());
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(h.CountMatches(key.data()), 1u);
  ASSERT_TRUE(h.InsertSorted(rec(4, 40).data()).ok());  // 1 3 4 5

  uint8_t out[8];
  h.Rewind();
  ASSERT_TRUE(h.Next(out).ok());
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(h.SeekEnd(), 4u);
  EXPECT_EQ(h.Next(out).code(), kClOutOfRange);
  // Previous moves first and reads afterwards: from cursor 4 it goes to 3 and delivers the 5. The
  // cursor then rests on that same element, which is why RemoveCurrent takes the 5 as well.
  ASSERT_TRUE(h.Previous(out).ok());
  EXPECT_EQ(out[0], 5);
  ASSERT_TRUE(h.RemoveCurrent(out).ok());  // cursor 3 -> removes 5
  EXPECT_EQ(out[0], 5);
  ASSERT_TRUE(h.Replace(0, rec(9, 90).data()).ok());
  ASSERT_TRUE(h.RemoveAt(0, out).ok());
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(h.Count(), 2u);
  EXPECT_EQ(h.SetBlockSize(2), 2u);
  EXPECT_EQ(h.Array()->block_size, 2u);
  h.Clear();
  EXPECT_EQ(h.Count(), 0u);
}

TEST(ArrayHandle, IterationsForwardTheirArguments) {
  CArrayHandle h;
  h.CreateByValue(10, 10);
  for (uint32_t x : {1u, 2u, 3u, 4u}) ASSERT_TRUE(h.Append(&x).ok());
  EXPECT_EQ(Value(h, 2), 3u);

  // ForEach passes its callback no context, so the sum is a static, which a lambda can use without
  // a capture. It is set to 0 separately because a static keeps its value when the test is
  // repeated.
  static uint32_t sum;
  sum = 0;
  h.ForEach([](const void* e) { sum += *static_cast<const uint32_t*>(e); });
  EXPECT_EQ(sum, 10u);
  uint32_t total = 0;
  h.ForEachWithContext(
      [](const void* e, void* c) {
        *static_cast<uint32_t*>(c) += *static_cast<const uint32_t*>(e);
        return 0;
      },
      &total);
  EXPECT_EQ(total, 10u);

  uint32_t index = 0, buffer = 0;
  EXPECT_EQ(h.IterateFrom([](const void* e) { return *static_cast<const uint32_t*>(e) == 3 ? 1 : 0; },
                          &index, &buffer),
            1);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(buffer, 3u);
  // The index is both the starting point and the result, so it has to go back to 0 before another
  // walk from the front.
  index = 0;
  uint32_t wanted = 2;
  EXPECT_EQ(h.IterateFromEx(
                [](const void* e, void* o) {
                  return *static_cast<const uint32_t*>(e) == *static_cast<uint32_t*>(o) ? 1 : 0;
                },
                &wanted, &index, &buffer),
            1);
  EXPECT_EQ(index, 1u);

  Status st = h.IterateUntilStatus(
      [](const void* e, void*) -> Status {
        if (*static_cast<const uint32_t*>(e) == 4) return STATUS_New(kClNotFound, nullptr, "");
        return Status();
      },
      nullptr);
  EXPECT_EQ(st.code(), kClNotFound);
  uint32_t seen = 0;
  EXPECT_TRUE(h.IterateUntilStatusEx(
                   [](const void*, void* a, void*) -> Status {
                     ++*static_cast<uint32_t*>(a);
                     return Status();
                   },
                   &seen, nullptr)
                  .ok());
  EXPECT_EQ(seen, 4u);
  int stop = 0;
  index = 0;
  EXPECT_TRUE(h.IterateWithStop(
                   [](const void* e, int* s, void*) -> Status {
                     if (*static_cast<const uint32_t*>(e) == 2) *s = 1;
                     return Status();
                   },
                   &stop, nullptr, &index, &buffer)
                  .ok());
  EXPECT_EQ(stop, 1);
  EXPECT_EQ(index, 1u);
}

}  // namespace
}  // namespace orv
