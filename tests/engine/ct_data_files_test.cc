// Fixed-length and variable-length data files: slot and block layouts pinned
// byte by byte, the error rules, and model-based runs of both allocators with
// verifiers that read the files directly.
#include "engine/ct_data_files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "engine/ct_btree.h"
#include "platform/clock.h"
#include "tests/engine/ct_test_support.h"
#include "tests/helpers/fake_clock.h"

namespace orv::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int16_t kFixed = 7;
constexpr int16_t kVar = 8;

class CtFixedTest : public CtEngineTest {
 protected:
  void Make(uint16_t record_length, uint16_t extension = 0) {
    ASSERT_EQ(CT_CreateDataFile(kFixed, Path("F.DAT").c_str(), record_length, extension, 0x102),
              0);
  }
};

TEST_F(CtFixedTest, SlotsAreReusedFromTheDeleteChain) {
  Make(192);
  EXPECT_EQ(CT_NewFixedRecord(kFixed), 192u);
  EXPECT_EQ(CT_ActiveRecordCount(kFixed), 1u);
  EXPECT_EQ(CT_NewFixedRecord(kFixed), 384u);
  EXPECT_EQ(CT_ActiveRecordCount(kFixed), 2u);
  Bytes record(192, 0x41);
  ASSERT_EQ(CT_WriteFixedRecord(kFixed, 192, record.data()), 0);
  ASSERT_EQ(CT_WriteFixedRecord(kFixed, 384, record.data()), 0);
  ASSERT_EQ(CT_DeleteFixedRecord(kFixed, 192), 0);
  EXPECT_EQ(CT_ActiveRecordCount(kFixed), 1u);
  Bytes f = ReadAll(Path("F.DAT"));
  EXPECT_EQ(Le32(f, 24), 192u);  // chain head
  EXPECT_EQ(Bytes(f.begin() + 192, f.begin() + 198), (Bytes{0xFF, 0, 0, 0, 0, 0x41}));
  ASSERT_EQ(CT_DeleteFixedRecord(kFixed, 384), 0);
  f = ReadAll(Path("F.DAT"));
  EXPECT_EQ(Le32(f, 24), 384u);
  EXPECT_EQ(Bytes(f.begin() + 384, f.begin() + 389), (Bytes{0xFF, 0xC0, 0, 0, 0}));  // -> 192
  EXPECT_EQ(CT_NewFixedRecord(kFixed), 384u);
  EXPECT_EQ(CT_NewFixedRecord(kFixed), 192u);
  EXPECT_EQ(CT_ActiveRecordCount(kFixed), 2u);
  EXPECT_EQ(CT_NewFixedRecord(kFixed), 576u);
}

TEST_F(CtFixedTest, DeletingTwiceIsRefused) {
  Make(192);
  Bytes record(192, 1);
  for (int i = 0; i < 3; ++i) {
    uint32_t p = CT_NewFixedRecord(kFixed);
    ASSERT_EQ(CT_WriteFixedRecord(kFixed, p, record.data()), 0);
  }
  ASSERT_EQ(CT_DeleteFixedRecord(kFixed, 192), 0);
  EXPECT_EQ(CT_DeleteFixedRecord(kFixed, 192), kCtAlreadyDeleted);
  ASSERT_EQ(CT_DeleteFixedRecord(kFixed, 384), 0);
  // 192 is on the chain but no longer its head: still refused, so the chain
  // cannot loop.
  EXPECT_EQ(CT_DeleteFixedRecord(kFixed, 192), kCtAlreadyDeleted);
  EXPECT_EQ(CT_ActiveRecordCount(kFixed), 1u);
  EXPECT_EQ(CT_NewFixedRecord(kFixed), 384u);
  EXPECT_EQ(CT_NewFixedRecord(kFixed), 192u);
  EXPECT_EQ(CT_NewFixedRecord(kFixed), 768u);
}

TEST_F(CtFixedTest, LiveRecordsBeginningWithTheFreeMarkCanBeDeleted) {
  Make(192);
  Bytes record(192, 0xFF);  // e.g. a record whose first field is 255
  uint32_t a = CT_NewFixedRecord(kFixed);
  uint32_t b = CT_NewFixedRecord(kFixed);
  ASSERT_EQ(CT_WriteFixedRecord(kFixed, a, record.data()), 0);
  ASSERT_EQ(CT_WriteFixedRecord(kFixed, b, record.data()), 0);
  ASSERT_EQ(CT_DeleteFixedRecord(kFixed, a), 0);
  // b is not on the chain although it begins with the mark.
  ASSERT_EQ(CT_DeleteFixedRecord(kFixed, b), 0);
  EXPECT_EQ(CT_ActiveRecordCount(kFixed), 0u);
  EXPECT_EQ(CT_DeleteFixedRecord(kFixed, a), kCtAlreadyDeleted);
  EXPECT_EQ(CT_NewFixedRecord(kFixed), b);
  EXPECT_EQ(CT_NewFixedRecord(kFixed), a);
}

