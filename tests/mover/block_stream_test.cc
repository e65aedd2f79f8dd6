// Block streams over a data session of the virtual tape library, with raw
// bytes (no data-set frames).
#include "mover/block_stream.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "media/media_driver.h"
#include "mover/block_stream_internal.h"
#include "mover/mover_codes.h"
#include "platform/vtl.h"
#include "runtime/byte_order.h"
#include "tests/media/media_test_support.h"

namespace orv {
namespace {

// Drives the block writer and reader over a data session on a virtual medium. Each test mounts a
// medium and fills a buffer pool, then moves bytes through a stream bound to the session and that
// pool. Data written through a writer session is read back only after that session is closed and a
// reader session opened. Streams are deleted before their data session is closed, and several
// tests then check that the pool has its buffers back. Two further tests connect a stream to a
// scripted target in place of a real service.
constexpr uint32_t kBlock = 65536;

std::vector<uint8_t> Bytes(uint32_t seed, size_t size) { return test::SeededBytes(seed, size); }

struct PoolDeleter {
  void operator()(BufferPool* pool) const { MX_DeletePool(pool); }
};

class BlockStreamTest : public ::testing::Test {
 protected:
  // Tests that need the end of the medium pass small sizes. The defaults, 64 MiB with a 1 MiB
  // warning zone, leave the few blocks of the other tests far from it.
  void Mount(uint64_t capacity = 64ull << 20, uint64_t early_warning = 1ull << 20) {
    VtlMediumOptions medium;
    medium.condition = platform::kVtlFormatted;
    medium.header = "{SIDNA}STREAMS";
    medium.block_size = kBlock;
    medium.capacity = capacity;
    medium.early_warning = early_warning;
    test::MountedDrive drive;
    const bool mounted = test::MountOneDrive(library_.directory(), medium, &drive);
    // Copied out before the assertion, because a failed ASSERT_TRUE returns from here at once and
    // TearDown still needs the session to close it.
    session_ = drive.session;
    device_ = drive.device;
    volume_ = drive.volume;
    ASSERT_TRUE(mounted);
    pool_.reset(MX_NewPool(3, 8, kPoolBufferSize, kPoolMemoryReserve));
    ASSERT_TRUE(MX_FillPool(pool_.get()).ok());
  }
  // Also called by hand at the end of each case in the looping tests, so it has to bear a second
  // run by the framework. The empty pool pointer makes reset() do nothing, and those tests set
  // session_ to null themselves so that it is not closed twice.
  void TearDown() override {
    pool_.reset();
    if (session_ != nullptr) MD_CloseSession(session_);
  }
  MdDataSession* OpenWriter() {
    MdDataSession* data = nullptr;
    EXPECT_TRUE(MD_OpenDataSessionForWrite(volume_, "SV1", "", "", "", "", "", "", &data).ok());
    return data;
  }
  void CloseWriter(MdDataSession* data) {
    EXPECT_TRUE(MD_SessionClose(data).ok());
    MD_CloseDataSession(data);
  }
  MdDataSession* OpenReader() {
    MdDataSession* data = nullptr;
    EXPECT_TRUE(MD_OpenDataSessionForRead(volume_, "SV1", &data).ok());
    EXPECT_TRUE(MD_SetSessionMode(data, kSessionModeRead).ok());
    return data;
  }
  // Writes the bytes through a writer of the mode in pieces of `piece`;
  // the first failure is the result.
  Status WriteAll(MdDataSession* data, uint32_t mode, const std::vector<uint8_t>& bytes,
                  uint32_t piece) {
    // The last argument stays 0 for every writer here; only the mode varies between tests.
    BlockWriter* writer = FDM_NewWriter(data, pool_.get(), mode, 0);
    Status first;
    for (size_t at = 0; at < bytes.size() && first.ok(); at += piece) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(piece, bytes.size() - at));
      first = FDM_WriteBytes(writer, bytes.data() + at, n);
    }
    // Finishing is done even after a failed write, but its status counts only when the writes went
    // well, so the caller sees the earliest failure.
    Status finished = FDM_FinishWriter(writer);
    if (first.ok()) first = std::move(finished);
    FDM_DeleteWriter(writer);
    // Buffers still missing from the free list after the writer is gone would show up here, on the
    // failing paths as well.
    EXPECT_EQ(pool_->free_list.count, pool_->buffer_count);
    return first;
  }
  uint32_t BlocksRead(MdDataSession* data) {
    uint8_t statistics[kSessionStatisticsSize];
    EXPECT_TRUE(MD_SessionStatistics(data, statistics).ok());
    return LoadLe32(statistics + 52);  // Units Read Last Access (DBSESSION 156)
  }

