// Damaged files: whatever a header or a node says, the engine stays inside
// its buffers and ends every call. A damaged header is refused at opening
// with the engine's open errors; a damaged node is refused when it is
// fetched with the read-failure error word (36), or with the fatal code the
// engine has for the condition (fatal paths run in a child process); with
// damage answered as an error (the database check's setting) those end with
// 36 as well.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/ct_btree.h"
#include "engine/ct_data_files.h"
#include "engine/ct_engine.h"
#include "tests/engine/ct_test_support.h"

namespace orv {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Le16;
using test::EnvNumber;
using test::Le32;
using test::ReadAll;
using test::WriteBytesAt;

constexpr int16_t kFixed = 1;
constexpr int16_t kVar = 2;
constexpr int16_t kIndex = 3;  // member 1 at 4
constexpr int kKeys = 1000;

Bytes Key8(int n) {
  Bytes k(8, 0);
  k[0] = static_cast<uint8_t>(n >> 8);
  k[1] = static_cast<uint8_t>(n);
  return k;
}
// The member's key: 6 bytes of value and 4 for the position.
Bytes Key10(int n) {
  Bytes k(10, 0);
  k[0] = static_cast<uint8_t>(n % 7);
  k[1] = static_cast<uint8_t>(n >> 8);
  k[2] = static_cast<uint8_t>(n);
  return k;
}
Bytes U16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
Bytes U32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// The positions of the leaves of an index member, leftmost first, read from
// the file's bytes.
std::vector<uint32_t> Leaves(const std::string& path, uint16_t member) {
  test::RawIndex raw = test::LoadIndex(path, member);
  uint32_t at = raw.Root();
  while (raw.Node(at).leaf == 0) at = raw.Node(at).pointers.front();
  std::vector<uint32_t> leaves;
  for (; at != 0; at = raw.Node(at).right) leaves.push_back(at);
  return leaves;
}

class CtDamageTest : public test::CtEngineTest {
 protected:
  void SetUp() override {
    test::CtEngineTest::SetUp();
    ASSERT_EQ(CT_CreateDataFile(kFixed, Path("F.DAT").c_str(), 32, 0, 0x002), 0);
    ASSERT_EQ(CT_CreateDataFile(kVar, Path("V.DAT").c_str(), 8, 0, 0x006), 0);
    ASSERT_EQ(CT_CreateIndexFile(kIndex, Path("I.IDX").c_str(), 8, 0, 0, 1, 0, 0x002), 0);
    ASSERT_EQ(CT_AddIndexMember(kIndex, 10, 0, 1, 1), 0);
    uint8_t record[32] = {1};
    std::vector<uint32_t> var;
    for (int n = 0; n < kKeys; ++n) {
      uint32_t slot = CT_NewFixedRecord(kFixed);
      ASSERT_NE(slot, 0u);
      ASSERT_EQ(CT_WriteFixedRecord(kFixed, slot, record), 0);
      ASSERT_EQ(CT_AddKey(kIndex, Key8(n).data(), slot), 0);
      ASSERT_EQ(CT_AddKey(kIndex + 1, Key10(n).data(), slot), 0);
      uint32_t v = CT_NewVarRecord(kVar, 20 + n % 50);
      ASSERT_NE(v, 0u);
      ASSERT_EQ(CT_WriteVarRecord(kVar, v, record, 10), 0);
      var.push_back(v);
    }
    // Every other variable record freed: a free-space index of several levels.
    for (size_t i = 0; i < var.size(); i += 2) ASSERT_EQ(CT_FreeVarRecord(kVar, var[i]), 0);
    for (int16_t f : {kFixed, kVar, kIndex}) ASSERT_EQ(CT_CloseFile(f), 0);
  }

  // Opens the three files; the first open error, or 0.
  uint16_t OpenAll() {
    for (auto [f, name] : {std::pair{kFixed, "F.DAT"}, {kVar, "V.DAT"}, {kIndex, "I.IDX"}}) {
      if (uint16_t e = CT_OpenFile(f, Path(name).c_str(), 0x002); e != 0) return e;
    }
    return 0;
  }