TEST_F(CtFixedTest, DamagedChainHeadFailsWithCountUnchanged) {
  Make(192);
  Bytes record(192, 1);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(CT_WriteFixedRecord(kFixed, CT_NewFixedRecord(kFixed), record.data()), 0);
  }
  ASSERT_EQ(CT_DeleteFixedRecord(kFixed, 384), 0);
  WriteBytesAt(Path("F.DAT"), 384, {0x00});
  EXPECT_EQ(CT_NewFixedRecord(kFixed), 0u);
  EXPECT_EQ(CT_ErrorWord(), kCtChainDamaged);
  EXPECT_EQ(CT_ActiveRecordCount(kFixed), 1u);
  EXPECT_EQ(Le32(ReadAll(Path("F.DAT")), 20), 1u);
}

TEST_F(CtFixedTest, PositionChecks) {
  Make(100);  // slots from 200
  uint32_t p = CT_NewFixedRecord(kFixed);
  ASSERT_EQ(p, 200u);
  Bytes buffer(100, 2);
  struct Case {
    uint32_t position;
    uint16_t error;
  } cases[] = {{0, kCtZeroPosition}, {100, kCtBadRecordBoundary}, {250, kCtBadRecordBoundary},
               {300, kCtBeyondEnd}, {200, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(CT_WriteFixedRecord(kFixed, c.position, buffer.data()), c.error) << c.position;
    EXPECT_EQ(CT_ReadFixedRecord(kFixed, c.position, buffer.data()), c.error) << c.position;
  }
  EXPECT_EQ(CT_ReadFixedRecord(kFixed, 200, nullptr), kCtNoBuffer);
  EXPECT_EQ(CT_DeleteFixedRecord(kFixed, 300), kCtBeyondEnd);
  // File type checks.
  ASSERT_EQ(CT_CreateIndexFile(3, Path("I.IDX").c_str(), 4, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(CT_NewFixedRecord(3), 0u);
  EXPECT_EQ(CT_ErrorWord(), kCtWrongFileType);
  EXPECT_EQ(CT_LockFixedRecord(3, 1, 200), kCtWrongFileType);
  EXPECT_EQ(CT_LockFixedRecord(kFixed, 1, 200), 0);
  EXPECT_EQ(CT_IndexEntryCount(kFixed), 0u);
  EXPECT_EQ(CT_ErrorWord(), kCtWrongFileType);
}

// The first slot is the first whole slot from 128 bytes on: the multiple of
// the record length just below it is refused, the slot itself taken.
TEST_F(CtFixedTest, FirstSlotFollowsTheHeaderArea) {
  const struct {
    uint16_t record_length;
    uint32_t first_slot;
  } cases[] = {{5, 130}, {16, 128}, {100, 200}, {128, 128}, {129, 129}, {200, 200}};
  int16_t file = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record_length);
    const std::string name = "S" + std::to_string(c.record_length);
    ASSERT_EQ(CT_CreateDataFile(file, Path(name).c_str(), c.record_length, 0, 0x102), 0);
    ASSERT_EQ(CT_NewFixedRecord(file), c.first_slot);
    CtFileBlock* block = CT_GetFile(file);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(CT_CheckRecordPosition(block, c.first_slot), 0);
    if (c.first_slot > c.record_length) {
      EXPECT_EQ(CT_CheckRecordPosition(block, c.first_slot - c.record_length),
                kCtBadRecordBoundary);
    }
    ++file;
  }
}

// ---- Variable-length files ----

// A slot another process may be rewriting is read settled: a copy that shows
// the in-flight mark (the free-slot mark and seven bytes of the writer's, as
// many as a shorter record has) is copied again for about a second, and a
// slot that keeps it is then given as it is. The mark's length at record
// lengths 7, 8 and 9, and a slot one byte short of the mark.
// A real writer process killed inside the group of a record's rewrite,
// once the new bytes are in place: a reader in this process reads the
// record as it was, and the next opening for writing puts its old bytes
// back and clears the group's tag (header word 36).
// A file shorter than its header's logical end (a writer of an earlier
// engine killed after the header took space it never wrote): the next
// opening for writing makes the space real up to the physical end, the
// fixed-length slots in it marked free, and a reader's read of those slots
// then answers instead of failing; an opening to read only leaves it.
TEST_F(CtFixedTest, FileShorterThanItsLogicalEndIsMadeWholeByTheNextWriter) {
  const std::string path = Path("S.DAT");
  ASSERT_EQ(CT_CreateDataFile(kFixed, path.c_str(), 100, 1048, 0x102), 0);
  Bytes record(100, 0x22);
  for (int n = 0; n < 3; ++n) {
    const uint32_t at = CT_NewFixedRecord(kFixed);
    ASSERT_EQ(at, 200u + 100u * n);
    ASSERT_EQ(CT_WriteFixedRecord(kFixed, at, record.data()), 0);
  }
  ASSERT_EQ(CT_CloseFile(kFixed), 0);
  Bytes bytes = ReadAll(path);
  const uint32_t logical = Le32(bytes, 28);
  const uint32_t physical = Le32(bytes, 32);
  ASSERT_EQ(logical, 499u);
  ASSERT_EQ(physical, 1047u);  // grown ahead to the extension size
  // The last slot's bytes and the space grown ahead are gone.
  std::filesystem::resize_file(path, 420);

  ASSERT_EQ(CT_OpenFile(kFixed, path.c_str(), 0x013), 0);  // a reader changes nothing
  ASSERT_EQ(CT_CloseFile(kFixed), 0);
  EXPECT_EQ(std::filesystem::file_size(path), 420u);

  ASSERT_EQ(CT_OpenFile(kFixed, path.c_str(), 0x102), 0);
  bytes = ReadAll(path);
  ASSERT_EQ(bytes.size(), physical + 1u);
  EXPECT_EQ(Bytes(bytes.begin() + 200, bytes.begin() + 300), record);  // kept as it was
  EXPECT_EQ(bytes[400], 0x22);  // the part of the slot that was there stays
  for (uint32_t slot = 500; slot + 100 <= physical + 1; slot += 100) {
    EXPECT_EQ(bytes[slot], 0xFF) << slot;
    EXPECT_EQ(bytes[slot + 1], 0x00) << slot;
  }
  Bytes read(100, 0);
  EXPECT_EQ(CT_ReadFixedRecord(kFixed, 400, read.data()), 0);
  EXPECT_EQ(CT_ActiveRecordCount(kFixed), 3u);
  ASSERT_EQ(CT_CloseFile(kFixed), 0);
}

TEST_F(CtFixedTest, ARecordRewrittenByAWriterKilledInItsGroupReadsAsBefore) {
  struct Case {
    const char* name;
    bool variable;
  };
  for (const Case& c : {Case{"fixed", false}, Case{"variable", true}}) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(std::string("R") + c.name);
    const uint16_t mode = c.variable ? 0x106 : 0x102;
    ASSERT_EQ(CT_CreateDataFile(kFixed, path.c_str(), c.variable ? 8 : 300, 0, mode), 0);
    const Bytes old_bytes(300, 0x11);
    const uint32_t at = c.variable ? CT_NewVarRecord(kFixed, 300) : CT_NewFixedRecord(kFixed);
    ASSERT_NE(at, 0u);
    ASSERT_EQ(c.variable ? CT_WriteVarRecord(kFixed, at, old_bytes.data(), 300)
                         : CT_WriteFixedRecord(kFixed, at, old_bytes.data()),
              0);
    ASSERT_EQ(CT_CloseFile(kFixed), 0);

    ChildOptions options;
    options.env = {"ORV_TEST_FAILPOINT=engine-write-in-group:1"};
    ChildProcess writer({TestProgram("ct_data_child"), path, std::to_string(mode),
                         c.variable ? "var-rewrite" : "fixed-rewrite", std::to_string(at), "300"},
                        options);
    ASSERT_TRUE(writer.started());
    writer.Wait();
    ASSERT_TRUE(WIFSIGNALED(writer.raw_status()));
    const Bytes left = ReadAll(path);
    EXPECT_EQ(Bytes(left.begin() + at, left.begin() + at + 300), Bytes(300, 0xA7));
    EXPECT_NE(Le32(left, 36), 0u);

    ASSERT_EQ(CT_OpenFile(kFixed, path.c_str(), mode ^ 0x111), 0);  // a reader
    Bytes read(300, 0);
    uint32_t length = 300;
    ASSERT_EQ(c.variable ? CT_ReadVarRecordInto(kFixed, at, read.data(), 300, &length)
                         : CT_ReadFixedRecord(kFixed, at, read.data()),
              0);
    EXPECT_EQ(read, old_bytes);
    ASSERT_EQ(CT_CloseFile(kFixed), 0);

    ASSERT_EQ(CT_OpenFile(kFixed, path.c_str(), mode), 0);  // the next writer
    ASSERT_EQ(CT_CloseFile(kFixed), 0);
    const Bytes settled = ReadAll(path);
    EXPECT_EQ(Bytes(settled.begin() + at, settled.begin() + at + 300), old_bytes);
    EXPECT_EQ(Le32(settled, 36), 0u);
  }
}

