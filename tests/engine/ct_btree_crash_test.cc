// A writer killed after each single write of a split (a real child process
// ended by the write failpoint): its insertion is one write group, so the
// next opening for writing finds the index as it was before it, or (killed
// after the group's last write) with it, never half split. The index reads
// back every key committed before, walks both ways without an error and
// takes further inserts.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/ct_btree.h"
#include "engine/ct_engine.h"
#include "platform/engine_file.h"
#include "tests/engine/ct_test_support.h"

namespace orv {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Key(long n, uint16_t length) {
  Bytes k(length, 0);
  k[0] = static_cast<uint8_t>(n >> 8);
  k[1] = static_cast<uint8_t>(n);
  return k;
}
uint32_t PositionOf(long n) { return static_cast<uint32_t>(10 * n + 7); }
long NumberOf(const Bytes& key) { return (key[0] << 8) | key[1]; }

int RunWriter(const std::string& index, uint16_t key_length, long first, long last,
              uint64_t failpoint) {
  return test::RunWithFailpoint(
      "ct_writer_child",
      {index, std::to_string(key_length), std::to_string(first), std::to_string(last)},
      failpoint);
}

class CtCrashTest : public test::CtEngineTest {
 protected:
  static constexpr int16_t kIndex = 1;

  void Insert(const std::string& path, uint16_t key_length, const std::vector<long>& numbers) {
    for (long n : numbers) {
      ASSERT_EQ(CT_AddKey(kIndex, Key(n, key_length).data(), PositionOf(n)), 0) << n;
    }
  }

  // A copy of the index without an undo journal, as a new file has none.
  static void Copy(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(to + kCtUndoJournalSuffix);
  }

  // Writes the crashing insertion makes when it completes.
  uint64_t WritesOfInsert(const std::string& base, uint16_t key_length, long n) {
    std::string probe = Path("probe.idx");
    Copy(base, probe);
    EXPECT_EQ(CT_OpenFile(kIndex, probe.c_str(), 0x102), 0);
    uint64_t before = platform::EngineWriteCount();
    EXPECT_EQ(CT_AddKey(kIndex, Key(n, key_length).data(), PositionOf(n)), 0);
    uint64_t writes = platform::EngineWriteCount() - before;
    EXPECT_EQ(CT_CloseFile(kIndex), 0);
    return writes;
  }

