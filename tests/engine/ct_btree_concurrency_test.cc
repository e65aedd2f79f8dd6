// A reader in this process walks an index while a writer process splits its
// leaves: every walk comes out ordered, with matching record positions and
// every key committed before the writer started. The walks step by value, as
// the key layer does (the first value above / below the last one found): a
// step by scan position alone can repeat or skip entries that a split moved
// between two steps.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/ct_btree.h"
#include "engine/ct_cache.h"
#include "engine/ct_engine.h"
#include "tests/engine/ct_test_support.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Key(long n) { return {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}; }
uint32_t PositionOf(long n) { return static_cast<uint32_t>(10 * n + 7); }
long NumberOf(const uint8_t* key) { return (key[0] << 8) | key[1]; }

class CtConcurrency : public test::CtEngineTest {
 protected:
  // Starts the writer child inserting first..last by step into the index.
  static std::unique_ptr<test::ChildProcess> StartWriter(const std::string& index, long first,
                                                         long last, long step) {
    return std::make_unique<test::ChildProcess>(std::vector<std::string>{
        test::TestProgram("ct_writer_child"), index, "2", std::to_string(first),
        std::to_string(last), std::to_string(step)});
  }

  // Makes the index with the committed keys every..last (multiples of
  // `every`) and opens it shared, read only.
  void Commit(const std::string& index, long every, long last) {
    ASSERT_EQ(CT_CreateIndexFile(1, index.c_str(), 2, 0, 0, 0, 0, 0x102), 0);
    for (long n = every; n <= last; n += every) {
      ASSERT_EQ(CT_AddKey(1, Key(n).data(), PositionOf(n)), 0);
    }
    ASSERT_EQ(CT_CloseFile(1), 0);
    ASSERT_EQ(CT_OpenFile(1, index.c_str(), 0x013), 0);
  }

  // One walk from an end: `first` gives the first key, `step` each following
  // one (from the number met last). Checks the order and every record
  // position, and counts the committed keys met.
  template <class First, class Step>
  static void Walk(bool forward, long every, long last, First first, Step step, long* committed) {
    uint8_t out[2];
    long previous = forward ? -1 : last + 1;
    *committed = 0;
    for (uint32_t p = first(out); p != 0; p = step(previous, out)) {
      long n = NumberOf(out);
      if (forward) {
        ASSERT_GT(n, previous) << "forward walk out of order";
      } else {
        ASSERT_LT(n, previous) << "backward walk out of order";
      }
      ASSERT_EQ(p, PositionOf(n));
      if (n % every == 0) ++*committed;
      previous = n;
    }
  }

  // Walks forward and backward again and again while the writer child puts
  // keys first, first + every, ... between the committed ones: every walk
  // comes out ordered, with matching record positions and every committed key.
  template <class Next, class Prev>
  void WalkDuringWriter(const std::string& index, long every, long last, long first, Next next,
                        Prev prev) {
    std::unique_ptr<test::ChildProcess> writer = StartWriter(index, first, last, every);
    ASSERT_TRUE(writer->started());
    // A writer that never ends fails the test within this bound.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto first_key = [](uint8_t* out) { return CT_FirstKey(1, out); };
    auto last_key = [](uint8_t* out) { return CT_LastKey(1, out); };
    int walks = 0;
    int interrupted = 0;
    for (bool running = true; running;) {
      running = writer->Running();
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the writer did not finish";
      long committed = 0;
      Walk(true, every, last, first_key, next, &committed);
      if (HasFatalFailure()) return;
      ASSERT_EQ(CT_ErrorWord(), 0);
      ASSERT_EQ(committed, last / every) << "a committed key was missed";

      Walk(false, every, last, last_key, prev, &committed);
      if (HasFatalFailure()) return;
      if (CT_ErrorWord() == kCtWalkInconsistent) {
        ++interrupted;  // the writer held a left link pending through every retry
      } else {
        ASSERT_EQ(CT_ErrorWord(), 0);
        ASSERT_EQ(committed, last / every) << "a committed key was missed going back";
      }
      ++walks;
    }
    ASSERT_EQ(writer->Wait(), 0);
    EXPECT_GT(walks, 1);
    EXPECT_LT(interrupted, walks);
  }
};

