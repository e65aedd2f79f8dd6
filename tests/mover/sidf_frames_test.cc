/*
 * Runs the frame writer and reader against blocks held in memory, then checks the session index
 * written through the same block interface. The writer puts a data-set frame before each data set
 * and a continuation frame at the start of a block that carries one on; the length in a frame
 * covers only the data within its own block. The resulting blocks are handed to an in-memory
 * reader, which follows those frames or seeks to a recorded block and offset. The calls run in the
 * order begin, write, finish, and finishing queues the partly filled last block.
 */
#include "mover/sidf_frames.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "mover/session_index.h"
#include "mover/sidf_fields.h"
#include "runtime/byte_order.h"
#include "tests/helpers/test_env.h"
#include "tests/mover/sidf_golden.h"

namespace orv {
namespace {

using test::Bytes;
using test::Cat;

// Transfer blocks of `length` bytes kept in memory, one media block each.
class MemoryWriter : public FrameBlockWriter {
 public:
  // The length is fixed for the writer's lifetime, so all queued blocks have the same size however
  // little of them was used.
  explicit MemoryWriter(uint32_t length) : length_(length) {}
  // Null between QueueBlock and the next TakeBlock, which tells the frame code that no block is
  // open.
  uint8_t* BlockStart() override { return has_ ? current_.data() : nullptr; }
  uint32_t BlockLength() const override { return length_; }
  uint32_t BlockUsed() const override { return used_; }
  void Advance(uint32_t bytes) override { used_ += bytes; }
  // Stores the whole block, unused rest included. The used count is left alone until TakeBlock
  // resets it.
  Status QueueBlock() override {
    blocks.push_back(current_);
    has_ = false;
    return nullptr;
  }
  // Zero-filling matters: the tests expect zeros after the last data, and readers treat zero bytes
  // in a block's rest as padding.
  Status TakeBlock() override {
    current_.assign(length_, 0);
    used_ = 0;
    has_ = true;
    return nullptr;
  }
  // Counts the block being filled, as the media session does once taken.
  uint32_t SessionBlockNumber() const override {
    // Gives 1 while the first block is being filled, whereas FDM_BeginDataSet reports that same
    // block as 0.
    return static_cast<uint32_t>(blocks.size()) + (has_ ? 1 : 0);
  }
  uint32_t VolumeBlockSize() const override { return length_; }

  std::vector<Bytes> blocks;

