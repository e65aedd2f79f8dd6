// Framed data sets through the block streams of a virtual data session:
// the frame writer and reader installed in the streams, the data coming
// from and going to a requester through the target calls, and the streams'
// target failures as statuses of the target client.
#include "mover/worker_streams.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "media/media_driver.h"
#include "media/vtl_setup.h"
#include "mover/frame_stream.h"
#include "mover/tsa_calls.h"
#include "platform/tsa_interface.h"
#include "tests/media/media_test_support.h"
#include "tests/mover/one_drive_library.h"

namespace orv {
namespace {

// The at * 7 part repeats after 256 bytes, and at >> 9 shifts it by one every 512, so a piece put
// back in the wrong place shows as wrong bytes. For handle 1, byte 0 is 31 and byte 512 is 32.
uint8_t PatternByte(uint32_t handle, uint32_t at) {
  return static_cast<uint8_t>(handle * 31 + at * 7 + (at >> 9));
}

// A requester whose data set `handle` has sizes_[handle] pattern bytes, and
// which keeps what is written back per handle.
struct PatternRequester : TsaRequester {
  std::map<uint32_t, uint32_t> sizes;
  // Where the next read of a handle goes on. Nothing resets it, so a requester gives a data set
  // once.
  std::map<uint32_t, uint32_t> read_at;
  std::map<uint32_t, std::vector<uint8_t>> written;
  uint32_t fail_with = 0;

  static PatternRequester* Of(TsaRequester* r) { return static_cast<PatternRequester*>(r); }
  static uint32_t Read(TsaRequester* r, uint32_t handle, uint32_t wanted, uint32_t* got,
                       uint8_t* buffer) {
    PatternRequester* p = Of(r);
    if (p->fail_with != 0) return p->fail_with;
    // A reference, so the advance below lasts to the next call; a new handle starts at 0. With a
    // size of 100 and 64 wanted, the reads give 64, 36 and then 0 bytes.
    uint32_t& at = p->read_at[handle];
    // A short read ends the data set.
    const uint32_t n = std::min(wanted, p->sizes[handle] - at);
    for (uint32_t i = 0; i < n; ++i) buffer[i] = PatternByte(handle, at + i);
    at += n;
    *got = n;
    return 0;
  }
  static uint32_t Write(TsaRequester* r, uint32_t handle, uint32_t count, const uint8_t* buffer) {
    auto& out = Of(r)->written[handle];
    out.insert(out.end(), buffer, buffer + count);
    return 0;
  }
  PatternRequester() {
    static const platform::TsaRequesterOps ops = [] {
      platform::TsaRequesterOps o = {};
      o.read_data_set = &Read;
      o.write_data_set = &Write;
      return o;
    }();
    // The local table hides the member of the same name, hence this->. It is static because the
    // requester keeps only its address.
    this->ops = &ops;
  }
};

uint32_t ReadFrom(void* requester, uint32_t handle, uint32_t wanted, uint32_t* count,
                  uint8_t* buffer) {
  return NWSMTSReadDataSet(static_cast<TsaRequester*>(requester), handle, wanted, count, buffer);
}

uint32_t WriteTo(void* requester, uint32_t handle, uint32_t count, const uint8_t* buffer) {
  return NWSMTSWriteDataSet(static_cast<TsaRequester*>(requester), handle, count, buffer);
}

// The pool has to go through MX_DeletePool; a plain unique_ptr would call delete on it.
struct PoolDeleter {
  void operator()(BufferPool* pool) const { MX_DeletePool(pool); }
};

class WorkerStreamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::CreateOneDriveLibrary(library_.directory());
    test::InsertInDrive(library_.directory(), platform::kVtlFormatted, "{SIDNA}FRAMES");
    session_ = MD_NewSession();
    ASSERT_TRUE(MD_ScanScsiBuses(session_, MD_ScanDefaults()).ok());
    MediaDevice* device = nullptr;
    ASSERT_TRUE(MD_AttachDeviceAt(session_, MD_ScanDefaults(), 4, 0, 0, &device).ok());
    uint32_t changed = 0;
    ASSERT_TRUE(MD_MediaStatus(device, &changed));
    ASSERT_TRUE(MD_CreateVolume(device).ok());
    volume_ = device->current_volume;
    ASSERT_TRUE(MD_VolumeIdentify(volume_).ok());
    pool_.reset(MX_NewPool(3, 8, kPoolBufferSize, kPoolMemoryReserve));
    ASSERT_TRUE(MX_FillPool(pool_.get()).ok());
  }
  // The pool is deleted before the session closes. The mapper is cleared because it is set for no
  // particular session and would otherwise reach into the next test.
  void TearDown() override {
    pool_.reset();
    MD_CloseSession(session_);
    (void)FDM_SetSmsMapper(nullptr);
  }

  struct Placed {
    uint32_t handle, block, offset;
  };

