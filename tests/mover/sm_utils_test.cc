#include "mover/sm_utils.h"

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace orv {
namespace {

std::vector<uint16_t> Positions(const uint8_t* array, uint16_t count) {
  std::vector<uint16_t> out;
  for (uint16_t i = 0; i < count; ++i) out.push_back(SMS_Position(array, i));
  return out;
}

TEST(NameBuffer, ComponentsAndPositions) {
  uint8_t* buffer = nullptr;
  ASSERT_EQ(NWSMPutOneName(&buffer, 0, 0, 0, ":", "\\", "SYS:A\\B"), 0u);
  SmsNameRecord record;
  ASSERT_EQ(NWSMGetDataSetName(buffer, 0, &record), 0u);
  EXPECT_EQ(record.count, 3);
  EXPECT_EQ(Positions(record.starts, 3), (std::vector<uint16_t>{0, 4, 6}));
  EXPECT_EQ(Positions(record.separators, 3), (std::vector<uint16_t>{3, 5, 0}));
  EXPECT_EQ(std::string(record.name, record.length), "SYS:A\\B");
  std::free(buffer);

  buffer = nullptr;
  ASSERT_EQ(NWSMPutOneName(&buffer, 4, 0, 0, ":", "/", "plain"), 0u);
  ASSERT_EQ(NWSMGetDataSetName(buffer, 4, &record), 0u);
  EXPECT_EQ(record.count, 0);
  EXPECT_EQ(record.starts, nullptr);
  EXPECT_EQ(NWSMGetDataSetName(buffer, 2, &record), kSmsNoMoreNames);
  std::free(buffer);
}

TEST(NameBuffer, TheTwoHundredFiftySixthNameIsRefused) {
  uint8_t* buffer = nullptr;
  SmsNameHandle* h = nullptr;
  ASSERT_EQ(SMS_PutFirstName(&buffer, 0, 0, 0, ":", "/", "V:0", &h), 0u);
  for (int i = 1; i < 255; ++i) ASSERT_EQ(NWSMPutNextName(&buffer, h, i, 0, 0, ":", "/", "V:n"), 0u) << i;
  EXPECT_EQ(NWSMPutNextName(&buffer, h, 255, 0, 0, ":", "/", "V:n"), kSmsNoMoreNames);
  EXPECT_EQ(buffer[4], 255);
  EXPECT_EQ(SMS_CloseNameHandle(&h), 0u);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(SMS_CloseNameHandle(&h), kSmsBadHandle);
  SmsNameRecord record;
  ASSERT_EQ(NWSMGetDataSetName(buffer, 254, &record), 0u);
  std::free(buffer);
}

TEST(NameBuffer, GrowthStopsBeforeTheSizeWordWraps) {
  uint8_t* buffer = nullptr;
  SmsNameHandle* h = nullptr;
  std::string long_name(60000, 'a');
  ASSERT_EQ(SMS_PutFirstName(&buffer, 0, 0, 0, ":", "/", long_name.c_str(), &h), 0u);
  EXPECT_EQ(NWSMPutNextName(&buffer, h, 1, 0, 0, ":", "/", std::string(6000, 'b').c_str()), kSmsNoRoom);
  SMS_CloseNameHandle(&h);
  SmsNameRecord record;
  ASSERT_EQ(NWSMGetDataSetName(buffer, 0, &record), 0u);
  EXPECT_EQ(record.length, 60000);
  std::free(buffer);
}

TEST(NameBuffer, DamagedBuffersAreRefused) {
  uint8_t* buffer = nullptr;
  ASSERT_EQ(NWSMPutOneName(&buffer, 2, 0, 0, ":", "/", "DATA:a/b"), 0u);
  SmsNameRecord record;
  buffer[4] = 3;  // claims names that are not there
  SmsNameHandle* h = nullptr;
  ASSERT_EQ(SMS_GetFirstName(buffer, &record, &h), 0u);
  EXPECT_EQ(SMS_GetNextName(&h, &record), kSmsBadInput);
  SMS_CloseNameHandle(&h);
  buffer[4] = 1;
  buffer[6 + 8] = 200;  // a count beyond the block
  EXPECT_EQ(NWSMGetDataSetName(buffer, 2, &record), kSmsBadInput);
  std::free(buffer);
}

TEST(NameBuffer, FuzzedBuffersNeverReadOutside) {
  std::mt19937 random(5);
  uint8_t* seed = nullptr;
  SmsNameHandle* h = nullptr;
  SMS_PutFirstName(&seed, 2, 0, 0, ":", "/", "DATA:dir/file", &h);
  NWSMPutNextName(&seed, h, 0, 0, 1, ".", ".", "a.b.c");
  SMS_CloseNameHandle(&h);
  const uint16_t size = static_cast<uint16_t>(seed[0] | (seed[1] << 8));
  for (int round = 0; round < 5000; ++round) {
    std::vector<uint8_t> bytes(seed, seed + size);
    for (int e = 0; e < 1 + static_cast<int>(random() % 5); ++e) {
      bytes[random() % 80] = static_cast<uint8_t>(random());
    }
    bytes[0] = static_cast<uint8_t>(size);
    bytes[1] = static_cast<uint8_t>(size >> 8);
    SmsNameRecord record;
    SmsNameHandle* reader = nullptr;
    uint32_t rc = SMS_GetFirstName(bytes.data(), &record, &reader);
    while (rc == 0) {
      ASSERT_LE(reinterpret_cast<const uint8_t*>(record.name) + record.length, bytes.data() + bytes.size());
      rc = SMS_GetNextName(&reader, &record);
    }
    if (reader != nullptr) SMS_CloseNameHandle(&reader);
  }
  std::free(seed);
}

TEST(FieldCodec, DecodesTheEdgeCases) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t fid;
    uint32_t size;
    uint32_t taken;
    uint32_t beyond;
  } cases[] = {
      {{0x80, 0x01, 0x00}, 0x8001, 0, 3, 0},
      {{0x80, 0x80, 0x10, 0x02, 0xA5, 0x5A}, 0x808010, 2, 6, 0},
      {{0xC0, 0x00, 0xF0, 0x00, 0x01}, 0xC000F000, 1, 5, 0},
      {{0x12, 0x81, 0x00, 0x90, 'a', 'b'}, 0x12, 36864, 6, 36862},
      {{0x00, 0x00, 0x50, 0x01}, 0x50, 1, 4, 0},
      {{0x29, 0xC3}, 0x29, 1, 2, 0},
  };
  for (const Case& c : cases) {
    SmsField field = {};
    ASSERT_EQ(SMDFGetNextField(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &field), 0u);
    EXPECT_EQ(field.fid, c.fid);
    EXPECT_EQ(field.size[0], c.size);
    EXPECT_EQ(field.taken, c.taken);
    EXPECT_EQ(field.beyond[0], c.beyond);
  }
  const uint8_t zeros[4] = {};
  SmsField field;
  EXPECT_EQ(SMDFGetNextField(zeros, 4, &field), kSmsBadInput);
  const uint8_t cut[] = {0x12, 0x82, 0x01};
  EXPECT_EQ(SMDFGetNextField(cut, sizeof cut, &field), kSmsBadInput);
}