TEST_F(CtConcurrency, ReadersPassOverSplitsOfAnotherProcess) {
  constexpr long kLast = 6000;
  std::string index = Path("C.IDX");
  Commit(index, 2, kLast);
  // The writer puts the odd keys between them: splits all over the leaves.
  WalkDuringWriter(
      index, 2, kLast, 1,
      [](long previous, uint8_t* out) { return CT_FindKeyGreater(1, Key(previous).data(), out); },
      [](long previous, uint8_t* out) { return CT_FindKeyLess(1, Key(previous).data(), out); });
  if (HasFatalFailure()) return;

  uint8_t out[2];
  long count = 0;
  for (uint32_t p = CT_FirstKey(1, out); p != 0; p = CT_NextKey(1, out)) ++count;
  EXPECT_EQ(count, kLast);
  ASSERT_EQ(CT_CloseFile(1), 0);
  auto leaves = test::VerifyIndex(test::LoadIndex(index), 0);
  EXPECT_EQ(leaves.size(), static_cast<size_t>(kLast));
}

// The walks step with the scan position alone (next and previous key): the
// cursor stands in a leaf and finds its place again by the last key's value
// while the writer splits that leaf and its neighbours.
TEST_F(CtConcurrency, CursorWalksNeitherSkipNorRepeatDuringSplits) {
  constexpr long kLast = 6000;
  std::string index = Path("K.IDX");
  Commit(index, 3, kLast);
  // 1, 4, 7, ...: between the committed keys.
  WalkDuringWriter(
      index, 3, kLast, 1, [](long, uint8_t* out) { return CT_NextKey(1, out); },
      [](long, uint8_t* out) { return CT_PrevKey(1, out); });
  if (HasFatalFailure()) return;

  uint8_t out[2];
  long count = 0;
  for (uint32_t p = CT_FirstKey(1, out); p != 0; p = CT_NextKey(1, out)) ++count;
  EXPECT_EQ(count, kLast / 3 * 2);
}

// A file held so that no one else may write it keeps what it read; the
// pages go with the handle, so after a close another process's writes are
// read, and while the handle is held that process cannot write at all.
TEST_F(CtConcurrency, KeptBytesEndWithTheWritingHandle) {
  std::string index = Path("H.IDX");
  ASSERT_EQ(CT_CreateIndexFile(1, index.c_str(), 2, 0, 0, 0, 0, 0x102), 0);
  ASSERT_EQ(CT_CloseFile(1), 0);
  ASSERT_EQ(CT_OpenFile(1, index.c_str(), 0x102), 0);  // read/write, others may only read
  for (long n = 2; n <= 2000; n += 2) ASSERT_EQ(CT_AddKey(1, Key(n).data(), PositionOf(n)), 0);
  for (long n = 2; n <= 2000; n += 2) ASSERT_EQ(CT_FindKeyEqual(1, Key(n).data()), PositionOf(n));
  EXPECT_GT(ct::CachedPageCount(), 0u);
  // Another process cannot open the file to write while this handle is held.
  EXPECT_EQ(StartWriter(index, 1, 1, 1)->Wait(), 4);
  ASSERT_EQ(CT_CloseFile(1), 0);
  EXPECT_EQ(ct::CachedPageCount(), 0u);

  ASSERT_EQ(CT_OpenFile(1, index.c_str(), 0x013), 0);  // shared: never kept
  ASSERT_EQ(StartWriter(index, 1, 1999, 2)->Wait(), 0);
  EXPECT_EQ(ct::CachedPageCount(), 0u);
  uint8_t out[2];
  long count = 0;
  for (uint32_t p = CT_FirstKey(1, out); p != 0; p = CT_NextKey(1, out), ++count) {
    ASSERT_EQ(NumberOf(out), count + 1);
  }
  EXPECT_EQ(count, 2000);

  // Held for writing again: the pages are read afresh and give the writer's keys.
  ASSERT_EQ(CT_CloseFile(1), 0);
  ASSERT_EQ(CT_OpenFile(1, index.c_str(), 0x102), 0);
  for (long n = 1; n <= 2000; ++n) ASSERT_EQ(CT_FindKeyEqual(1, Key(n).data()), PositionOf(n));
}

}  // namespace
}  // namespace orv
