// Engine tables, file headers, creating, opening, closing, growth and the
// fatal path. Expected bytes are worked out by hand from the header layout.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/ct_btree.h"
#include "engine/ct_data_files.h"
#include "engine/ct_engine.h"
#include "platform/engine_file.h"
#include "tests/engine/ct_test_support.h"

namespace orv::test {
namespace {

// Descriptors of this process open on `path`.
int OpenDescriptors(const std::string& path) {
  // The count comes from the links in /proc/self/fd, one per open descriptor. The comparison is by
  // name, so `path` must be spelled as the kernel reports it: absolute and with symbolic links
  // resolved.
  int count = 0;
  // With an error code the iterator yields no entries when the directory cannot be opened, so the
  // result is then 0 and no exception is thrown.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_error;
    auto target = std::filesystem::read_symlink(entry.path(), link_error);
    // An entry whose link cannot be read is passed over. The descriptor that the iteration itself
    // holds is listed too, but its link names the fd directory and does not match.
    if (!link_error && target == path) ++count;
  }
  return count;
}

// Every byte set here is different, so a swapped field, a wrong offset or a reversed byte order
// changes the result. For example, version 0x0102 must come out as 02 01 at offset 0, and root
// 0x24252627 as 27 26 25 24 at offset 40.
TEST(CtHeaderCodec, EveryFieldAtItsOffsetLittleEndian) {
  CtFileHeader h{};
  h.version = 0x0102;
  h.node_size = 0x0304;
  h.record_length = 0x0506;
  h.extension_size = 0x0708;
  h.mode = 0x090A;
  h.file_type = 0x0B0C;
  h.update_byte = 0x11;
  h.key_type = 0x12;
  h.duplicates = 0x13;
  h.active_records = 0x14151617;
  h.delete_chain = 0x18191A1B;
  h.logical_end = 0x1C1D1E1F;
  h.physical_end = 0x20212223;
  h.undo_tag = 0x40414243;
  h.root = 0x24252627;
  h.change_count = 0x44454647;
  h.leaf_fill_limit = 0x2829;
  h.node_space = 0x2A2B;
  h.leaf_capacity = 0x2C2D;
  h.nonleaf_capacity = 0x2E2F;
  h.key_length = 0x3031;
  h.member_count = 0x3233;
  h.member_number = 0x3435;
  uint8_t bytes[64];
  EncodeCtFileHeader(h, bytes);
  // The zeros at offsets 12 to 15, 19, 48 and 49 belong to no field; the encoder has to write them
  // itself, because `bytes` is not initialised.
  const uint8_t expected[64] = {
      0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07, 0x0A, 0x09, 0x0C, 0x0B, 0, 0, 0, 0,
      0x11, 0x12, 0x13, 0,    0x17, 0x16, 0x15, 0x14, 0x1B, 0x1A, 0x19, 0x18, 0x1F, 0x1E, 0x1D, 0x1C,
      0x23, 0x22, 0x21, 0x20, 0x43, 0x42, 0x41, 0x40, 0x27, 0x26, 0x25, 0x24, 0x47, 0x46, 0x45, 0x44,
      0,    0,    0x29, 0x28, 0x2B, 0x2A, 0x2D, 0x2C, 0x2F, 0x2E, 0x31, 0x30, 0x33, 0x32, 0x35, 0x34};
  EXPECT_EQ(0, std::memcmp(bytes, expected, 64));
  CtFileHeader back = DecodeCtFileHeader(bytes);
  // Decoding must restore the whole structure. Since no field of `h` was left at zero, one that
  // the decoder forgets shows up as a difference.
  EXPECT_EQ(0, std::memcmp(&back, &h, sizeof(h)));
}

// The tables are global to the process, so the test releases them first, whatever ran before it,
// and again at the end so that a later test can initialise.
TEST(CtInit, ArgumentsAndSecondInitialisation) {
  CT_ReleaseTables();
  EXPECT_EQ(CT_Init(2, 132, 4), kCtBadInitArgs);
  EXPECT_EQ(CT_Init(3, 132, 0), kCtBadInitArgs);
  EXPECT_EQ(CT_Init(3, -1, 4), kCtBadInitArgs);
  EXPECT_EQ(CT_Init(3, 132, 4), 0);
  // The third argument sets the node size in units of 128 bytes: 4 gives 512 here, and 1 gives the
  // 128-byte nodes of SmallNodesRefuseLongKeys.
  EXPECT_EQ(CT_NodeSize(), 512);
  // The refusal depends on the tables being there, not on the arguments: the same call succeeds
  // again once they have been released.
  EXPECT_EQ(CT_Init(3, 132, 4), kCtAlreadyInitialised);
  CT_ReleaseTables();
  EXPECT_EQ(CT_Init(3, 132, 4), 0);
  CT_ReleaseTables();
}

// `first_record` is the smallest multiple of `record_length` that is at least 128, worked out by
// hand. It is both the size of the header area and the position of the first record.
struct FixedCase {
  uint16_t record_length;
  uint32_t first_record;
};

class CtFixedCreate : public CtEngineTest, public ::testing::WithParamInterface<FixedCase> {};

TEST_P(CtFixedCreate, HeaderAreaIsSmallestRecordMultipleOfAtLeast128) {
  const FixedCase c = GetParam();
  ASSERT_EQ(CT_CreateDataFile(1, Path("F.DAT").c_str(), c.record_length, 0, 0x013), 0);
  ASSERT_EQ(CT_CloseFile(1), 0);
  std::vector<uint8_t> f = ReadAll(Path("F.DAT"));
  // No record has been taken yet, so the file consists of the header area alone.
  ASSERT_EQ(f.size(), c.first_record);
  EXPECT_EQ(Le16(f, 0), 97);
  EXPECT_EQ(Le16(f, 2), 0);  // no nodes
  EXPECT_EQ(Le16(f, 4), c.record_length);
  EXPECT_EQ(Le16(f, 8), 0x013);
  EXPECT_EQ(Le16(f, 10), 0);  // fixed-length
  EXPECT_EQ(f[16], 0);
  EXPECT_EQ(f[18], 1);  // duplicates flag of data files
  // Both ends are offsets of the last byte, not sizes, hence the - 1: with records of 100 bytes
  // the header area is 200 bytes and both ends are 199.
  EXPECT_EQ(Le32(f, 28), c.first_record - 1);
  EXPECT_EQ(Le32(f, 32), c.first_record - 1);
  EXPECT_EQ(Le16(f, 58), 0);
  // The comparison is exact: mode 0660, with no bits for others.
  auto permissions = std::filesystem::status(Path("F.DAT")).permissions();
  EXPECT_EQ(permissions, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                             std::filesystem::perms::group_read |
                             std::filesystem::perms::group_write);
  // The first record goes right after the header area.
  ASSERT_EQ(CT_OpenFile(1, Path("F.DAT").c_str(), 0x013 & ~kCtModeReadOnly), 0);
  EXPECT_EQ(CT_NewFixedRecord(1), c.first_record);
}

// 248 is already large enough by itself, 100 needs two records (200), 64 meets 128 exactly, and 5
// needs 26 records (130) because 25 give only 125.
INSTANTIATE_TEST_SUITE_P(Lengths, CtFixedCreate,
                         ::testing::Values(FixedCase{248, 248}, FixedCase{100, 200},
                                           FixedCase{64, 128}, FixedCase{5, 130}));

// A variable-length file keeps its free-space index inside itself, so its header also carries the
// node fields of an index, and its header area is one whole node instead of a multiple of the
// record length.
TEST_F(CtEngineTest, VariableFileCarriesFreeSpaceIndexGeometry) {
  ASSERT_EQ(CT_CreateDataFile(2, Path("V.DAT").c_str(), 2, 0, 0x017), 0);
  ASSERT_EQ(CT_CloseFile(2), 0);
  std::vector<uint8_t> f = ReadAll(Path("V.DAT"));
  ASSERT_EQ(f.size(), 512u);
  EXPECT_EQ(Le16(f, 2), 512);
  EXPECT_EQ(Le16(f, 4), 2);
  EXPECT_EQ(Le16(f, 8), 0x017);
  EXPECT_EQ(Le16(f, 10), 2);
  EXPECT_EQ(f[17], 0);
  EXPECT_EQ(f[18], 1);
  EXPECT_EQ(Le32(f, 28), 511u);
  EXPECT_EQ(Le32(f, 32), 511u);
  // Root 0 means that the free-space index has no node yet.
  EXPECT_EQ(Le32(f, 40), 0u);
  // A leaf entry takes just the 6 key bytes here and a non-leaf entry 4 more, so 83 and 49 entries
  // fit in 498 bytes. The fill limit is the offset at which the last leaf entry starts, 82 x 6 =
  // 492.
  EXPECT_EQ(Le16(f, 50), 492);  // (83 - 1) x 6
  EXPECT_EQ(Le16(f, 52), 498);  // 512 - 14
  EXPECT_EQ(Le16(f, 54), 83);   // 498 / 6
  EXPECT_EQ(Le16(f, 56), 49);   // 498 / 10
  EXPECT_EQ(Le16(f, 58), 6);
}

// The file's own header and 13 member headers take 14 x 64 = 896 bytes, which is more than one
// 512-byte node, so the header area is rounded up to two nodes, or 1024 bytes.
TEST_F(CtEngineTest, IndexWithThirteenMembersHasTwoNodeHeaderArea) {
  ASSERT_EQ(CT_CreateIndexFile(10, Path("I.IDX").c_str(), 8, 0, 0, 13, 0, 0x013), 0);
  // Members get key lengths 5 to 17, so each header has its own geometry and a header written to
  // the wrong slot would be noticed.
  for (uint16_t k = 1; k <= 13; ++k) {
    ASSERT_EQ(CT_AddIndexMember(10, static_cast<uint16_t>(4 + k), 0, 1, k), 0) << k;
  }
  uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The key goes into the host index, number 10. It forces the first node to be allocated, while
  // the members stay empty.
  ASSERT_EQ(CT_AddKey(10, key, 4096), 0);
  ASSERT_EQ(CT_CloseFile(10), 0);
  std::vector<uint8_t> f = ReadAll(Path("I.IDX"));
  ASSERT_EQ(f.size(), 1024u + 512u);
  EXPECT_EQ(Le16(f, 10), 1);
  EXPECT_EQ(Le16(f, 60), 13);
  EXPECT_EQ(Le16(f, 62), 0);
  EXPECT_EQ(Le32(f, 28), 1024u + 511u);
  EXPECT_EQ(Le32(f, 40), 1024u);  // first node right after the header area
  // Member 5: key length 9 with duplicates; its header at 64 x 5.
  const size_t m = 64 * 5;
  EXPECT_EQ(Le16(f, m + 0), 97);
  EXPECT_EQ(Le16(f, m + 2), 512);
  // Fields that belong to the file as a whole, such as extension size, mode, both ends and member
  // count, are filled with one bits in a member's header. Their real values are in the header at
  // offset 0.
  EXPECT_EQ(Le16(f, m + 6), 0xFFFF);
  EXPECT_EQ(Le16(f, m + 8), 0xFFFF);
  EXPECT_EQ(Le16(f, m + 10), 1);
  EXPECT_EQ(f[m + 18], 1);
  EXPECT_EQ(Le32(f, m + 28), 0xFFFFFFFFu);
  EXPECT_EQ(Le32(f, m + 32), 0xFFFFFFFFu);
  // The member has a root of its own, still 0 because no key was added to it.
  EXPECT_EQ(Le32(f, m + 40), 0u);
  EXPECT_EQ(Le16(f, m + 54), 55);  // 498 / 9
  EXPECT_EQ(Le16(f, m + 50), 486);  // 54 x 9
  EXPECT_EQ(Le16(f, m + 56), 38);  // 498 / 13
  EXPECT_EQ(Le16(f, m + 58), 9);
  EXPECT_EQ(Le16(f, m + 60), 0xFFFF);
  EXPECT_EQ(Le16(f, m + 62), 5);
}

TEST_F(CtEngineTest, CreatingOverAnExistingFileLeavesItUntouched) {
  ASSERT_EQ(CT_CreateDataFile(1, Path("A.DAT").c_str(), 100, 0, 0x013), 0);
  ASSERT_EQ(CT_CloseFile(1), 0);
  ASSERT_EQ(CT_CreateIndexFile(2, Path("A.IDX").c_str(), 4, 0, 0, 0, 0, 0x013), 0);
  ASSERT_EQ(CT_CloseFile(2), 0);
  std::vector<uint8_t> data = ReadAll(Path("A.DAT"));
  std::vector<uint8_t> index = ReadAll(Path("A.IDX"));
  // The second creation asks for another record length, and the index below for another key
  // length, so even a rewritten header would make the byte comparison fail.
  EXPECT_EQ(CT_CreateDataFile(1, Path("A.DAT").c_str(), 50, 0, 0x013), kCtDataExists);
  EXPECT_EQ(CT_CreateIndexFile(2, Path("A.IDX").c_str(), 8, 0, 0, 0, 0, 0x013), kCtIndexExists);
  EXPECT_EQ(ReadAll(Path("A.DAT")), data);
  EXPECT_EQ(ReadAll(Path("A.IDX")), index);
  // The numbers stay free after the refusals.
  EXPECT_EQ(CT_OpenFile(1, Path("A.DAT").c_str(), 0x013), 0);
}

TEST_F(CtEngineTest, CreationArgumentErrors) {
  EXPECT_EQ(CT_CreateDataFile(132, Path("X").c_str(), 100, 0, 0), kCtFileNumberRange);
  // Four bytes are refused; five is the shortest length that CtFixedCreate creates successfully.
  EXPECT_EQ(CT_CreateDataFile(1, Path("X").c_str(), 4, 0, 0), kCtRecordTooShort);
  EXPECT_EQ(CT_CreateIndexFile(1, Path("X").c_str(), 65, 0, 0, 0, 0, 0), kCtKeyTooLong);
  EXPECT_EQ(CT_CreateIndexFile(1, Path("X").c_str(), 8, 2, 0, 0, 0, 0), kCtBadKeyType);
  EXPECT_EQ(CT_CreateIndexFile(1, Path("X").c_str(), 8, 0, 0, 32, 0, 0), kCtBadMember);
  // An index with members takes a run of consecutive numbers, here 130 to 132, and 132 is out of
  // range as in the first check.
  EXPECT_EQ(CT_CreateIndexFile(130, Path("X").c_str(), 8, 0, 0, 2, 0, 0), kCtFileNumberRange);
  ASSERT_EQ(CT_CreateDataFile(3, Path("Y").c_str(), 100, 0, 0), 0);
  // Index 1 with two members needs numbers 1 to 3, and 3 is held by the data file just created.
  EXPECT_EQ(CT_CreateIndexFile(1, Path("X").c_str(), 8, 0, 0, 2, 0, 0), kCtInUse);
  // Each refusal has to come before the file is made, or one of them would have left X behind.
  EXPECT_FALSE(std::filesystem::exists(Path("X")));
}

// A node must hold at least three entries. After 14 bytes of overhead a 128-byte node has 114
// left, and 3 x 38 fills that exactly, so 34 is the longest key accepted.
TEST(CtInit, SmallNodesRefuseLongKeys) {
  CT_ReleaseTables();
  ASSERT_EQ(CT_Init(3, 10, 1), 0);  // 128-byte nodes: 114 bytes of entries
  ScratchDir dir;
  // 114 / (34 + 4) = 3 entries fit; 114 / (35 + 4) = 2 do not.
  EXPECT_EQ(CT_CreateIndexFile(1, dir.File("S").c_str(), 35, 0, 0, 0, 0, 0), kCtNodeTooSmall);
  EXPECT_EQ(CT_CreateIndexFile(1, dir.File("S").c_str(), 34, 0, 0, 0, 0, 0), 0);
  CT_CloseAll();
  CT_ReleaseTables();
}

// One damaged field: `bytes` overwrites the header at `offset`, and opening must then return
// `error`. `name` becomes the suffix of the test's name.
struct OpenCase {
  const char* name;
  size_t offset;
  std::vector<uint8_t> bytes;
  uint16_t error;
};

class CtOpenChecks : public CtEngineTest, public ::testing::WithParamInterface<OpenCase> {};

// The index is created and closed properly first, so the patched bytes are the only thing wrong
// and the error can be put down to them.
TEST_P(CtOpenChecks, RefusesDamagedHeaders) {
  const OpenCase& c = GetParam();
  ASSERT_EQ(CT_CreateIndexFile(1, Path("B.IDX").c_str(), 8, 0, 0, 0, 0, 0x013), 0);
  ASSERT_EQ(CT_CloseFile(1), 0);
  WriteBytesAt(Path("B.IDX"), static_cast<uint32_t>(c.offset), c.bytes);
  EXPECT_EQ(CT_OpenFile(1, Path("B.IDX").c_str(), 0x013), c.error);
  EXPECT_EQ(CT_CloseFile(1), kCtNotOpen);  // nothing left open
}

// Two-byte values are little-endian, so {0, 4} is 1024, above the 512-byte nodes in use. The
// update byte has two outcomes: 'c' has an error of its own, while 1 means the file was not closed
// properly.
INSTANTIATE_TEST_SUITE_P(
    Headers, CtOpenChecks,
    ::testing::Values(OpenCase{"UpdateByteC", 16, {'c'}, kCtUpdateByteC},
                      OpenCase{"UpdateByteOther", 16, {1}, kCtNotClosedProperly},
                      OpenCase{"Version96", 0, {96, 0}, kCtBadVersion},
                      OpenCase{"FileType3", 10, {3, 0}, kCtBadFileType},
                      OpenCase{"NodeSize1024", 2, {0, 4}, kCtNodeSizeTooLarge},
                      OpenCase{"KeyLength65", 58, {65, 0}, kCtKeyTooLong},
                      OpenCase{"Members32", 60, {32, 0}, kCtBadMember},
                      OpenCase{"MemberNumber1", 62, {1, 0}, kCtBadMember},
                      OpenCase{"KeyType2", 17, {2}, kCtBadKeyType}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CtEngineTest, OpeningMissingFileKeepsSystemError) {
  EXPECT_EQ(CT_OpenFile(1, Path("NONE.DAT").c_str(), 0x013), kCtOpenFailed);
  // 2 is ENOENT; the engine's own error word says only that the open failed.
  EXPECT_EQ(CT_LastSystemErrno(), 2u);
}

TEST_F(CtEngineTest, OpenRewritesModeWordUnlessReadOnly) {
  ASSERT_EQ(CT_CreateDataFile(1, Path("M.DAT").c_str(), 100, 0, 0x003), 0);
  ASSERT_EQ(CT_CloseFile(1), 0);
  ASSERT_EQ(CT_OpenFile(1, Path("M.DAT").c_str(), 0x013), 0);  // read only: not written
  ASSERT_EQ(CT_CloseFile(1), 0);
  EXPECT_EQ(Le16(ReadAll(Path("M.DAT")), 8), 0x003);
  ASSERT_EQ(CT_OpenFile(1, Path("M.DAT").c_str(), 0x102), 0);
  ASSERT_EQ(CT_CloseFile(1), 0);
  EXPECT_EQ(Le16(ReadAll(Path("M.DAT")), 8), 0x102);

  ASSERT_EQ(CT_CreateDataFile(2, Path("V.DAT").c_str(), 2, 0, 0x007), 0);
  ASSERT_EQ(CT_CloseFile(2), 0);
  // The opener passes 0x102 without the variable-length bit; the engine adds it from the file's
  // type, and 0x102 | 0x004 = 0x106 is what reaches the header.
  ASSERT_EQ(CT_OpenFile(2, Path("V.DAT").c_str(), 0x102), 0);  // 0x004 added
  ASSERT_EQ(CT_CloseFile(2), 0);
  EXPECT_EQ(Le16(ReadAll(Path("V.DAT")), 8), 0x106);
}

// Index 5 with two members holds numbers 5 to 7. Only member 1 is defined, which leaves 6 defined
// and 7 merely reserved; neither can be closed apart from the host.
TEST_F(CtEngineTest, CloseErrors) {
  ASSERT_EQ(CT_CreateIndexFile(5, Path("C.IDX").c_str(), 8, 0, 0, 2, 0, 0), 0);
  ASSERT_EQ(CT_AddIndexMember(5, 8, 0, 0, 1), 0);
  EXPECT_EQ(CT_CloseFile(6), kCtBadMember);   // a defined member
  EXPECT_EQ(CT_CloseFile(7), kCtBadMember);   // a reserved member
  EXPECT_EQ(CT_CloseFile(9), kCtNotOpen);
  EXPECT_EQ(CT_CloseFile(200), kCtFileNumberRange);
  EXPECT_EQ(CT_AddIndexMember(5, 8, 0, 0, 1), kCtInUse);
  EXPECT_EQ(CT_AddIndexMember(5, 8, 0, 0, 3), kCtBadMember);
  EXPECT_EQ(CT_CloseFile(5), 0);
  // Closing the host released its members as well, so 6 is now plainly not open, where before it
  // was a bad member.
  EXPECT_EQ(CT_CloseFile(6), kCtNotOpen);
  // Reopened, the undefined member 2 comes back as an open member too.
  ASSERT_EQ(CT_OpenFile(5, Path("C.IDX").c_str(), 0), 0);
  EXPECT_NE(CT_GetFile(6), nullptr);
}

// The first record makes the file grow to the extension size of 1048 at once. The logical end
// covers only the header area and one record, 248 + 248 - 1 = 495, and the rest is room for later
// records.
TEST_F(CtEngineTest, GrowthWithExtensionMarksSlotsAhead) {
  ASSERT_EQ(CT_CreateDataFile(1, Path("G.DAT").c_str(), 248, 1048, 0x002), 0);
  EXPECT_EQ(CT_NewFixedRecord(1), 248u);
  ASSERT_EQ(CT_CloseFile(1), 0);
  std::vector<uint8_t> f = ReadAll(Path("G.DAT"));
  ASSERT_EQ(f.size(), 1048u);
  EXPECT_EQ(Le32(f, 28), 495u);   // logical end after one record
  EXPECT_EQ(Le32(f, 32), 1047u);  // physical end: extension size - 1
  EXPECT_EQ(Le32(f, 20), 1u);
  // Each slot's first byte is marked. The one at 992 is marked although it would run to 1239, past
  // the end at 1047. Slot 248 keeps its mark because the record was taken but never written.
  for (uint32_t slot : {248u, 496u, 744u, 992u}) EXPECT_EQ(f[slot], 0xFF) << slot;
  EXPECT_EQ(f[1047], 0xFF);
  EXPECT_EQ(f[249], 0);
}

// Twenty files keep a descriptor at a time. Creating the twenty-first closes F0, reopening F0
// closes F1, and reopening F1 takes the place of F2, which is number 22 in the last check.
TEST_F(CtEngineTest, TwentyOneFilesOneClosedVirtuallyAndReopened) {
  for (int i = 0; i < 21; ++i) {
    std::string name = Path("F" + std::to_string(i) + ".DAT");
    ASSERT_EQ(CT_CreateDataFile(static_cast<int16_t>(20 + i), name.c_str(), 100, 0, 0), 0) << i;
  }
  EXPECT_EQ(OpenDescriptors(Path("F0.DAT")), 0);
  EXPECT_EQ(OpenDescriptors(Path("F1.DAT")), 1);
  // The next use reopens the first file transparently (closing another).
  EXPECT_EQ(CT_NewFixedRecord(20), 200u);
  EXPECT_EQ(CT_ErrorWord(), 0);
  EXPECT_EQ(OpenDescriptors(Path("F0.DAT")), 1);
  EXPECT_EQ(OpenDescriptors(Path("F1.DAT")), 0);
  // Even a query that only reads the count brings the file back.
  EXPECT_EQ(CT_ActiveRecordCount(21), 0u);  // and F1 comes back in turn
  EXPECT_EQ(CT_ErrorWord(), 0);
  EXPECT_EQ(OpenDescriptors(Path("F1.DAT")), 1);
  // A file closed virtually closes for good without touching its handle.
  EXPECT_EQ(CT_CloseFile(22), 0);
}

TEST_F(CtEngineTest, SharingModesBetweenOpens) {
  ASSERT_EQ(CT_CreateDataFile(1, Path("S.DAT").c_str(), 100, 0, 0x013), 0);
  ASSERT_EQ(CT_CloseFile(1), 0);
  // The updater: read/write, others may only read.
  ASSERT_EQ(CT_OpenFile(1, Path("S.DAT").c_str(), 0x102), 0);
  // A shared reader fits beside it.
  EXPECT_EQ(CT_OpenFile(2, Path("S.DAT").c_str(), 0x013), 0);
  // A second updater does not, and the refusal is a sharing conflict.
  EXPECT_EQ(CT_OpenFile(3, Path("S.DAT").c_str(), 0x102), kCtOpenFailed);
  // 13 is EACCES, which could also mean missing permissions; the separate flag tells a sharing
  // conflict apart.
  EXPECT_EQ(CT_LastSystemErrno(), 13u);
  EXPECT_TRUE(CT_LastOpenShareConflict());
  // Nor does an exclusive opener.
  EXPECT_EQ(CT_OpenFile(3, Path("S.DAT").c_str(), 0x012), kCtOpenFailed);
  EXPECT_TRUE(CT_LastOpenShareConflict());
  // Once the updater has gone, another takes its place beside the reader.
  ASSERT_EQ(CT_CloseFile(1), 0);
  // Number 3 is free because both refused opens released it, and the reader on number 2 is still
  // open.
  EXPECT_EQ(CT_OpenFile(3, Path("S.DAT").c_str(), 0x102), 0);
  // A missing file is no sharing conflict.
  EXPECT_EQ(CT_OpenFile(4, Path("NONE").c_str(), 0x013), kCtOpenFailed);
  // The flag describes the latest failed open, so the conflicts recorded earlier must not show
  // through here.
  EXPECT_FALSE(CT_LastOpenShareConflict());
}

// A mapping kept from an opening for writing serves the next opening for
// reading, and lets no write through it; an opening for writing after a
// read-only mapping gets one it may write through.
TEST_F(CtEngineTest, KeptMappingServesReadsAndWritesOnlyWhereTheHandleMay) {
  const std::string path = Path("M.DAT");
  {
    // The inner block closes the stream, so all 4096 bytes are in the file before it is mapped.
    std::ofstream out(path, std::ios::binary);
    out << std::string(4096, '\7');
  }
  // `mapped_writable` is how the mapping itself was made, `writable` whether the present handle
  // may write through it. They differ only when a mapping made for writing is reused by a
  // read-only handle.
  struct Case {
    platform::EngineAccess first, second;
    bool mapped_writable, writable;
  };
  for (const Case& c : {Case{platform::EngineAccess::kReadWrite, platform::EngineAccess::kReadOnly, true, false},
                        Case{platform::EngineAccess::kReadOnly, platform::EngineAccess::kReadOnly, false, false},
                        Case{platform::EngineAccess::kReadOnly, platform::EngineAccess::kReadWrite, true, true},
                        Case{platform::EngineAccess::kReadWrite, platform::EngineAccess::kReadWrite, true, true}}) {
    platform::EngineMapping m;
    platform::EngineHandle h = platform::EngineOpen(path.c_str(), c.first, platform::EngineShare::kDenyNone, nullptr);
    ASSERT_NE(h, platform::kNoEngineHandle);
    ASSERT_TRUE(platform::EngineMapFile(h, &m));
    // Only the handle is closed. `m` keeps its mapping and is passed to the second EngineMapFile,
    // which has to decide whether to reuse or replace it.
    platform::EngineClose(h);
    h = platform::EngineOpen(path.c_str(), c.second, platform::EngineShare::kDenyNone, nullptr);
    ASSERT_NE(h, platform::kNoEngineHandle);
    ASSERT_TRUE(platform::EngineMapFile(h, &m));
    EXPECT_EQ(m.mapped_writable, c.mapped_writable);
    EXPECT_EQ(m.writable, c.writable);
    EXPECT_EQ(m.valid, 4096u);
    EXPECT_EQ(m.base[100], 7);
    platform::EngineClose(h);
    // Closing a handle leaves the mapping in place, so each case has to unmap it explicitly before
    // `m` goes out of scope.
    platform::EngineUnmapFile(&m);
  }
}

}  // namespace
}  // namespace orv::test
