/*
 * Exercises network locations, each a notation number, a case flag and a fixed text field in which
 * a drive also keeps its label. Most tests start from Parsed; the table-driven ones run texts
 * through parsing, building, reading parts and replacing parts, with lengths on both sides of the
 * limits. A refused operation must leave the old location in place, so those tests begin from
 * known contents. The later tests compare locations, check the stored bytes and move a location
 * into and out of a path's prefix area.
 */
#include "runtime/net_location.h"

#include <array>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "runtime/path.h"
#include "runtime/location_ops.h"

namespace orv {
namespace {

// Clears first because LOC_Parse leaves the location untouched when it refuses a text. The flag
// can be set before parsing since parsing keeps it. The parse result is dropped, so a caller that
// depends on success must check the notation.
NetLocation Parsed(const std::string& text, uint8_t case_flag = 0) {
  NetLocation location;
  LOC_Clear(&location);
  location.case_flag = case_flag;
  LOC_Parse(&location, text.c_str());
  return location;
}

// Reads the drive label, which shares the text field with the drive name: the terminator of "C:"
// is at index 2, so the label starts at index 3. This holds for drive locations only.
std::string Label(const NetLocation& location) { return std::string(location.text + 3); }

// --- Parsing ---------------------------------------------------------------

struct ParseCase {
  std::string text;
  uint32_t notation;
  std::string stored;  // text kept in the location
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, FindsNotationAndKeepsText) {
  const ParseCase& c = GetParam();
  NetLocation location;
  LOC_Clear(&location);
  // These known leftovers serve both outcomes: a refused text must leave them as they are, and a
  // short accepted one such as "C:" must wipe the marker's tail behind its own terminator.
  std::strcpy(location.text, "UNTOUCHED");
  location.notation = 99;
  location.case_flag = 1;
  EXPECT_EQ(LOC_Parse(&location, c.text.c_str()), c.notation) << c.text;
  if (c.notation == kLocNone) {
    EXPECT_EQ(location.notation, 99u);
    EXPECT_STREQ(location.text, "UNTOUCHED");
  } else {
    EXPECT_EQ(location.notation, c.notation);
    EXPECT_EQ(std::string(location.text), c.stored);
    // A string comparison stops at the first zero and would miss old bytes behind it, so the field
    // is walked from the terminator to its end.
    for (size_t i = c.stored.size(); i < kLocTextSize; ++i) {
      ASSERT_EQ(location.text[i], '\0') << "rest of the field is zero-filled, at " << i;
    }
  }
  EXPECT_EQ(location.case_flag, 1) << "parsing keeps the case flag";
}

// The number in a name is its length, paired around a limit: 48 and 49 for servers, 30 and 31 for
// volumes, 99 and 100 for contexts. BuildCase keeps c_str() pointers to them, so they need static
// lifetime.
const std::string k48(48, 'S');
const std::string k49(49, 'S');
const std::string k29(29, 'V');
const std::string k30(30, 'V');
const std::string k31(31, 'V');
const std::string k99(99, 'C');
const std::string k100(100, 'C');

// A backslash between server and volume is stored as a slash, while shares keep theirs. After a
// server the volume's colon counts towards its 30 characters, so 29 plus a colon passes and 30
// plus a colon fails; a volume on its own may have 30 and the colon. For a share the limit covers
// the directories too: 29 plus "\D" makes 31 and is refused.
INSTANTIATE_TEST_SUITE_P(
    Notations, ParseTest,
    ::testing::Values(
        // 5: drive
        ParseCase{"C:", kLocDrive, "C:"}, ParseCase{"_:", kLocDrive, "_:"},
        // 1: server/volume
        ParseCase{"SRV/VOL:", kLocServerVolume, "SRV/VOL:"},
        ParseCase{"SRV\\VOL:", kLocServerVolume, "SRV/VOL:"},
        ParseCase{"SRV/VOL", kLocServerVolume, "SRV/VOL"},
        ParseCase{"SRV/VOL::", kLocServerVolume, "SRV/VOL::"},
        ParseCase{k48 + "/VOL", kLocServerVolume, k48 + "/VOL"},
        ParseCase{k49 + "/VOL", kLocNone, ""},
        ParseCase{"SRV/" + k30, kLocServerVolume, "SRV/" + k30},
        ParseCase{"SRV/" + k31, kLocNone, ""},
        ParseCase{"SRV/" + k29 + ":", kLocServerVolume, "SRV/" + k29 + ":"},
        ParseCase{"SRV/" + k30 + ":", kLocNone, ""},
        ParseCase{"SRV/VOL/DIR", kLocNone, ""}, ParseCase{"SRV/VOL\\DIR", kLocNone, ""},
        ParseCase{"SRV/VOL:DIR", kLocNone, ""},
        // 3: name space
        ParseCase{"SRV/VOL:,4", kLocNameSpace, "SRV/VOL:,4"},
        ParseCase{"SRV\\VOL:,4", kLocNameSpace, "SRV/VOL:,4"},
        ParseCase{"SRV/VOL:,G", kLocNone, ""},
        ParseCase{"SRV/VOL:,,4", kLocNameSpace, "SRV/VOL:,,4"},
        ParseCase{"SRV/VOL:,1,2,3", kLocNone, ""},
        ParseCase{"SRV/VOL:,123456789abc", kLocNameSpace, "SRV/VOL:,123456789abc"},
        ParseCase{"SRV/VOL:,123456789ABCD", kLocNone, ""},
        // 2: volume
        ParseCase{"SYS:", kLocVolume, "SYS:"}, ParseCase{k30 + ":", kLocVolume, k30 + ":"},
        ParseCase{k31 + ":", kLocNone, ""}, ParseCase{"SYS", kLocNone, ""},
        ParseCase{"", kLocNone, ""}, ParseCase{k49 + "/V:", kLocNone, ""},
        // 4: share
        ParseCase{"\\\\SRV\\SHARE", kLocShare, "\\\\SRV\\SHARE"},
        ParseCase{"\\\\SRV\\SHARE\\DIR", kLocShare, "\\\\SRV\\SHARE\\DIR"},
        ParseCase{"\\\\SRV\\" + k30, kLocShare, "\\\\SRV\\" + k30},
        ParseCase{"\\\\SRV\\" + k29 + "\\D", kLocNone, ""},
        ParseCase{"\\\\" + k48 + "\\S", kLocShare, "\\\\" + k48 + "\\S"},
        ParseCase{"\\\\" + k49 + "\\S", kLocNone, ""}, ParseCase{"\\\\SRV", kLocNone, ""},
        ParseCase{"\\DIR", kLocNone, ""},
        // 6: context
        ParseCase{"[CTX]SRV/VOL", kLocContext, "[CTX]SRV/VOL"},
        ParseCase{"[CTX]SRV\\VOL", kLocContext, "[CTX]SRV/VOL"},
        ParseCase{"[" + k99 + "]SRV/VOL", kLocContext, "[" + k99 + "]SRV/VOL"},
        ParseCase{"[" + k100 + "]SRV/VOL", kLocNone, ""},
        ParseCase{"[CTX]SRV/VOL/X", kLocNone, ""}, ParseCase{"[CTX", kLocNone, ""},
        ParseCase{"[CTX]" + k48 + "/" + k30, kLocContext, "[CTX]" + k48 + "/" + k30},
        ParseCase{"[CTX]SRV/" + k31, kLocNone, ""}));

TEST(NetLocationTest, ParseEmptiesAnOldLabel) {
  NetLocation location = Parsed("C:");
  ASSERT_EQ(LOC_SetVolume(&location, "LABEL"), 0);
  ASSERT_EQ(LOC_Parse(&location, "D:"), kLocDrive);
  EXPECT_STREQ(location.text, "D:");
  EXPECT_EQ(Label(location), "");
}

TEST(NetLocationTest, NameChars) {
  // The six punctuation characters lie between 'Z' and 'a' in ASCII and count as name characters,
  // backslash included, although it also separates parts.
  for (char c : std::string("aZ09[]\\^_`")) EXPECT_TRUE(LOC_IsNameChar(c)) << c;
  for (char c : std::string(" /:.-,\x80")) EXPECT_FALSE(LOC_IsNameChar(c)) << c;
}

// --- Building ----------------------------------------------------------------

struct BuildCase {
  // The parts shift with the notation: usually a is the server, b the volume or share and c the
  // name-space value, but a volume alone uses b with a null, and a context takes context, server
  // and volume in that order.
  const char* a;
  const char* b;
  const char* c;
  uint32_t notation;
  int result;
  std::string text;
};

class BuildTest : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildTest, BuildsOrRefuses) {
  const BuildCase& c = GetParam();
  NetLocation location = Parsed("KEEP:");
  EXPECT_EQ(LOC_Build(&location, c.a, c.b, c.c, c.notation), c.result);
  if (c.result != 0) {
    EXPECT_STREQ(location.text, "KEEP:");
    EXPECT_EQ(location.notation, kLocVolume);
    return;
  }
  EXPECT_EQ(std::string(location.text), c.text);
  EXPECT_EQ(location.notation, c.notation);
  // What is built parses back to the same location.
  NetLocation reparsed = Parsed(c.text);
  // Keeps builder and parser in step: with different length limits, a boundary case such as a
  // 48-character server and a 30-character volume would build but not parse.
  EXPECT_EQ(reparsed.notation, c.notation);
  EXPECT_STREQ(reparsed.text, location.text);
}

// Limits also count what the builder adds. A name-space location puts a colon after the volume, so
// 29 characters fit and 30 do not, while server/volume gets no colon and takes the full 30. The
// longest context case is 1 + 99 + 1 + 48 + 1 + 30 = 180 characters. A required part that is null
// is refused.
INSTANTIATE_TEST_SUITE_P(
    Limits, BuildTest,
    ::testing::Values(
        BuildCase{"SRV", "VOL", nullptr, kLocServerVolume, 0, "SRV/VOL"},
        BuildCase{k48.c_str(), k30.c_str(), nullptr, kLocServerVolume, 0, k48 + "/" + k30},
        BuildCase{k49.c_str(), "VOL", nullptr, kLocServerVolume, -1, ""},
        BuildCase{"SRV", k31.c_str(), nullptr, kLocServerVolume, -1, ""},
        BuildCase{nullptr, "VOL", nullptr, kLocServerVolume, -1, ""},
        BuildCase{nullptr, "SYS", nullptr, kLocVolume, 0, "SYS:"},
        BuildCase{nullptr, k30.c_str(), nullptr, kLocVolume, 0, k30 + ":"},
        BuildCase{nullptr, k31.c_str(), nullptr, kLocVolume, -1, ""},
        BuildCase{"SRV", "VOL", "4", kLocNameSpace, 0, "SRV/VOL:,4"},
        BuildCase{"SRV", k29.c_str(), "123456789ABC", kLocNameSpace, 0,
                  "SRV/" + k29 + ":,123456789ABC"},
        BuildCase{"SRV", k30.c_str(), "4", kLocNameSpace, -1, ""},
        BuildCase{"SRV", "VOL", "123456789ABCD", kLocNameSpace, -1, ""},
        BuildCase{"SRV", "VOL", nullptr, kLocNameSpace, -1, ""},
        BuildCase{"SRV", "SHARE", nullptr, kLocShare, 0, "\\\\SRV\\SHARE"},
        BuildCase{k49.c_str(), "SHARE", nullptr, kLocShare, -1, ""},
        BuildCase{"SRV", k31.c_str(), nullptr, kLocShare, -1, ""},
        BuildCase{"CTX", "SRV", "VOL", kLocContext, 0, "[CTX]SRV/VOL"},
        BuildCase{k99.c_str(), k48.c_str(), k30.c_str(), kLocContext, 0,
                  "[" + k99 + "]" + k48 + "/" + k30},
        BuildCase{k100.c_str(), "SRV", "VOL", kLocContext, -1, ""},
        BuildCase{"CTX", k49.c_str(), "VOL", kLocContext, -1, ""},
        BuildCase{"C", nullptr, nullptr, kLocDrive, -1, ""},
        BuildCase{"A", "B", "C", 7, -1, ""}, BuildCase{"A", "B", "C", kLocNone, -1, ""}));

// --- Parts -------------------------------------------------------------------

struct PartsCase {
  std::string text;
  std::string server;
  std::string volume;
  std::string after_server;
  std::string name_space;  // "-" when the buffer is left alone
};

class PartsTest : public ::testing::TestWithParam<PartsCase> {};

TEST_P(PartsTest, ReadsParts) {
  const PartsCase& c = GetParam();
  NetLocation location = Parsed(c.text);
  ASSERT_NE(location.notation, kLocNone);
  char buffer[200];
  // Differs from an expected empty server, so "SYS:" and "C:" pass only if LOC_Server really
  // writes an empty string.
  std::strcpy(buffer, "X");
  LOC_Server(&location, buffer, sizeof(buffer));
  EXPECT_EQ(std::string(buffer), c.server);
  LOC_Volume(&location, buffer, sizeof(buffer));
  EXPECT_EQ(std::string(buffer), c.volume);
  EXPECT_EQ(std::string(LOC_AfterServer(&location)), c.after_server);
  // Unlike the two readers above, LOC_NameSpace must not touch the buffer when there is no
  // name-space value, so this marker has to survive.
  std::strcpy(buffer, "-");
  LOC_NameSpace(&location, buffer, sizeof(buffer));
  EXPECT_EQ(std::string(buffer), c.name_space);
}

// Plain "SRV/VOL:" keeps the colon in its volume, but "SRV/VOL:,4" drops it there and returns the
// value with its comma. What follows the server starts with a backslash for a share, yet without
// the slash in the other forms. A drive's volume is its label, empty here.
INSTANTIATE_TEST_SUITE_P(
    Notations, PartsTest,
    ::testing::Values(PartsCase{"SRV/VOL:", "SRV", "VOL:", "VOL:", "-"},
                      PartsCase{"SRV/VOL", "SRV", "VOL", "VOL", "-"},
                      PartsCase{"SYS:", "", "SYS:", "SYS:", "-"},
                      PartsCase{"SRV/VOL:,4", "SRV", "VOL", "VOL:,4", ",4"},
                      PartsCase{"\\\\SRV\\SHARE\\DIR", "SRV", "SHARE\\DIR", "\\SHARE\\DIR", "-"},
                      PartsCase{"C:", "", "", "C:", "-"},
                      PartsCase{"[CTX]SRV/VOL", "SRV", "VOL", "VOL", "-"}));

TEST(NetLocationTest, PartsAreCopiedWithinTheBuffer) {
  NetLocation location = Parsed("LONGSERVER/VOL");
  char small[5];
  LOC_Server(&location, small, sizeof(small));
  EXPECT_STREQ(small, "LONG");
}

struct SetCase {
  std::string text;
  char what;  // 'S' server, 'V' volume, 'N' name space
  std::string value;
  int result;
  std::string after;  // text after the change (the old one on -1)
  uint32_t notation;
};

class SetPartTest : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetPartTest, ChangesOnePart) {
  const SetCase& c = GetParam();
  NetLocation location = Parsed(c.text);
  ASSERT_NE(location.notation, kLocNone) << c.text;
  int result = c.what == 'S'   ? LOC_SetServer(&location, c.value.c_str())
               : c.what == 'V' ? LOC_SetVolume(&location, c.value.c_str())
                               : LOC_SetNameSpace(&location, c.value.c_str());
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(std::string(location.text), c.after);
  EXPECT_EQ(location.notation, c.notation);
  if (c.notation != kLocDrive) {
    // Every text a change leaves behind is still a location of its notation.
    EXPECT_EQ(Parsed(location.text).notation, c.notation) << location.text;
  }
}

