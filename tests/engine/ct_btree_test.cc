// B-tree indexes: node layouts and splits pinned byte by byte, the search
// and walk rules, and a model-based run against a standard container with a
// structural verifier.
#include "engine/ct_btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>

#include "engine/ct_cache.h"
#include "engine/ct_data_files.h"
#include "engine/ct_engine.h"
#include "tests/engine/ct_test_support.h"

namespace orv::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Key2 stores the number high byte first, so byte order is numeric order: 255 gives 00 FF, which
// sorts below 256 as 01 00. Bits above the low 16 are lost, so different values stay distinct
// within 0..65535.
Bytes Key2(int value) { return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)}; }

class CtBtreeTest : public CtEngineTest {
 protected:
  // An ASSERT in here returns from this helper alone; the calling test runs on and fails at its
  // next engine call if the file could not be made.
  void MakeIndex(uint16_t key_length, uint8_t dups, uint8_t key_type = 0) {
    ASSERT_EQ(CT_CreateIndexFile(kIndex, Path("T.IDX").c_str(), key_length, key_type, dups, 0, 0,
                                 0x102),
              0);
  }
  static constexpr int16_t kIndex = 4;
};

// Expected numbers for a 512-byte node, which has 498 bytes left after its 14-byte header. Without
// duplicates a leaf entry is a 4-byte position and the key; with duplicates it is the bare stored
// key, whose last four bytes are the position. Non-leaf entries carry a 4-byte pointer beside the
// key in both cases. The fill limit is the offset at which the key part of the last leaf slot
// begins, as that place belongs to the high key: 83 x 6 - 2 = 496, or 12 x 37 = 444 with
// duplicates.
struct GeometryCase {
  uint16_t key_length;
  uint8_t dups;
  uint16_t leaf_capacity, nonleaf_capacity, fill_limit;
};

class CtGeometry : public CtBtreeTest, public ::testing::WithParamInterface<GeometryCase> {};

// The index is closed before the header is read, and no key is added: the capacities are fixed
// when the file is made.
TEST_P(CtGeometry, CapacitiesInTheHeader) {
  const GeometryCase c = GetParam();
  MakeIndex(c.key_length, c.dups);
  ASSERT_EQ(CT_CloseFile(kIndex), 0);
  Bytes f = ReadAll(Path("T.IDX"));
  EXPECT_EQ(Le16(f, 52), 498);
  EXPECT_EQ(Le16(f, 54), c.leaf_capacity);
  EXPECT_EQ(Le16(f, 56), c.nonleaf_capacity);
  EXPECT_EQ(Le16(f, 50), c.fill_limit);
  EXPECT_EQ(Le32(f, 28), 511u);  // one node of header area
}

INSTANTIATE_TEST_SUITE_P(
    Keys, CtGeometry,
    ::testing::Values(GeometryCase{2, 0, 83, 83, 496},   // 498 / 6; 83 x 6 - 2
                      GeometryCase{37, 1, 13, 12, 444},  // 498 / 37; 498 / 41; 12 x 37
                      GeometryCase{64, 0, 7, 7, 412},    // 498 / 68; 7 x 68 - 64
                      GeometryCase{6, 1, 83, 49, 492}));

// The node header read here is the right link (4 bytes), the left link (4), the entry count (2),
// the bytes used (2), the leaf flag and the member number, integers low byte first. One 6-byte
// entry therefore gives count 1 and 6 bytes used. The position is stored low byte first as well,
// while the key bytes stay as the caller gave them.
TEST_F(CtBtreeTest, FirstInsertionMakesRootLeafWithAllOnesHighKey) {
  MakeIndex(2, 0);
  ASSERT_EQ(CT_AddKey(kIndex, Key2(0x0102).data(), 0x11223344), 0);
  ASSERT_EQ(CT_CloseFile(kIndex), 0);
  Bytes f = ReadAll(Path("T.IDX"));
  ASSERT_EQ(f.size(), 1024u);
  // Offset 40 of the file header holds the root's file offset and offset 28 the last byte in use,
  // so the latter is the file size less one.
  EXPECT_EQ(Le32(f, 40), 512u);
  EXPECT_EQ(Le32(f, 28), 1023u);
  const Bytes header = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 6, 0, 1, 0};
  EXPECT_EQ(Bytes(f.begin() + 512, f.begin() + 526), header);
  const Bytes entry = {0x44, 0x33, 0x22, 0x11, 0x01, 0x02};
  EXPECT_EQ(Bytes(f.begin() + 526, f.begin() + 532), entry);
  EXPECT_EQ(f[512 + 14 + 496], 0xFF);  // high key: key part of slot 83
  EXPECT_EQ(f[512 + 14 + 497], 0xFF);
}

