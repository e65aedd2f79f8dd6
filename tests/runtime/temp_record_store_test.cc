/*
 * Tests a shared store that keeps records in one temporary file and finds them by 16-bit handles.
 * Put appends a record or reuses a freed slot, Get and Delete look the handle up in the index, and
 * the tests compare index entries and file bytes with what was stored. The store is reference
 * counted: acquiring twice gives the same object, and its file disappears with the last release.
 * The directory has to be set before the first Put, because that call creates the file.
 */
#include "runtime/temp_record_store.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/path.h"
#include "platform/host_path.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

// Translates the store's file name into a host path. It is useful once a record has been put,
// since the file is made then.
std::string HostName(const VmemStore* store) {
  std::string host;
  EXPECT_TRUE(platform::ToHostPath(store->file_name, &host));
  return host;
}

bool Exists(const std::string& host) {
  struct stat st;
  return ::stat(host.c_str(), &st) == 0;
}

// Reads the file through a stream of its own while the store still has it open, so it sees what
// the store has actually written out.
std::string FileBytes(const VmemStore* store) {
  std::ifstream in(HostName(store), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Takes a position in the index, counted from 0, and not a handle. The two drift apart once slots
// are reused.
VmemIndexEntry Entry(VmemStore* store, uint32_t index) {
  VmemIndexEntry e{};
  EXPECT_TRUE(CL_Get(store->index, index, &e).ok());
  return e;
}

// A store acquired for the test, pointed at a scratch directory.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = VMEM_Acquire();
    ASSERT_NE(store_, nullptr);
    // VMEM_SetDirectory takes over this path, so the tests do not free it.
    PathName* dir = PATH_New(kPathDefaultCapacity);
    ASSERT_EQ(PATH_Set(dir, platform::FromHostPath(scratch_.path()).c_str()), 0);
    VMEM_SetDirectory(dir);
  }
  void TearDown() override { VMEM_Destroy(); }

  uint16_t Put(const std::string& data) {
    uint16_t h = 0;
    Status st = VMEM_Put(store_, data.data(), static_cast<uint32_t>(data.size()), &h);
    EXPECT_TRUE(st.ok()) << std::hex << st.code();
    return h;
  }
  // The buffer starts out zeroed and is larger than the records read with it, so bytes beyond a
  // record's length stay zero. Callers use that to check where the record ended.
  std::string Get(uint16_t h, uint32_t size = 1000) {
    std::string buf(size, '\0');
    Status st = VMEM_Get(store_, buf.data(), size, &h);
    EXPECT_TRUE(st.ok()) << std::hex << st.code();
    return buf;
  }

  test::ScratchDir scratch_;
  VmemStore* store_ = nullptr;
};

TEST_F(StoreTest, FirstRecordsGetHandlesAndFileLayout) {
  EXPECT_EQ(store_->file_open, 0u);
  EXPECT_EQ(Put("abc"), 1);
  EXPECT_EQ(Put("hello"), 2);
  EXPECT_EQ(store_->file_open, 1u);
  // The file holds the records' bytes back to back, nothing else.
  EXPECT_EQ(FileBytes(store_), std::string("abchello"));
  VmemIndexEntry first = Entry(store_, 0), second = Entry(store_, 1);
  // The first record covers bytes 0 to 2, so the second starts at 3.
  EXPECT_EQ(first.position, 0u);
  EXPECT_EQ(first.slot_size, 3);
  EXPECT_EQ(second.position, 3u);
  EXPECT_EQ(second.used_length, 5u);
  EXPECT_EQ(Get(1).substr(0, 3), "abc");
  EXPECT_EQ(Get(2).substr(0, 5), "hello");
  // The file name sits in the store's directory.
  EXPECT_EQ(HostName(store_).rfind(scratch_.path(), 0), 0u);
}