  // Kills a writer after each write of inserting `n` into a copy of `base`
  // and checks what it left.
  void CrashAtEveryWrite(const std::string& base, uint16_t key_length,
                         const std::set<long>& committed, long n, uint64_t expected_writes) {
    uint64_t writes = WritesOfInsert(base, key_length, n);
    EXPECT_EQ(writes, expected_writes);
    for (uint64_t k = 1; k <= writes; ++k) {
      SCOPED_TRACE("killed after write " + std::to_string(k));
      std::string work = Path("work.idx");
      Copy(base, work);
      ASSERT_EQ(RunWriter(work, key_length, n, n, k), platform::kEngineFailpointExitCode);
      ASSERT_EQ(CT_OpenFile(kIndex, work.c_str(), 0x102), 0);

      Bytes out(key_length);
      std::set<long> walked;
      for (uint32_t p = CT_FirstKey(kIndex, out.data()); p != 0;
           p = CT_NextKey(kIndex, out.data())) {
        EXPECT_EQ(p, PositionOf(NumberOf(out)));
        EXPECT_TRUE(walked.insert(NumberOf(out)).second);
      }
      EXPECT_EQ(CT_ErrorWord(), 0);
      // Backwards the walk is whole too: no left link is left pending.
      std::set<long> backward;
      for (uint32_t p = CT_LastKey(kIndex, out.data()); p != 0;
           p = CT_PrevKey(kIndex, out.data())) {
        EXPECT_EQ(p, PositionOf(NumberOf(out)));
        backward.insert(NumberOf(out));
      }
      EXPECT_EQ(CT_ErrorWord(), 0);
      EXPECT_EQ(backward, walked);
      std::set<long> expected = committed;
      // The tag's clearing, the last write but the change count's, ends the
      // group: before it the insertion is undone.
      if (k + 1 >= writes) expected.insert(n);
      EXPECT_EQ(walked, expected);
      // The bounds of every level hold: no parent is short of a child.
      EXPECT_EQ(CT_CheckIndexBounds(kIndex), 0);
      for (long c : committed) {
        EXPECT_EQ(CT_FindKeyEqual(kIndex, Key(c, key_length).data()), PositionOf(c)) << c;
      }
      // The insert can be made again, and later inserts work.
      uint16_t again = CT_AddKey(kIndex, Key(n, key_length).data(), PositionOf(n));
      EXPECT_TRUE(again == 0 || again == kCtKeyExists) << again;
      expected.insert(n);
      std::vector<long> more;
      for (long m = 3000; m < 3100; ++m) more.push_back(m);
      Insert(work, key_length, more);
      expected.insert(more.begin(), more.end());
      walked.clear();
      for (uint32_t p = CT_FirstKey(kIndex, out.data()); p != 0;
           p = CT_NextKey(kIndex, out.data())) {
        walked.insert(NumberOf(out));
      }
      EXPECT_EQ(walked, expected);
      if (k == writes) {
        ASSERT_EQ(CT_CloseFile(kIndex), 0);
        auto leaves = test::VerifyIndex(test::LoadIndex(work), 0);
        EXPECT_EQ(leaves.size(), expected.size());
      } else {
        ASSERT_EQ(CT_CloseFile(kIndex), 0);
      }
    }
  }
};

TEST_F(CtCrashTest, LeafSplitWithRightNeighbour) {
  // Evens 2..166 give leaves 2..82 | 84..166; odds 1..81 then fill the first
  // leaf to its 82 entries, so key 0 splits it in front of its neighbour.
  std::string base = Path("base.idx");
  ASSERT_EQ(CT_CreateIndexFile(kIndex, base.c_str(), 2, 0, 0, 0, 0, 0x102), 0);
  std::set<long> committed;
  std::vector<long> numbers;
  for (long n = 2; n <= 166; n += 2) numbers.push_back(n);
  for (long n = 1; n <= 81; n += 2) numbers.push_back(n);
  Insert(base, 2, numbers);
  committed.insert(numbers.begin(), numbers.end());
  ASSERT_EQ(CT_CloseFile(kIndex), 0);
  // Header (new end), new leaf, old leaf, the neighbour's left link, parent;
  // the old bytes of all but the new leaf (past the file's end) journaled
  // before each (an entry and the journal's head counting it), the new
  // journal's room made at its first use and its head written, the group's
  // tag and odd change count stored first and tag and even count at the
  // end: 5 + 4 x 2 + 2 + 2 + 2.
  CrashAtEveryWrite(base, 2, committed, 0, 19);
}

TEST_F(CtCrashTest, SplitThatGrowsANewRoot) {
  // 64-byte keys: 6 entries a leaf, 7 a non-leaf node, so the tree reaches
  // three levels within a few dozen keys. Find the insert that does it.
  const uint16_t length = 64;
  std::string base = Path("base.idx");
  ASSERT_EQ(CT_CreateIndexFile(kIndex, base.c_str(), length, 0, 0, 0, 0, 0x102), 0);
  long n = 1;
  std::set<long> committed;
  for (;; ++n) {
    ASSERT_LT(n, 500);
    std::string copy = Path("trial.idx");
    ASSERT_EQ(CT_CloseFile(kIndex), 0);
    std::filesystem::copy_file(base, copy, std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(CT_OpenFile(kIndex, copy.c_str(), 0x102), 0);
    Insert(copy, length, {n});
    ASSERT_EQ(CT_CloseFile(kIndex), 0);
    test::RawIndex raw = test::LoadIndex(copy);
    test::RawNode root = raw.Node(raw.Root());
    bool three_levels = !root.leaf && !raw.Node(root.pointers[0]).leaf;
    ASSERT_EQ(CT_OpenFile(kIndex, base.c_str(), 0x102), 0);
    if (three_levels) break;
    Insert(base, length, {n});
    committed.insert(n);
  }
  ASSERT_EQ(CT_CloseFile(kIndex), 0);
  // Leaf: header, new, old; non-leaf: header, new, old; root: header, node,
  // header with the root: 9 writes, the old bytes of the three places that
  // are not new (the header once, the old leaf, the old non-leaf) journaled
  // once each (entry and head), the journal's room and head, the tag and
  // count stored and set back: 9 + 3 x 2 + 2 + 2 + 2.
  CrashAtEveryWrite(base, length, committed, n, 21);
}

}  // namespace
}  // namespace orv