// Stepping through the slots in file order: free slots (on the chain, or
// taken by growth and never written) are passed over; the steps end after
// the last slot, also when asked from it or from past it.
TEST_F(CtFixedTest, StepsGoThroughTheSlotsInUse) {
  Make(192);
  EXPECT_EQ(CT_NextFixedRecord(kFixed, 0), 0u);  // no slot yet
  Bytes record(192, 0x41);
  for (uint32_t position : {192u, 384u, 576u, 768u}) {
    ASSERT_EQ(CT_NewFixedRecord(kFixed), position);
    ASSERT_EQ(CT_WriteFixedRecord(kFixed, position, record.data()), 0);
  }
  ASSERT_EQ(CT_DeleteFixedRecord(kFixed, 384), 0);
  ASSERT_EQ(CT_NewFixedRecord(kFixed), 384u);  // taken again, never written: still marked
  ASSERT_EQ(CT_DeleteFixedRecord(kFixed, 576), 0);
  std::vector<uint32_t> steps;
  for (uint32_t at = CT_NextFixedRecord(kFixed, 0); at != 0; at = CT_NextFixedRecord(kFixed, at)) {
    steps.push_back(at);
  }
  EXPECT_EQ(steps, (std::vector<uint32_t>{192, 768}));
  EXPECT_EQ(CT_ErrorWord(), 0);
  EXPECT_EQ(CT_NextFixedRecord(kFixed, 191), 192u);  // below the first slot: from it
  EXPECT_EQ(CT_NextFixedRecord(kFixed, 193), 768u);  // inside a slot: from the next
  EXPECT_EQ(CT_NextFixedRecord(kFixed, 767), 768u);
  EXPECT_EQ(CT_NextFixedRecord(kFixed, 768), 0u);    // the last slot
  EXPECT_EQ(CT_NextFixedRecord(kFixed, 769), 0u);
  EXPECT_EQ(CT_NextFixedRecord(kFixed, 100000), 0u);
}

