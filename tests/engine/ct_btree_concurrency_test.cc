// A reader in this process walks an index while a writer process splits its
// leaves: every walk comes out ordered, with matching record positions and
// every key committed before the writer started. The walks step by value, as
// the key layer does (the first value above / below the last one found): a
// step by scan position alone can repeat or skip entries that a split moved
// between two steps.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <fstream>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "engine/ct_btree.h"
#include "engine/ct_cache.h"
#include "engine/ct_journal.h"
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

// A node of another process's writer. The writer here is the test itself,
// through a handle of its own on the file, storing what a write leaves at a
// given moment, or a real writer process killed inside its write group. The
// reader's cursor stands on key 38 of a root leaf holding 2, 4, ..., 40; the
// writer inserts 5, which moves every entry after 4 one place right and
// counts 21.
class CtTornNode : public test::CtEngineTest {
 protected:
  static constexpr uint32_t kRoot = 512;  // the first node after the header area
  static constexpr uint32_t kNode = 512;
  static constexpr uint32_t kHeader = 14;
  static constexpr uint32_t kTagWord = 36;  // the header's word of a group under way
  static constexpr uint32_t kCountWord = 44;  // the header's change count, odd inside a group

  void SetUp() override {
    test::CtEngineTest::SetUp();
    path_ = Path("T.IDX");
    ASSERT_EQ(CT_CreateIndexFile(1, path_.c_str(), 2, 0, 0, 0, 0, 0x102), 0);
    for (long n = 2; n <= 40; n += 2) ASSERT_EQ(CT_AddKey(1, Key(n).data(), PositionOf(n)), 0);
    ASSERT_EQ(CT_CloseFile(1), 0);
    pristine_ = test::ReadAll(path_);
    // The node before and after the insertion, as the engine writes them.
    const std::string after = Path("A.IDX");
    std::filesystem::copy_file(path_, after);
    ASSERT_EQ(CT_OpenFile(2, after.c_str(), 0x102), 0);
    ASSERT_EQ(CT_AddKey(2, Key(5).data(), PositionOf(5)), 0);
    ASSERT_EQ(CT_CloseFile(2), 0);
    old_ = Slice(pristine_, kRoot, kNode);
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
  // other.
  static std::vector<uint8_t> Torn(const std::vector<uint8_t>& head,
                                   const std::vector<uint8_t>& body) {
    std::vector<uint8_t> t = body;
    std::copy(head.begin(), head.begin() + kHeader, t.begin());
    return t;
  }
  void Store(const std::vector<uint8_t>& image) {
    ASSERT_TRUE(platform::EngineWriteAt(writer_, kRoot, image.data(), kNode));
  }
  void StoreCount(uint32_t count) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                              static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
    ASSERT_TRUE(platform::EngineWriteAt(writer_, kCountWord, bytes, 4));
  }
  void CursorOn38() {
    uint8_t out[2];
    ASSERT_EQ(CT_FindKeyGreaterOrEqual(1, Key(38).data(), out), PositionOf(38));
  }
  // The keys a walk of file 1 finds.
  static std::vector<long> Keys() {
    std::vector<long> keys;
    uint8_t out[2];
    for (uint32_t p = CT_FirstKey(1, out); p != 0; p = CT_NextKey(1, out)) {
      keys.push_back(NumberOf(out));
    }
    return keys;
  }
  static std::vector<long> Evens() {
    std::vector<long> keys;
    for (long n = 2; n <= 40; n += 2) keys.push_back(n);
    return keys;
  }

  std::string path_;
  std::vector<uint8_t> pristine_, old_, new_;
  platform::EngineHandle writer_ = platform::kNoEngineHandle;
};

