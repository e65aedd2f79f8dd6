/*
 * Exercises the operation identifier, made of a number, a moment packed into 32 bits and a
 * one-byte sequence, in its two outside forms. The text form has fixed columns,
 * number:MMDDYY:HHMMSS:sequence, and the byte form is twelve bytes with the low byte first. Values
 * are built by hand, formatted or encoded, and read back. Since the text shows local time, each
 * test that converts a moment sets the time zone before it does so. Refused input is judged by the
 * whole chain of status codes and by the identifier staying unchanged.
 */
#include "foundation/operation_id.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tests/helpers/test_env.h"

namespace orv {
namespace {

// 1995-10-24 14:05:08 packed by hand: (15 << 25) | (10 << 21) | (24 << 16) |
// (14 << 11) | (5 << 5) | (8 / 2).
constexpr uint32_t kQueued1995 = 0x1F5870A4;
// 2005-02-28 23:59:58: (25 << 25) | (2 << 21) | (28 << 16) | (23 << 11) | (59 << 5) | 29.
constexpr uint32_t kQueued2005 = 0x325CBF7D;

// Collects the codes from the head of the chain along next, so a comparison covers their order and
// number as well as their values.
std::vector<StatusCode> Codes(const Status& status) {
  std::vector<StatusCode> codes;
  for (const StatusObject* s = status.get(); s != nullptr; s = s->next) codes.push_back(s->code);
  return codes;
}

// Initializes before setting the three fields, because the local variable would otherwise leave
// the zero bytes behind the sequence undefined.
OperationId MakeId(uint32_t number, uint32_t moment, uint8_t sequence) {
  OperationId id;
  ORV_InitOperationId(&id);
  id.number = number;
  id.moment = moment;
  id.sequence = sequence;
  return id;
}

// The buffer is filled with 'x' and has no terminator of its own, so the formatter has to write
// one in the extra byte.
std::string Format(const OperationId& id) {
  char buffer[kOperationIdTextLength + 1];
  std::memset(buffer, 'x', sizeof(buffer));
  return ORV_FormatOperationId(&id, buffer);
}

// The text is local time; both zones must give the same result.
class OperationIdTest : public ::testing::TestWithParam<const char*> {
 protected:
  // Sets the zone in the constructor, which gtest runs before the test body; the member keeps it
  // in force until the fixture is destroyed.
  OperationIdTest() : zone_(GetParam()) {}
  test::ScopedTimeZone zone_;
};

TEST_P(OperationIdTest, FormatsTheDocumentedText) {
  // Number and sequence are padded with zeros to six and three digits, and the date runs month,
  // day, year: 24 October 1995 becomes 102495.
  EXPECT_EQ(Format(MakeId(42, kQueued1995, 3)), "000042:102495:140508:003");
  EXPECT_EQ(Format(MakeId(999999, kQueued1995, 200)), "999999:102495:140508:200");
  EXPECT_EQ(Format(MakeId(7, kQueued2005, 255)), "000007:022805:235958:255");

  char base[kOperationIdBaseLength + 1];
  const OperationId id = MakeId(42, kQueued1995, 3);
  ORV_FormatOperationIdBase(&id, base);
  EXPECT_STREQ(base, "000042:102495:140508");
}

TEST_P(OperationIdTest, TextRoundTrip) {
  // Both moments have even seconds, so nothing is lost to the two-second steps and the packed
  // values can be compared exactly.
  for (const OperationId& original :
       {MakeId(42, kQueued1995, 3), MakeId(1, kQueued2005, 200), MakeId(999999, kQueued2005, 0)}) {
    const std::string text = Format(original);
    ASSERT_EQ(text.size(), kOperationIdTextLength) << text;
    OperationId parsed = MakeId(5, 5, 5);
    ASSERT_TRUE(ORV_ParseOperationId(&parsed, text).ok()) << text;
    EXPECT_EQ(parsed.number, original.number);
    EXPECT_EQ(parsed.moment, original.moment) << text;
    EXPECT_EQ(parsed.sequence, original.sequence);
  }

  OperationId parsed;
  ORV_InitOperationId(&parsed);
  ASSERT_TRUE(ORV_ParseOperationId(&parsed, "000042:022805:235958:003").ok());
  // The caller owns the returned object and must delete it. The two-digit year 05 has to come back
  // as 2005; tm_year counts from 1900 and tm_mon from 0, hence the corrections.
  DateTime* when = ORV_OperationIdDateTime(&parsed);
  EXPECT_EQ(when->local.tm_year + 1900, 2005);
  EXPECT_EQ(when->local.tm_mon + 1, 2);
  EXPECT_EQ(when->local.tm_mday, 28);
  PTM_DeleteDateTime(when);
}

// New York adds a zone with daylight saving time, which is in force on the October 1995 date and
// not on the February 2005 one.
INSTANTIATE_TEST_SUITE_P(Zones, OperationIdTest, ::testing::Values("UTC", "America/New_York"));

class OperationIdParseTest : public ::testing::Test {
 protected:
  OperationIdParseTest() : zone_("UTC") { ORV_InitOperationId(&id_); }
  test::ScopedTimeZone zone_;
  OperationId id_;
};

TEST_F(OperationIdParseTest, ReadsNumberMomentAndSequence) {
  // The odd second 09 is halved to 4, the same stored value as for 08, so the moment equals the
  // constant for 14:05:08.
  ASSERT_TRUE(ORV_ParseOperationId(&id_, "000042:102495:140509:003").ok());
  EXPECT_EQ(id_.number, 42u);
  EXPECT_EQ(id_.moment, kQueued1995);  // seconds are kept in halves
  EXPECT_EQ(id_.sequence, 3);

  // The caller's text is read, never changed.
  const std::string text = "123456:010280:000000:017";
  std::string copy = text;
  ASSERT_TRUE(ORV_ParseOperationId(&id_, copy).ok());
  EXPECT_EQ(copy, text);
  EXPECT_EQ(id_.number, 123456u);
  // Years count from 1980, so only month and day contribute: (1 << 21) | (2 << 16) = 0x00220000.
  EXPECT_EQ(id_.moment, 0x00220000u);  // 1980-01-02 00:00:00
  EXPECT_EQ(id_.sequence, 17);

  // A leading ":" is allowed; the number is then read as 0.
  ASSERT_TRUE(ORV_ParseOperationId(&id_, ":00042:102495:140508:000").ok());
  // The colon replaces the first digit, so the length and the positions of the other separators
  // stay the same.
  EXPECT_EQ(id_.number, 0u);
}

TEST_F(OperationIdParseTest, Errors) {
  // A wrong total length is reported alone. Later failures name their cause first and end with
  // kOrvMalformedText; a bad date puts the two codes of the date module in front. Sequence 256
  // fails because the field is one byte.
  const struct {
    const char* text;
    std::vector<StatusCode> codes;
  } cases[] = {
      {"000042:102495:140508:00", {kOrvTextLength}},
      {"0000042:102495:140508:003", {kOrvTextLength}},
      {"", {kOrvTextLength}},
      {"000042x102495:140508:003", {kOrvMissingSeparators, kOrvMalformedText}},
      {"000042:102495x140508:003", {kOrvMissingSeparators, kOrvMalformedText}},
      {"A00042:102495:140508:003", {kOrvWrongCharacters, kOrvMalformedText}},
      {"000042:102495:140508:256", {kOrvWrongCharacters, kOrvMalformedText}},
      {"000042:132495:140508:003",
       {MakeStatusCode(kModulePtm, 4), MakeStatusCode(kModulePtm, 12), kOrvMalformedText}},
      {"000042:10a495:140508:003",
       {MakeStatusCode(kModulePtm, 3), MakeStatusCode(kModulePtm, 10), kOrvMalformedText}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Nines differ from what the texts contain, so a field written before the failure was noticed
    // would show.
    OperationId id = MakeId(9, 9, 9);
    Status status = ORV_ParseOperationId(&id, c.text);
    EXPECT_EQ(Codes(status), c.codes);
    ASSERT_FALSE(status.ok());
    EXPECT_STREQ(status->format, "%s");
    // A refused text leaves the identifier as it was.
    EXPECT_EQ(id.number, 9u);
    EXPECT_EQ(id.moment, 9u);
    EXPECT_EQ(id.sequence, 9);
  }
}

TEST_F(OperationIdParseTest, BaseTextMustBeTwentyCharacters) {
  OperationId id = MakeId(9, 9, 9);
  // 19 characters here and 21 in the next call, one short and one over. Unlike the full-text
  // parser, this one reports a wrong length as two chained codes.
  EXPECT_EQ(Codes(ORV_ParseOperationIdText(&id, "000042:102495:14050")),
            (std::vector<StatusCode>{kOrvWrongLength, kOrvMalformedText}));
  EXPECT_EQ(Codes(ORV_ParseOperationIdText(&id, "1000000:102495:140508")),
            (std::vector<StatusCode>{kOrvWrongLength, kOrvMalformedText}));
  ASSERT_TRUE(ORV_ParseOperationIdText(&id, "000042:102495:140508").ok());
  EXPECT_EQ(id.number, 42u);
  EXPECT_EQ(id.moment, kQueued1995);
  EXPECT_EQ(id.sequence, 9);  // the base text has no sequence
}

TEST(OperationIdFormatTest, NumberBeyondSixDigitsHasNoText) {
  test::ScopedTimeZone zone("UTC");
  // 1000000 is the first value that needs a seventh digit, which would shift the fixed columns;
  // the result is an empty text.
  EXPECT_EQ(Format(MakeId(1000000, kQueued1995, 3)), "");
  EXPECT_EQ(Format(MakeId(0xFFFFFFFFu, kQueued1995, 3)), "");
  char base[kOperationIdBaseLength + 1] = "junk";
  const OperationId id = MakeId(1000000, kQueued1995, 3);
  ORV_FormatOperationIdBase(&id, base);
  EXPECT_STREQ(base, "");
}

TEST(OperationIdFormatTest, ZeroMomentIsTheDateTimeFloor) {
  test::ScopedTimeZone zone("UTC");
  // A zero moment has month 0 and day 0, which is no calendar date, so the text shows 1980-01-01
  // 20:45:14 instead.
  EXPECT_EQ(Format(MakeId(1, 0, 0)), "000001:010180:204514:000");
}

TEST(OperationIdBytesTest, GoldenWireForm) {
  // number 123456 = 0x0001E240, moment 0x1F5870A4, sequence 3, three zeros.
  const std::array<uint8_t, kOperationIdSize> golden = {0x40, 0xE2, 0x01, 0x00, 0xA4, 0x70,
                                                        0x58, 0x1F, 0x03, 0x00, 0x00, 0x00};
  const OperationId id = MakeId(123456, kQueued1995, 3);
  std::array<uint8_t, kOperationIdSize> bytes;
  bytes.fill(0xEE);
  ORV_EncodeOperationId(&id, bytes);
  EXPECT_EQ(bytes, golden);

  OperationId decoded = MakeId(1, 1, 1);
  std::array<uint8_t, kOperationIdSize> dirty = golden;
  // The three trailing bytes are ignored on input and must come out as zero, whatever they held.
  dirty[9] = dirty[10] = dirty[11] = 0x77;
  ORV_DecodeOperationId(&decoded, dirty);
  EXPECT_EQ(decoded.number, 123456u);
  EXPECT_EQ(decoded.moment, kQueued1995);
  EXPECT_EQ(decoded.sequence, 3);
  EXPECT_EQ(decoded.zero[0] | decoded.zero[1] | decoded.zero[2], 0);
}

TEST(OperationIdBytesTest, NewAndClearGiveTwelveZeroBytes) {
  const std::array<uint8_t, kOperationIdSize> zeros{};
  OperationId* id = ORV_NewOperationId();
  // Comparing all twelve bytes covers the three behind the sequence too: 4 + 4 + 1 + 3 = 12.
  EXPECT_EQ(std::memcmp(id, zeros.data(), kOperationIdSize), 0);
  id->number = 5;
  id->moment = 6;
  id->sequence = 7;
  ORV_ClearOperationId(id);
  EXPECT_EQ(std::memcmp(id, zeros.data(), kOperationIdSize), 0);
  ORV_DeleteOperationId(id);
}

}  // namespace
}  // namespace orv