 private:
  uint32_t length_;
  Bytes current_;
  uint32_t used_ = 0;
  // Separates an open block with nothing in it from having no block at all; the used count is 0 in
  // both cases at the start.
  bool has_ = false;
};

// Expected bytes of a data-set frame: marker 4, stamp 1 + 16, length 6, close 2, together 29. The
// helper fills only the two low length bytes, enough for the small blocks used here.
Bytes DataSetFrame(uint32_t length) {
  return Cat({{0x09, 0x02, 0xA5, 0x5A, 0x54},
              test::StampUtcValue(),
              {0x0B, 0x04, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), 0, 0},
              {0x09, 0x00}});
}

// Has no stamp, so it takes 5 + 6 + 3 = 14 bytes. Opening and closing fields use the same FID
// 0x8001, the closing one with size 0.
Bytes ContinuationFrame(uint32_t length) {
  return {0x80, 0x01, 0x02, 0xA5, 0x5A, 0x0B, 0x04, static_cast<uint8_t>(length),
          static_cast<uint8_t>(length >> 8), 0, 0, 0x80, 0x01, 0x00};
}

Bytes Data(uint32_t n, uint8_t fill) { return Bytes(n, fill); }

// Data-set frames contain a time stamp, so zone and clock are held fixed to make whole blocks
// comparable with literal bytes.
class FrameTest : public ::testing::Test {
 protected:
  test::ScopedTimeZone tz_{"UTC0"};
  test::ScopedStampClock clock_;
};

TEST_F(FrameTest, FrameSizesAndBytes) {
  ASSERT_EQ(DataSetFrame(0).size(), kFrameDataSetLength);
  ASSERT_EQ(ContinuationFrame(0).size(), kFrameContinuationLength);
  MemoryWriter w(256);
  // Starting at 99 proves that both outputs are really set, as the expected result is 0 for each.
  uint32_t block = 99, offset = 99;
  ASSERT_FALSE(FDM_BeginDataSet(w, &block, &offset));
  EXPECT_EQ(block, 0u);
  EXPECT_EQ(offset, 0u);
  const Bytes data = Data(40, 0x33);
  ASSERT_FALSE(FDM_WriteBytes(w, data.data(), 40));
  ASSERT_FALSE(FDM_FinishFrames(w));
  ASSERT_EQ(w.blocks.size(), 1u);
  Bytes expected = Cat({DataSetFrame(40), data});
  // The frame and data take 29 + 40 = 69 bytes; the remaining 187 must be zero.
  expected.resize(256, 0);
  EXPECT_EQ(w.blocks[0], expected);
}

// A data set that ends exactly at a block end, followed by another: the next
// block starts with a continuation frame whose length stays 0.
TEST_F(FrameTest, DataSetEndingAtBlockEnd) {
  MemoryWriter w(256);
  uint32_t block, offset;
  ASSERT_FALSE(FDM_BeginDataSet(w, &block, &offset));
  // 227 bytes plus the 29-byte frame fill the block exactly.
  const Bytes first = Data(256 - 29, 0x11);
  ASSERT_FALSE(FDM_WriteBytes(w, first.data(), static_cast<uint32_t>(first.size())));
  // The full block is queued by the write itself, before another data set or the finish asks for
  // it.
  ASSERT_EQ(w.blocks.size(), 1u);
  ASSERT_FALSE(FDM_BeginDataSet(w, &block, &offset));
  EXPECT_EQ(block, 1u);
  // The new frame sits behind the 14-byte continuation frame, and the recorded offset has to point
  // at the frame, not at the block start.
  EXPECT_EQ(offset, 14u);
  const Bytes second = Data(300, 0x22);
  // Block 1 has 256 - 14 - 29 = 213 bytes left for data, so the other 87 move on to block 2 behind
  // a continuation frame.
  ASSERT_FALSE(FDM_WriteBytes(w, second.data(), 300));
  ASSERT_FALSE(FDM_FinishFrames(w));
  ASSERT_EQ(w.blocks.size(), 3u);
  EXPECT_EQ(w.blocks[0], Cat({DataSetFrame(227), first}));
  EXPECT_EQ(w.blocks[1], Cat({ContinuationFrame(0), DataSetFrame(213), Data(213, 0x22)}));
  Bytes third = Cat({ContinuationFrame(87), Data(87, 0x22)});
  third.resize(256, 0);
  EXPECT_EQ(w.blocks[2], third);
}

// 49 bytes left: the block goes out with its rest unfilled and the frame
// opens the next block; 50 bytes left: the frame goes into this block.
TEST_F(FrameTest, FortyNineAndFiftyBytesLeft) {
  for (uint32_t left : {49u, 50u}) {
    SCOPED_TRACE(left);
    MemoryWriter w(256);
    uint32_t block, offset;
    ASSERT_FALSE(FDM_BeginDataSet(w, &block, &offset));
    // Gives 178 bytes for 49 left and 177 for 50 left. A frame of 29 bytes would fit in either
    // case, so the limit is about more than the frame itself.
    const uint32_t n = 256 - 29 - left;
    const Bytes first = Data(n, 0x11);
    ASSERT_FALSE(FDM_WriteBytes(w, first.data(), n));
    ASSERT_FALSE(FDM_BeginDataSet(w, &block, &offset));
    ASSERT_FALSE(FDM_FinishFrames(w));
    ASSERT_EQ(w.blocks.size(), 2u - (left == 50 ? 1 : 0));
    if (left == 49) {
      EXPECT_EQ(block, 1u);
      // Offset 0, with no continuation frame: the earlier data set ended inside block 0, unlike
      // the case where it ran up to the block end.
      EXPECT_EQ(offset, 0u);
      Bytes expected = Cat({DataSetFrame(n), first});
      expected.resize(256, 0);
      EXPECT_EQ(w.blocks[0], expected);
      Bytes next = DataSetFrame(0);
      next.resize(256, 0);
      EXPECT_EQ(w.blocks[1], next);
    } else {
      EXPECT_EQ(block, 0u);
      // 29 + 177 = 206, the position right behind the first data set.
      EXPECT_EQ(offset, 29 + n);
      Bytes expected = Cat({DataSetFrame(n), first, DataSetFrame(0)});
      expected.resize(256, 0);
      EXPECT_EQ(w.blocks[0], expected);
    }
  }
}

// The reader side over the blocks the writer made.
class MemoryReader : public FrameBlockReader {
 public:
  // Keeps a reference, so the vector must outlive the reader and must not be resized while it is
  // in use.
  explicit MemoryReader(const std::vector<Bytes>& blocks) : blocks_(blocks) {}
  const uint8_t* At() const override {
    return index_ < blocks_.size() ? blocks_[index_].data() + pos_ : nullptr;
  }
  uint32_t Left() const override {
    return index_ < blocks_.size() ? static_cast<uint32_t>(blocks_[index_].size() - pos_) : 0;
  }
  // Unchecked: callers may skip at most Left() bytes, because Left() subtracts the position from
  // the block size in unsigned arithmetic.
  void Skip(uint32_t bytes) override { pos_ += bytes; }
  Status NextBlock() override {
    // At the last block the position stays as it is and only the status tells the end.
    if (index_ + 1 >= blocks_.size()) return STATUS_New(kFdmEndOfData, nullptr, "");
    ++index_;
    pos_ = 0;
    return nullptr;
  }
  Status SeekBlock(uint32_t media_block, uint32_t offset) override {
    // An offset equal to the block size is accepted and leaves the reader at the block end with
    // nothing left.
    if (media_block >= blocks_.size() || offset > blocks_[media_block].size()) {
      return STATUS_New(kFdmEndOfData, nullptr, "");
    }
    index_ = media_block;
    pos_ = offset;
    return nullptr;
  }
  size_t index() const { return index_; }
  uint32_t pos() const { return pos_; }

