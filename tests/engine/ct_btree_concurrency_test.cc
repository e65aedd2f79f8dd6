// A reader in this process walks an index while a writer process splits its
// leaves: every walk comes out ordered, with matching record positions and
// every key committed before the writer started. The walks step by value, as
// the key layer does (the first value above / below the last one found): a
// step by scan position alone can repeat or skip entries that a split moved
// between two steps.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>

#include <chrono>
#include <fstream>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "engine/ct_btree.h"
#include "engine/ct_cache.h"
#include "engine/ct_engine.h"
#include "tests/engine/ct_test_support.h"
#include "platform/engine_file.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/fake_clock.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Key(long n) { return {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}; }
uint32_t PositionOf(long n) { return static_cast<uint32_t>(10 * n + 7); }
long NumberOf(const uint8_t* key) { return (key[0] << 8) | key[1]; }

class CtConcurrency : public test::CtEngineTest {
 protected:
  // Starts the writer child inserting first..last by step into the index;
  // with a signal path it waits for signal.go and, half-way, signal.half.
  static std::unique_ptr<test::ChildProcess> StartWriter(const std::string& index, long first,
                                                         long last, long step,
                                                         const std::string& signal = "") {
    std::vector<std::string> argv{test::TestProgram("ct_writer_child"), index, "2",
                                  std::to_string(first), std::to_string(last),
                                  std::to_string(step)};
    if (!signal.empty()) argv.push_back(signal);
    return std::make_unique<test::ChildProcess>(argv);
  }
  static void Signal(const std::string& path) { std::ofstream(path).put('\n'); }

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
    // The writer starts when the walks do and holds half-way until one pair
    // of walks is done: however the machine schedules the two, walks and
    // splits overlap.
    const std::string signal = index + ".signal";
    std::unique_ptr<test::ChildProcess> writer = StartWriter(index, first, last, every, signal);
    ASSERT_TRUE(writer->started());
    Signal(signal + ".go");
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
      if (++walks == 1) Signal(signal + ".half");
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

// A node caught half rewritten by another process's writer. The writer
// here is the test itself, through a handle of its own on the file, storing
// what a rewrite leaves at a given moment; the engine's pauses run on a fake
// clock, and the writer goes on at the pause it chooses. The reader's cursor
// stands on key 38 of a root leaf holding 2, 4, ..., 40; the writer inserts
// 5, which moves every entry after 4 one place right and counts 21.
class CtTornNode : public test::CtEngineTest {
 protected:
  static constexpr uint32_t kRoot = 512;  // the first node after the header area
  static constexpr uint32_t kNode = 512;
  static constexpr uint32_t kHeader = 14;

  void SetUp() override {
    test::CtEngineTest::SetUp();
    path_ = Path("T.IDX");
    ASSERT_EQ(CT_CreateIndexFile(1, path_.c_str(), 2, 0, 0, 0, 0, 0x102), 0);
    for (long n = 2; n <= 40; n += 2) ASSERT_EQ(CT_AddKey(1, Key(n).data(), PositionOf(n)), 0);
    ASSERT_EQ(CT_CloseFile(1), 0);
    // The node before and after the insertion, as the engine writes them.
    const std::string after = Path("A.IDX");
    std::filesystem::copy_file(path_, after);
    ASSERT_EQ(CT_OpenFile(2, after.c_str(), 0x102), 0);
    ASSERT_EQ(CT_AddKey(2, Key(5).data(), PositionOf(5)), 0);
    ASSERT_EQ(CT_CloseFile(2), 0);
    old_ = Slice(test::ReadAll(path_), kRoot, kNode);
    new_ = Slice(test::ReadAll(after), kRoot, kNode);
    ASSERT_EQ(test::Le16(old_, 8), 20u);
    ASSERT_EQ(test::Le16(new_, 8), 21u);

    ASSERT_EQ(CT_OpenFile(1, path_.c_str(), 0x013), 0);  // the reader: shared, read only
    writer_ = platform::EngineOpen(path_.c_str(), platform::EngineAccess::kReadWrite,
                                   platform::EngineShare::kDenyNone);
    ASSERT_NE(writer_, platform::kNoEngineHandle);
  }
  void TearDown() override {
    if (writer_ != platform::kNoEngineHandle) platform::EngineClose(writer_);
    test::CtEngineTest::TearDown();
  }

  static std::vector<uint8_t> Slice(const std::vector<uint8_t>& b, uint32_t at, uint32_t n) {
    return {b.begin() + at, b.begin() + at + n};
  }
  // The node with its 14-byte header from one image and its entries from the
  // other; with `marked`, the entry count field (offset 8) holds the writer's
  // in-flight mark, FF FF.
  static std::vector<uint8_t> Torn(const std::vector<uint8_t>& head,
                                   const std::vector<uint8_t>& body, bool marked) {
    std::vector<uint8_t> t = body;
    std::copy(head.begin(), head.begin() + kHeader, t.begin());
    if (marked) t[8] = t[9] = 0xFF;
    return t;
  }
  void Store(const std::vector<uint8_t>& image) {
    ASSERT_TRUE(platform::EngineWriteAt(writer_, kRoot, image.data(), kNode));
  }
  void CursorOn38() {
    uint8_t out[2];
    ASSERT_EQ(CT_FindKeyGreaterOrEqual(1, Key(38).data(), out), PositionOf(38));
  }

