/*
 * Checks the SIDF field layer byte by byte: fields are written through a cursor into a buffer and
 * compared with literal expected bytes, then readers are run over such bytes. A writer returns the
 * length it added and moves the cursor's position and remaining room by the same amount; a return
 * of 0 means refused, with the cursor left where it was. Larger groups such as the characteristics
 * section follow the same all-or-nothing rule. Date tests set the process time zone first, because
 * the stamp bytes depend on it. Readers report failure through a Status that tests true, and null
 * means success.
 */
#include "mover/sidf_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "runtime/byte_order.h"
#include "tests/helpers/test_env.h"
#include "tests/mover/sidf_golden.h"

namespace orv {
namespace {

using test::Bytes;
using test::Cat;

// Returns just the bytes one SIDF_PutField call produced. The two cursor checks run for refused
// fields too: there n is 0, so position and room must be unchanged and the result is empty.
Bytes Put(uint32_t fid, uint32_t size, const void* value, uint32_t room = 1024) {
  std::vector<uint8_t> buffer(room + 1, 0xEE);
  SidfCursor c = {buffer.data(), room};
  uint32_t n = SIDF_PutField(c, fid, size, value);
  EXPECT_EQ(c.at, buffer.data() + n);
  EXPECT_EQ(c.room, room - n);
  return Bytes(buffer.begin(), buffer.begin() + n);
}

// One row of the size-byte table. first_value_byte matters even when size is 0, since the group
// FIDs take their flag bits from the value although no value bytes are written.
struct SizeCase {
  const char* what;
  uint32_t fid;
  uint32_t size;
  uint8_t first_value_byte;
  Bytes head;      // expected FID and size bytes
  uint32_t total;  // expected field length (0: refused)
};

// Sizes up to 127 take one byte, up to 255 the prefix 0x80 and one byte, up to 65535 the prefix
// 0x81 and two bytes, and 65536 the prefix 0x82 and four, low byte first. So 300 = 0x012C becomes
// 81 2C 01, and the field is 1 + 3 + 300 = 304 bytes. Fixed FIDs have no size byte and refuse
// another size. Group FIDs keep the low three bits of the value: 0x0A gives 0xC2, while 0x08
// leaves none and gives a plain 0x00.
TEST(SidfFieldTest, SizeByteRule) {
  const SizeCase cases[] = {
      {"true flag 0x14", 0x14, 0, 0, {0x14, 0xC1}, 2},
      {"true flag 0x19", 0x19, 0, 0, {0x19, 0xC1}, 2},
      {"true flag 0x21", 0x21, 0, 0, {0x21, 0xC1}, 2},
      {"true flag 0x8136", 0x8136, 0, 0, {0x81, 0x36, 0xC1}, 3},
      {"true flag 0x81EFE7", 0x81EFE7, 0, 0, {0x81, 0xEF, 0xE7, 0xC1}, 4},
      {"true flag 0x81EFF8", 0x81EFF8, 0, 0, {0x81, 0xEF, 0xF8, 0xC1}, 4},
      {"group 0x29 bits 1|4", 0x29, 0, 0x05, {0x29, 0xC5}, 2},
      {"group 0x29 bit 2", 0x29, 0, 0x0A, {0x29, 0xC2}, 2},
      {"group 0x29 no bit", 0x29, 0, 0x08, {0x29, 0x00}, 2},
      {"group 0x813C all", 0x813C, 0, 0xFF, {0x81, 0x3C, 0xC7}, 3},
      {"other FID empty", 0x13, 0, 0xFF, {0x13, 0x00}, 2},
      {"0x8001 empty", 0x8001, 0, 0, {0x80, 0x01, 0x00}, 3},
      {"size 1", 0x20, 1, 0, {0x20, 0x01}, 3},
      {"size 127", 0x20, 127, 0, {0x20, 0x7F}, 129},
      {"size 128", 0x20, 128, 0, {0x20, 0x80, 0x80}, 131},
      {"size 255", 0x20, 255, 0, {0x20, 0x80, 0xFF}, 258},
      {"size 256", 0x20, 256, 0, {0x20, 0x81, 0x00, 0x01}, 260},
      {"size 300", 0x20, 300, 0, {0x20, 0x81, 0x2C, 0x01}, 304},
      {"size 65535", 0x20, 65535, 0, {0x20, 0x81, 0xFF, 0xFF}, 65539},
      {"size 65536", 0x20, 65536, 0, {0x20, 0x82, 0x00, 0x00, 0x01, 0x00}, 65542},
      {"fixed 0x8072, 4", 0x8072, 4, 0, {0x80, 0x72}, 6},
      {"fixed 80, 1", 80, 1, 0, {0x50}, 2},
      {"fixed 0x81F2FE, 4", 0x81F2FE, 4, 0, {0x81, 0xF2, 0xFE}, 7},
      {"fixed 0x80F403, 16", 0x80F403, 16, 0, {0x80, 0xF4, 0x03}, 19},
      {"fixed 0xC000F000, 1", 0xC000F000, 1, 0, {0xC0, 0x00, 0xF0, 0x00}, 5},
      {"fixed FID given the wrong size", 0x8072, 2, 0, {}, 0},
      {"fixed FID given no value", 84, 0, 0, {}, 0},
  };
  // Larger than the biggest size in the table, 65536. The pattern differs from one byte to the
  // next, so a value copied from a shifted position would fail the comparison.
  std::vector<uint8_t> value(70000);
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i * 7 + 1);
  for (const SizeCase& k : cases) {
    SCOPED_TRACE(k.what);
    value[0] = k.first_value_byte;
    // Room for 70000 bytes exceeds the longest field, 65542, so a result of 0 comes from the size
    // rule and not from lack of space.
    Bytes out = Put(k.fid, k.size, value.data(), 70000);
    // Has to stop the test on a mismatch: the slices below index into the output on the strength
    // of this length.
    ASSERT_EQ(out.size(), k.total);
    if (k.total == 0) continue;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + k.head.size()), k.head);
    if (k.size > 0) {
      EXPECT_EQ(0, std::memcmp(out.data() + k.head.size(), value.data(), k.size));
    }
  }
}