  // Writes the data sets of the handles as a session "S1".
  Status WriteSession(const std::vector<uint32_t>& handles, std::vector<Placed>* placed) {
    MdDataSession* data = nullptr;
    Status status = MD_OpenDataSessionForWrite(volume_, "S1", "", "", "", "", "", "", &data);
    if (!status.ok()) return status;
    BlockWriter* writer = FDM_NewWriter(data, pool_.get(), 0, 0);
    {
      // The inner scope ends the framing object before the writer it was built on is deleted.
      FramedBlockWriter framed(writer, true);
      const FdmTarget target = Target();
      for (uint32_t handle : handles) {
        Placed p{handle, 0, 0};
        // The place is taken before the data moves: SeekDataSet later needs this block and offset
        // to find the data set.
        status = FDM_BeginDataSet(framed, &p.block, &p.offset);
        uint32_t bytes = 0;
        if (status.ok()) status = FDM_ReadDataSetFromTarget(writer, target, handle, &bytes);
        if (!status.ok()) break;
        EXPECT_EQ(bytes, requester_.sizes[handle]);
        placed->push_back(p);
      }
      // Runs after a failed data set too, but its status counts only when nothing failed before.
      // The close below follows the same rule, so the caller gets the first error.
      Status finished = FDM_FinishWriter(writer);
      if (status.ok()) status = std::move(finished);
    }
    FDM_DeleteWriter(writer);
    Status closed = MD_SessionClose(data);
    MD_CloseDataSession(data);
    return status.ok() ? std::move(closed) : std::move(status);
  }

  FdmTarget Target() { return FdmTarget{&ReadFrom, &WriteTo, &requester_}; }

  PatternRequester requester_;
  test::ScratchLibrary library_;
  MdSession* session_ = nullptr;
  MdVolume* volume_ = nullptr;
  std::unique_ptr<BufferPool, PoolDeleter> pool_;
};

TEST_F(WorkerStreamsTest, FramedDataSetsComeBackFromTheirRecordedPlaces) {
  // Small ones sharing a block, one across three blocks (its third block
  // holds 14 + 19,100 bytes), one that ends 30 bytes before that block's end,
  // and one after it.
  requester_.sizes = {{1, 100}, {2, 150000}, {3, 46363}, {4, 5000}};
  std::vector<Placed> placed;
  ASSERT_TRUE(WriteSession({1, 2, 3, 4}, &placed).ok());
  ASSERT_EQ(placed.size(), 4u);
  EXPECT_EQ(placed[0].offset, 0u);
  EXPECT_EQ(placed[1].block, placed[0].block);
  // A data set costs 29 bytes of framing besides its data, so the second starts at 129.
  EXPECT_EQ(placed[1].offset, 29u + 100u);
  // Data set 2 puts 65,536 - 129 - 29 = 65,378 bytes in the first block and 65,536 - 14 = 65,522
  // in the second, which leaves 19,100 for the third. Data set 3 starts there at 14 + 19,100 =
  // 19,114 and ends at 19,114 + 29 + 46,363 = 65,506.
  EXPECT_EQ(placed[2].block, placed[0].block + 2);
  EXPECT_EQ(placed[3].block, placed[0].block + 3);  // fewer than 50 bytes were left
  EXPECT_EQ(placed[3].offset, 0u);

  MdDataSession* data = nullptr;
  ASSERT_TRUE(MD_OpenDataSessionForRead(volume_, "S1", &data).ok());
  ASSERT_TRUE(MD_SetSessionMode(data, kSessionModeRead).ok());
  BlockReader* reader = FDM_NewReader(data, pool_.get(), 0);
  {
    FramedBlockReader framed(reader);
    const FdmTarget target = Target();
    // Forwards, then backwards: seeks inside the read-ahead and behind it.
    std::vector<Placed> order = placed;
    // The order is 1, 2, 3, 4, 4, 3, 2, 1, so data set 4 is also sought again right after it was
    // read.
    order.insert(order.end(), placed.rbegin(), placed.rend());
    for (const Placed& p : order) {
      SCOPED_TRACE(p.handle);
      // Write appends and each handle comes up twice, so without this the second pass would find
      // double the size.
      requester_.written[p.handle].clear();
      ASSERT_TRUE(framed.SeekDataSet(p.block, p.offset, false).ok());
      uint32_t bytes = 0;
      Status moved = FDM_WriteDataSetToTarget(reader, target, p.handle, &bytes);
      ASSERT_TRUE(moved.ok()) << std::hex << moved.code();
      const std::vector<uint8_t>& got = requester_.written[p.handle];
      ASSERT_EQ(got.size(), requester_.sizes[p.handle]);
      for (uint32_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], PatternByte(p.handle, i)) << i;
      }
    }
  }
  FDM_DeleteReader(reader);
  MD_CloseDataSession(data);
  // Writer and reader are both deleted by now, so a buffer missing from the free list is one that
  // was not returned.
  EXPECT_EQ(pool_->free_list.count, pool_->buffer_count);
}

TEST_F(WorkerStreamsTest, TargetFailureIsAStatusOfTheTargetClient) {
  FDM_UseTargetClientTexts();
  requester_.sizes = {{1, 100}};
  requester_.fail_with = 0xFFFDFFFE;
  std::vector<Placed> placed;
  // The read fails after the data set was begun. WriteSession still finishes and closes, and must
  // hand back the target's code unchanged, not a later one.
  Status status = WriteSession({1}, &placed);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.code(), 0xFFFDFFFEu);
  EXPECT_EQ(status->code_space, kCodeSpaceSms);
  ASSERT_GE(status->argument_count, 1u);
  EXPECT_STREQ(status->arguments[0].text, "NWSMTSReadDataSet");
}

}  // namespace
}  // namespace orv