// A new volume replaces the old one together with its colon, so "SRV/VOL:" becomes "SRV/NEW",
// while a volume alone gets its colon back. On a share the directories go as well. A name-space
// value may come with or without its comma, and a missing colon is added. That colon is also why a
// 30-character volume fails in a name-space location: it would make 31.
INSTANTIATE_TEST_SUITE_P(
    Notations, SetPartTest,
    ::testing::Values(
        SetCase{"SRV/VOL:", 'S', "NEW", 0, "NEW/VOL:", kLocServerVolume},
        SetCase{"SRV/VOL:,4", 'S', "NEW", 0, "NEW/VOL:,4", kLocNameSpace},
        SetCase{"SYS:", 'S', "NEW", 0, "NEW/SYS:", kLocServerVolume},
        SetCase{"\\\\SRV\\SH\\D", 'S', "NEW", 0, "\\\\NEW\\SH\\D", kLocShare},
        SetCase{"[C]SRV/VOL", 'S', "NEW", 0, "[C]NEW/VOL", kLocContext},
        SetCase{"C:", 'S', "NEW", -1, "C:", kLocDrive},
        SetCase{"SRV/VOL:", 'S', k49, -1, "SRV/VOL:", kLocServerVolume},
        SetCase{"SRV/VOL:", 'V', "NEW", 0, "SRV/NEW", kLocServerVolume},
        SetCase{"OLDNAME:", 'V', "NEW", 0, "NEW:", kLocVolume},
        SetCase{"SRV/VOL:,4", 'V', "NEW", 0, "SRV/NEW:,4", kLocNameSpace},
        SetCase{"SRV/VOL:,4", 'V', k30, -1, "SRV/VOL:,4", kLocNameSpace},
        SetCase{"\\\\SRV\\SH\\D", 'V', "X", 0, "\\\\SRV\\X", kLocShare},
        SetCase{"[C]SRV/VOL", 'V', "V2", 0, "[C]SRV/V2", kLocContext},
        SetCase{"SRV/VOL", 'V', k31, -1, "SRV/VOL", kLocServerVolume},
        SetCase{"SRV/VOL:", 'N', ",1A", 0, "SRV/VOL:,1A", kLocNameSpace},
        SetCase{"SRV/VOL", 'N', "1A", 0, "SRV/VOL:,1A", kLocNameSpace},
        SetCase{"SRV/VOL:,4", 'N', "5", 0, "SRV/VOL:,5", kLocNameSpace},
        SetCase{"SRV/VOL:", 'N', "123456789ABCD", -1, "SRV/VOL:", kLocServerVolume},
        SetCase{"SYS:", 'N', "4", -1, "SYS:", kLocVolume},
        SetCase{"\\\\SRV\\SH", 'N', "4", -1, "\\\\SRV\\SH", kLocShare}));

