// Storage-management utilities: name buffers, the field codec, 64-bit counts.
#include "mover/sm_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/byte_order.h"

namespace orv {
namespace {

// Reads count little-endian 16-bit words starting at a plain byte address and widens them, so they
// compare directly with uint32_t lists. The caller vouches that 2 * count bytes are there.
std::vector<uint32_t> Words(const uint8_t* words, uint32_t count) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < count; ++i) out.push_back(LoadLe16(words + 2 * i));
  return out;
}

// Checks the laid-out bytes first and then the reader over the same buffer, so a layout change
// made alike in writer and reader still fails on the golden bytes.
TEST(NameBufferTest, ComponentsAndPositionsOfAPlainName) {
  uint8_t* buffer = nullptr;
  // The in-use word leaves out the two bytes of the size word: the header and entry below take 37
  // bytes, and 35 is stored.
  ASSERT_EQ(NWSMPutOneName(&buffer, 0, 0, 0, ":", "\\", "SYS:A\\B"), 0u);
  // Golden bytes: header, then the entry as laid out.
  const uint8_t expected[] = {
      0x00, 0x04, 0x23, 0x00, 0x01, 0x00,              // size 1024, in use 35, 1 name, gap 0
      0, 0, 0, 0, 0, 0, 0, 0,                          // name space 0, selection 0
      3,                                               // three components
      0, 0, 4, 0, 6, 0,                                // starts
      3, 0, 5, 0, 0, 0,                                // separators
      7, 0, 'S', 'Y', 'S', ':', 'A', '\\', 'B', 0};
  // Compares just the 37 laid-out bytes; what the rest of the 1024-byte block holds is left open.
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + sizeof expected),
            std::vector<uint8_t>(expected, expected + sizeof expected));
  SmsNameRecord record{};
  SmsNameHandle* handle = nullptr;
  ASSERT_EQ(SMS_GetFirstName(buffer, &record, &handle), 0u);
  EXPECT_EQ(record.count, 3);
  EXPECT_EQ(Words(record.component_starts, 3), (std::vector<uint32_t>{0, 4, 6}));
  // Position 3 is the colon and 5 the backslash. The last component has no separator after it and
  // gets 0.
  EXPECT_EQ(Words(record.separator_positions, 3), (std::vector<uint32_t>{3, 5, 0}));
  EXPECT_STREQ(record.name, "SYS:A\\B");
  // Running off the end also clears the caller's handle, so the close below is given a null one
  // and must answer kSmsBadHandle.
  EXPECT_EQ(SMS_GetNextName(&handle, &record), kSmsNoMoreNames);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(SMS_CloseNameHandle(&handle), kSmsBadHandle);
  // The buffer belongs to the caller and is released with free, whatever became of the handle.
  std::free(buffer);
}

// A name lacking the first separator is not split at all: count 0 and null arrays rather than one
// component starting at 0. Readers must test the count before touching the arrays.
TEST(NameBufferTest, NameWithoutTheFirstSeparatorHasNoPositions) {
  uint8_t* buffer = nullptr;
  ASSERT_EQ(NWSMPutOneName(&buffer, 4, 0, 0, ":", "\\", "PLAIN"), 0u);
  SmsNameRecord record{};
  ASSERT_EQ(NWSMGetDataSetName(buffer, 4, &record), 0u);
  EXPECT_EQ(record.count, 0);
  EXPECT_EQ(record.component_starts, nullptr);
  EXPECT_EQ(record.separator_positions, nullptr);
  // Lookup goes by name space: the entry was put under 4, so asking for 5 finds nothing.
  EXPECT_EQ(NWSMGetDataSetName(buffer, 5, &record), kSmsNoMoreNames);
  std::free(buffer);
}