  test::ScratchLibrary library_;
  MdSession* session_ = nullptr;
  MediaDevice* device_ = nullptr;
  MdVolume* volume_ = nullptr;
  std::unique_ptr<BufferPool, PoolDeleter> pool_;
};

TEST_F(BlockStreamTest, BytesWrittenInPiecesReadBackWholeThenEndOfData) {
  Mount();
  // 328,914 bytes: five full blocks and a short sixth. Pieces of 7777 do not divide a block, so
  // the ninth piece (bytes 62,216 to 69,992) crosses the first block boundary and the last piece
  // holds only 2,280 bytes.
  const std::vector<uint8_t> bytes = Bytes(1, 5 * kBlock + 1234);
  MdDataSession* data = OpenWriter();
  ASSERT_TRUE(WriteAll(data, kFdmStreamMode, bytes, 7777).ok());
  EXPECT_EQ(MD_SessionCurrentBlock(data), 6u);  // one media block per transfer block
  CloseWriter(data);

  data = OpenReader();
  BlockReader* reader = FDM_NewReader(data, pool_.get(), 1);
  // 100 bytes more than were written, so that one read both delivers everything and runs into the
  // end of data. The count is then short, and the status is not ok although the bytes are good.
  std::vector<uint8_t> back(bytes.size() + 100);
  uint32_t got = 0;
  Status read = FDM_ReadBytes(reader, static_cast<uint32_t>(back.size()), back.data(), &got);
  EXPECT_EQ(got, bytes.size());
  back.resize(got);
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(read.code(), kFdmEndOfData);
  // The reads past the end met 0x14006D: kept as a note behind the result.
  EXPECT_TRUE(STATUS_HasCode(read.get(), kMdNoData));
  FDM_DeleteReader(reader);
  EXPECT_EQ(pool_->free_list.count, pool_->buffer_count);
  MD_CloseDataSession(data);
}

TEST_F(BlockStreamTest, FailedWriteSurfacesAtTheNextBufferOrAtFinish) {
  Mount();
  platform::VtlFault fault;
  fault.command = "write";
  fault.block = 2;
  fault.text = "scripted";
  ASSERT_TRUE(VTL_AddFault(library_.directory(), fault).ok());
  MdDataSession* data = OpenWriter();
  // Two half-block pieces fill a block, so the faulty block 2 holds the fifth and sixth of eight
  // pieces. The failure may come back from a later write or only from the finish; WriteAll returns
  // it either way.
  Status result = WriteAll(data, 0, Bytes(2, 4 * kBlock), kBlock / 2);
  EXPECT_EQ(result.code(), kMdFaultInjected);
  CloseWriter(data);
}

TEST_F(BlockStreamTest, EarlyWarningPassesInModeThreeOnlyAndTheHardEndFailsAlways) {
  struct Case { uint32_t mode; uint32_t blocks; StatusCode code; };
  const Case cases[] = {
      {3, 6, 0},                 // blocks 5 and 6 lie in the early-warning zone
      {1, 6, kMdEarlyWarning},
      {3, 9, kMdEndOfMedium},
      {1, 9, kMdEarlyWarning},   // writing stops at the first failure
      {0, 9, kMdEarlyWarning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " blocks " << c.blocks);
    // Eight blocks with a warning zone of the last three: six blocks reach into the zone and still
    // fit, while nine are one more than the medium holds.
    Mount(8ull * kBlock, 3ull * kBlock);
    MdDataSession* data = OpenWriter();
    Status result = WriteAll(data, c.mode, Bytes(3, c.blocks * kBlock), kBlock);
    EXPECT_EQ(result.code(), c.code);
    if (c.mode == 3 && c.blocks == 9) {
      EXPECT_TRUE(STATUS_HasCode(result.get(), kMdEndOfMedium));
    }
    CloseWriter(data);
    // Every case needs a fresh medium and pool, so the fixture is taken down inside the loop.
    TearDown();
    session_ = nullptr;
  }
}