TEST(NetLocationTest, VolumeOfADriveIsItsLabel) {
  NetLocation location = Parsed("C:");
  ASSERT_EQ(LOC_SetVolume(&location, "BACKUP"), 0);
  EXPECT_STREQ(location.text, "C:");
  EXPECT_EQ(Label(location), "BACKUP");
  char volume[kLocVolumeBufferSize];
  LOC_Volume(&location, volume, sizeof(volume));
  EXPECT_STREQ(volume, "BACKUP");
  ASSERT_EQ(LOC_SetVolume(&location, "B"), 0);
  // A string comparison would stop at the zero after "C:", so raw bytes are compared. "BACKUP"
  // began at index 3, so indexes 4 to 6 held 'A', 'C' and 'K' and must now be zero.
  EXPECT_EQ(std::memcmp(location.text, "C:\0B\0\0\0", 7), 0) << "old label fully replaced";
}

// --- Same location -------------------------------------------------------------

NetLocation WithLabel(const char* drive, const char* label) {
  NetLocation location = Parsed(drive);
  // Reported without stopping, since a fatal gtest assertion can only be used in a function that
  // returns void.
  EXPECT_EQ(LOC_SetVolume(&location, label), 0);
  return location;
}

// The relation depends on argument order, so the table is not symmetric: "SRV/VOL:" first matches
// the bare "VOL:" at [0][3], but the volume first gives 0 at [3][0]. The context location likewise
// matches "srv/vol" when it comes first and not when it comes second. Both orders must be checked
// after a change to the comparison.
TEST(NetLocationTest, SameLocationMatrix) {
  const std::array<NetLocation, 9> l = {
      Parsed("SRV/VOL:"),      // 0
      Parsed("srv/vol"),       // 1
      Parsed("\\\\SRV\\VOL"),  // 2
      Parsed("VOL:"),          // 3
      Parsed("SRV/VOL:,4"),    // 4
      Parsed("C:"),            // 5
      WithLabel("C:", "X"),    // 6
      Parsed("[CTX]SRV/VOL"),  // 7
      Parsed("OTHER/VOL:"),    // 8
  };
  // same[a][b]
  const int same[9][9] = {
      {1, 0, 1, 1, 0, 0, 0, 0, 0},  // SRV/VOL: : texts differ from srv/vol by the colon
      {0, 1, 1, 1, 0, 0, 0, 0, 0},
      {1, 1, 1, 1, 0, 0, 0, 0, 0},  // a share equals server/volume, colon or not
      {0, 0, 0, 1, 0, 0, 0, 0, 0},  // a volume alone matches only itself
      {0, 0, 0, 0, 0, 0, 0, 0, 0},  // name-space locations never match
      {0, 0, 0, 0, 0, 1, 1, 0, 0},  // drives: label not compared
      {0, 0, 0, 0, 0, 1, 1, 0, 0},
      {0, 1, 1, 1, 0, 0, 0, 1, 0},  // context: what follows ']' against b
      {0, 0, 0, 1, 0, 0, 0, 0, 1},
  };
  for (size_t a = 0; a < l.size(); ++a) {
    for (size_t b = 0; b < l.size(); ++b) {
      EXPECT_EQ(LOC_SameLocation(&l[a], &l[b]), same[a][b]) << l[a].text << " vs " << l[b].text;
      EXPECT_EQ(LOC_CompareSame(&l[a], &l[b]) == 0, same[a][b] == 1);
    }
  }
}