  std::string path_;
  std::vector<uint8_t> old_, new_;
  platform::EngineHandle writer_ = platform::kNoEngineHandle;
};

// The writer is part-way through its rewrite when the reader steps, and
// finishes it during the reader's first pause: the step finds 40.
TEST_F(CtTornNode, StepWaitsForARewriteInFlight) {
  struct Case {
    const char* name;
    bool new_entries;
  };
  for (const Case& c : {Case{"mark, old entries", false}, Case{"mark, entries moved", true}}) {
    SCOPED_TRACE(c.name);
    Store(old_);
    CursorOn38();
    Store(Torn(new_, c.new_entries ? new_ : old_, true));
    test::FakeClock clock;
    clock.before_sleep = [&](size_t n, uint32_t) {
      if (n == 1) Store(new_);
    };
    test::ScopedClock scoped(&clock);
    uint8_t out[2];
    EXPECT_EQ(CT_NextKey(1, out), PositionOf(40));
    EXPECT_EQ(CT_ErrorWord(), 0);
    EXPECT_EQ(NumberOf(out), 40);
    EXPECT_EQ(clock.sleeps.size(), 1u);
    EXPECT_EQ(CT_NextKey(1, out), 0u);
  }
}

// A node that keeps the mark through about a second of pauses was left half
// written: the read fails as on damage. Once the node is whole, the walk
// goes on.
TEST_F(CtTornNode, NodeLeftMarkedFailsTheReadInBoundedTime) {
  CursorOn38();
  Store(Torn(new_, new_, true));
  test::FakeClock clock;
  {
    test::ScopedClock scoped(&clock);
    CT_ClearDamagedFile();
    uint8_t out[2];
    EXPECT_EQ(CT_NextKey(1, out), 0u);
    EXPECT_EQ(CT_ErrorWord(), kCtReadFailed);
    EXPECT_EQ(CT_DamagedFile(), 1);
  }
  const uint64_t waited = std::accumulate(clock.sleeps.begin(), clock.sleeps.end(), uint64_t{0});
  EXPECT_GE(waited, 500u);
  EXPECT_LE(waited, 2000u);

  Store(new_);
  CursorOn38();
  uint8_t out[2];
  EXPECT_EQ(CT_NextKey(1, out), PositionOf(40));
}

// What stays in the file without a mark is judged at once, without pauses:
// a node that fails its check is damage; one that passes is taken as it
// stands.
TEST_F(CtTornNode, UnmarkedNodeIsJudgedAtOnce) {
  test::FakeClock clock;
  test::ScopedClock scoped(&clock);
  CursorOn38();
  Store(Torn(new_, old_, false));  // 21 counted, 20 there
  uint8_t out[2];
  CT_ClearDamagedFile();
  EXPECT_EQ(CT_NextKey(1, out), 0u);
  EXPECT_EQ(CT_ErrorWord(), kCtReadFailed);
  EXPECT_EQ(CT_DamagedFile(), 1);

  Store(new_);
  CursorOn38();
  EXPECT_EQ(CT_NextKey(1, out), PositionOf(40));
  EXPECT_TRUE(clock.sleeps.empty());
}

// A real writer process killed in the middle of its first node rewrite (at
// the engine's failpoint, once every byte of the new node but the entry
// count is in) leaves the node marked: the count field holds FF FF and every
// other byte is the new node's. A reader in this process does not take the
// half-made node for a whole one.
TEST_F(CtTornNode, WriterKilledMidRewriteLeavesTheMark) {
  ASSERT_EQ(CT_CloseFile(1), 0);
  platform::EngineClose(writer_);  // the child holds the file for writing alone
  writer_ = platform::kNoEngineHandle;
  test::ChildOptions options;
  options.env = {"ORV_TEST_FAILPOINT=engine-rewrite-guarded:1"};
  test::ChildProcess writer({test::TestProgram("ct_writer_child"), path_, "2", "5", "5"},
                            options);
  ASSERT_TRUE(writer.started());
  writer.Wait();
  ASSERT_TRUE(WIFSIGNALED(writer.raw_status()));
  EXPECT_EQ(WTERMSIG(writer.raw_status()), SIGKILL);

  std::vector<uint8_t> left = Slice(test::ReadAll(path_), kRoot, kNode);
  EXPECT_EQ(left[8], 0xFF);
  EXPECT_EQ(left[9], 0xFF);
  left[8] = new_[8];
  left[9] = new_[9];
  EXPECT_EQ(left, new_);

  ASSERT_EQ(CT_OpenFile(1, path_.c_str(), 0x013), 0);
  test::FakeClock clock;
  test::ScopedClock scoped(&clock);
  CT_ClearDamagedFile();
  uint8_t out[2];
  EXPECT_EQ(CT_FindKeyGreaterOrEqual(1, Key(38).data(), out), 0u);
  EXPECT_EQ(CT_ErrorWord(), kCtReadFailed);
  EXPECT_EQ(CT_DamagedFile(), 1);
  EXPECT_FALSE(clock.sleeps.empty());
}

}  // namespace
}  // namespace orv