 private:
  const std::vector<Bytes>& blocks_;
  size_t index_ = 0;
  uint32_t pos_ = 0;
};

TEST_F(FrameTest, ReaderFollowsContinuationsAndFindsFrames) {
  MemoryWriter w(256);
  uint32_t block, offset;
  ASSERT_FALSE(FDM_BeginDataSet(w, &block, &offset));
  const Bytes first = Data(227 + 100, 0x11);  // fills block 0 and 100 bytes of block 1
  ASSERT_FALSE(FDM_WriteBytes(w, first.data(), static_cast<uint32_t>(first.size())));
  ASSERT_FALSE(FDM_FinishFrames(w));
  MemoryReader r(w.blocks);
  // Moves past all 256 bytes of block 0, so the check has to fetch the next block by itself before
  // it can look for a frame.
  r.Skip(29 + 227);
  bool fresh = true;
  ASSERT_FALSE(FDM_CheckBlockFrame(r, &fresh));
  EXPECT_FALSE(fresh);
  EXPECT_TRUE(r.inside);
  // Taken from the continuation frame, which has been consumed: the reader now stands on the first
  // data byte at 14.
  EXPECT_EQ(r.remaining, 100u);
  EXPECT_EQ(r.index(), 1u);
  EXPECT_EQ(r.pos(), 14u);
  // After the data the rest of the block is zero: passed over to the end.
  r.Skip(100);
  Status s = FDM_CheckBlockFrame(r, &fresh);
  EXPECT_EQ(s.code(), kFdmEndOfData);

  // Continuation of length 0 followed by a data-set frame.
  std::vector<Bytes> blocks = {Cat({ContinuationFrame(0), DataSetFrame(3), {1, 2, 3}})};
  MemoryReader r2(blocks);
  // A length of 0 carries no data, so the check goes on to what follows. It stops in front of the
  // data-set frame without consuming it, hence position 14 and inside false.
  ASSERT_FALSE(FDM_CheckBlockFrame(r2, &fresh));
  EXPECT_TRUE(fresh);
  EXPECT_FALSE(r2.inside);
  EXPECT_EQ(r2.pos(), 14u);
}

// Positioning on recorded data sets, one of them with its characteristics
// section cut by the block end.
TEST_F(FrameTest, SeekDataSetSkipsCharacteristicsAcrossABlockEnd) {
  uint8_t scan[64] = {};
  StoreLe16(scan + 48, 3);
  Bytes names = test::OneNameBuffer();
  uint8_t section[512];
  SidfCursor c = {section, sizeof section};
  const uint32_t n = SIDF_PutCharacteristics(c, scan, names.data());
  ASSERT_EQ(n, 155u);
  MemoryWriter w(256);
  uint32_t block1, offset1, block2, offset2;
  ASSERT_FALSE(FDM_BeginDataSet(w, &block1, &offset1));
  ASSERT_FALSE(FDM_WriteBytes(w, section, n));
  const Bytes first = Data(10, 0x11);
  ASSERT_FALSE(FDM_WriteBytes(w, first.data(), 10));
  ASSERT_FALSE(FDM_BeginDataSet(w, &block2, &offset2));
  EXPECT_EQ(block2, 0u);
  // 29 + 155 + 10 = 194. That leaves 62 bytes, above the limit of 50, so the second frame goes
  // into the same block with 33 bytes of room behind it.
  EXPECT_EQ(offset2, 194u);
  ASSERT_FALSE(FDM_WriteBytes(w, section, n));  // 33 bytes here, 122 in the next block
  const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
  ASSERT_FALSE(FDM_WriteBytes(w, hello.data(), 5));
  ASSERT_FALSE(FDM_FinishFrames(w));
  ASSERT_EQ(w.blocks.size(), 2u);
  // 122 bytes of the section plus the 5 data bytes. The frame does not distinguish between the
  // two.
  EXPECT_EQ(Bytes(w.blocks[1].begin(), w.blocks[1].begin() + 14), ContinuationFrame(127));

  MemoryReader r(w.blocks);
  // With the last argument true the reader passes the section and stops at the data: 165 framed
  // bytes less 155 leave 10.
  ASSERT_FALSE(FDM_SeekDataSet(r, block1, offset1, true));
  EXPECT_EQ(r.remaining, 10u);
  EXPECT_EQ(Bytes(r.At(), r.At() + 10), first);
  ASSERT_FALSE(FDM_SeekDataSet(r, block2, offset2, false));
  // Without skipping, the reader stands at the start of the section, and the count covers only
  // this block's part of it.
  EXPECT_EQ(r.remaining, 33u);
  ASSERT_FALSE(FDM_SeekDataSet(r, block2, offset2, true));
  EXPECT_EQ(r.index(), 1u);
  // Skipping used up the 33 bytes in block 0, crossed the continuation frame and took the other
  // 122 from block 1.
  EXPECT_EQ(r.pos(), 14u + 122u);
  EXPECT_EQ(r.remaining, 5u);
  EXPECT_EQ(Bytes(r.At(), r.At() + 5), hello);
  // Not a frame at the recorded place.
  EXPECT_EQ(FDM_SeekDataSet(r, 0, 5, true).code(), kFdmBadFraming);
}

TEST_F(FrameTest, BadFramingAndLengthsBeyondTheBlock) {
  bool fresh;
  // The marker value and closing field look right, but FID 0x13 opens neither kind of frame.
  std::vector<Bytes> garbage = {{0x13, 0x02, 0xA5, 0x5A, 0x13, 0x00}};
  MemoryReader r(garbage);
  EXPECT_EQ(FDM_CheckBlockFrame(r, &fresh).code(), kFdmBadFraming);
  // A continuation whose length reaches past its block.
  std::vector<Bytes> too_long = {Cat({ContinuationFrame(20), Data(10, 7)})};
  MemoryReader r2(too_long);
  // The frame claims 20 bytes where 10 follow. Refusing it keeps remaining within the block, which
  // callers rely on when they skip by it.
  EXPECT_EQ(FDM_CheckBlockFrame(r2, &fresh).code(), kFdmBadFraming);
  // FID 0x808019 ends the block's data.
  std::vector<Bytes> end_marked = {{0x80, 0x80, 0x19, 0x00, 0x55}, DataSetFrame(0)};
  MemoryReader r3(end_marked);
  // The 0x55 behind the end mark must not be looked at; the frame is found at the start of the
  // next block.
  ASSERT_FALSE(FDM_CheckBlockFrame(r3, &fresh));
  EXPECT_TRUE(fresh);
  EXPECT_EQ(r3.index(), 1u);
}

TEST_F(FrameTest, FuzzBlockFrameCheck) {
  // Blocks of 128 bytes are shorter than the section, so each data set crosses a block end and the
  // mutations also reach continuation frames.
  MemoryWriter w(128);
  uint32_t block, offset;
  uint8_t scan[64] = {};
  Bytes names = test::OneNameBuffer();
  uint8_t section[512];
  SidfCursor c = {section, sizeof section};
  const uint32_t n = SIDF_PutCharacteristics(c, scan, names.data());
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(FDM_BeginDataSet(w, &block, &offset));
    ASSERT_FALSE(FDM_WriteBytes(w, section, n));
    const Bytes d = Data(60 + 70 * i, static_cast<uint8_t>(i + 1));
    ASSERT_FALSE(FDM_WriteBytes(w, d.data(), static_cast<uint32_t>(d.size())));
  }
  ASSERT_FALSE(FDM_FinishFrames(w));
  std::mt19937 rng(14);
  for (int round = 0; round < 5000; ++round) {
    std::vector<Bytes> blocks = w.blocks;
    for (int e = 0; e < 4; ++e) {
      Bytes& b = blocks[rng() % blocks.size()];
      b[rng() % b.size()] = static_cast<uint8_t>(rng());
    }
    MemoryReader r(blocks);
    // The step limit bounds the round whatever the damaged blocks contain.
    for (int step = 0; step < 20; ++step) {
      bool fresh = false;
      Status s = FDM_CheckBlockFrame(r, &fresh);
      if (s) break;
      // The invariant under test: after success, the promised bytes are present in the current
      // block.
      ASSERT_LE(r.remaining, r.Left());
      // A fresh frame has not been consumed, so one byte is skipped to move off it; otherwise the
      // next check would find the same frame again.
      r.Skip(fresh ? 1 : r.remaining);
    }
    // Positioning on every recorded place of the mutated blocks.
    for (uint32_t b = 0; b < blocks.size(); ++b) {
      for (uint32_t off : {0u, 29u, 60u, 100u}) {
        // A refusal is fine, as many of these offsets hold no frame. Only a successful seek has to
        // keep the bound.
        Status s = FDM_SeekDataSet(r, b, off, true);
        if (!s) {
          ASSERT_LE(r.remaining, r.Left());
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Session index.

SidfSessionHeader Header(uint32_t entries) {
  SidfSessionHeader h;
  h.session_name = "SV1";
  PTM_InitDateTime(&h.descriptor_time);
  PTM_SetDateTime(&h.descriptor_time, test::kStampTime);
  h.os_text = "NFS";
  h.os_version = "6";
  h.volume_time = h.descriptor_time;
  h.volume_header = "VH";
  h.first_flag = 1;
  h.entries = entries;
  return h;
}

// Expected header bytes, varying only in the entry count. The 0x808034 field lists 11 FIDs as four
// little-endian bytes each, 44 = 0x2C in all. They are FIDs the entries use, though not in the
// order the entries write them.
Bytes HeaderBytes(uint8_t entries) {
  Bytes fids;
  for (uint32_t f : {0x808014u, 0xC00060u, 0xC00070u, 0x81F2F7u, 0x81F0FDu, 0x81F2FBu, 0x11u,
                     0x27u, 0x28u, 0x12u, 0x50u}) {
    for (int i = 0; i < 4; ++i) fids.push_back(static_cast<uint8_t>(f >> (8 * i)));
  }
  return Cat({
      {0x80, 0x80, 0x10, 0x02, 0xA5, 0x5A},
      {0x80, 0x72, 0xFF, 0xFF, 0xFF, 0xFF},
      {0x80, 0x80, 0x05, 0x04, 'S', 'V', '1', 0x00},
      {0x80, 0xF4, 0x03}, test::StampUtcValue(),
      {0x80, 0x80, 0x34, 0x2C}, fids,
      {0x80, 0x09, 0x02, 0x01, 0x00},
      {0x02, 0x01, 0x00},
      {0x03, 0x02, 0x04, 0x00},
      {0x04, 0x02, '6', 0x00},
      {0x80, 0xF4, 0x00}, test::StampUtcValue(),
      {0x80, 0x80, 0x30, 0x03, 'V', 'H', 0x00},
      {0xC0, 0x00, 0xF0, 0x00, 0x01},
      {0xC0, 0x00, 0xF0, 0x01, 0x00},
      {0x80, 0x80, 0x21, 0x04, entries, 0x00, 0x00, 0x00},
      {0x80, 0xF1, 0x00, 0x01, 0x00},
      {0x80, 0x80, 0x12, 0x04, 0x00, 0x00, 0x00, 0x00},
  });
}

// Repeats the FID that opens the index, 0x808010, with size 0.
const Bytes kIndexClose = {0x80, 0x80, 0x10, 0x00};

// State passed through the callback's context. The position only moves forward, so a list serves
// one index.
struct EntryList {
  std::vector<SidfIndexEntry> entries;
  size_t next = 0;
};

Status NextEntry(void* context, SidfIndexEntry* entry) {
  auto* list = static_cast<EntryList*>(context);
  // The end of the entries is reported as a status, which the index writer must take as a normal
  // finish and not pass on as an error.
  if (list->next == list->entries.size()) return STATUS_New(kSiNoMoreEntries, nullptr, "");
  *entry = list->entries[list->next++];
  return nullptr;
}

// Joins the blocks and cuts them to the reported length, which removes the zero padding of the
// last block.
Bytes WriteIndex(const SidfSessionHeader& header, EntryList& list, uint32_t* written) {
  MemoryWriter w(4096);
  Status s = SI_WriteSessionIndexBody(w, header, NextEntry, &list, written);
  EXPECT_FALSE(s);
  Bytes all;
  for (const Bytes& b : w.blocks) all.insert(all.end(), b.begin(), b.end());
  all.resize(*written);
  return all;
}

TEST_F(FrameTest, SessionIndexWithoutEntries) {
  EntryList none;
  uint32_t written = 0;
  const Bytes index = WriteIndex(Header(0), none, &written);
  const Bytes expected = Cat({HeaderBytes(0), kIndexClose});
  EXPECT_EQ(written, expected.size());
  EXPECT_EQ(index, expected);
}

TEST_F(FrameTest, SessionIndexEntriesSharingABlock) {
  Bytes names = test::OneNameBuffer();
  EntryList list;
  // The entries hold only a pointer to the name buffer, so it has to stay alive until the index is
  // written.
  list.entries = {{10, 0, 0, 0, 0x586F53CA, 0x10, 0x100, names.data()},
                  {10, 200, 1, 0, 0x586F53CA, 0x00, 0x200, names.data()},
                  {14, 5, 0, 1, 0x586F53CA, 0x00, 0x300, names.data()}};
  // Builds one expected entry. Field 0x08 with the block number is left out when the block equals
  // that of the entry before: blocks 10, 10, 14 give it for the first and third only.
  auto entry = [](bool block_field, uint8_t block, uint8_t offset, uint8_t fallback,
                  uint8_t mark, uint8_t flag, uint8_t size_high) {
    Bytes b;
    if (block_field) b = {0x08, 0x04, block, 0, 0, 0};
    return Cat({b,
                {0x80, 0x80, 0x14, 0x04, offset, 0, 0, 0},
                {0xC0, 0x00, 0x60, fallback},
                {0xC0, 0x00, 0x70, mark},
                {0x50, 0x01},
                {0x81, 0xF2, 0xF7, 0xCA, 0x53, 0x6F, 0x58},
                {0x81, 0xF0, 0xFD, flag},
                {0x81, 0xF2, 0xFB, 0x00, size_high, 0x00, 0x00},
                test::OneNameFields()});
  };
  uint32_t written = 0;
  const Bytes index = WriteIndex(Header(3), list, &written);
  const Bytes expected = Cat({HeaderBytes(3), entry(true, 10, 0, 0, 0, 0x10, 1),
                              entry(false, 10, 200, 1, 0, 0, 2), entry(true, 14, 5, 0, 1, 0, 3),
                              kIndexClose});
  EXPECT_EQ(index, expected);
}

TEST_F(FrameTest, IndexEntryThatDoesNotFitIsNotHalfWritten) {
  Bytes names = test::OneNameBuffer();
  SidfIndexEntry e{7, 1, 0, 0, 0, 0, 0, names.data()};
  uint8_t buffer[64];
  // With the block field the entry takes 6 + 8 + 4 + 4 + 2 + 7 + 4 + 7 + 19 = 61 bytes, so this is
  // one short.
  SidfCursor c = {buffer, 60};  // the entry needs 61
  bool have = false;
  uint32_t previous = 0;
  EXPECT_EQ(SIDF_PutIndexEntry(c, e, &have, &previous), 0u);
  EXPECT_EQ(c.at, buffer);
  // The remembered block must not change on a refusal. If it did, the retry would take block 7 as
  // already written and leave out field 0x08, giving 55 bytes and not 61.
  EXPECT_FALSE(have);
  c = {buffer, 61};
  EXPECT_EQ(SIDF_PutIndexEntry(c, e, &have, &previous), 61u);
  EXPECT_TRUE(have);
  EXPECT_EQ(previous, 7u);
}

}  // namespace
}  // namespace orv