TEST(NetLocationTest, SameLocationFollowsTheFirstCaseFlag) {
  NetLocation upper = Parsed("SRV/VOL:", kLocCaseSensitive);
  NetLocation lower = Parsed("srv/vol:", 0);
  EXPECT_EQ(LOC_SameLocation(&upper, &lower), 0);
  EXPECT_EQ(LOC_SameLocation(&lower, &upper), 1);
  // With a zero flag this pair matches, as entry [7][1] of the matrix shows, so the 0 below comes
  // from the flag alone.
  NetLocation context = Parsed("[CTX]SRV/VOL", kLocCaseSensitive);
  NetLocation plain = Parsed("srv/vol", 0);
  EXPECT_EQ(LOC_SameLocation(&context, &plain), 0);
}

TEST(NetLocationTest, CompareText) {
  NetLocation share = Parsed("\\\\SRV\\VOL");
  // The text is taken as a location and not compared letter by letter, so a share equals the
  // server/volume spelling in another case and with a colon.
  EXPECT_EQ(LOC_CompareText(&share, "srv/vol:"), 0);
  EXPECT_NE(LOC_CompareText(&share, "SRV/DATA:"), 0);
  EXPECT_NE(LOC_CompareText(&share, "not a location"), 0);
  NetLocation drive = WithLabel("C:", "LABEL");
  EXPECT_EQ(LOC_CompareText(&drive, "c:"), 0);
  EXPECT_NE(LOC_CompareText(&drive, "D:"), 0);
  drive.case_flag = kLocCaseSensitive;
  EXPECT_NE(LOC_CompareText(&drive, "c:"), 0);
}