// 82 entries use 492 bytes, within the limit of 496; one more would need 498 and run into the high
// key. The split leaves 41 entries in the old node and 42 in the new one. With no parent to take
// the separator, a root is made after the new node, which puts it at 1536.
TEST_F(CtBtreeTest, EightyThirdKeySplitsLeaf41To42UnderNewRoot) {
  MakeIndex(2, 0);
  for (int i = 1; i <= 82; ++i) ASSERT_EQ(CT_AddKey(kIndex, Key2(i).data(), 1000 + i), 0);
  EXPECT_EQ(ReadAll(Path("T.IDX")).size(), 1024u);  // 82 entries still fit
  ASSERT_EQ(CT_AddKey(kIndex, Key2(83).data(), 1083), 0);
  ASSERT_EQ(CT_CloseFile(kIndex), 0);
  Bytes f = ReadAll(Path("T.IDX"));
  ASSERT_EQ(f.size(), 2048u);
  EXPECT_EQ(Le32(f, 40), 1536u);  // new node 1024, then the root 1536

  // The old leaf's right link is 0x0400 = 1024, the new node, and 41 x 6 = 246 bytes are used. Its
  // first entry still has position 1001 = 0x03E9.
  const Bytes old_header = {0x00, 0x04, 0, 0, 0, 0, 0, 0, 41, 0, 246, 0, 1, 0};
  EXPECT_EQ(Bytes(f.begin() + 512, f.begin() + 526), old_header);
  EXPECT_EQ(Bytes(f.begin() + 526, f.begin() + 532), (Bytes{0xE9, 0x03, 0, 0, 0x00, 0x01}));
  EXPECT_EQ(Bytes(f.begin() + 1022, f.begin() + 1024), Key2(41));  // separator as high key

  // The new leaf links left to 0x0200 = 512 and has no right neighbour. It begins at key 42 with
  // position 1042 = 0x0412, and as the rightmost leaf it has the all-ones high key.
  const Bytes new_header = {0, 0, 0, 0, 0x00, 0x02, 0, 0, 42, 0, 252, 0, 1, 0};
  EXPECT_EQ(Bytes(f.begin() + 1024, f.begin() + 1038), new_header);
  EXPECT_EQ(Bytes(f.begin() + 1038, f.begin() + 1044), (Bytes{0x12, 0x04, 0, 0, 0x00, 0x2A}));
  EXPECT_EQ(Bytes(f.begin() + 1534, f.begin() + 1536), (Bytes{0xFF, 0xFF}));

  // A root entry is a child's offset followed by that child's high key: 512 with 41, then 1024
  // with FF FF. Since the last bound is all ones, a search for a larger key still finds a child to
  // go down to.
  const Bytes root = {0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 12, 0, 0, 0,
                      0x00, 0x02, 0, 0, 0x00, 41, 0x00, 0x04, 0, 0, 0xFF, 0xFF};
  EXPECT_EQ(Bytes(f.begin() + 1536, f.begin() + 1536 + 26), root);
}

// The refused insertion must leave the file the same byte for byte, so no link, count or header
// field may be written before the value is known to be new. Position 0 is refused because the
// searches return 0 for nothing found.
TEST_F(CtBtreeTest, ExistingValueWithoutDuplicatesChangesNothing) {
  MakeIndex(2, 0);
  ASSERT_EQ(CT_AddKey(kIndex, Key2(7).data(), 100), 0);
  Bytes before = ReadAll(Path("T.IDX"));
  EXPECT_EQ(CT_AddKey(kIndex, Key2(7).data(), 200), kCtKeyExists);
  EXPECT_EQ(ReadAll(Path("T.IDX")), before);
  EXPECT_EQ(CT_AddKey(kIndex, Key2(8).data(), 0), kCtZeroKeyPosition);
}