class CtVarTest : public CtEngineTest {
 protected:
  void Make(uint16_t minimum_length = 2) {
    ASSERT_EQ(CT_CreateDataFile(kVar, Path("V.DAT").c_str(), minimum_length, 0, 0x106), 0);
  }
  Bytes BlockHeader(uint32_t position) {
    Bytes f = ReadAll(Path("V.DAT"));
    return Bytes(f.begin() + position - 6, f.begin() + position);
  }
  // (space, position) of every free-space index entry, in key order.
  std::vector<std::pair<uint16_t, uint32_t>> FreeEntries() {
    RawIndex raw = LoadIndex(Path("V.DAT"));
    std::vector<std::pair<uint16_t, uint32_t>> out;
    for (const auto& [key, position] : VerifyIndex(raw, 0)) {
      EXPECT_EQ(Be32(&key[2]), position);
      out.emplace_back(static_cast<uint16_t>((key[0] << 8) | key[1]), position);
    }
    return out;
  }
};

TEST_F(CtVarTest, FirstRecordAfterOneNodeOfHeaderArea) {
  Make();
  uint32_t p = CT_NewVarRecord(kVar, 4);
  ASSERT_EQ(p, 518u);
  EXPECT_EQ(BlockHeader(518), (Bytes{0xFA, 0xFA, 4, 0, 0, 0}));
  ASSERT_EQ(CT_WriteVarRecord(kVar, p, "abcd", 4), 0);
  EXPECT_EQ(BlockHeader(518), (Bytes{0xFA, 0xFA, 4, 0, 4, 0}));
  EXPECT_EQ(Le32(ReadAll(Path("V.DAT")), 28), 521u);
  char buffer[8] = {};
  EXPECT_EQ(CT_ReadVarData(kVar, p, buffer, sizeof(buffer)), 4u);
  ASSERT_EQ(CT_ReadVarRecord(kVar, p, buffer, sizeof(buffer)), 0);
  EXPECT_EQ(std::string(buffer), "abcd");
  EXPECT_EQ(CT_GetVarRecordLength(kVar, p), 4u);
}

TEST_F(CtVarTest, WritingIntoALargeFreeBlockSplitsOnlyAboveTheLimits) {
  Make(2);
  uint32_t p = CT_NewVarRecord(kVar, 200);
  ASSERT_EQ(p, 518u);
  ASSERT_EQ(CT_FreeVarRecord(kVar, p), 0);
  EXPECT_EQ(BlockHeader(518), (Bytes{0xFD, 0xFD, 200, 0, 0, 0}));
  EXPECT_EQ(FreeEntries(), (std::vector<std::pair<uint16_t, uint32_t>>{{200, 518}}));
  // The index's first node is a block of the file right after: 718 + 6.
  EXPECT_EQ(BlockHeader(724), (Bytes{0xFB, 0xFB, 0x00, 0x02, 0x00, 0x02}));

  EXPECT_EQ(CT_NewVarRecord(kVar, 10), 518u);  // the free block is taken whole
  EXPECT_TRUE(FreeEntries().empty());
  EXPECT_EQ(BlockHeader(518), (Bytes{0xFD, 0xFD, 200, 0, 0, 0}));  // free until written
  Bytes ten(10, 'x');
  ASSERT_EQ(CT_WriteVarRecord(kVar, 518, ten.data(), 10), 0);
  EXPECT_EQ(BlockHeader(518), (Bytes{0xFA, 0xFA, 10, 0, 10, 0}));
  EXPECT_EQ(BlockHeader(534), (Bytes{0xFD, 0xFD, 184, 0, 0, 0}));  // 200 - 10 - 6
  EXPECT_EQ(FreeEntries(), (std::vector<std::pair<uint16_t, uint32_t>>{{184, 534}}));

  uint32_t q = CT_NewVarRecord(kVar, 200);  // no free block that large: growth
  ASSERT_EQ(q, 1236u + 6u);                 // after the node block (724 + 512)
  Bytes fifty(150, 'y');
  ASSERT_EQ(CT_WriteVarRecord(kVar, q, fifty.data(), 150), 0);
  EXPECT_EQ(BlockHeader(q), (Bytes{0xFA, 0xFA, 200, 0, 150, 0}));  // remainder 50 kept
}