// Ten value bytes need one FID byte and one size byte as well, so 12 is the exact limit. The empty
// three-byte FID needs 3 + 1 = 4.
TEST(SidfFieldTest, FieldThatDoesNotFitWritesNothing) {
  const uint8_t value[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(Put(0x20, 10, value, 11).size(), 0u);  // needs 12
  EXPECT_EQ(Put(0x20, 10, value, 12).size(), 12u);
  EXPECT_EQ(Put(0x808010, 0, nullptr, 3).size(), 0u);
  EXPECT_EQ(Put(0x808010, 0, nullptr, 4), (Bytes{0x80, 0x80, 0x10, 0x00}));
}

// All writers share one cursor, so each field must start where the one before it ended: 4 + 6 + 4
// + 5 + 8 + 5 = 32 bytes. Numbers go out low byte first, and the string keeps its terminating
// zero, which is why "ab" has size 3.
TEST(SidfFieldTest, TypedWriters) {
  uint8_t buffer[256] = {};
  SidfCursor c = {buffer, sizeof buffer};
  EXPECT_EQ(SIDF_PutSectionMarker(c, 9), 4u);
  EXPECT_EQ(SIDF_PutUInt32(c, 11, 0x01020304), 6u);
  EXPECT_EQ(SIDF_PutUInt16(c, 3, 0xBEEF), 4u);
  EXPECT_EQ(SIDF_PutString(c, 2, "ab"), 5u);
  EXPECT_EQ(SIDF_PutFid808012(c, 7), 8u);
  EXPECT_EQ(SIDF_PutFid80F100(c, 1), 5u);
  const Bytes expected = {0x09, 0x02, 0xA5, 0x5A, 0x0B, 0x04, 0x04, 0x03, 0x02, 0x01,
                          0x03, 0x02, 0xEF, 0xBE, 0x02, 0x03, 'a',  'b',  0x00, 0x80,
                          0x80, 0x12, 0x04, 0x07, 0x00, 0x00, 0x00, 0x80, 0xF1, 0x00,
                          0x01, 0x00};
  EXPECT_EQ(Bytes(buffer, c.at), expected);
}

TEST(SidfFieldTest, SourceIdentificationAndOsCodes) {
  const struct {
    const char* os;
    uint16_t code;
  } codes[] = {{"NetWare 4.11", 0}, {"msdos", 1}, {"MSDOS7", 0}, {"os2", 2},
               {"Macintosh", 3},    {"NFS", 4},   {"Linux", 0},  {"", 0}};
  // The lookup ignores case but compares the whole name: "msdos" gives 1, whereas "MSDOS7" falls
  // back to 0 like unknown and empty names.
  for (const auto& k : codes) EXPECT_EQ(SIDF_OsCode(k.os), k.code) << k.os;
  uint8_t buffer[64];
  SidfCursor c = {buffer, sizeof buffer};
  // Four fields of 5, 6, 4 and 4 bytes. The system name appears twice: as code 1 in the first
  // field, and as code 4, found from "nfs", in the third.
  ASSERT_EQ(SIDF_PutSourceIdentification(c, "SRV", "nfs", "6"), 19u);
  const Bytes expected = {0x80, 0x09, 0x02, 0x01, 0x00, 0x02, 0x04, 'S', 'R', 'V',
                          0x00, 0x03, 0x02, 0x04, 0x00, 0x04, 0x02, '6', 0x00};
  EXPECT_EQ(Bytes(buffer, c.at), expected);
  // Not all of it fits: nothing is written.
  SidfCursor small = {buffer, 18};
  // Room is one byte short of 19. The earlier fields would fit on their own, so the unchanged
  // cursor shows that the group is taken back as a whole.
  EXPECT_EQ(SIDF_PutSourceIdentification(small, "SRV", "nfs", "6"), 0u);
  EXPECT_EQ(small.at, buffer);
}

// Builds a DateTime for a given instant. The reading tests also use it to preload a value unlike
// the expected one, so a reader that left its target untouched would be noticed.
DateTime At(int32_t seconds) {
  DateTime dt;
  PTM_InitDateTime(&dt);
  PTM_SetDateTime(&dt, seconds);
  return dt;
}

// The first two bytes form a little-endian word: the low 12 bits hold the zone in minutes east of
// UTC and the top four bits hold 1. For EST5, -300 is 4096 - 300 = 0xED4, giving 0x1ED4 and the
// bytes D4 1E. POSIX zone strings count westward, so "UTC-1" lies east of UTC.
TEST(SidfDateTimeTest, ZonesOnWriting) {
  const struct {
    const char* tz;
    Bytes bytes;
  } cases[] = {
      // UTC+1: zone 60 = 0x03C, local 11:30:20.
      {"UTC-1", {0x3C, 0x10, 0xE8, 0x07, 0x03, 0x0F, 0x0B, 0x1E, 0x14, 0, 0, 0}},
      // UTC-5: zone -300 = 0xED4 in 12 bits, local 05:30:20.
      {"EST5", {0xD4, 0x1E, 0xE8, 0x07, 0x03, 0x0F, 0x05, 0x1E, 0x14, 0, 0, 0}},
      {"UTC0", {0x00, 0x10, 0xE8, 0x07, 0x03, 0x0F, 0x0A, 0x1E, 0x14, 0, 0, 0}},
      // Summer time is not part of the zone: 0x03C, local 12:30:20 CEST.
      {"CET-1CEST,M3.5.0,M10.5.0/3", {0x3C, 0x10, 0xE8, 0x07, 0x07, 0x01, 0x0C, 0x1E, 0x14, 0, 0, 0}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.tz);
    test::ScopedTimeZone tz(k.tz);
    // The month byte of the expected stamp picks the instant; only the summer-time case is in
    // July.
    const int32_t when = k.bytes[4] == 7 ? 1719829820 : test::kStampTime;  // 2024-07-01 10:30:20
    uint8_t out[12];
    SIDF_FromDateTime(At(when), out);
    EXPECT_EQ(Bytes(out, out + 12), k.bytes);
    // Read back in the zone that wrote it: the same instant.
    DateTime back = At(1000000000);
    // In the CEST case the stamp says 12:30:20 with zone 60. Subtracting the zone alone would give
    // 11:30:20, so the reader must also allow for the summer hour to arrive at 10:30:20.
    SIDF_ToTime(&back, out);
    EXPECT_EQ(back.time, when);
  }
}

// Both stamps carry zone 0 and differ only in the top four bits of the first word, 1 in one and 0
// in the other. Reading them under three process zones shows that the local zone does not leak
// into the result.
TEST(SidfDateTimeTest, StampWithoutZoneIsUtc) {
  const uint8_t stamp[12] = {0x00, 0x10, 0xE8, 0x07, 0x03, 0x0F, 0x0A, 0x1E, 0x14, 0, 0, 0};
  const uint8_t no_mark[12] = {0x00, 0x00, 0xE8, 0x07, 0x03, 0x0F, 0x0A, 0x1E, 0x14, 0, 0, 0};
  for (const char* zone : {"UTC-1", "EST5", "UTC0"}) {
    SCOPED_TRACE(zone);
    test::ScopedTimeZone tz(zone);
    // The DateTime's old value never survives, also where the correction is 0.
    DateTime a = At(1000000000);
    SIDF_ToTime(&a, stamp);
    EXPECT_EQ(a.time, test::kStampTime);
    DateTime b = At(1000000000);
    SIDF_ToTime(&b, no_mark);
    EXPECT_EQ(b.time, test::kStampTime);
  }
  // A stamp of another zone (UTC-5 at 05:30:20) read at UTC+1.
  test::ScopedTimeZone tz("UTC-1");
  // The word 0x1ED4 means -300 minutes, so 05:30:20 plus five hours is 10:30:20 UTC, whatever the
  // local zone.
  const uint8_t eastern[12] = {0xD4, 0x1E, 0xE8, 0x07, 0x03, 0x0F, 0x05, 0x1E, 0x14, 0, 0, 0};
  DateTime c = At(1000000000);
  SIDF_ToTime(&c, eastern);
  EXPECT_EQ(c.time, test::kStampTime);
}

// Four fields are written from one packed name buffer: FIDs 0x11, 0x27, 0x28 and 0x12. The two
// position arrays are written even when empty, with size 0, so a plain name still takes 6 + 2 + 2
// + 4 = 14 bytes.
TEST(SidfGroupTest, NameFieldsAndEmptyPositionArrays) {
  test::ScopedTimeZone tz("UTC0");
  Bytes names = test::OneNameBuffer();
  uint8_t buffer[64];
  SidfCursor c = {buffer, sizeof buffer};
  ASSERT_EQ(SIDF_PutDataSetName(c, names.data()), 19u);
  EXPECT_EQ(Bytes(buffer, c.at), test::OneNameFields());

  // A name without separators: empty FID 39 and 40 fields.
  const Bytes plain = {21, 0, 19, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 'x', 'y', 0, 0};
  c = {buffer, sizeof buffer};
  ASSERT_EQ(SIDF_PutDataSetName(c, plain.data()), 14u);
  const Bytes expected = {0x11, 0x04, 2, 0, 0, 0, 0x27, 0x00, 0x28, 0x00, 0x12, 0x02, 'x', 'y'};
  EXPECT_EQ(Bytes(buffer, c.at), expected);

  // Room for the first fields only: nothing.
  c = {buffer, 18};
  // One byte less than the 19 needed, so the fields already placed must be undone.
  EXPECT_EQ(SIDF_PutDataSetName(c, names.data()), 0u);
  EXPECT_EQ(c.at, buffer);
}

TEST(SidfGroupTest, CharacteristicsSection) {
  test::ScopedTimeZone tz("UTC0");
  // Scan information: values 1-5, flag bytes, DOS date-times (3 set, the
  // others 0 = the floor time), three bytes of further information.
  uint8_t scan[64] = {};
  // Each value repeats its own digit, which makes a swapped pair visible. They are expected under
  // descending FIDs, from 0x81F2FE for the first to 0x81F2FA for the fifth.
  for (uint32_t i = 0; i < 5; ++i) StoreLe32(scan + 4 + 4 * i, 0x11111111u * (i + 1));
  scan[24] = 1;
  scan[25] = 0;
  scan[26] = 0x10;
  // DOS format with the date in the high word: 0x586F is year 1980 + 44, month 3, day 15; 0x53CA
  // is 10 hours, 30 minutes and 10 two-second units.
  StoreLe32(scan + 40, 0x586F53CA);  // 2024-03-15 10:30:20
  // Count of the further bytes that start at offset 50. It becomes the size byte of the 0x81EFFD
  // field.
  StoreLe16(scan + 48, 3);
  scan[50] = 0xAA;
  scan[51] = 0xBB;
  scan[52] = 0xCC;
  // What a DOS date-time of 0 turns into: 0x07BC is 1980, so the stamp reads 1980-01-01 20:45:14.
  const Bytes floor = {0x00, 0x10, 0xBC, 0x07, 0x01, 0x01, 0x14, 0x2D, 0x0E, 0, 0, 0, 0, 0, 0, 0};
  const Bytes expected = Cat({
      {0x81, 0x3F, 0x02, 0xA5, 0x5A},
      {0x01, 0x04, 0x8D, 0x00, 0x00, 0x00},  // 141 bytes follow up to the close
      {0x81, 0xF2, 0xFE, 0x11, 0x11, 0x11, 0x11},
      {0x81, 0xF2, 0xFD, 0x22, 0x22, 0x22, 0x22},
      {0x81, 0xF2, 0xFC, 0x33, 0x33, 0x33, 0x33},
      {0x81, 0xF2, 0xFB, 0x44, 0x44, 0x44, 0x44},
      {0x81, 0xF2, 0xFA, 0x55, 0x55, 0x55, 0x55},
      {0x81, 0xF0, 0xFF, 0x01},
      {0x81, 0xF0, 0xFE, 0x00},
      {0x81, 0xF0, 0xFD, 0x10},
      {0x44}, floor,
      {0x64}, floor,
      {0x74}, test::StampUtcValue(),
      {0x54}, floor,
      {0x81, 0xEF, 0xFD, 0x03, 0xAA, 0xBB, 0xCC},
      test::OneNameFields(),
      {0x81, 0x3F, 0x00},
  });
  // The length field counts neither itself nor the two markers: 155 - 5 - 6 - 3 = 141.
  ASSERT_EQ(expected.size(), 155u);
  Bytes names = test::OneNameBuffer();
  std::vector<uint8_t> buffer(kSidfCharacteristicsRoom);
  SidfCursor c = {buffer.data(), kSidfCharacteristicsRoom};
  ASSERT_EQ(SIDF_PutCharacteristics(c, scan, names.data()), 155u);
  EXPECT_EQ(Bytes(buffer.data(), c.at), expected);

  // Without room for the closing field: no section at all.
  c = {buffer.data(), 154};
  // A single byte short. Position and room must both return to their starting values, or a caller
  // could not retry with the same cursor.
  EXPECT_EQ(SIDF_PutCharacteristics(c, scan, names.data()), 0u);
  EXPECT_EQ(c.at, buffer.data());
  EXPECT_EQ(c.room, 154u);

  // Read back: the section is walked to its close and its FID 1 length found.
  SidfCursor r = {const_cast<uint8_t*>(expected.data()), static_cast<uint32_t>(expected.size())};
  uint32_t length = 0;
  // The walk must consume the closing field too, which is why no room is left afterwards, although
  // the reported length excludes that field.
  ASSERT_FALSE(SIDF_SkipSection(r, &length));
  EXPECT_EQ(length, 141u);
  EXPECT_EQ(r.room, 0u);
}

TEST(SidfReadTest, FieldValuesAndEquality) {
  const Bytes bytes = {0x00, 0x00, 0x80, 0x01, 0x02, 0xA5, 0x5A};
  // Leading zero bytes are passed over before the FID is compared. With a length of 2 only those
  // zeros are in view, so there is no field to match.
  EXPECT_TRUE(SIDF_FieldEquals(bytes.data(), 7, 0x8001));
  EXPECT_FALSE(SIDF_FieldEquals(bytes.data(), 7, 9));
  EXPECT_FALSE(SIDF_FieldEquals(bytes.data(), 2, 0x8001));
  SmsField f;
  ASSERT_EQ(SMDFGetNextField(bytes.data(), 7, &f), 0u);
  EXPECT_EQ(SIDF_FieldValue(f), 0x5AA5u);
  const Bytes longer = {0x20, 0x06, 1, 2, 3, 4, 5, 6};
  ASSERT_EQ(SMDFGetNextField(longer.data(), 8, &f), 0u);
  // Values longer than four bytes yield their first four, read low byte first.
  EXPECT_EQ(SIDF_FieldValue(f), 0x04030201u);
  // A field cut by the end of the buffer yields only the bytes present.
  const Bytes cut = {0x20, 0x04, 0x01, 0x02};
  ASSERT_EQ(SMDFGetNextField(cut.data(), 4, &f), 0u);
  // The field declares four bytes but only two follow, so two lie beyond the buffer. Decoding
  // still succeeds, and the value is built from 01 02 alone.
  EXPECT_EQ(f.beyond[0], 2u);
  EXPECT_EQ(SIDF_FieldValue(f), 0x0201u);
  const Bytes empty = {0x20, 0x00};
  ASSERT_EQ(SMDFGetNextField(empty.data(), 2, &f), 0u);
  EXPECT_EQ(SIDF_FieldValue(f), 0u);
}

TEST(SidfReadTest, WalkStopsAtRepeatAndReportsDecodeErrors) {
  const Bytes frame = {0x80, 0x01, 0x02, 0xA5, 0x5A, 0x0B, 0x04, 7, 0, 0, 0,
                       0x80, 0x01, 0x00, 0x09, 0x02};
  uint32_t consumed = 0;
  int count = 0;
  // Captures nothing; the counter arrives through the context pointer. Returning null lets the
  // walk go on.
  auto counter = [](const SmsField&, void* context, void*, uint32_t*) -> Status {
    ++*static_cast<int*>(context);
    return nullptr;
  };
  ASSERT_FALSE(SIDF_WalkFields(frame.data(), static_cast<uint32_t>(frame.size()), true, counter,
                               &count, nullptr, &consumed));
  EXPECT_EQ(count, 3);
  // The repeated first FID 0x8001 ends the walk and is itself counted and consumed: 5 + 6 + 3 =
  // 14.
  EXPECT_EQ(consumed, 14u);
  // Without the stop the truncated field after the frame is a decode error.
  Status s = SIDF_WalkFields(frame.data(), static_cast<uint32_t>(frame.size()), false, counter,
                             &count, nullptr, &consumed);
  ASSERT_TRUE(s);
  EXPECT_EQ(s.code(), kSmsBadInput);
  EXPECT_EQ(s->code_space, kCodeSpaceSms);
  // On an error, consumed stays at the start of the field that could not be decoded.
  EXPECT_EQ(consumed, 14u);
}

// Random mutations of well-formed sections: the readers never read outside
// the bytes they are given (checked by the sanitizer build).
TEST(SidfReadTest, FuzzReaders) {
  test::ScopedTimeZone tz("UTC0");
  uint8_t scan[64] = {};
  StoreLe16(scan + 48, 3);
  Bytes names = test::OneNameBuffer();
  std::vector<uint8_t> section(512);
  SidfCursor w = {section.data(), 512};
  const uint32_t n = SIDF_PutCharacteristics(w, scan, names.data());
  ASSERT_GT(n, 0u);
  // Cut to the written length so that edits and truncations hit real fields and not the unused
  // tail.
  section.resize(n);
  // The fixed seed gives the same sequence on every run, so a failing round can be repeated.
  std::mt19937 rng(1406);
  for (int round = 0; round < 20000; ++round) {
    Bytes bytes = section;
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
    const uint32_t length = static_cast<uint32_t>(rng() % (bytes.size() + 1));
    // Copy into a block of exactly that size so any overread is caught.
    std::vector<uint8_t> exact(bytes.begin(), bytes.begin() + length);
    SidfCursor r = {exact.data(), length};
    uint32_t section_length = 0;
    // The status is not checked, since damaged input may be accepted or refused. What must hold is
    // that the cursor stays within the length given.
    Status s = SIDF_SkipSection(r, &section_length);
    EXPECT_LE(r.room, length);
    uint32_t consumed = 0;
    s = SIDF_WalkFields(exact.data(), length, false, nullptr, nullptr, nullptr, &consumed);
    EXPECT_LE(consumed, length);
    uint8_t stamp[12];
    // SIDF_ToTime takes no length, so the caller has to guarantee the 12 bytes of a stamp.
    if (length >= 12) {
      std::memcpy(stamp, exact.data(), 12);
      DateTime dt = At(0);
      SIDF_ToTime(&dt, stamp);
    }
  }
}

}  // namespace
}  // namespace orv