// The key length of 6 includes the 4-byte position, so the caller's own part is AB CD. The last
// four bytes are passed as zeros and the engine puts the position there, which makes the pair of
// value and position the unique thing: 0x0200 sorts before 0x0300 though added later, and adding
// 0x0200 twice is refused.
TEST_F(CtBtreeTest, DuplicatesOrderedByPositionStoredBigEndian) {
  MakeIndex(6, 1);
  Bytes key = {0xAB, 0xCD, 0, 0, 0, 0};
  ASSERT_EQ(CT_AddKey(kIndex, key.data(), 0x0300), 0);
  ASSERT_EQ(CT_AddKey(kIndex, key.data(), 0x0200), 0);
  EXPECT_EQ(CT_AddKey(kIndex, key.data(), 0x0200), kCtKeyExists);
  uint8_t out[6];
  EXPECT_EQ(CT_FirstKey(kIndex, out), 0x0200u);
  EXPECT_EQ(Bytes(out, out + 6), (Bytes{0xAB, 0xCD, 0, 0, 0x02, 0x00}));
  EXPECT_EQ(CT_NextKey(kIndex, out), 0x0300u);
  EXPECT_EQ(CT_NextKey(kIndex, out), 0u);
  // The value alone does not pick one entry among duplicates, so this delete returns 0 and gives
  // the reason in the error word. CT_DeleteKey returns its error directly.
  EXPECT_EQ(CT_DeleteUniqueKey(kIndex, key.data()), 0u);
  EXPECT_EQ(CT_ErrorWord(), kCtDeleteNeedsPosition);
  EXPECT_EQ(CT_DeleteKey(kIndex, key.data(), 0x0400), kCtKeyNotFound);
  EXPECT_EQ(CT_DeleteKey(kIndex, key.data(), 0x0300), 0);
  ASSERT_EQ(CT_CloseFile(kIndex), 0);
  Bytes f = ReadAll(Path("T.IDX"));
  // One entry left: the bare stored key, 6 bytes, position most significant first.
  EXPECT_EQ(Bytes(f.begin() + 512 + 8, f.begin() + 512 + 14), (Bytes{1, 0, 6, 0, 1, 0}));
  EXPECT_EQ(Bytes(f.begin() + 526, f.begin() + 532), (Bytes{0xAB, 0xCD, 0, 0, 0x02, 0x00}));
}

TEST_F(CtBtreeTest, DeleteErrorsAndEmptyLeavesPassedOver) {
  MakeIndex(2, 0);
  EXPECT_EQ(CT_DeleteKey(kIndex, Key2(1).data(), 5), kCtKeyNotFound);  // empty index
  for (int i = 1; i <= 200; ++i) ASSERT_EQ(CT_AddKey(kIndex, Key2(i).data(), 10 * i), 0);
  // Key 5 is there with position 50. A wrong position is reported apart from a missing key and
  // removes nothing.
  EXPECT_EQ(CT_DeleteKey(kIndex, Key2(5).data(), 51), kCtKeyOtherPosition);
  EXPECT_EQ(CT_DeleteKey(kIndex, Key2(500).data(), 5000), kCtKeyNotFound);
  // Leaves after three splits: 1..41, 42..82, 83..123, 124..200. Empty the
  // middle two.
  for (int i = 42; i <= 123; ++i) ASSERT_EQ(CT_DeleteKey(kIndex, Key2(i).data(), 10 * i), 0) << i;
  uint8_t out[2];
  EXPECT_EQ(CT_FindKeyGreaterOrEqual(kIndex, Key2(42).data(), out), 1240u);
  EXPECT_EQ(Bytes(out, out + 2), Key2(124));
  // The exact search also sets the scan position, on 41. The step forward has to cross both
  // emptied leaves to reach 124, and the step back crosses them again.
  EXPECT_EQ(CT_FindKeyEqual(kIndex, Key2(41).data()), 410u);
  EXPECT_EQ(CT_NextKey(kIndex, out), 1240u);
  EXPECT_EQ(CT_PrevKey(kIndex, out), 410u);
  EXPECT_EQ(CT_DeleteUniqueKey(kIndex, Key2(124).data()), 1240u);
  EXPECT_EQ(CT_FindKeyLess(kIndex, Key2(125).data(), out), 410u);
}