// The number of names sits in the single byte at offset 4, so 255 is the most a buffer can state.
TEST(NameBufferTest, ManyNamesGrowTheBufferAndTheTwoHundredFiftySixthIsRefused) {
  uint8_t* buffer = nullptr;
  SmsNameHandle* handle = nullptr;
  // The put calls take the address of the buffer pointer because growing may move the block; keep
  // no pointer into it across a put.
  ASSERT_EQ(SMS_PutFirstName(&buffer, 0, 0, 0, ":", "/", "N0", &handle), 0u);
  // Numbers 1 to 254 join "N0" to make 255 names. Each number is also passed as the name space,
  // which lets the lookup of 200 below pick out one entry.
  for (uint32_t i = 1; i < 255; ++i) {
    const std::string name = "VOL:DIR/" + std::to_string(i);
    ASSERT_EQ(NWSMPutNextName(&buffer, handle, i, 0, 0, ":", "/", name.c_str()), 0u) << i;
  }
  EXPECT_EQ(NWSMPutNextName(&buffer, handle, 0, 0, 0, ":", "/", "ONE:MORE"), kSmsNoMoreNames);
  EXPECT_GT(LoadLe16(buffer), 1024u);
  EXPECT_EQ(buffer[4], 255);
  ASSERT_EQ(SMS_CloseNameHandle(&handle), 0u);
  SmsNameRecord record{};
  ASSERT_EQ(NWSMGetDataSetName(buffer, 200, &record), 0u);
  EXPECT_STREQ(record.name, "VOL:DIR/200");
  std::free(buffer);
}

// The block size is a 16-bit word, at most 65535. Two entries of a little over 25000 bytes fit; a
// third would need more than 75000.
TEST(NameBufferTest, GrowthPastTheSizeWordIsRefused) {
  uint8_t* buffer = nullptr;
  SmsNameHandle* handle = nullptr;
  const std::string long_name(25000, 'x');
  ASSERT_EQ(SMS_PutFirstName(&buffer, 0, 0, 0, nullptr, nullptr, long_name.c_str(), &handle), 0u);
  ASSERT_EQ(NWSMPutNextName(&buffer, handle, 0, 0, 0, nullptr, nullptr, long_name.c_str()), 0u);
  const uint32_t in_use = LoadLe16(buffer + 2);
  EXPECT_EQ(NWSMPutNextName(&buffer, handle, 0, 0, 0, nullptr, nullptr, long_name.c_str()),
            kSmsNoRoom);
  // A refused put must leave the buffer as it was: the same bytes in use and still two names.
  EXPECT_EQ(LoadLe16(buffer + 2), in_use);
  EXPECT_EQ(buffer[4], 2);
  SMS_CloseNameHandle(&handle);
  std::free(buffer);
}

// Each case changes one byte of a valid buffer. The walk must end in kSmsDamaged, not in
// kSmsNoMoreNames, which would pass the damage off as a normal end.
TEST(NameBufferTest, DamagedBuffersAreRefused) {
  uint8_t* buffer = nullptr;
  ASSERT_EQ(NWSMPutOneName(&buffer, 0, 0, 0, ":", "\\", "SYS:A\\B"), 0u);
  struct Case { uint32_t offset; uint8_t value; };
  const Case cases[] = {
      {3, 0xFF},             // in-use beyond the block
      {14, 200},             // component count past the entry
      {27, 0xF0},            // name length past the block
      {36, 'x'},             // the name's NUL missing
      {4, 3},                // more names than entries
      {5, 250},              // gap past the bytes in use
  };
  for (const Case& c : cases) {
    // Copies the whole block, because the size word still says 1024 and the reader may rely on
    // that many bytes being there.
    std::vector<uint8_t> copy(buffer, buffer + 1024);
    copy[c.offset] = c.value;
    SmsNameRecord record{};
    SmsNameHandle* handle = nullptr;
    // Damage need not show at the first name. With the name count raised to 3 the one real entry
    // may still be read, so the walk goes on until a call fails.
    uint32_t result = SMS_GetFirstName(copy.data(), &record, &handle);
    while (result == 0) result = SMS_GetNextName(&handle, &record);
    EXPECT_EQ(result, kSmsDamaged) << c.offset;
    if (handle != nullptr) SMS_CloseNameHandle(&handle);
  }
  std::free(buffer);
}