// --- Stored form -------------------------------------------------------------

TEST(NetLocationTest, GoldenBytes) {
  NetLocation location;
  LOC_Clear(&location);
  location.case_flag = 1;
  ASSERT_EQ(LOC_Build(&location, "SRV", "DATA", nullptr, kLocShare), 0);
  std::array<uint8_t, kNetLocationSize> bytes;
  // A nonzero fill exposes bytes that LOC_Encode fails to write, above all the unused end of the
  // text.
  bytes.fill(0xEE);
  LOC_Encode(&location, bytes);
  std::array<uint8_t, kNetLocationSize> expected{};
  const uint8_t head[] = {0x04, 0x00, 0x00, 0x00,  // notation 4, little-endian
                          0x01,                    // case flag
                          0x5C, 0x5C, 0x53, 0x52, 0x56, 0x5C, 0x44, 0x41, 0x54, 0x41};
  std::memcpy(expected.data(), head, sizeof(head));  // the rest of the text is zero
  EXPECT_EQ(bytes, expected);
}

TEST(NetLocationTest, DecodeReadsLittleEndianAndTerminates) {
  std::array<uint8_t, kNetLocationSize> bytes{};
  // The label bytes stand behind the zero after "C:", so a decoder that stopped at the first zero
  // would lose "LB".
  const uint8_t head[] = {0x05, 0x00, 0x00, 0x00, 0x00, 'C', ':', 0x00, 'L', 'B'};
  std::memcpy(bytes.data(), head, sizeof(head));
  NetLocation location;
  LOC_Decode(bytes, &location);
  EXPECT_EQ(location.notation, kLocDrive);
  EXPECT_STREQ(location.text, "C:");
  EXPECT_EQ(Label(location), "LB");

  // With no zero left in the text, the decoder itself must end it by giving up the last byte of
  // the field. Four different notation bytes make a wrong byte order visible, and the unknown
  // notation is passed through.
  bytes.fill('A');
  bytes[0] = 0x04;
  bytes[1] = 0x03;
  bytes[2] = 0x02;
  bytes[3] = 0x01;
  LOC_Decode(bytes, &location);
  EXPECT_EQ(location.notation, 0x01020304u);
  EXPECT_EQ(std::strlen(location.text), kLocTextSize - 1) << "an unterminated text is cut";
}