// A search that finds nothing returns 0 and clears the start of the output key, but leaves the
// error word at 0: reaching an end is no error. The 9 written to out[0] beforehand shows that the
// clearing takes place.
TEST_F(CtBtreeTest, SearchesAtTheEnds) {
  MakeIndex(2, 0);
  uint8_t out[2] = {9, 9};
  EXPECT_EQ(CT_FirstKey(kIndex, out), 0u);
  EXPECT_EQ(out[0], 0);
  for (int i = 10; i <= 50; i += 10) ASSERT_EQ(CT_AddKey(kIndex, Key2(i).data(), i), 0);
  out[0] = 9;
  EXPECT_EQ(CT_FindKeyLess(kIndex, Key2(5).data(), out), 0u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(CT_ErrorWord(), 0);
  EXPECT_EQ(CT_FindKeyLessOrEqual(kIndex, Key2(30).data(), out), 30u);
  EXPECT_EQ(Bytes(out, out + 2), Key2(30));
  EXPECT_EQ(CT_FindKeyLessOrEqual(kIndex, Key2(35).data(), out), 30u);
  EXPECT_EQ(CT_FindKeyGreater(kIndex, Key2(30).data(), out), 40u);
  EXPECT_EQ(CT_FindKeyGreater(kIndex, Key2(50).data(), out), 0u);
  EXPECT_EQ(CT_FindKeyGreaterOrEqual(kIndex, Key2(51).data(), out), 0u);
  EXPECT_EQ(CT_LastKey(kIndex, out), 50u);
  EXPECT_EQ(CT_NextKey(kIndex, out), 0u);
  EXPECT_EQ(CT_PrevKey(kIndex, out), 0u);  // the walk ran off the end
  EXPECT_EQ(CT_FindKeyEqual(kIndex, Key2(10).data()), 10u);
  EXPECT_EQ(CT_PrevKey(kIndex, out), 0u);
  EXPECT_EQ(CT_IndexEntryCount(kIndex), 0u);
}

// The same two keys go into one file of each key type, so a different first key can come from the
// comparison alone.
TEST_F(CtBtreeTest, KeyTypeOneComparesFromLastByte) {
  for (uint8_t type : {0, 1}) {
    ASSERT_EQ(CT_CreateIndexFile(10 + type, Path("K" + std::to_string(type)).c_str(), 2, type, 0,
                                 0, 0, 0),
              0);
    ASSERT_EQ(CT_AddKey(10 + type, Bytes{0x01, 0x02}.data(), 1), 0);
    ASSERT_EQ(CT_AddKey(10 + type, Bytes{0x02, 0x01}.data(), 2), 0);
    uint8_t out[2];
    // Type 1 reads 01 02 as 0x0201, above 02 01 (0x0102).
    EXPECT_EQ(CT_FirstKey(10 + type, out), type == 1 ? 2u : 1u);
  }
}

// Type 0 orders bytes as unsigned values; each step tells the record
// positions beside the one it took in its leaf, where a walk goes next.
TEST_F(CtBtreeTest, TypeZeroOrdersBytesUnsignedAndStepsTellTheirNeighbours) {
  MakeIndex(2, 0);
  ASSERT_EQ(CT_AddKey(kIndex, Bytes{0x80, 0x00}.data(), 10), 0);
  ASSERT_EQ(CT_AddKey(kIndex, Bytes{0x7F, 0xFF}.data(), 20), 0);
  ASSERT_EQ(CT_AddKey(kIndex, Bytes{0x00, 0x01}.data(), 30), 0);
  uint8_t out[2];
  struct Step {
    uint32_t position, after, before;
  };
  // The rows follow the walk order 00 01, 7F FF, 80 00. Signed bytes would put 80 00 first. After
  // the first step, for example, the neighbour ahead is 20 and there is none behind, which reads
  // as 0.
  const Step steps[] = {{30, 20, 0}, {20, 10, 30}, {10, 0, 20}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(i == 0 ? CT_FirstKey(kIndex, out) : CT_NextKey(kIndex, out), steps[i].position);
    EXPECT_EQ(CT_ScanAheadPosition(kIndex, false), steps[i].after);
    EXPECT_EQ(CT_ScanAheadPosition(kIndex, true), steps[i].before);
  }
  EXPECT_EQ(CT_NextKey(kIndex, out), 0u);
  EXPECT_EQ(CT_ScanAheadPosition(kIndex, false), 0u);  // off the end: no scan position
  EXPECT_EQ(CT_ScanAheadPosition(-1, false), 0u);
  EXPECT_EQ(CT_ScanAheadPosition(kIndex + 1, false), 0u);
  // Reading ahead asks for nothing outside a mapped data file.
  CT_PrefetchRecord(kIndex + 1, 128);
  CT_PrefetchRecord(-1, 128);
  CT_PrefetchRecord(kIndex, 0xFFFFFF00u);
  EXPECT_EQ(CT_ErrorWord(), 0);
}

// The host and its members share one file but have separate roots and key lengths; member n is
// reached as file number 20 + n. Closing and opening the host alone brings the members back too,
// so their layout has to come from the file.
TEST_F(CtBtreeTest, MembersKeepTheirOwnTrees) {
  ASSERT_EQ(CT_CreateIndexFile(20, Path("M.IDX").c_str(), 4, 0, 0, 2, 0, 0), 0);
  ASSERT_EQ(CT_AddIndexMember(20, 8, 0, 1, 1), 0);
  ASSERT_EQ(CT_AddIndexMember(20, 2, 0, 0, 2), 0);
  for (int i = 0; i < 300; ++i) {
    uint8_t k4[4] = {0, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    // Seven values repeat, and the four zero bytes at the end leave room for the position. Value 0
    // belongs to i = 0, 7, 14, ..., so the first walk steps on member 1 give 100 and then 107.
    uint8_t k8[8] = {static_cast<uint8_t>(i % 7), 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(CT_AddKey(20, k4, 100 + i), 0);
    ASSERT_EQ(CT_AddKey(21, k8, 100 + i), 0);
    ASSERT_EQ(CT_AddKey(22, Key2(i).data(), 100 + i), 0);
  }
  ASSERT_EQ(CT_CloseFile(20), 0);
  ASSERT_EQ(CT_OpenFile(20, Path("M.IDX").c_str(), 0), 0);
  for (uint16_t member : {0, 1, 2}) {
    RawIndex raw = LoadIndex(Path("M.IDX"), member);
    EXPECT_EQ(VerifyIndex(raw, member).size(), 300u) << member;
  }
  uint8_t out[8];
  EXPECT_EQ(CT_FirstKey(21, out), 100u);  // the 7 groups, by position within each
  EXPECT_EQ(CT_NextKey(21, out), 107u);
  EXPECT_EQ(CT_LastKey(22, out), 399u);
}

TEST_F(CtBtreeTest, UseStampsWrapWithoutLosingTheirOrder) {
  // Far more than 65536 node fetches and file accesses, over 22 files so that
  // files keep being closed virtually and reopened.
  MakeIndex(2, 0);
  for (int i = 1; i <= 400; ++i) ASSERT_EQ(CT_AddKey(kIndex, Key2(i).data(), 7 * i), 0);
  for (int f = 0; f < 21; ++f) {
    std::string name = Path("W" + std::to_string(f));
    ASSERT_EQ(CT_CreateDataFile(static_cast<int16_t>(40 + f), name.c_str(), 10, 0, 0), 0);
  }
  // 400 ascending keys take more than one leaf, so a search reads at least a root and a leaf:
  // 40000 rounds make 80000 node fetches or more, beyond 65536. The data file asked for changes
  // each round, so the files compete for being open while the index stays in use.
  for (int round = 0; round < 40000; ++round) {
    int i = round % 400 + 1;
    ASSERT_EQ(CT_FindKeyEqual(kIndex, Key2(i).data()), static_cast<uint32_t>(7 * i)) << round;
    ASSERT_EQ(CT_ActiveRecordCount(static_cast<int16_t>(40 + round % 21)), 0u) << round;
    ASSERT_EQ(CT_ErrorWord(), 0) << round;
  }
}

// The node size belongs to the file, not to the running engine. The second batch of insertions is
// made by an engine set up for larger nodes, and its splits must still add 256-byte nodes.
TEST(CtBtreeNodeSize, FileKeepsTheNodeSizeItWasMadeWith) {
  ScratchDir dir;
  std::string path = dir.File("SMALL.IDX");
  // This test has no fixture to set the engine up, so it drops the tables an earlier test may have
  // left and makes its own. The last argument of CT_Init counts 128-byte units: 2 gives 256 and 4
  // gives 512.
  CT_ReleaseTables();
  ASSERT_EQ(CT_Init(3, 10, 2), 0);  // 256-byte nodes
  ASSERT_EQ(CT_CreateIndexFile(1, path.c_str(), 2, 0, 0, 0, 0, 0), 0);
  for (int i = 1; i <= 200; ++i) ASSERT_EQ(CT_AddKey(1, Key2(2 * i).data(), i), 0);
  ASSERT_EQ(CT_CloseFile(1), 0);
  CT_ReleaseTables();
  ASSERT_EQ(CT_Init(3, 10, 4), 0);  // an engine with 512-byte nodes opens it
  ASSERT_EQ(CT_OpenFile(1, path.c_str(), 0), 0);
  for (int i = 1; i <= 200; ++i) ASSERT_EQ(CT_AddKey(1, Key2(2 * i + 1).data(), i), 0);
  uint8_t out[2];
  int count = 0;
  for (uint32_t p = CT_FirstKey(1, out); p != 0; p = CT_NextKey(1, out)) ++count;
  EXPECT_EQ(count, 400);
  ASSERT_EQ(CT_CloseFile(1), 0);
  CT_ReleaseTables();
  Bytes f = ReadAll(path);
  // Offset 2 of the file header holds the node size. Growth by 512-byte nodes could still pass the
  // remainder check below, so the structural check at the end matters as well.
  EXPECT_EQ(Le16(f, 2), 256);
  EXPECT_EQ(f.size() % 256, 0u);
  EXPECT_EQ(Le32(f, 28) + 1, f.size());
  EXPECT_EQ(VerifyIndex(LoadIndex(path), 0).size(), 400u);
}

// The hook sees the fatal code once; the process then ends with that code.
void PrintingHook(int16_t code) {
  // The text goes to stderr because that is the stream EXPECT_EXIT matches. Returning from the
  // hook does not resume the engine call; the process still ends with the code.
  std::fprintf(stderr, "fatal hook %d in hook %d\n", code, CT_InFatalHook() ? 1 : 0);
}

TEST_F(CtBtreeTest, NodeOfAnotherMemberIsFatal) {
  MakeIndex(2, 0);
  ASSERT_EQ(CT_AddKey(kIndex, Key2(1).data(), 5), 0);
  // Byte 13 of the root leaf at 512 is its member number. The index has member 0 alone, so 3
  // cannot match when the search reads the node back.
  WriteBytesAt(Path("T.IDX"), 512 + 13, {3});
  // The statement runs in a child process, so the exit and the hook set there do not touch the
  // engine state of this one.
  EXPECT_EXIT(
      {
        CT_SetFatalHook(PrintingHook);
        CT_FindKeyEqual(kIndex, Key2(1).data());
      },
      ::testing::ExitedWithCode(kCtFatalMemberOnRead), "fatal hook 231 in hook 1");
}

// Without a hook the engine itself says which code stopped it, and in which
// file, before the process ends.
TEST_F(CtBtreeTest, FatalStopWithoutAHookNamesTheCodeAndTheFile) {
  MakeIndex(2, 0);
  ASSERT_EQ(CT_AddKey(kIndex, Key2(1).data(), 5), 0);
  WriteBytesAt(Path("T.IDX"), 512 + 13, {3});
  EXPECT_EXIT(
      {
        CT_SetFatalHook(nullptr);
        CT_FindKeyEqual(kIndex, Key2(1).data());
      },
      ::testing::ExitedWithCode(kCtFatalMemberOnRead),
      "record engine: fatal state 231 in .*/T\\.IDX; the program ends");
}

// ---- Model-based run ----

struct ModelCase {
  const char* name;
  uint16_t key_length;  // stored key length
  uint8_t dups;
  uint16_t member;      // 0: the host index; 1: member 1 of a host
  unsigned seed;
  bool three_levels;    // the run grows the tree to three levels or more
  bool kept = false;    // opened so that no one else may write: the engine keeps its bytes
};

// Runs the same operations on the engine and on a multimap and compares the two. Insert and the
// deletes change both sides, Sorted gives the model in the engine's walk order, CheckQueries
// compares single searches and steps, and CheckWhole compares the file's leaves and complete
// walks.
class CtBtreeModel : public CtEngineTest, public ::testing::WithParamInterface<ModelCase> {
 protected:
  using Entry = std::pair<Bytes, uint32_t>;  // stored key, record position

  void SetUp() override {
    CtEngineTest::SetUp();
    const ModelCase& c = GetParam();
    if (c.member == 0) {
      ASSERT_EQ(CT_CreateIndexFile(kHost, Path("X.IDX").c_str(), c.key_length, 0, c.dups, 0, 0, 0),
                0);
    } else {
      // The host has a different key length from the member under test, so taking the host's
      // layout for the member's would show.
      ASSERT_EQ(CT_CreateIndexFile(kHost, Path("X.IDX").c_str(), 10, 0, 0, 1, 0, 0), 0);
      ASSERT_EQ(CT_AddIndexMember(kHost, c.key_length, 0, c.dups, 1), 0);
    }
    if (c.kept) {
      ASSERT_EQ(CT_CloseFile(kHost), 0);
      ASSERT_EQ(CT_OpenFile(kHost, Path("X.IDX").c_str(), 0x102), 0);
    }
    file_ = static_cast<int16_t>(kHost + c.member);
    // Under duplicates the last four bytes of a stored key are the position, so the caller's part
    // is shorter by that much: 16 gives 12.
    caller_length_ = c.dups ? c.key_length - 4 : c.key_length;
  }

  // Caller keys: an even number (ids 0..n) most significant first, then a
  // pattern; odd numbers give probes that fall between keys.
  Bytes CallerKey(uint32_t number) const {
    // The number fills the first four bytes, high byte first, so byte order follows the number. A
    // caller length below 4 would drop the low bytes and make different numbers give the same key.
    // The rest depends on the number alone, so a number gives the same key each time.
    Bytes k(caller_length_, 0);
    for (int i = 0; i < 4 && i < caller_length_; ++i) {
      k[i] = static_cast<uint8_t>(number >> (24 - 8 * i));
    }
    for (int i = 4; i < caller_length_; ++i) k[i] = static_cast<uint8_t>((number * 7 + i) & 0x7F);
    return k;
  }
  Bytes Stored(const Bytes& caller, uint32_t position) const {
    Bytes s = caller;
    if (GetParam().dups) {
      // High byte first, so that a plain byte comparison sorts equal values by position, as the
      // engine does.
      for (int i = 0; i < 4; ++i) s.push_back(static_cast<uint8_t>(position >> (24 - 8 * i)));
    }
    return s;
  }

  // The model in walk order (rebuilt after changes).
  const std::vector<Entry>& Sorted() {
    if (changed_) {
      sorted_.clear();
      for (const auto& [caller, position] : model_) {
        sorted_.emplace_back(Stored(caller, position), position);
      }
      std::sort(sorted_.begin(), sorted_.end());
      changed_ = false;
    }
    return sorted_;
  }

  void Insert(const Bytes& caller, uint32_t position) {
    bool present = false;
    auto range = model_.equal_range(caller);
    for (auto it = range.first; it != range.second; ++it) {
      // Without duplicates the value alone makes the key present; with them the position has to be
      // the same too.
      if (!GetParam().dups || it->second == position) present = true;
    }
    uint16_t error = CT_AddKey(file_, Stored(caller, position).data(), position);
    if (present) {
      EXPECT_EQ(error, kCtKeyExists);
    } else {
      ASSERT_EQ(error, 0);
      model_.emplace(caller, position);
      changed_ = true;
    }
  }

  void CheckQueries(std::mt19937& rng, const std::vector<Entry>& sorted) {
    // Stored numbers are the even ones from 0 to 2998. Picking from 0 to 3002 gives hits, odd
    // numbers between keys, and probes past the last key.
    std::uniform_int_distribution<uint32_t> pick(0, 2 * kIds + 2);
    Bytes probe_caller = CallerKey(pick(rng));
    // Position 0 sorts before all the duplicates of a value, as stored positions start at 1, so
    // such a probe lands just ahead of the group.
    uint32_t probe_position = GetParam().dups ? (rng() % 3 == 0 ? 0 : rng() % 2000 + 1) : 0;
    Bytes probe = Stored(probe_caller, probe_position);
    if (!sorted.empty() && rng() % 3 == 0) probe = sorted[rng() % sorted.size()].first;
    // Finds the first model entry not below the probe, comparing keys alone. The expected answers
    // of the searches below all derive from this place and from whether it is an exact hit.
    auto ge = std::lower_bound(sorted.begin(), sorted.end(), Entry{probe, 0},
                               [](const Entry& a, const Entry& b) { return a.first < b.first; });
    bool equal = ge != sorted.end() && ge->first == probe;
    Bytes out(GetParam().key_length);
    auto expect_at = [&](uint32_t got, std::vector<Entry>::const_iterator it, const char* what) {
      if (it == sorted.end()) {
        EXPECT_EQ(got, 0u) << what;
        EXPECT_EQ(out[0], 0) << what;
      } else {
        EXPECT_EQ(got, it->second) << what;
        EXPECT_EQ(out, it->first) << what;
      }
      EXPECT_EQ(CT_ErrorWord(), 0) << what;
    };
    // Nothing before the first entry is expressed as end(), so expect_at treats running off either
    // end alike.
    auto before = [&](std::vector<Entry>::const_iterator it) {
      return it == sorted.begin() ? sorted.end() : std::prev(it);
    };
    switch (rng() % 5) {
      case 0: {
        uint32_t got = CT_FindKeyEqual(file_, probe.data());
        EXPECT_EQ(got, equal ? ge->second : 0u);
        break;
      }
      case 1:
        expect_at(CT_FindKeyGreaterOrEqual(file_, probe.data(), out.data()), ge, "GE");
        break;
      case 2:
        expect_at(CT_FindKeyGreater(file_, probe.data(), out.data()), equal ? std::next(ge) : ge,
                  "GT");
        break;
      case 3:
        expect_at(CT_FindKeyLess(file_, probe.data(), out.data()), before(ge), "LT");
        break;
      case 4: {
        uint32_t got = CT_FindKeyLessOrEqual(file_, probe.data(), out.data());
        expect_at(got, equal ? ge : before(ge), "LE");
        break;
      }
    }
    // A few steps on from a hit, in a random direction.
    uint32_t got = CT_FindKeyGreaterOrEqual(file_, probe.data(), out.data());
    expect_at(got, ge, "GE start");
    auto it = ge;
    for (int step = 0; step < 3 && it != sorted.end(); ++step) {
      if (rng() % 2 == 0) {
        it = std::next(it);
        expect_at(CT_NextKey(file_, out.data()), it, "next");
      } else {
        it = before(it);
        expect_at(CT_PrevKey(file_, out.data()), it, "prev");
      }
    }
  }

  // Reads the file while the engine still has it open, so a change that has not reached the file
  // shows up as a difference. The walks afterwards test the links in both directions through the
  // engine.
  void CheckWhole(const std::vector<Entry>& sorted) {
    RawIndex raw = LoadIndex(Path("X.IDX"), GetParam().member);
    auto leaves = VerifyIndex(raw, GetParam().member);
    ASSERT_EQ(leaves, sorted) << "leaf entries differ from the model";
    Bytes out(GetParam().key_length);
    std::vector<Entry> forward;
    for (uint32_t p = CT_FirstKey(file_, out.data()); p != 0; p = CT_NextKey(file_, out.data())) {
      forward.emplace_back(out, p);
    }
    EXPECT_EQ(forward, sorted);
    std::vector<Entry> backward;
    for (uint32_t p = CT_LastKey(file_, out.data()); p != 0; p = CT_PrevKey(file_, out.data())) {
      backward.emplace_back(out, p);
    }
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, sorted);
  }

  static constexpr int16_t kHost = 30;
  static constexpr uint32_t kIds = 1500;
  int16_t file_ = 0;
  int caller_length_ = 0;
  std::multimap<Bytes, uint32_t> model_;  // caller key -> record position
  std::vector<Entry> sorted_;
  bool changed_ = true;
};

TEST_P(CtBtreeModel, RandomOperationsMatchTheModel) {
  std::mt19937 rng(GetParam().seed);
  const bool dups = GetParam().dups != 0;
  // An ASSERT inside a helper returns from that helper alone, so the loop has to look for the
  // failure itself.
  for (int op = 1; op <= 5000 && !HasFatalFailure(); ++op) {
    uint32_t r = rng() % 100;
    // Inserts outweigh deletes early on so that the tree grows several levels.
    uint32_t insert_share = op < 2500 ? 70 : 40;
    if (r < insert_share) {
      uint32_t id = rng() % kIds;
      // Without duplicates the position follows from the id, so inserting an id again offers the
      // same position. With them it is drawn from 1..2000, which gives one value many entries.
      uint32_t position = dups ? rng() % 2000 + 1 : id * 16 + 16;
      Insert(CallerKey(2 * id), position);
    } else if (r < insert_share + 25 && !model_.empty()) {
      auto it = std::next(model_.begin(), static_cast<long>(rng() % model_.size()));
      Bytes stored = Stored(it->first, it->second);
      if (!dups && rng() % 2 == 0) {
        EXPECT_EQ(CT_DeleteUniqueKey(file_, stored.data()), it->second);
      } else {
        EXPECT_EQ(CT_DeleteKey(file_, stored.data(), it->second), 0);
      }
      model_.erase(it);
      changed_ = true;
    } else if (r < insert_share + 27 && !model_.empty()) {
      auto it = std::next(model_.begin(), static_cast<long>(rng() % model_.size()));
      Bytes stored = Stored(it->first, it->second);
      EXPECT_EQ(CT_DeleteKey(file_, stored.data(), it->second + 1),
                dups ? kCtKeyNotFound : kCtKeyOtherPosition);
    } else {
      CheckQueries(rng, Sorted());
    }
    if (op % 500 == 0) CheckWhole(Sorted());
  }
  CheckWhole(Sorted());
  // The tree really grew.
  RawIndex raw = LoadIndex(Path("X.IDX"), GetParam().member);
  EXPECT_EQ(raw.Node(raw.Root()).leaf, 0);
  if (GetParam().three_levels) {
    // A first child that is no leaf under a root that is no leaf means three levels at least.
    EXPECT_EQ(raw.Node(raw.Node(raw.Root()).pointers[0]).leaf, 0);
  }
  // Kept runs answered from the kept bytes, which matched the file throughout.
  EXPECT_EQ(ct::CachedPageCount() > 0, GetParam().kept);
  ASSERT_EQ(CT_CloseFile(kHost), 0);
  // Kept pages belong to the open handle and must be gone once it is closed.
  EXPECT_EQ(ct::CachedPageCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CtBtreeModel,
    ::testing::Values(ModelCase{"Unique24", 24, 0, 0, 1, true},
                      ModelCase{"Dups16", 16, 1, 0, 2, true},
                      ModelCase{"MemberDups40", 40, 1, 1, 3, true},
                      ModelCase{"MemberUnique6", 6, 0, 1, 4, false},
                      ModelCase{"KeptUnique24", 24, 0, 0, 5, true, true},
                      ModelCase{"KeptMemberDups40", 40, 1, 1, 6, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orv::test