TEST_F(StoreTest, FreedSlotIsReusedOnlyByRecordsThatFit) {
  uint16_t a = Put(std::string(100, 'a'));
  Put("x");
  ASSERT_TRUE(VMEM_Delete(store_, &a).ok());
  // Deleting clears the caller's handle to 0.
  EXPECT_EQ(a, 0);
  EXPECT_EQ(store_->free_slots, 1u);

  // 120 bytes do not fit the freed 100-byte slot, so a third entry is appended at 100 + 1 = 101
  // and the free slot stays free.
  uint16_t big = Put(std::string(120, 'b'));  // too big: appended
  EXPECT_EQ(store_->index->count, 3u);
  EXPECT_EQ(Entry(store_, 2).position, 101u);
  uint16_t small = Put(std::string(60, 'c'));  // fits the 100-byte slot
  EXPECT_EQ(store_->index->count, 3u);
  EXPECT_EQ(store_->free_slots, 0u);
  VmemIndexEntry e = Entry(store_, 0);
  EXPECT_EQ(e.handle, small);
  // The slot keeps its full 100 bytes although 60 are in use, so a later, longer record may still
  // fit.
  EXPECT_EQ(e.slot_size, 100);
  EXPECT_EQ(e.used_length, 60u);
  // The 61st byte is still zero: Get copies the used length, not the old 'a' bytes left in the
  // rest of the slot.
  EXPECT_EQ(Get(small).substr(0, 61), std::string(60, 'c') + '\0');
  EXPECT_EQ(Get(big).substr(0, 120), std::string(120, 'b'));
}

// A nonzero handle passed to Put replaces that record in place. The slot is 10 bytes, so 3 fit,
// while 11 are refused without touching the handle, the length or the stored bytes.
TEST_F(StoreTest, ReplaceWithinSlotAndTooLong) {
  uint16_t h = Put("0123456789");
  uint16_t same = h;
  ASSERT_TRUE(VMEM_Put(store_, "xyz", 3, &same).ok());
  EXPECT_EQ(same, h);
  EXPECT_EQ(Entry(store_, 0).used_length, 3u);
  EXPECT_EQ(Get(h).substr(0, 4), std::string("xyz") + '\0');

  std::string longer(11, 'L');
  EXPECT_EQ(VMEM_Put(store_, longer.data(), 11, &same).code(), kVmemTooLarge);
  EXPECT_EQ(same, h);
  EXPECT_EQ(Entry(store_, 0).used_length, 3u);
  EXPECT_EQ(Get(h).substr(0, 3), "xyz");
}

TEST_F(StoreTest, ErrorsLeaveTheCallerUntouched) {
  uint16_t h = Put(std::string(60, 'r'));
  std::string small(50, '\0');
  EXPECT_EQ(VMEM_Get(store_, small.data(), 50, &h).code(), kVmemTooLarge);

  // 0 is the handle no record has, and 77 was not given out.
  struct Case {
    uint16_t handle;
  } cases[] = {{0}, {77}};
  for (const Case& c : cases) {
    uint16_t v = c.handle;
    char buf[100];
    EXPECT_EQ(VMEM_Get(store_, buf, sizeof(buf), &v).code(), kVmemUnknownHandle) << c.handle;
    EXPECT_EQ(VMEM_Delete(store_, &v).code(), kVmemUnknownHandle) << c.handle;
    EXPECT_EQ(v, c.handle);
    // Handle 0 is left out because Put takes it as a request for a new record, not as an unknown
    // one.
    if (c.handle != 0) {
      EXPECT_EQ(VMEM_Put(store_, "a", 1, &v).code(), kVmemUnknownHandle);
      EXPECT_EQ(v, c.handle);
    }
  }
  // Deletes through a copy, because the call would clear h; h then serves as a stale handle for
  // the next check.
  uint16_t deleted = h;
  ASSERT_TRUE(VMEM_Delete(store_, &deleted).ok());
  char buf[100];
  EXPECT_EQ(VMEM_Get(store_, buf, sizeof(buf), &h).code(), kVmemUnknownHandle);

  // A record longer than a 16-bit slot can say is refused.
  std::vector<char> huge(70000, 'h');
  // 70000 is above 65535, the most a 16-bit slot size can hold.
  uint16_t n = 0;
  EXPECT_EQ(VMEM_Put(store_, huge.data(), 70000, &n).code(), kVmemTooLarge);
  EXPECT_EQ(n, 0);
}

TEST_F(StoreTest, DirectoryFixedOnceTheFileExists) {
  Put("a");
  std::string before = HostName(store_);
  PathName* other = PATH_New(kPathDefaultCapacity);
  ASSERT_EQ(PATH_Set(other, "\\nowhere"), 0);
  VMEM_SetDirectory(other);  // freed, ignored
  Put("b");
  EXPECT_EQ(HostName(store_), before);
}