// Nodes and their names come from malloc and strdup, so the list can release them with free. An
// empty list is fine; a null holder is an error.
TEST(NameListTest, FreesEveryNodeAndClearsTheHolder) {
  SmsNameList* list = nullptr;
  for (int i = 0; i < 3; ++i) {
    auto* node = static_cast<SmsNameList*>(std::malloc(sizeof(SmsNameList)));
    node->name = strdup("name");
    node->next = list;
    list = node;
  }
  EXPECT_EQ(NWSMFreeNameList(&list), 0u);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(NWSMFreeNameList(&list), 0u);
  EXPECT_EQ(NWSMFreeNameList(nullptr), kSmsBadArgument);
}

// Bytes cut off in the FID or the size are damage, while a value cut short is a success with the
// rest counted in beyond.
TEST(FieldCodecTest, DecodesFidsAndSizes) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t result, fid, size_low, taken, beyond;
  };
  // Take the row with 36864: 0x81 announces two size bytes, low one first, so 00 90 is 0x9000.
  // Three value bytes are present, which leaves 36861 beyond, and 1 + 3 + 3 bytes are taken.
  const Case cases[] = {
      {{0x80, 0x01, 0x02, 0xAA, 0xBB}, 0, 0x8001, 2, 5, 0},
      {{0x80, 0x80, 0x10, 0x01, 0xAA}, 0, 0x808010, 1, 5, 0},
      {{0xC0, 0x00, 0xF0, 0x00, 0x00}, 0, 0xC000F000, 1, 5, 0},  // fixed: 2^0 bytes
      {{0x00, 0x00, 0x05, 0x00}, 0, 5, 0, 4, 0},                  // zeros skipped, size 0
      {{0x07, 0x81, 0x00, 0x90, 1, 2, 3}, 0, 7, 36864, 7, 36861},
      {{0x07, 0xC5}, 0, 7, 1, 2, 0},                              // value in the size byte
      {{0x41, 0x11, 0x22}, 0, 0x41, 2, 3, 0},                     // fixed: 2^1 bytes
      {{0x00, 0x00}, kSmsDamaged, 0, 0, 0, 0},
      {{0x80}, kSmsDamaged, 0, 0, 0, 0},
      {{0x07}, kSmsDamaged, 0, 0, 0, 0},
      {{0x07, 0x82, 0x01}, kSmsDamaged, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SmdfField field{};
    const uint32_t result =
        SMDFGetNextField(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &field);
    ASSERT_EQ(result, c.result) << std::hex << c.fid;
    if (result != 0) continue;
    EXPECT_EQ(field.fid, c.fid);
    EXPECT_EQ(field.size[0], c.size_low) << std::hex << c.fid;
    EXPECT_EQ(field.bytes_taken, c.taken) << std::hex << c.fid;
    EXPECT_EQ(field.beyond[0], c.beyond) << std::hex << c.fid;
  }
}

TEST(FieldCodecTest, EncodesSizesAndSplitsData) {
  std::vector<uint8_t> data(300, 0x5A);
  SmdfField field{};
  field.fid = 0x8001;
  field.size[0] = 300;
  field.data = data.data();
  uint8_t out[400];
  // 300 does not fit a single size byte, so it goes out as 0x81 with 2C 01. Two FID bytes, three
  // size bytes and the data make 305.
  ASSERT_EQ(SMS_PutNextField(out, sizeof out, &field, 0x80, 300), 0u);
  EXPECT_EQ(out[0], 0x80);
  EXPECT_EQ(out[1], 0x01);
  EXPECT_EQ(out[2], 0x81);
  EXPECT_EQ(out[3], 0x2C);
  EXPECT_EQ(out[4], 0x01);
  EXPECT_EQ(field.bytes_taken, 305u);
  SmdfField back{};
  ASSERT_EQ(SMDFGetNextField(out, 305, &back), 0u);
  EXPECT_EQ(back.size[0], 300u);
  // The decoded data points into the input and is no copy, so the input must outlive the field.
  EXPECT_EQ(back.data, out + 5);

  // Little room: the header fits, the data only in part.
  ASSERT_EQ(SMS_PutNextField(out, 20, &field, 0x80, 300), 0u);
  EXPECT_EQ(field.bytes_taken, 20u);
  // Of 20 bytes the header takes 5, so 15 data bytes go out and 285 of the 300 remain.
  EXPECT_EQ(field.beyond[0], 285u);
  // A header is never split: three bytes cannot hold the five it needs.
  EXPECT_EQ(SMS_PutNextField(out, 3, &field, 0x80, 300), kSmsNoRoom);
  // A declared size below the data, and data past a fixed size, are refused.
  EXPECT_EQ(SMS_PutNextField(out, sizeof out, &field, 0x10, 300), kSmsBadArgument);
  field.fid = 0x41;
  // FID 0x41 fixes the value at two bytes, so three are refused.
  EXPECT_EQ(SMS_PutNextField(out, sizeof out, &field, 0, 3), kSmsBadArgument);
}