// A split needs a remainder above both 64 and the record length + 6; a block
// keeps the remainder that sits exactly on either limit.
TEST_F(CtVarTest, SplitLimitsAreExclusive) {
  struct Case {
    uint16_t minimum_length;
    uint32_t length;  // written into a new 200-byte block
    bool split;
  };
  const Case cases[] = {
      {2, 136, false},   // remainder exactly 64
      {2, 135, true},    // 65
      {70, 124, false},  // exactly 70 + 6
      {70, 123, true},   // 77
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    CT_CloseAll();
    std::remove(Path("V.DAT").c_str());
    Make(c.minimum_length);
    uint32_t p = CT_NewVarRecord(kVar, 200);
    ASSERT_EQ(p, 518u);
    Bytes data(c.length, 's');
    ASSERT_EQ(CT_WriteVarRecord(kVar, p, data.data(), c.length), 0);
    const uint8_t length = static_cast<uint8_t>(c.length);
    if (c.split) {
      const uint8_t rest = static_cast<uint8_t>(200 - c.length - 6);
      EXPECT_EQ(BlockHeader(p), (Bytes{0xFA, 0xFA, length, 0, length, 0}));
      EXPECT_EQ(BlockHeader(p + c.length + 6), (Bytes{0xFD, 0xFD, rest, 0, 0, 0}));
      EXPECT_EQ(FreeEntries(),
                (std::vector<std::pair<uint16_t, uint32_t>>{{rest, p + c.length + 6}}));
    } else {
      EXPECT_EQ(BlockHeader(p), (Bytes{0xFA, 0xFA, 200, 0, length, 0}));
      EXPECT_TRUE(FreeEntries().empty());
    }
  }
}

// Two neighbouring free blocks join while space + space + 6 fits in 16 bits.
TEST_F(CtVarTest, JoinUpToExactlySixteenBits) {
  struct Case {
    uint32_t second;  // space of the following block; the first has 32000
    bool joined;
  };
  const Case cases[] = {{33529, true}, {33530, false}};  // 65535, 65536
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    CT_CloseAll();
    std::remove(Path("V.DAT").c_str());
    Make(2);
    uint32_t a = CT_NewVarRecord(kVar, 32000);
    uint32_t b = CT_NewVarRecord(kVar, c.second);
    ASSERT_EQ(a, 518u);
    ASSERT_EQ(b, a + 32000 + 6);
    ASSERT_EQ(CT_FreeVarRecord(kVar, b), 0);
    ASSERT_EQ(CT_FreeVarRecord(kVar, a), 0);
    using Entries = std::vector<std::pair<uint16_t, uint32_t>>;
    if (c.joined) {
      EXPECT_EQ(BlockHeader(a), (Bytes{0xFD, 0xFD, 0xFF, 0xFF, 0, 0}));
      EXPECT_EQ(FreeEntries(), (Entries{{0xFFFF, a}}));
    } else {
      EXPECT_EQ(BlockHeader(a), (Bytes{0xFD, 0xFD, 0x00, 0x7D, 0, 0}));  // 32000
      EXPECT_EQ(FreeEntries(), (Entries{{32000, a}, {static_cast<uint16_t>(c.second), b}}));
    }
  }
}

TEST_F(CtVarTest, FreeingJoinsOnlyTheFollowingBlock) {
  Make(2);
  uint32_t a = CT_NewVarRecord(kVar, 100);
  uint32_t b = CT_NewVarRecord(kVar, 100);
  uint32_t c = CT_NewVarRecord(kVar, 100);
  ASSERT_EQ(a, 518u);
  ASSERT_EQ(b, 624u);
  ASSERT_EQ(c, 730u);
  Bytes data(100, 'd');
  for (uint32_t p : {a, b, c}) ASSERT_EQ(CT_WriteVarRecord(kVar, p, data.data(), 100), 0);

  ASSERT_EQ(CT_FreeVarRecord(kVar, b), 0);  // later one first: the earlier one joins it
  ASSERT_EQ(CT_FreeVarRecord(kVar, a), 0);
  EXPECT_EQ(BlockHeader(a), (Bytes{0xFD, 0xFD, 206, 0, 0, 0}));
  EXPECT_EQ(FreeEntries(), (std::vector<std::pair<uint16_t, uint32_t>>{{206, 518}}));

  // Earlier one first: two free blocks.
  uint32_t d = CT_NewVarRecord(kVar, 206);
  ASSERT_EQ(d, 518u);
  ASSERT_EQ(CT_WriteVarRecord(kVar, d, data.data(), 100), 0);  // 106 left: split at 618
  ASSERT_EQ(CT_WriteVarRecord(kVar, c, data.data(), 100), 0);
  EXPECT_EQ(FreeEntries(), (std::vector<std::pair<uint16_t, uint32_t>>{{100, 624}}));
  uint32_t e = CT_NewVarRecord(kVar, 100);
  ASSERT_EQ(e, 624u);
  ASSERT_EQ(CT_WriteVarRecord(kVar, e, data.data(), 100), 0);
  ASSERT_EQ(CT_FreeVarRecord(kVar, d), 0);
  ASSERT_EQ(CT_FreeVarRecord(kVar, e), 0);
  EXPECT_EQ(FreeEntries(), (std::vector<std::pair<uint16_t, uint32_t>>{{100, 518}, {100, 624}}));
}