TEST(TempRecordStore, MissingDirectoryGivesNoFileError) {
  VmemStore* store = VMEM_Acquire();
  ASSERT_NE(store, nullptr);
  PathName* dir = PATH_New(kPathDefaultCapacity);
  test::ScratchDir scratch;
  ASSERT_EQ(PATH_Set(dir, platform::FromHostPath(scratch.File("absent")).c_str()), 0);
  VMEM_SetDirectory(dir);
  uint16_t h = 0;
  EXPECT_EQ(VMEM_Put(store, "a", 1, &h).code(), kVmemNoFile);
  EXPECT_EQ(h, 0);
  // The failed Put leaves no index entry behind, and the handle stays 0.
  EXPECT_EQ(store->index->count, 0u);
  VMEM_Release();
  EXPECT_EQ(VMEM_Current(), nullptr);
}

TEST(TempRecordStore, SharedByReferenceAndFileGoneAfterLastRelease) {
  test::ScratchDir scratch;
  VmemStore* a = VMEM_Acquire();
  VmemStore* b = VMEM_Acquire();
  // Both calls return one store, and the count goes to 2. The first release therefore leaves the
  // store and its file in place, and the second removes both.
  ASSERT_EQ(a, b);
  EXPECT_EQ(a->references, 2u);
  PathName* dir = PATH_New(kPathDefaultCapacity);
  ASSERT_EQ(PATH_Set(dir, platform::FromHostPath(scratch.path()).c_str()), 0);
  VMEM_SetDirectory(dir);
  uint16_t h = 0;
  ASSERT_TRUE(VMEM_Put(a, "data", 4, &h).ok());
  std::string host = HostName(a);
  ASSERT_TRUE(Exists(host));
  VMEM_Release();
  EXPECT_EQ(VMEM_Current(), a);
  EXPECT_TRUE(Exists(host));
  VMEM_Release();
  EXPECT_EQ(VMEM_Current(), nullptr);
  EXPECT_FALSE(Exists(host));
  VMEM_SetDirectory(PATH_New(kPathDefaultCapacity));  // no store: just freed
}

TEST_F(StoreTest, HandlesWrapAndSkipThoseInUse) {
  uint16_t keep = Put("k");  // handle 1 stays in use
  ASSERT_EQ(keep, 1);
  // Put the counter just below its top. The next handle is 0xFFFF; after the wrap 0 is skipped and
  // 1 still belongs to the first record, so 2 is given.
  store_->handle_counter = 0xFFFE;
  EXPECT_EQ(Put("p"), 0xFFFF);
  EXPECT_EQ(Put("q"), 2);  // 0 is never given; 1 is taken
}

// Each thread puts a record, reads it back and deletes it on even rounds, so slots of varying
// length are freed and reused while the other thread works. Failures are gathered in one vector
// per thread and checked after the joins.
TEST_F(StoreTest, TwoThreadsShareTheStore) {
  constexpr int kRounds = 300;
  auto worker = [this](char tag, std::vector<std::string>* failures) {
    for (int i = 0; i < kRounds; ++i) {
      std::string data = std::string(1, tag) + std::to_string(i) + std::string(i % 40, tag);
      uint16_t h = 0;
      if (!VMEM_Put(store_, data.data(), static_cast<uint32_t>(data.size()), &h).ok()) {
        failures->push_back("put");
        continue;
      }
      std::string back(data.size(), '\0');
      if (!VMEM_Get(store_, back.data(), static_cast<uint32_t>(back.size()), &h).ok() ||
          back != data) {
        failures->push_back("get " + data);
      }
      if (i % 2 == 0 && !VMEM_Delete(store_, &h).ok()) failures->push_back("delete");
    }
  };
  std::vector<std::string> fa, fb;
  std::thread ta(worker, 'A', &fa), tb(worker, 'B', &fb);
  ta.join();
  tb.join();
  EXPECT_TRUE(fa.empty()) << fa.front();
  EXPECT_TRUE(fb.empty()) << fb.front();
  // Live records: the odd rounds of both threads, each under its own handle.
  uint32_t live = 0;
  for (uint32_t i = 0; i < store_->index->count; ++i) live += Entry(store_, i).handle != 0;
  // 150 odd rounds in each of two threads leave 300 records. Entries with handle 0 are the freed
  // slots, and their number must agree with the store's own count.
  EXPECT_EQ(live, 2u * kRounds / 2);
  EXPECT_EQ(store_->index->count - live, store_->free_slots);
}

}  // namespace
}  // namespace orv