TEST(NetLocationTest, NewAndDelete) {
  NetLocation* location = LOC_New();
  NetLocation cleared{};
  EXPECT_EQ(std::memcmp(location, &cleared, sizeof(cleared)), 0);
  LOC_Delete(location);
  LOC_Delete(nullptr);
}

// --- Path prefix -------------------------------------------------------------

class PathPrefixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PATH_InitDefault(&path_);
    ASSERT_EQ(PATH_Set(&path_, "\\DIR\\F"), 0);
  }
  void TearDown() override { PATH_ReleaseBuffers(&path_); }
  PathName path_;
};

TEST_F(PathPrefixTest, StoresRightAlignedBeforeThePath) {
  NetLocation share = Parsed("\\\\SRV\\SHARE");
  ASSERT_EQ(LOC_StoreInPath(&path_, &share), 0);
  // The prefix ends right where the path begins, so its length moves start back by 2 + 3 + 1 + 5 =
  // 11, and prefix and path read as one string.
  EXPECT_EQ(path_.start, 81 - 11);
  EXPECT_STREQ(PATH_FullText(&path_), "\\\\SRV\\SHARE\\DIR\\F");
  EXPECT_STREQ(PATH_Text(&path_), "\\DIR\\F");

  // A shorter prefix replaces the longer one by moving start forward to 81 - 2 = 79; the old bytes
  // before it no longer belong to the full text.
  NetLocation drive = Parsed("C:");
  ASSERT_EQ(LOC_StoreInPath(&path_, &drive), 0);
  EXPECT_STREQ(PATH_FullText(&path_), "C:\\DIR\\F");
}