  // Runs every kind of call on the files and returns the first error word met
  // (0 when all went well). Each walk is bounded by the keys there are, so a
  // walk that does not end fails the test instead of hanging.
  uint16_t Exercise() {
    uint16_t first = 0;
    auto note = [&] {
      if (first == 0) first = CT_ErrorWord();
    };
    uint8_t out[kCtKeyBufferSize];
    // A walk: its first step, then the following ones until 0; bounded by
    // the keys there are, so that a walk without end fails instead of hanging.
    auto walk = [&](const char* name, auto first_step, auto next_step) {
      int steps = 0;
      for (uint32_t p = first_step(); p != 0; p = next_step()) {
        if (++steps > 2 * kKeys) {
          ADD_FAILURE() << name << " did not end";
          break;
        }
      }
      note();
    };
    const Bytes zero(10, 0);
    for (int16_t file : {kIndex, static_cast<int16_t>(kIndex + 1), kVar}) {
      walk("a forward walk", [&] { return CT_FirstKey(file, out); },
           [&] { return CT_NextKey(file, out); });
      walk("a backward walk", [&] { return CT_LastKey(file, out); },
           [&] { return CT_PrevKey(file, out); });
      // A walk by value, as the database layer makes it.
      walk("a walk by value", [&] { return CT_FindKeyGreaterOrEqual(file, zero.data(), out); },
           [&] { return CT_FindKeyGreater(file, out, out); });
    }
    for (int n = 0; n < kKeys; n += 37) {
      CT_FindKeyEqual(kIndex, Key8(n).data());
      note();
      CT_FindKeyLess(kIndex, Key8(n).data(), out);
      note();
    }
    for (int n = kKeys; n < kKeys + 40; ++n) {
      CT_AddKey(kIndex, Key8(n).data(), 64u * (n + 1));
      note();
    }
    uint32_t v = CT_NewVarRecord(kVar, 30);
    note();
    if (v != 0) {
      CT_WriteVarRecord(kVar, v, out, 30);
      note();
    }
    uint32_t slot = CT_NewFixedRecord(kFixed);
    note();
    if (slot != 0) {
      CT_WriteFixedRecord(kFixed, slot, out);
      note();
    }
    return first;
  }


 public:
  // The path of an engine file of the fixture.
  std::string Header(int16_t file) {
    return file == kFixed ? Path("F.DAT") : file == kVar ? Path("V.DAT") : Path("I.IDX");
  }
};

// ---------------------------------------------------------------------------
// Headers: refused at opening.

struct HeaderCase {
  const char* name;
  const char* file;
  uint32_t offset;
  Bytes bytes;
  uint16_t error;
};

TEST_F(CtDamageTest, DamagedHeadersAreRefusedAtOpening) {
  const HeaderCase cases[] = {
      {"index leaf capacity 0xFFFF", "I.IDX", 54, U16(0xFFFF), kCtBadFileType},
      {"index node space not node size - 14", "I.IDX", 52, U16(500), kCtBadFileType},
      {"index non-leaf capacity", "I.IDX", 56, U16(100), kCtBadFileType},
      {"index node too small for 3 entries", "I.IDX", 2, U16(40), kCtNodeTooSmall},
      {"index node smaller than its header", "I.IDX", 2, U16(10), kCtNodeTooSmall},
      {"index 40 members", "I.IDX", 60, U16(40), kCtBadMember},
      {"index logical end in the header area", "I.IDX", 28, U32(100), kCtBadFileType},
      {"index duplicates flag 2", "I.IDX", 18, {2}, kCtBadFileType},
      {"member key length 200", "I.IDX", 64 + 58, U16(200), kCtKeyTooLong},
      {"member duplicates with a 3-byte key", "I.IDX", 64 + 58, U16(3), kCtKeyTooLong},
      {"member number 2 in slot 1", "I.IDX", 64 + 62, U16(2), kCtBadMember},
      {"member count field not 0xFFFF", "I.IDX", 64 + 60, U16(1), kCtBadMember},
      {"member leaf capacity", "I.IDX", 64 + 54, U16(0xFFFF), kCtBadFileType},
      {"member node size", "I.IDX", 64 + 2, U16(256), kCtBadFileType},
      {"member version", "I.IDX", 64, U16(96), kCtBadVersion},
      {"member key type 7", "I.IDX", 64 + 17, {7}, kCtBadKeyType},
      {"variable file key length 8", "V.DAT", 58, U16(8), kCtBadFileType},
      {"variable file leaf capacity", "V.DAT", 54, U16(0x7FFF), kCtBadFileType},
      {"variable file members", "V.DAT", 60, U16(1), kCtBadMember},
      {"fixed file record length 3", "F.DAT", 4, U16(3), kCtRecordTooShort},
      {"fixed file logical end in the header area", "F.DAT", 28, U32(5), kCtBadFileType},
      {"file type 9", "F.DAT", 10, U16(9), kCtBadFileType},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.file);
    const Bytes pristine = ReadAll(path);
    WriteBytesAt(path, c.offset, c.bytes);
    EXPECT_EQ(OpenAll(), c.error);
    CT_CloseAll();
    WriteBytesAt(path, 0, pristine);
    ASSERT_EQ(OpenAll(), 0);
    CT_CloseAll();
  }
}