// The low half comes first: {0, 1} is 2^32, and taking 1 away borrows from the high half. A result
// below zero is refused.
TEST(Count64Test, SubtractDecrementAndSet) {
  uint32_t count[2] = {0, 1};
  EXPECT_EQ(SMS_Decrement64(count, 1), 0u);
  EXPECT_EQ(count[0], 0xFFFFFFFFu);
  EXPECT_EQ(count[1], 0u);
  uint32_t small[2] = {5, 0};
  EXPECT_EQ(SMS_Decrement64(small, 6), kSmsDamaged);
  const uint8_t bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Five bytes fill the low half and one byte of the high half; the remaining high bytes become
  // zero. Eight bytes are the limit, and none at all gives zero.
  EXPECT_EQ(SMS_Set64FromBytes(count, bytes, 5), 0u);
  EXPECT_EQ(count[0], 0x04030201u);
  EXPECT_EQ(count[1], 0x05u);
  EXPECT_EQ(SMS_Set64FromBytes(count, bytes, 9), kSmsNoRoom);
  EXPECT_EQ(SMS_Set64FromBytes(count, bytes, 0), 0u);
  EXPECT_EQ(count[0], 0u);
}

// Random bytes through the decoder and the name reader: no read outside.
TEST(SmsFuzzTest, RandomBytesNeverReadOutside) {
  // The fixed seed makes every run use the same bytes, so a failure can be repeated.
  std::mt19937 random(20261214);
  uint8_t* names = nullptr;
  ASSERT_EQ(NWSMPutOneName(&names, 0, 0, 0, ":", "\\", "SYS:DIR\\FILE.TXT"), 0u);
  // Adds the two bytes of the size word, which the stored count leaves out, to get the full length
  // of the buffer.
  const uint32_t in_use = LoadLe16(names + 2) + 2;
  for (int round = 0; round < 20000; ++round) {
    const uint32_t length = random() % 40;
    std::vector<uint8_t> bytes(length);
    for (auto& b : bytes) b = static_cast<uint8_t>(random() % 4 == 0 ? 0 : random());
    SmdfField field{};
    if (SMDFGetNextField(bytes.data(), length, &field) == 0) {
      ASSERT_LE(field.bytes_taken, length);
    }
    // A valid name buffer with a few bytes after its size word changed, held
    // in a block of exactly that size.
    std::vector<uint8_t> copy(names, names + in_use);
    // The size word must match the shortened block, or the reader would be told of 1024 bytes that
    // are not there. The changes below start at offset 2 and so leave it alone.
    StoreLe16(copy.data(), static_cast<uint16_t>(in_use));
    for (int k = 0; k < 3; ++k) copy[2 + random() % (in_use - 2)] = static_cast<uint8_t>(random());
    SmsNameRecord record{};
    SmsNameHandle* handle = nullptr;
    uint32_t result = SMS_GetFirstName(copy.data(), &record, &handle);
    while (result == 0) {
      ASSERT_GE(reinterpret_cast<const uint8_t*>(record.name), copy.data());
      ASSERT_LE(reinterpret_cast<const uint8_t*>(record.name) + record.name_length,
                copy.data() + copy.size());
      result = SMS_GetNextName(&handle, &record);
    }
    if (handle != nullptr) SMS_CloseNameHandle(&handle);
  }
  std::free(names);
}

}  // namespace
}  // namespace orv