TEST_F(CtVarTest, ErrorRules) {
  Make(2);
  EXPECT_EQ(CT_NewVarRecord(kVar, 65530), 0u);
  EXPECT_EQ(CT_ErrorWord(), kCtVarTooLong);
  uint32_t p = CT_NewVarRecord(kVar, 20);
  char buffer[32];
  EXPECT_EQ(CT_ReadVarData(kVar, p, buffer, sizeof(buffer)), 0u);
  EXPECT_EQ(CT_ErrorWord(), kCtVarZeroLength);  // never written
  ASSERT_EQ(CT_WriteVarRecord(kVar, p, "0123456789", 10), 0);
  EXPECT_EQ(CT_ReadVarData(kVar, p, buffer, 9), 0u);
  EXPECT_EQ(CT_ErrorWord(), kCtBufferTooSmall);
  EXPECT_EQ(CT_ReadVarData(kVar, 0, buffer, 9), 0u);
  EXPECT_EQ(CT_ErrorWord(), kCtZeroPosition);
  EXPECT_EQ(CT_ReadVarData(kVar, p, nullptr, 9), 0u);
  EXPECT_EQ(CT_ErrorWord(), kCtNoBuffer);
  EXPECT_EQ(CT_ReadVarData(kVar, p + 2, buffer, sizeof(buffer)), 0u);
  EXPECT_EQ(CT_ErrorWord(), kCtBadBlockMarker);
  EXPECT_EQ(CT_WriteVarRecord(kVar, p, buffer, 21), kCtRecordTooLong);
  EXPECT_EQ(CT_WriteVarRecord(kVar, 0, buffer, 1), kCtVarZeroPosition);
  EXPECT_EQ(CT_WriteVarRecord(kVar, p, nullptr, 1), kCtNoBuffer);
  EXPECT_EQ(CT_GetVarRecordLength(kVar, 0), 0u);
  EXPECT_EQ(CT_ErrorWord(), kCtZeroPosition);
  ASSERT_EQ(CT_FreeVarRecord(kVar, p), 0);
  EXPECT_EQ(CT_GetVarRecordLength(kVar, p), 0u);
  EXPECT_EQ(CT_ErrorWord(), kCtNotRecordBlock);
  // A free block listed in the index is not listed twice.
  EXPECT_EQ(CT_FreeVarRecord(kVar, p), kCtNotRecordBlock);
  EXPECT_EQ(FreeEntries().size(), 1u);
  WriteBytesAt(Path("V.DAT"), p - 6, {0xFA, 0xFA});  // listed, but not marked free
  EXPECT_EQ(CT_NewVarRecord(kVar, 5), 0u);
  EXPECT_EQ(CT_ErrorWord(), kCtFreeBlockNotFree);
  EXPECT_EQ(CT_GetVarRecordLength(kFixed, p), 0u);
  EXPECT_EQ(CT_ErrorWord(), kCtNotOpen);
}

TEST_F(CtVarTest, PositionsWithoutABlockAnswerAsGoneRecords) {
  Make(2);
  uint32_t p = CT_NewVarRecord(kVar, 20);
  ASSERT_EQ(CT_WriteVarRecord(kVar, p, "0123456789", 10), 0);
  char buffer[32];
  // Inside the one-node header area: off a record boundary.
  EXPECT_EQ(CT_ReadVarData(kVar, 517, buffer, sizeof(buffer)), 0u);
  EXPECT_EQ(CT_ErrorWord(), kCtBadRecordBoundary);
  // Past the logical end: beyond the end, not a failed read.
  EXPECT_EQ(CT_ReadVarData(kVar, p + 4096, buffer, sizeof(buffer)), 0u);
  EXPECT_EQ(CT_ErrorWord(), kCtBeyondEnd);
  EXPECT_EQ(CT_ReadVarData(kVar, p, buffer, sizeof(buffer)), 10u);
}

// Stepping through the blocks in file order: record blocks only (not free
// blocks, nor the free-space index's nodes, nor a block taken but never
// written); a block with an unknown marker ends the steps with error 123.
TEST_F(CtVarTest, StepsGoThroughTheRecordBlocks) {
  Make(2);
  EXPECT_EQ(CT_NextVarRecord(kVar, 0), 0u);  // no block yet
  std::vector<uint32_t> written;
  for (uint32_t n = 0; n < 5; ++n) {
    uint32_t p = CT_NewVarRecord(kVar, 100);
    ASSERT_NE(p, 0u);
    Bytes data(100, static_cast<uint8_t>('a' + n));
    ASSERT_EQ(CT_WriteVarRecord(kVar, p, data.data(), 100), 0);
    written.push_back(p);
  }
  ASSERT_EQ(CT_FreeVarRecord(kVar, written[1]), 0);  // the free-space index gets its node
  const uint32_t taken = CT_NewVarRecord(kVar, 300);  // never written: length 0
  ASSERT_NE(taken, 0u);
  std::vector<uint32_t> steps;
  for (uint32_t at = CT_NextVarRecord(kVar, 0); at != 0; at = CT_NextVarRecord(kVar, at)) {
    steps.push_back(at);
  }
  EXPECT_EQ(CT_ErrorWord(), 0);
  EXPECT_EQ(steps, (std::vector<uint32_t>{written[0], written[2], written[3], written[4]}));
  EXPECT_EQ(CT_NextVarRecord(kVar, written[4]), 0u);
  EXPECT_EQ(CT_NextVarRecord(kVar, taken), 0u);  // the last block

  // A damaged marker: where the next block begins cannot be told.
  WriteBytesAt(Path("V.DAT"), written[2] - 6, Bytes{0x12, 0x34});
  EXPECT_EQ(CT_NextVarRecord(kVar, 0), written[0]);
  EXPECT_EQ(CT_NextVarRecord(kVar, written[0]), 0u);
  EXPECT_EQ(CT_ErrorWord(), kCtBadBlockMarker);
}