TEST(FieldCodec, EncodesTheSizeByteRule) {
  std::vector<uint8_t> value(300, 7);
  uint8_t out[400];
  SmsField field = {};
  field.fid = 0x12;
  field.size[0] = 300;
  field.data = value.data();
  ASSERT_EQ(SMS_PutNextField(out, sizeof out, &field, 0x80, 300), 0u);
  EXPECT_EQ(out[0], 0x12);
  EXPECT_EQ(out[1], 0x81);
  EXPECT_EQ(out[2], 0x2C);
  EXPECT_EQ(out[3], 0x01);
  EXPECT_EQ(field.taken, 304u);
  field = {};
  field.fid = 0x8072;  // fixed, 4 bytes
  const uint8_t four[4] = {1, 2, 3, 4};
  field.data = four;
  ASSERT_EQ(SMS_PutNextField(out, sizeof out, &field, 0, 4), 0u);
  EXPECT_EQ(field.taken, 6u);
  EXPECT_EQ(SMS_PutNextField(out, sizeof out, &field, 0, 5), kSmsBadArgument);
  field = {};
  field.fid = 0x12;
  field.size[0] = 300;
  field.data = value.data();
  ASSERT_EQ(SMS_PutNextField(out, 10, &field, 0x80, 300), 0u);
  EXPECT_EQ(field.taken, 10u);
  EXPECT_EQ(field.beyond[0], 294u);
  EXPECT_EQ(SMS_PutNextField(out, 2, &field, 0x80, 300), kSmsNoRoom);
}

TEST(FieldCodec, FuzzedInputNeverReadsPastItsEnd) {
  std::mt19937 random(9);
  for (int round = 0; round < 20000; ++round) {
    size_t n = random() % 16;
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() % 3 == 0 ? 0x80 | random() : random());
    // A copy of exactly n bytes on the heap, so a read beyond shows.
    uint8_t* heap = static_cast<uint8_t*>(std::malloc(n == 0 ? 1 : n));
    if (n > 0) std::memcpy(heap, bytes.data(), n);
    SmsField field = {};
    if (SMDFGetNextField(heap, static_cast<uint32_t>(n), &field) == 0) {
      ASSERT_LE(field.taken, n);
    }
    std::free(heap);
  }
}

TEST(Counts64, SubtractDecrementAndBytes) {
  uint32_t count[2] = {0, 1};
  ASSERT_EQ(SMS_Decrement64(count, 1), 0u);
  EXPECT_EQ(count[0], 0xFFFFFFFFu);
  EXPECT_EQ(count[1], 0u);
  const uint32_t a[2] = {5, 0}, b[2] = {6, 0};
  uint32_t r[2];
  EXPECT_EQ(SMS_Subtract64(a, b, r), kSmsBadInput);
  const uint8_t bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  ASSERT_EQ(SMS_Set64FromBytes(count, bytes, 5), 0u);
  EXPECT_EQ(count[0], 0x04030201u);
  EXPECT_EQ(count[1], 5u);
  EXPECT_EQ(SMS_Set64FromBytes(count, bytes, 9), kSmsNoRoom);
  SmNameList* none = nullptr;
  EXPECT_EQ(NWSMFreeNameList(&none), 0u);
  EXPECT_EQ(NWSMFreeNameList(nullptr), kSmsBadArgument);
}

}  // namespace
}  // namespace orv