// A header that changes its shape while the file is open is refused at the
// next reading, and what is in memory stays.
TEST_F(CtDamageTest, HeaderDamagedWhileOpenIsRefusedAtTheNextRead) {
  ASSERT_EQ(OpenAll(), 0);
  WriteBytesAt(Path("I.IDX"), 54, U16(0xFFFF));
  EXPECT_EQ(CT_FindKeyEqual(kIndex, Key8(5).data()), 0u);
  EXPECT_EQ(CT_ErrorWord(), kCtReadFailed);
  EXPECT_EQ(CT_DamagedFile(), kIndex);
  EXPECT_EQ(CT_GetFile(kIndex)->header.leaf_capacity, 41);  // (512 - 14) / 12
}

// ---------------------------------------------------------------------------
// Nodes: refused when fetched.

struct NodeCase {
  const char* name;
  // Writes the damage into the files; gets the leaves of the host index.
  std::function<void(CtDamageTest*, const std::vector<uint32_t>& leaves)> damage;
  int16_t fatal;  // 0: the calls end with error 36
};

std::vector<NodeCase> NodeCases() {
  auto root = [](CtDamageTest* t, uint16_t member) {
    return Le32(ReadAll(t->Header(kIndex)), 64u * member + 40);
  };
  auto at = [](CtDamageTest* t, uint32_t where, Bytes bytes) {
    WriteBytesAt(t->Header(kIndex), where, bytes);
  };
  return {
      {"root count 0x7FFF",
       [=](CtDamageTest* t, auto&) { at(t, root(t, 0) + 8, U16(0x7FFF)); }, 0},
      {"member root count 0x7FFF",
       [=](CtDamageTest* t, auto&) { at(t, root(t, 1) + 8, U16(0x7FFF)); }, 0},
      {"root count negative", [=](CtDamageTest* t, auto&) { at(t, root(t, 0) + 8, U16(0xFFF0)); },
       0},
      {"root bytes used not count x entry size",
       [=](CtDamageTest* t, auto&) { at(t, root(t, 0) + 10, U16(7)); }, 0},
      {"root leaf flag 7", [=](CtDamageTest* t, auto&) { at(t, root(t, 0) + 12, {7}); }, 0},
      {"root right link to itself",
       [=](CtDamageTest* t, auto&) { at(t, root(t, 0), U32(root(t, 0))); }, 0},
      {"root right link into the header area",
       [=](CtDamageTest* t, auto&) { at(t, root(t, 0), U32(64)); }, 0},
      {"root right link past the end",
       [=](CtDamageTest* t, auto&) { at(t, root(t, 0), U32(0x00F00000)); }, 0},
      {"root child past the end",
       [=](CtDamageTest* t, auto&) { at(t, root(t, 0) + 14, U32(0x00F00000)); }, 0},
      {"root child not on a node boundary",
       [=](CtDamageTest* t, auto&) { at(t, root(t, 0) + 14, U32(1025)); }, 0},
      {"header root past the end",
       [=](CtDamageTest* t, auto&) { at(t, 40, U32(0x00F00000)); }, 0},
      {"leaf right link back to the first leaf",
       [=](CtDamageTest* t, const std::vector<uint32_t>& leaves) {
         at(t, leaves[2], U32(leaves[0]));
       },
       0},
      {"first leaf right link to itself",
       [=](CtDamageTest* t, const std::vector<uint32_t>& leaves) {
         at(t, leaves[0], U32(leaves[0]));
       },
       0},
      {"leaf left link to itself",
       [=](CtDamageTest* t, const std::vector<uint32_t>& leaves) {
         at(t, leaves[3] + 4, U32(leaves[3]));
       },
       0},
      {"leaf entries out of order",
       [=](CtDamageTest* t, const std::vector<uint32_t>& leaves) {
         at(t, leaves[1] + 14 + 4, Bytes(8, 0xEE));
       },
       0},
      {"leaf member byte", [=](CtDamageTest* t, const std::vector<uint32_t>& leaves) {
         at(t, leaves[1] + 13, {5});
       },
       kCtFatalMemberOnRead},
      {"root child 0", [=](CtDamageTest* t, auto&) { at(t, root(t, 0) + 14, U32(0)); },
       kCtFatalNoFirstChild},
      {"variable file free-space root count 0x7FFF",
       [](CtDamageTest* t, auto&) {
         const std::string v = t->Header(kVar);
         WriteBytesAt(v, Le32(ReadAll(v), 40) + 8, U16(0x7FFF));
       },
       0},
      {"variable file free-space root right link to itself",
       [](CtDamageTest* t, auto&) {
         const std::string v = t->Header(kVar);
         const uint32_t r = Le32(ReadAll(v), 40);
         WriteBytesAt(v, r, U32(r));
       },
       0},
  };
}