TEST_F(PathPrefixTest, LongestShareFillsThePrefixArea) {
  NetLocation share;
  LOC_Clear(&share);
  // 2 + 48 + 1 + 30 = 81 characters, exactly the size of the prefix area, so raising either name
  // limit would need a larger area too.
  ASSERT_EQ(LOC_Build(&share, k48.c_str(), k30.c_str(), nullptr, kLocShare), 0);
  ASSERT_EQ(LOC_StoreInPath(&path_, &share), 0);
  EXPECT_EQ(path_.start, 0);
  NetLocation read;
  LOC_FromPath(&path_, &read);
  EXPECT_EQ(read.notation, kLocShare);
  EXPECT_STREQ(read.text, share.text);
}

TEST_F(PathPrefixTest, RefusesNotationsWithoutAPathForm) {
  for (const char* text : {"SRV/VOL:,4", "[CTX]SRV/VOL"}) {
    NetLocation location = Parsed(text);
    EXPECT_EQ(LOC_StoreInPath(&path_, &location), -1) << text;
  }
  NetLocation none;
  LOC_Clear(&none);
  EXPECT_EQ(LOC_StoreInPath(&path_, &none), -1);
  EXPECT_EQ(path_.start, 81);
}

TEST_F(PathPrefixTest, FromPathReadsLocationAndCase) {
  NetLocation stale = Parsed("OLD/VOL:");
  // A path without a prefix must overwrite the old contents, unlike LOC_Parse, which keeps them
  // when it finds no location.
  LOC_FromPath(&path_, &stale);
  EXPECT_EQ(stale.notation, kLocNone) << "a path without prefix has no location";
  EXPECT_STREQ(stale.text, "");

  NetLocation location = Parsed("SRV/VOL:");
  ASSERT_EQ(LOC_StoreInPath(&path_, &location), 0);
  NetLocation read;
  LOC_FromPath(&path_, &read);
  EXPECT_EQ(read.notation, kLocServerVolume);
  EXPECT_STREQ(read.text, "SRV/VOL:");
  EXPECT_EQ(read.case_flag, 0);
  // The case flag comes from the path's name space and not from the stored prefix, so the same
  // prefix now reads back with a different flag.
  PATH_SetNameSpace(&path_, kNameSpaceSlash);
  LOC_FromPath(&path_, &read);
  EXPECT_EQ(read.case_flag, kLocCaseSensitive);
}

}  // namespace
}  // namespace orv