TEST_F(BlockStreamTest, ReadAheadStaysNearTheWantedAndSeeksUseIt) {
  Mount();
  std::vector<uint8_t> bytes;
  // Each block is filled with its number plus one, so a single byte tells which block it came
  // from: a 3 means block 2.
  for (uint32_t b = 0; b < 8; ++b) bytes.insert(bytes.end(), kBlock, static_cast<uint8_t>(b + 1));
  MdDataSession* data = OpenWriter();
  ASSERT_TRUE(WriteAll(data, 0, bytes, kBlock).ok());
  CloseWriter(data);

  data = OpenReader();
  BlockReader* reader = FDM_NewReader(data, pool_.get(), 0);
  uint8_t out[10];
  uint32_t got = 0;
  // Wanting 10 bytes with 100,000 of read-ahead asks for 100,010. One block of 65,536 falls short
  // and two make 131,072, so a third is not needed; the limit checked below is 165,546.
  ASSERT_TRUE(FDM_ReadBytes(reader, 10, out, &got).ok());
  EXPECT_EQ(out[0], 1);
  // Queued reads: at most what reaches 100,000 bytes beyond the wanted.
  EXPECT_LT(reader->bytes_queued, 10u + kFdmReadAhead + kBlock);
  // Two reads were posted for the first 10 bytes; one of them is current.
  EXPECT_EQ(FdmInFlight(&reader->common), 1u);

  // Forward, inside the read-ahead: no block is read twice.
  ASSERT_TRUE(FDM_SeekBlockOffset(reader, 2, 5).ok());
  ASSERT_TRUE(FDM_ReadBytes(reader, 1, out, &got).ok());
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(reader->block_number, 2u);
  // Backwards: the read-ahead is drained and the session seeks.
  ASSERT_TRUE(FDM_SeekBlockOffset(reader, 1, 0).ok());
  ASSERT_TRUE(FDM_ReadBytes(reader, 1, out, &got).ok());
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(reader->block_number, 1u);
  // Still the start of block 1 although one byte has been taken from it: the position is that of
  // the current block, not of the next byte.
  EXPECT_EQ(reader->byte_position, kBlock);
  FDM_DeleteReader(reader);
  EXPECT_EQ(pool_->free_list.count, pool_->buffer_count);
  // Blocks 0 to 4 or so were read once; block 1 and on again after the seek.
  EXPECT_GT(BlocksRead(data), 5u);
  MD_CloseDataSession(data);
}

// A target that delivers whole buffers for a number of reads, then nothing.
struct ScriptedTarget {
  uint32_t full_reads;
  uint32_t reads = 0;
  std::vector<uint8_t> written = {};
};
// Fills each buffer with the number of the read. The end of the data set is told by a count of 0,
// with the return code staying 0.
uint32_t TargetRead(void* connection, uint32_t, uint32_t wanted, uint32_t* count,
                    uint8_t* buffer) {
  auto* target = static_cast<ScriptedTarget*>(connection);
  ++target->reads;
  *count = target->reads <= target->full_reads ? wanted : 0;
  std::fill(buffer, buffer + *count, static_cast<uint8_t>(target->reads));
  return 0;
}
uint32_t TargetWrite(void* connection, uint32_t, uint32_t count, const uint8_t* buffer) {
  auto* target = static_cast<ScriptedTarget*>(connection);
  target->written.insert(target->written.end(), buffer, buffer + count);
  return 0;
}
int g_checks = 0;
// Fails from the check numbered by the limit onwards; a limit of 100 is never reached in these
// cases.
Status CountingAbort(void* limit) {
  ++g_checks;
  if (g_checks >= *static_cast<int*>(limit)) return STATUS_New(0x17000F, nullptr, "");
  return nullptr;
}