TEST_F(CtDamageTest, DamagedNodesEndEveryCallWithTheDocumentedAnswer) {
  const std::string index = Path("I.IDX");
  const std::string var = Path("V.DAT");
  const Bytes pristine_index = ReadAll(index);
  const Bytes pristine_var = ReadAll(var);
  const std::vector<uint32_t> leaves = Leaves(index, 0);
  ASSERT_GE(leaves.size(), 4u);
  for (const NodeCase& c : NodeCases()) {
    SCOPED_TRACE(c.name);
    WriteBytesAt(index, 0, pristine_index);
    WriteBytesAt(var, 0, pristine_var);
    c.damage(this, leaves);
    ASSERT_EQ(OpenAll(), 0);
    if (c.fatal != 0) {
      // The process ends with the fatal code.
      EXPECT_EXIT(Exercise(), ::testing::ExitedWithCode(c.fatal), "");
    } else {
      EXPECT_EQ(Exercise(), kCtReadFailed);
    }
    // With damage answered as an error, as the database check asks.
    bool was = CT_SetFatalOnDamage(false);
    CT_ClearDamagedFile();
    EXPECT_EQ(Exercise(), kCtReadFailed);
    EXPECT_NE(CT_DamagedFile(), -1);
    CT_SetFatalOnDamage(was);
    CT_CloseAll();
  }
}

// The limits of a leaf's check at their edges: a leaf holds at most its
// capacity less one entries (the last slot is its high key's), so capacity
// less two and less one pass and capacity is damage; entries must ascend
// strictly, so two equal adjacent keys are damage.
TEST_F(CtDamageTest, LeafLimitsAreCheckedAtTheirEdges) {
  constexpr int16_t kLeafIndex = 10;
  const std::string path = Path("L.IDX");
  ASSERT_EQ(CT_CreateIndexFile(kLeafIndex, path.c_str(), 8, 0, 0, 0, 0, 0x002), 0);
  const int capacity = CT_GetFile(kLeafIndex)->header.leaf_capacity;
  for (int n = 0; n < capacity - 1; ++n) {
    ASSERT_EQ(CT_AddKey(kLeafIndex, Key8(n).data(), 64u * (n + 1)), 0);
  }
  ASSERT_EQ(CT_CloseFile(kLeafIndex), 0);
  const Bytes pristine = ReadAll(path);
  const test::RawIndex raw = test::LoadIndex(path, 0);
  const uint32_t root = raw.Root();
  ASSERT_EQ(raw.Node(root).leaf, 1);
  ASSERT_EQ(raw.Node(root).count, capacity - 1) << "one leaf, full";
  constexpr uint32_t kEntry = 12;  // position and 8-byte key
  auto counted = [&](int count) {
    return [=](Bytes& b) {
      const Bytes c = U16(static_cast<uint16_t>(count));
      const Bytes used = U16(static_cast<uint16_t>(count * kEntry));
      std::copy(c.begin(), c.end(), b.begin() + root + 8);
      std::copy(used.begin(), used.end(), b.begin() + root + 10);
    };
  };
  struct Case {
    const char* name;
    std::function<void(Bytes&)> change;
    bool damaged;
  };
  const Case cases[] = {
      {"capacity less two entries", counted(capacity - 2), false},
      {"capacity less one entries", [](Bytes&) {}, false},
      {"capacity entries", counted(capacity), true},
      {"two equal adjacent keys",
       [&](Bytes& b) {
         const size_t first = root + 14 + 4;
         std::copy(b.begin() + first, b.begin() + first + 8, b.begin() + first + kEntry);
       },
       true},
  };
  const bool was = CT_SetFatalOnDamage(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = pristine;
    c.change(bytes);
    WriteBytesAt(path, 0, bytes);
    ASSERT_EQ(CT_OpenFile(kLeafIndex, path.c_str(), 0x002), 0);
    const uint16_t expected = c.damaged ? kCtReadFailed : 0;
    CT_FindKeyEqual(kLeafIndex, Key8(0).data());
    EXPECT_EQ(CT_ErrorWord(), expected) << "an exact search";
    uint8_t out[kCtKeyBufferSize];
    int steps = 0;
    for (uint32_t p = CT_FirstKey(kLeafIndex, out); p != 0; p = CT_NextKey(kLeafIndex, out)) {
      ASSERT_LE(++steps, capacity);
    }
    EXPECT_EQ(CT_ErrorWord(), expected) << "a walk";
    ASSERT_EQ(CT_CloseFile(kLeafIndex), 0);
  }
  CT_SetFatalOnDamage(was);
}