// ---- Model-based runs ----

struct FixedModelCase {
  const char* name;
  uint16_t record_length;
  uint16_t extension;
  unsigned seed;
};

class CtFixedModel : public CtEngineTest, public ::testing::WithParamInterface<FixedModelCase> {};

TEST_P(CtFixedModel, AllocatorFollowsTheChainRules) {
  const FixedModelCase c = GetParam();
  ASSERT_EQ(CT_CreateDataFile(kFixed, Path("F.DAT").c_str(), c.record_length, c.extension, 0x102),
            0);
  const uint32_t area = (c.record_length + 127u) / c.record_length * c.record_length;
  std::mt19937 rng(c.seed);
  std::map<uint32_t, Bytes> active;
  std::vector<uint32_t> chain;  // back = head
  uint32_t end = area;

  auto verify = [&] {
    Bytes f = ReadAll(Path("F.DAT"));
    EXPECT_EQ(Le32(f, 20), active.size());
    EXPECT_EQ(Le32(f, 28), end - 1);
    std::vector<uint32_t> walked;
    std::set<uint32_t> seen;
    for (uint32_t p = Le32(f, 24); p != 0; p = Le32(f, p + 1)) {
      ASSERT_TRUE(seen.insert(p).second) << "delete chain loops at " << p;
      ASSERT_LT(p + 4, f.size());
      EXPECT_EQ(f[p], 0xFF) << p;
      walked.push_back(p);
    }
    std::reverse(walked.begin(), walked.end());
    EXPECT_EQ(walked, chain);
    for (const auto& [p, bytes] : active) {
      ASSERT_LE(p + c.record_length, f.size());
      EXPECT_EQ(Bytes(f.begin() + p, f.begin() + p + c.record_length), bytes) << p;
    }
  };

  for (int op = 1; op <= 3000 && !HasFatalFailure(); ++op) {
    uint32_t r = rng() % 100;
    if (r < 55 || active.empty()) {
      uint32_t expected = chain.empty() ? end : chain.back();
      uint32_t p = CT_NewFixedRecord(kFixed);
      ASSERT_EQ(p, expected) << op;
      if (chain.empty()) {
        end += c.record_length;
      } else {
        chain.pop_back();
      }
      Bytes bytes(c.record_length);
      for (auto& b : bytes) b = static_cast<uint8_t>(rng() % 0xFF);  // never 0xFF
      ASSERT_EQ(CT_WriteFixedRecord(kFixed, p, bytes.data()), 0);
      active[p] = bytes;
    } else if (r < 90) {
      auto it = std::next(active.begin(), static_cast<long>(rng() % active.size()));
      ASSERT_EQ(CT_DeleteFixedRecord(kFixed, it->first), 0);
      chain.push_back(it->first);
      active.erase(it);
    } else if (r < 95 && !chain.empty()) {
      uint32_t p = chain[rng() % chain.size()];
      EXPECT_EQ(CT_DeleteFixedRecord(kFixed, p), kCtAlreadyDeleted);
    } else {
      auto it = std::next(active.begin(), static_cast<long>(rng() % active.size()));
      Bytes got(c.record_length);
      ASSERT_EQ(CT_ReadFixedRecord(kFixed, it->first, got.data()), 0);
      EXPECT_EQ(got, it->second);
    }
    if (op % 250 == 0) verify();
  }
  verify();
}

INSTANTIATE_TEST_SUITE_P(Runs, CtFixedModel,
                         ::testing::Values(FixedModelCase{"NoExtension", 40, 0, 11},
                                           FixedModelCase{"Extension", 100, 2000, 12},
                                           FixedModelCase{"Small", 5, 64, 13}),
                         [](const auto& info) { return std::string(info.param.name); });

class CtVarModel : public CtVarTest, public ::testing::WithParamInterface<unsigned> {
 protected:
  enum class State { kRecord, kFree, kTaken };  // kTaken: handed out, not yet written
  struct Block {
    uint32_t space;
    State state;
    Bytes data;
  };

  // The block after `p` when the model knows it.
  Block* Following(uint32_t p) {
    auto it = blocks_.find(p + blocks_[p].space + 6);
    return it == blocks_.end() ? nullptr : &it->second;
  }

  void ModelFree(uint32_t p) {
    Block& b = blocks_[p];
    uint32_t next = p + b.space + 6;
    Block* f = Following(p);
    if (f != nullptr && f->state == State::kFree && b.space + f->space + 6 <= 0xFFFF) {
      b.space += f->space + 6;
      blocks_.erase(next);
    }
    b.state = State::kFree;
    b.data.clear();
  }

  void ModelWrite(uint32_t p, const Bytes& data, uint16_t minimum_length) {
    Block& b = blocks_[p];
    uint32_t remainder = b.space - static_cast<uint32_t>(data.size());
    b.state = State::kRecord;
    b.data = data;
    if (remainder > minimum_length + 6u && remainder > 64) {
      b.space = static_cast<uint32_t>(data.size());
      uint32_t rest = p + b.space + 6;
      blocks_[rest] = Block{remainder - 6, State::kTaken, {}};
      ModelFree(rest);
    }
  }

