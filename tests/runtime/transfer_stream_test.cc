// The transfer stream, the code-space tests, the limited array in place and
// the location context.
#include "runtime/transfer_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/dyn_array.h"
#include "runtime/location_ops.h"
#include "runtime/status_spaces.h"

namespace orv {
namespace {

// Writes 5000 * 37 = 185000 bytes through a 64-byte buffer, so the stream has to move on to
// storage of its own early. The byte pattern shifts by 7 per chunk, which makes lost or swapped
// chunks visible.
TEST(TransferStreamTest, GrowsPastTheAttachedBufferAndKeepsEveryByte) {
  uint8_t buffer[64];
  TransferStream stream{};
  XFER_AttachBuffer(&stream, buffer, sizeof buffer);
  XFER_Reset(&stream);
  std::vector<uint8_t> written;
  for (uint32_t i = 0; i < 5000; ++i) {
    uint8_t chunk[37];
    for (uint32_t k = 0; k < sizeof chunk; ++k) chunk[k] = static_cast<uint8_t>(i * 7 + k);
    uint32_t count = 0;
    ASSERT_TRUE(XFER_Write(&stream, chunk, sizeof chunk, &count).ok());
    ASSERT_EQ(count, sizeof chunk);
    written.insert(written.end(), chunk, chunk + sizeof chunk);
  }
  EXPECT_EQ(stream.end, written.size());
  // Starts at 1 so that the 0 reported by the seek cannot be a leftover.
  uint32_t position = 1;
  ASSERT_TRUE(XFER_Seek(&stream, 0, kXferFromStart, &position).ok());
  EXPECT_EQ(position, 0u);
  // Ten bytes more than were written: the read must stop at the end and report the shorter count.
  std::vector<uint8_t> back(written.size() + 10);
  uint32_t count = 0;
  ASSERT_TRUE(XFER_Read(&stream, back.data(), static_cast<uint32_t>(back.size()), &count).ok());
  ASSERT_EQ(count, written.size());
  back.resize(count);
  EXPECT_EQ(back, written);
  XFER_End(&stream);
}

TEST(TransferStreamTest, SeeksFromBothEndsAndRefusesPlacesOutside) {
  uint8_t buffer[16];
  TransferStream stream{};
  XFER_AttachBuffer(&stream, buffer, sizeof buffer);
  uint32_t count = 0;
  ASSERT_TRUE(XFER_Write(&stream, "abcdef", 6, &count).ok());
  uint32_t position = 0;
  // An offset from the end counts backwards: 6 - 2 = 4. The read of four bytes then gets the two
  // that are left and leaves the position at 6.
  ASSERT_TRUE(XFER_Seek(&stream, 2, kXferFromEnd, &position).ok());
  EXPECT_EQ(position, 4u);
  char out[4] = {};
  ASSERT_TRUE(XFER_Read(&stream, out, 4, &count).ok());
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(std::memcmp(out, "ef", 2), 0);
  // 7 lies one past the end of 6, and 2 is not an accepted origin. Both give the same code and
  // leave the position where it was.
  EXPECT_EQ(XFER_Seek(&stream, 7, kXferFromStart, &position).code(), 0x7C0016u);
  EXPECT_EQ(XFER_Seek(&stream, 0, 2, &position).code(), 0x7C0016u);
  EXPECT_EQ(stream.position, 6u);
  // Overwriting in the middle keeps the end.
  ASSERT_TRUE(XFER_Seek(&stream, 1, kXferFromStart, &position).ok());
  ASSERT_TRUE(XFER_Write(&stream, "XY", 2, &count).ok());
  EXPECT_EQ(stream.end, 6u);
  // Six bytes fit the attached 16-byte buffer, so the data can be checked there directly.
  EXPECT_EQ(std::memcmp(buffer, "aXYdef", 6), 0);
  XFER_End(&stream);
}

TEST(StatusSpacesTest, FindsForeignCodesAnywhereInTheChain) {
  Status chain = STATUS_New(0x210001, nullptr, "");
  Status foreign = STATUS_New(0xFFFBFFF0, nullptr, "");
  foreign->code_space = kCodeSpaceSms;
  STATUS_Chain(&chain, std::move(foreign));
  EXPECT_TRUE(STATUS_InCodeSpace(chain.get(), kCodeSpaceSms));
  EXPECT_TRUE(STATUS_InCodeSpace(chain.get(), kCodeSpaceSystem));
  EXPECT_FALSE(STATUS_InCodeSpace(chain.get(), kCodeSpaceNds));
  EXPECT_TRUE(STATUS_HasForeignCode(chain.get(), 0xFFFBFFF0, kCodeSpaceSms));
  // The code is in the chain, but in the system space. Code and space must match on the same
  // status.
  EXPECT_FALSE(STATUS_HasForeignCode(chain.get(), 0x210001, kCodeSpaceSms));
  EXPECT_FALSE(STATUS_InCodeSpace(nullptr, kCodeSpaceSms));
}

TEST(LimitedArrayTest, InPlaceArrayOfRecordsHasNoLimit) {
  DynArray array;
  // The array lives on the stack and is set up in place for 52-byte records, so it ends with
  // destruct and is not freed itself.
  CL_InitLimited(&array, kDynArrayNoLimit, 500, 52, 3);
  uint8_t record[52] = {};
  for (uint32_t i = 0; i < 1200; ++i) {
    // The index goes into the first four bytes, so record 1100 can be recognized when it is read
    // back.
    std::memcpy(record, &i, 4);
    ASSERT_TRUE(CL_Append(&array, record).ok());
  }
  EXPECT_EQ(array.count, 1200u);
  uint8_t out[52];
  ASSERT_TRUE(CL_Get(&array, 1100, out).ok());
  uint32_t value;
  std::memcpy(&value, out, 4);
  EXPECT_EQ(value, 1100u);
  array.operations->destruct(&array);
}

// The context goes in brackets before server and volume, and a UNC name is rewritten to the slash
// form. "VOL:" names no server, so the call returns -1 and the text stays as parsed.
TEST(LocationContextTest, PlacesServerAndVolumeInTheContext) {
  struct Case { const char* text; const char* context; int result; const char* expected; };
  const Case cases[] = {
      {"SRV/VOL:", "OU=Sales", 0, "[OU=Sales]SRV/VOL"},
      {"\\\\SRV\\SHARE", "CTX", 0, "[CTX]SRV/SHARE"},
      {"VOL:", "CTX", -1, "VOL:"},
  };
  for (const Case& c : cases) {
    NetLocation location;
    LOC_Clear(&location);
    ASSERT_NE(LOC_Parse(&location, c.text), 0u) << c.text;
    EXPECT_EQ(LOC_SetLocationContext(&location, c.context), c.result) << c.text;
    EXPECT_STREQ(location.text, c.expected) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(location.notation, kLocContext);
    }
  }
}

}  // namespace
}  // namespace orv