// A node that passed its check once is still checked when it is read again
// with other bytes: damage written since, by whatever writer, is caught at the
// next fetch. A shared opening reads the node again at once; a kept opening
// (no one else may write) at its next opening.
TEST_F(CtDamageTest, ANodeDamagedAfterItPassedIsCaughtWhenReadAgain) {
  const std::string index = Path("I.IDX");
  const Bytes pristine = ReadAll(index);
  const std::vector<uint32_t> leaves = Leaves(index, 0);
  const test::RawNode leaf = test::LoadIndex(index, 0).Node(leaves[1]);
  ASSERT_GE(leaf.keys.size(), 2u);
  const Bytes& key = leaf.keys[1];
  for (uint16_t mode : {uint16_t{0x003}, uint16_t{0x002}}) {
    SCOPED_TRACE(mode);
    WriteBytesAt(index, 0, pristine);
    ASSERT_EQ(CT_OpenFile(kIndex, index.c_str(), mode), 0);
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(CT_FindKeyEqual(kIndex, key.data()), leaf.pointers[1]);
    }
    WriteBytesAt(index, leaves[1] + 14 + 4, Bytes(8, 0xEE));  // entries out of order
    if (mode != 0x003) {
      ASSERT_EQ(CT_CloseFile(kIndex), 0);
      ASSERT_EQ(CT_OpenFile(kIndex, index.c_str(), mode), 0);
    }
    CT_ClearDamagedFile();
    EXPECT_EQ(CT_FindKeyEqual(kIndex, key.data()), 0u);
    EXPECT_EQ(CT_ErrorWord(), kCtReadFailed);
    EXPECT_EQ(CT_DamagedFile(), kIndex);
    CT_CloseAll();
  }
}

// A key longer than the caller's buffer is refused before it is copied.
TEST_F(CtDamageTest, KeyCopiesAreBoundedByTheCallersBuffer) {
  ASSERT_EQ(OpenAll(), 0);
  uint8_t small[9];
  std::memset(small, 0xAA, sizeof(small));
  EXPECT_EQ(CT_FirstKey(kIndex + 1, small, sizeof(small)), 0u);  // the member's keys are 10 bytes
  EXPECT_EQ(CT_ErrorWord(), kCtReadFailed);
  EXPECT_EQ(small[1], 0xAA);
  EXPECT_EQ(small[8], 0xAA);
  uint8_t fits[10];
  EXPECT_NE(CT_FirstKey(kIndex + 1, fits, sizeof(fits)), 0u);
  EXPECT_NE(CT_FindKeyGreater(kIndex + 1, fits, fits, sizeof(fits)), 0u);
}

// ---------------------------------------------------------------------------
// Corruption fuzzer: random byte flips over the three files (a few thousand
// records and keys), then walks, finds and adds. Every call must end with
// an answer, whatever the bytes: no sanitizer report, no walk without end.
// ORV_FUZZ_ROUNDS and ORV_FUZZ_SEED run it longer or elsewhere by hand. The
// same flips over a whole database, with the database check, are in
// tests/database/check/db_check_test.cc.

TEST_F(CtDamageTest, RandomByteFlipsNeverHangOrLeaveTheBuffers) {
  const uint64_t rounds = EnvNumber("ORV_FUZZ_ROUNDS", 25);
  const uint64_t seed = EnvNumber("ORV_FUZZ_SEED", 20261214);
  std::mt19937_64 random(seed);
  const std::vector<std::string> paths = {Header(kFixed), Header(kVar), Header(kIndex)};
  std::vector<Bytes> pristine;
  for (const std::string& p : paths) pristine.push_back(ReadAll(p));
  const bool was = CT_SetFatalOnDamage(false);
  int opened = 0;
  for (uint64_t round = 0; round < rounds; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
    test::FlipBitsInOneFile(paths, pristine, random);
    if (OpenAll() == 0) {
      ++opened;
      (void)Exercise();
    }
    CT_CloseAll();
  }
  CT_SetFatalOnDamage(was);
  EXPECT_GT(opened, 0);
}

}  // namespace
}  // namespace orv