TEST_F(BlockStreamTest, TargetReadsCheckForAbortEveryEighthRead) {
  struct Case { uint32_t full_reads; int abort_at; uint32_t reads; int checks; StatusCode code; };
  const Case cases[] = {
      {1, 100, 2, 0, 0},         // a full read then an empty one ends the data set
      {20, 100, 21, 2, 0},       // checks after the 7th and 15th reads
      {20, 2, 15, 2, 0x17000F},  // the second check fails: no read after it
  };
  for (const Case& c : cases) {
    // Makes one distinct number per case: 1100, 20100 and 20002.
    SCOPED_TRACE(c.full_reads * 1000 + c.abort_at);
    Mount();
    MdDataSession* data = OpenWriter();
    BlockWriter* writer = FDM_NewWriter(data, pool_.get(), 0, 0);
    g_checks = 0;
    // The writer gets only the address, so this must stay alive until the writer is deleted below.
    int limit = c.abort_at;
    FDM_SetAbortCheck(&writer->common, &CountingAbort, &limit);
    ScriptedTarget target{c.full_reads};
    FdmTarget seam{&TargetRead, &TargetWrite, &target};
    uint32_t bytes = 0;
    Status read = FDM_ReadDataSetFromTarget(writer, seam, 1, &bytes);
    EXPECT_EQ(read.code(), c.code);
    EXPECT_EQ(target.reads, c.reads);
    EXPECT_EQ(g_checks, c.checks);
    // The data set is counted even when the abort check cut it short.
    EXPECT_EQ(writer->common.data_sets, 1u);
    // The buffer read just before the failing check counts too: 15 reads give 983,040 bytes. The
    // empty read adds nothing, so 21 reads give 20 blocks.
    EXPECT_EQ(bytes, std::min(c.reads, c.full_reads) * kBlock);
    EXPECT_TRUE(FDM_FinishWriter(writer).ok());
    FDM_DeleteWriter(writer);
    CloseWriter(data);
    TearDown();
    session_ = nullptr;
  }
}

// A frame reader stand-in: every data set is exactly one block long.
Status OneBlockDataSets(BlockReader* reader) { return nullptr; }
// The hook leaves the reader untouched, so the test sets the data set's state by hand.
const FdmFrameOps kOneBlockFrames = {nullptr, nullptr, &OneBlockDataSets};

TEST_F(BlockStreamTest, DataSetBytesGoToTheTargetUpToTheirLength) {
  Mount();
  std::vector<uint8_t> bytes;
  for (uint32_t b = 0; b < 3; ++b) bytes.insert(bytes.end(), kBlock, static_cast<uint8_t>(b + 1));
  MdDataSession* data = OpenWriter();
  ASSERT_TRUE(WriteAll(data, 0, bytes, kBlock).ok());
  CloseWriter(data);
  data = OpenReader();
  BlockReader* reader = FDM_NewReader(data, pool_.get(), 0);
  reader->common.frames = &kOneBlockFrames;
  ASSERT_TRUE(FDM_SeekBlockOffset(reader, 1, 100).ok());
  // Stands for a data set of 1000 bytes starting at offset 100 of block 1. The block holds far
  // more, so only the remaining count stops the transfer.
  reader->in_data_set = 1;
  reader->remaining = 1000;
  ScriptedTarget target{0};
  FdmTarget seam{&TargetRead, &TargetWrite, &target};
  uint32_t moved = 0;
  ASSERT_TRUE(FDM_WriteDataSetToTarget(reader, seam, 7, &moved).ok());
  EXPECT_EQ(moved, 1000u);
  // All twos: the bytes came from block 1 alone.
  EXPECT_EQ(target.written, std::vector<uint8_t>(1000, 2));
  EXPECT_EQ(reader->in_data_set, 0u);
  EXPECT_EQ(reader->common.data_sets, 1u);
  FDM_DeleteReader(reader);
  MD_CloseDataSession(data);
}

}  // namespace
}  // namespace orv