// The writer is inside a group (its lock held, the header's change count
// odd) with the node half rewritten when the reader steps: the step waits
// (the reader is seen finding the group under way) and, once the writer has
// finished (the count even again) and let go, finds 40.
TEST_F(CtTornNode, StepWaitsWhileAWriterIsInsideAGroup) {
  for (bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "entries moved" : "old entries");
    Store(old_);
    CursorOn38();
    ASSERT_TRUE(platform::EngineLockWrites(writer_, platform::EngineLock::kExclusive));
    uint8_t count[4];
    ASSERT_TRUE(platform::EngineReadAt(writer_, kCountWord, count, 4));
    const uint32_t at_rest = test::Le32(std::vector<uint8_t>(count, count + 4), 0);
    StoreCount(at_rest + 1);
    Store(Torn(new_, moved ? new_ : old_));
    const uint64_t busy = ct::BusyReads();
    bool waited = false;
    std::thread writer([&] {
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!(waited = ct::BusyReads() > busy) && std::chrono::steady_clock::now() < limit) {
        std::this_thread::yield();
      }
      Store(new_);
      StoreCount(at_rest + 2);
      platform::EngineLockWrites(writer_, platform::EngineLock::kNone);
    });
    uint8_t out[2];
    const uint32_t found = CT_NextKey(1, out);
    writer.join();
    EXPECT_TRUE(waited);
    EXPECT_EQ(found, PositionOf(40));
    EXPECT_EQ(CT_ErrorWord(), 0);
    EXPECT_EQ(NumberOf(out), 40);
    EXPECT_EQ(CT_NextKey(1, out), 0u);
  }
}

// A node torn outside any group (no writer of the engine leaves one) is
// judged at once, without pauses: a node that fails its check is damage;
// one that passes is taken as it stands.
TEST_F(CtTornNode, TornNodeIsJudgedAtOnce) {
  test::FakeClock clock;
  test::ScopedClock scoped(&clock);
  CursorOn38();
  Store(Torn(new_, old_));  // 21 counted, 20 there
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

// A real writer process killed inside its group of writes: before its first
// write (its old bytes journaled), after the node's rewrite, and with every
// write made but the group not committed. A reader in this process gets the
// index as it was before the group, whatever the node's bytes in place; the
// next opening for writing puts the old node back and clears the tag.
TEST_F(CtTornNode, WriterKilledInsideItsGroupLeavesTheOldIndex) {
  ASSERT_EQ(CT_CloseFile(1), 0);
  platform::EngineClose(writer_);  // the child holds the file for writing alone
  writer_ = platform::kNoEngineHandle;
  struct Case {
    const char* failpoint;
    bool node_rewritten;
  };
  for (const Case& c : {Case{"engine-undo-saved:1", false}, Case{"engine-write-in-group:1", true},
                        Case{"engine-group-commit:1", true}}) {
    SCOPED_TRACE(c.failpoint);
    test::WriteBytesAt(path_, 0, pristine_);
    test::ChildOptions options;
    options.env = {std::string("ORV_TEST_FAILPOINT=") + c.failpoint};
    test::ChildProcess writer({test::TestProgram("ct_writer_child"), path_, "2", "5", "5"},
                              options);
    ASSERT_TRUE(writer.started());
    writer.Wait();
    ASSERT_TRUE(WIFSIGNALED(writer.raw_status()));
    EXPECT_EQ(WTERMSIG(writer.raw_status()), SIGKILL);

    const std::vector<uint8_t> left = test::ReadAll(path_);
    EXPECT_EQ(Slice(left, kRoot, kNode), c.node_rewritten ? new_ : old_);
    // The tag is stored before the group's first entry is journaled.
    EXPECT_NE(test::Le32(left, kTagWord), 0u);
    EXPECT_EQ(test::Le32(left, kCountWord) % 2, 1u);

    ASSERT_EQ(CT_OpenFile(1, path_.c_str(), 0x013), 0);  // a reader
    EXPECT_EQ(CT_FindKeyEqual(1, Key(5).data()), 0u);
    EXPECT_EQ(CT_ErrorWord(), 0);
    EXPECT_EQ(Keys(), Evens());
    ASSERT_EQ(CT_CloseFile(1), 0);

    ASSERT_EQ(CT_OpenFile(1, path_.c_str(), 0x102), 0);  // the next writer
    ASSERT_EQ(CT_CloseFile(1), 0);
    const std::vector<uint8_t> settled = test::ReadAll(path_);
    EXPECT_EQ(Slice(settled, kRoot, kNode), old_);
    EXPECT_EQ(test::Le32(settled, kTagWord), 0u);
    EXPECT_EQ(test::Le32(settled, kCountWord) % 2, 0u);
    ASSERT_EQ(CT_OpenFile(1, path_.c_str(), 0x013), 0);
    EXPECT_EQ(Keys(), Evens());
    ASSERT_EQ(CT_CloseFile(1), 0);
  }
}

}  // namespace
}  // namespace orv