  void Verify() {
    Bytes f = ReadAll(Path("V.DAT"));
    uint32_t end = Le32(f, 28);
    std::set<uint32_t> node_blocks;
    std::map<uint32_t, Block> seen;
    uint32_t at = 512;
    while (at <= end) {
      ASSERT_LE(at + 6, f.size());
      uint16_t marker = Le16(f, at), space = Le16(f, at + 2), length = Le16(f, at + 4);
      uint32_t p = at + 6;
      if (marker == kCtNodeBlock) {
        EXPECT_EQ(space, 512);
        node_blocks.insert(p);
      } else if (marker == kCtRecordBlock) {
        seen[p] = Block{space, State::kRecord, Bytes(f.begin() + p, f.begin() + p + length)};
      } else {
        ASSERT_EQ(marker, kCtFreeBlock) << "unknown marker at " << at;
        seen[p] = Block{space, State::kFree, {}};
      }
      at = p + space;
    }
    EXPECT_EQ(at, end + 1) << "blocks do not tile the file";
    std::map<uint32_t, Block> expected;
    std::vector<std::pair<uint16_t, uint32_t>> expected_free;
    for (const auto& [p, b] : blocks_) {
      Block e = b;
      if (e.state == State::kTaken) e.state = State::kFree;  // marked free, unlisted
      expected[p] = e;
      if (b.state == State::kFree) expected_free.emplace_back(b.space, p);
    }
    std::sort(expected_free.begin(), expected_free.end());
    ASSERT_EQ(seen.size(), expected.size());
    for (const auto& [p, b] : expected) {
      ASSERT_TRUE(seen.count(p)) << p;
      EXPECT_EQ(seen[p].space, b.space) << p;
      EXPECT_EQ(seen[p].state, b.state) << p;
      EXPECT_EQ(seen[p].data, b.data) << p;
    }
    EXPECT_EQ(FreeEntries(), expected_free);
    // Every node of the free-space index is a node block and vice versa.
    RawIndex raw = LoadIndex(Path("V.DAT"));
    std::set<uint32_t> reachable;
    std::vector<uint32_t> todo;
    if (raw.Root() != 0) todo.push_back(raw.Root());
    while (!todo.empty()) {
      uint32_t n = todo.back();
      todo.pop_back();
      if (!reachable.insert(n).second) continue;
      RawNode node = raw.Node(n);
      if (node.right != 0) todo.push_back(node.right);
      if (!node.leaf) todo.insert(todo.end(), node.pointers.begin(), node.pointers.end());
    }
    EXPECT_EQ(reachable, node_blocks);
  }

  std::map<uint32_t, Block> blocks_;  // record position -> block (node blocks left out)
};

TEST_P(CtVarModel, AllocatorFollowsTheFreeSpaceRules) {
  const uint16_t minimum_length = 2;
  Make(minimum_length);
  std::mt19937 rng(GetParam());
  for (int op = 1; op <= 2500 && !HasFatalFailure(); ++op) {
    uint32_t r = rng() % 100;
    std::vector<uint32_t> records;
    for (const auto& [p, b] : blocks_) {
      if (b.state == State::kRecord) records.push_back(p);
    }
    if (r < 50 || records.empty()) {
      uint32_t size = rng() % 4 == 0 ? rng() % 1500 + 1 : rng() % 200 + 1;
      // Smallest fitting listed block, lowest position among equals.
      uint32_t expected = 0;
      uint32_t best = 0x10000;
      for (const auto& [p, b] : blocks_) {
        if (b.state == State::kFree && b.space >= size && b.space < best) {
          best = b.space;
          expected = p;
        }
      }
      uint32_t p = CT_NewVarRecord(kVar, size);
      ASSERT_NE(p, 0u) << CT_ErrorWord();
      if (expected != 0) {
        ASSERT_EQ(p, expected) << op;
        blocks_[p].state = State::kTaken;
      } else {
        ASSERT_TRUE(blocks_.empty() || p > blocks_.rbegin()->first) << op;
        blocks_[p] = Block{size, State::kTaken, {}};
      }
      uint32_t length = rng() % 3 == 0 ? size : rng() % size + 1;
      Bytes data(length);
      for (auto& byte : data) byte = static_cast<uint8_t>(rng());
      ASSERT_EQ(CT_WriteVarRecord(kVar, p, data.data(), length), 0);
      ModelWrite(p, data, minimum_length);
    } else if (r < 90) {
      uint32_t p = records[rng() % records.size()];
      ASSERT_EQ(CT_FreeVarRecord(kVar, p), 0);
      ModelFree(p);
    } else {
      uint32_t p = records[rng() % records.size()];
      Bytes got(blocks_[p].data.size());
      ASSERT_EQ(CT_ReadVarRecord(kVar, p, got.data(), static_cast<uint32_t>(got.size())), 0);
      EXPECT_EQ(got, blocks_[p].data);
    }
    if (op % 250 == 0) Verify();
  }
  Verify();
}

INSTANTIATE_TEST_SUITE_P(Runs, CtVarModel, ::testing::Values(21u, 22u));

}  // namespace
}  // namespace orv::test
