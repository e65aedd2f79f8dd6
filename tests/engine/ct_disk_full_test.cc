// A full disk: when the first write into a newly taken slot, block or node
// fails, the header's ends and count go back, so that header and file agree
// and the files go on working once there is room again. The disk is made
// full by the write failpoint ("K:ENOSPC": writes that would make a file
// longer fail), and on a small tmpfs when ORV_SMALL_TMPFS names a directory
// on one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/ct_btree.h"
#include "engine/ct_data_files.h"
#include "engine/ct_engine.h"
#include "platform/engine_file.h"
#include "tests/engine/ct_test_support.h"
#include "tests/helpers/private_mount.h"

namespace orv {
namespace {

using test::Le32;
using test::ReadAll;

uint64_t FileSize(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::vector<uint8_t> Key(int n) {
  return {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0, 0};
}

class CtDiskFullTest : public test::CtEngineTest {
 protected:
  void TearDown() override {
    NotFull();
    test::CtEngineTest::TearDown();
  }
  // The disk is full after `writes` more engine writes.
  void FullAfter(uint64_t writes) {
    std::string value = std::to_string(platform::EngineWriteCount() + writes) + ":ENOSPC";
    ::setenv("ORV_FAILPOINT_WRITES", value.c_str(), 1);
    platform::ReloadEngineFailpoint();
  }
  void NotFull() {
    ::unsetenv("ORV_FAILPOINT_WRITES");
    platform::ReloadEngineFailpoint();
  }
  // The file ends where the larger of its header's ends says: a growth
  // refused part-way is cut off, and the logical end lies inside the file.
  void ExpectHeaderAgrees(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadAll(path);
    EXPECT_LT(Le32(bytes, 28), bytes.size()) << path;
    EXPECT_EQ(uint64_t{std::max(Le32(bytes, 28), Le32(bytes, 32))} + 1, bytes.size()) << path;
  }
};

TEST_F(CtDiskFullTest, FixedRecordNeverWrittenIsNotCounted) {
  const std::string path = Path("F.DAT");
  ASSERT_EQ(CT_CreateDataFile(1, path.c_str(), 32, 0, 0x002), 0);
  uint8_t record[32] = {7};
  for (int i = 0; i < 5; ++i) {
    uint32_t slot = CT_NewFixedRecord(1);
    ASSERT_EQ(CT_WriteFixedRecord(1, slot, record), 0);
  }
  const uint32_t end = Le32(ReadAll(path), 28);
  FullAfter(1);  // the header write of the new slot; the record's write fails
  uint32_t slot = CT_NewFixedRecord(1);
  ASSERT_NE(slot, 0u);
  EXPECT_EQ(CT_WriteFixedRecord(1, slot, record), kCtWriteFailed);
  NotFull();
  EXPECT_EQ(Le32(ReadAll(path), 28), end);
  EXPECT_EQ(Le32(ReadAll(path), 20), 5u);  // active records
  EXPECT_EQ(FileSize(path), end + 1u);
  // Room again: the slot is taken anew.
  EXPECT_EQ(CT_NewFixedRecord(1), slot);
  EXPECT_EQ(CT_WriteFixedRecord(1, slot, record), 0);
  EXPECT_EQ(CT_ActiveRecordCount(1), 6u);
  ExpectHeaderAgrees(path);
}

TEST_F(CtDiskFullTest, VariableRecordNeverWrittenGivesItsSpaceBack) {
  const std::string path = Path("V.DAT");
  ASSERT_EQ(CT_CreateDataFile(1, path.c_str(), 8, 0, 0x006), 0);
  uint8_t data[100] = {1};
  const uint32_t end = Le32(ReadAll(path), 28);
  FullAfter(0);  // the block header itself cannot be written
  EXPECT_EQ(CT_NewVarRecord(1, 100), 0u);
  EXPECT_EQ(CT_ErrorWord(), kCtWriteFailed);
  EXPECT_EQ(Le32(ReadAll(path), 28), end);
  // The journal made, the group begun, block header and file header, the
  // group ended; the data's write fails.
  FullAfter(10);
  uint32_t position = CT_NewVarRecord(1, 100);
  ASSERT_NE(position, 0u);
  EXPECT_EQ(CT_WriteVarRecord(1, position, data, 100), kCtWriteFailed);
  NotFull();
  EXPECT_EQ(Le32(ReadAll(path), 28), end);
  ExpectHeaderAgrees(path);
  position = CT_NewVarRecord(1, 100);
  ASSERT_NE(position, 0u);
  EXPECT_EQ(CT_WriteVarRecord(1, position, data, 100), 0);
  uint8_t back[100];
  EXPECT_EQ(CT_ReadVarRecord(1, position, back, sizeof(back)), 0);
  ExpectHeaderAgrees(path);
}

TEST_F(CtDiskFullTest, NodeNeverWrittenIsGivenBackAndTheIndexGoesOn) {
  const std::string path = Path("I.IDX");
  ASSERT_EQ(CT_CreateIndexFile(1, path.c_str(), 4, 0, 0, 0, 0, 0x002), 0);
  // The disk fills while keys go in; every insert that fails leaves the index
  // as it was.
  int added = 0;
  FullAfter(200);
  for (int n = 0; n < 1000; ++n) {
    if (CT_AddKey(1, Key(n).data(), 64u * (n + 1)) != 0) {
      EXPECT_EQ(CT_ErrorWord(), kCtWriteFailed);
      break;
    }
    ++added;
  }
  ASSERT_LT(added, 1000);
  ExpectHeaderAgrees(path);
  EXPECT_EQ(uint64_t{Le32(ReadAll(path), 28)} + 1, FileSize(path));
  NotFull();
  uint8_t out[kCtKeyBufferSize];
  int walked = 0;
  for (uint32_t p = CT_FirstKey(1, out); p != 0; p = CT_NextKey(1, out)) ++walked;
  EXPECT_EQ(CT_ErrorWord(), 0);
  EXPECT_EQ(walked, added);
  for (int n = added; n < added + 300; ++n) ASSERT_EQ(CT_AddKey(1, Key(n).data(), 64u * (n + 1)), 0);
  walked = 0;
  for (uint32_t p = CT_FirstKey(1, out); p != 0; p = CT_NextKey(1, out)) ++walked;
  EXPECT_EQ(walked, added + 300);
  ExpectHeaderAgrees(path);
}

// The test binary run again in a child that has a tmpfs of 256 KiB of its
// own at ORV_SMALL_TMPFS, running only the test named `filter`: its exit
// code, or kNoTmpfs when no private tmpfs can be made here.
constexpr int kNoTmpfs = 77;
int RunOnPrivateTmpfs(const std::string& directory, const char* filter) {
  pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (!test::MountPrivateTmpfs(directory, "256k")) ::_exit(kNoTmpfs);
    ::setenv("ORV_SMALL_TMPFS", directory.c_str(), 1);
    const std::string argument = std::string("--gtest_filter=") + filter;
    ::execl("/proc/self/exe", "ct_disk_full_test", argument.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A real small file system: ENOSPC from the kernel, not from a failpoint.
// Without ORV_SMALL_TMPFS the test runs itself again on a private tmpfs.
TEST_F(CtDiskFullTest, SmallTmpfsFillsWithoutBreakingHeaders) {
  const char* dir = std::getenv("ORV_SMALL_TMPFS");
  if (dir == nullptr || *dir == '\0') {
    const int code = RunOnPrivateTmpfs(Path("tmpfs"), "CtDiskFullTest.SmallTmpfsFillsWithoutBreakingHeaders");
    if (code == kNoTmpfs) GTEST_SKIP() << "no private mount namespace with a tmpfs can be made here";
    EXPECT_EQ(code, 0) << "the run on a full tmpfs failed";
    return;
  }
  const std::string index = std::string(dir) + "/FULL.IDX";
  const std::string fixed = std::string(dir) + "/FULL.DAT";
  const std::string var = std::string(dir) + "/FULL.VAR";
  for (const std::string& path : {index, fixed, var}) ::unlink(path.c_str());
  ASSERT_EQ(CT_CreateIndexFile(1, index.c_str(), 4, 0, 0, 0, 0, 0x002), 0);
  ASSERT_EQ(CT_CreateDataFile(2, fixed.c_str(), 256, 0, 0x002), 0);
  ASSERT_EQ(CT_CreateDataFile(3, var.c_str(), 8, 0, 0x006), 0);
  uint8_t record[256] = {3};
  int added = 0;
  for (int n = 0; n < 1000000; ++n) {
    uint32_t slot = CT_NewFixedRecord(2);
    if (slot == 0 || CT_WriteFixedRecord(2, slot, record) != 0) break;
    if (CT_AddKey(1, Key(n % 65536).data(), slot) != 0) break;
    ++added;
  }
  EXPECT_GT(added, 0);
  ExpectHeaderAgrees(index);
  ExpectHeaderAgrees(fixed);
  EXPECT_LE(CT_ActiveRecordCount(2), static_cast<uint32_t>(added) + 1);
  // The last pages go to variable-length records of odd lengths, so that a
  // growth is refused part-way through a page.
  std::vector<uint8_t> data(5001, 5);
  for (uint32_t length = 1; length < 200000; length = length * 3 + 1) {
    const uint32_t position = CT_NewVarRecord(3, length % 5001 + 1);
    if (position == 0 || CT_WriteVarRecord(3, position, data.data(), length % 5001 + 1) != 0) break;
  }
  ExpectHeaderAgrees(var);
  CT_CloseAll();
  for (const std::string& path : {index, fixed, var}) ::unlink(path.c_str());
}

}  // namespace
}  // namespace orv
