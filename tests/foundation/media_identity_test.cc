/*
 * Checks the 53-byte media identity record: an 8-byte tag such as {SIDNA} followed by a 45-byte
 * name, both zero-terminated and zero-filled. Text in the form {Class}Name is parsed into the
 * record by looking the class up among message texts, and the formatter turns the tag back into
 * such a text. Two further entry points set the tag from a kind number or from a header string.
 * The class lookups depend on texts that the fixture registers before each test body runs, while
 * the layout, kind and header tests work without them.
 */
#include "foundation/media_identity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/memory.h"
#include "tests/helpers/test_messages.h"

namespace orv {
namespace {

// Copies the raw memory of the record, so a comparison also covers terminators, fill bytes and the
// total size. 8 + 45 = 53 leaves no room for padding; a changed field size makes the vectors
// differ in length.
std::vector<uint8_t> Bytes(const MediaIdentity& identity) {
  const auto* p = reinterpret_cast<const uint8_t*>(&identity);
  return std::vector<uint8_t>(p, p + sizeof identity);
}

// Starts from a record full of 'z' so that a byte the tested function forgets to write shows up.
// The last byte of each field is zeroed, which keeps string reads inside the field even if that
// field is left untouched.
MediaIdentity Filled() {
  MediaIdentity identity;
  std::memset(&identity, 'z', sizeof identity);
  identity.tag[7] = '\0';
  identity.name[44] = '\0';
  return identity;
}

// Supplies the class texts the parser compares against and the tag formatter prints. gtest builds
// a new fixture for each test, so a text removed by one test is registered again for the next.
class MediaIdentityTest : public testing::Test {
 protected:
  void SetUp() override {
    // Several classes have two texts, a mixed-case one and an upper-case one, under separate ids:
    // 0x2D002B "Named" and 0x2D0039 "NAMED" both lead to {SIDNA}. The ids matter to the tests
    // below, which remove single texts by number.
    const struct {
      uint32_t id;
      const char* text;
    } texts[] = {
        {0x2D002B, "Named"},      {0x2D0039, "NAMED"},       {0x2D002C, "Blank label"},
        {0x2D0038, "BLANKLABEL"}, {0x2D002D, ""},            {0x2D002E, "Duplicate"},
        {0x2D003A, "DUP"},        {0x2D002F, "Export"},      {0x2D003B, "EXPORT"},
        {0x2D0030, "Unformatted"}, {0x2D0031, "Unknown"},    {0x2D0033, "Foreign"},
        {0x2D0034, "Blank"},      {0x2D0035, "Copy"},        {0x2D0036, "Transport"},
        {0x2D0037, "SIDF"},
    };
    for (const auto& t : texts) messages_.Text(1, t.id, t.text);
  }
  test::TestMessages messages_;
};

TEST(MediaIdentityLayoutTest, GoldenBytes) {
  MediaIdentity identity = Filled();
  ASSERT_TRUE(MUM_ParseIdentity(&identity, "ABC123").ok());
  // The seven tag bytes fill offsets 0 to 6, offset 7 stays zero as terminator, and the name
  // starts at offset 8. All other bytes must have been overwritten with zero, since the record
  // began as 'z'.
  std::vector<uint8_t> expected(53, 0);
  const uint8_t tag[] = {0x7B, 0x53, 0x49, 0x44, 0x4E, 0x41, 0x7D};  // {SIDNA}
  std::memcpy(expected.data(), tag, sizeof tag);
  const uint8_t name[] = {0x41, 0x42, 0x43, 0x31, 0x32, 0x33};  // ABC123
  std::memcpy(expected.data() + 8, name, sizeof name);
  EXPECT_EQ(Bytes(identity), expected);
}

TEST(MediaIdentityLayoutTest, NewClearAndFree) {
  MediaIdentity* identity = MUM_NewIdentity();
  EXPECT_EQ(Bytes(*identity), std::vector<uint8_t>(53, 0));
  // Puts {BLANK} into the record first, so that the clear has something to erase.
  MUM_SetTagFromKind(identity, 0);
  MUM_ClearIdentity(identity);
  EXPECT_EQ(Bytes(*identity), std::vector<uint8_t>(53, 0));
  MUM_FreeIdentity(identity);
  // Freeing a null pointer must be accepted.
  MUM_FreeIdentity(nullptr);
}

TEST_F(MediaIdentityTest, ParseTable) {
  // Longer than the 44 characters a name can hold, so the rows using it show the name being cut
  // with room kept for its terminator.
  const std::string long_name(50, 'N');
  struct Case {
    std::string text;
    StatusCode code;
    const char* tag;
    std::string name;
    const char* class_text;  // the argument of MUM-78
  };
  // The class is what stands between the first character and the closing brace, compared whole and
  // with case: {Blank} is found, {blank} is not. Without a brace the whole text is the name and
  // the tag becomes {SIDNA}. {DUP} and {Copy} are easily confused: the first gives {SIDDP}, the
  // second {_DUP_}.
  const std::vector<Case> cases = {
      {"ABC123", 0, "{SIDNA}", "ABC123", nullptr},
      {"{Blank}TAPE01", 0, "{BLANK}", "TAPE01", nullptr},
      {"{Named}X", 0, "{SIDNA}", "X", nullptr},
      {"{NAMED}X", 0, "{SIDNA}", "X", nullptr},
      {"{BLANKLABEL}Y", 0, "{SIDBL}", "Y", nullptr},
      {"{DUP}Z", 0, "{SIDDP}", "Z", nullptr},
      {"{EXPORT}Z", 0, "{SIDXP}", "Z", nullptr},
      {"{Unformatted}", 0, "{UNFMT}", "", nullptr},
      {"{Foreign}F", 0, "{_TPA_}", "F", nullptr},
      {"{Copy}C", 0, "{_DUP_}", "C", nullptr},
      {"{Transport}T", 0, "{XPORT}", "T", nullptr},
      {"{SIDF}S", 0, "{SIDF_}", "S", nullptr},
      {"[Blank}TAPE01", 0, "{BLANK}", "TAPE01", nullptr},  // the first character is not tested
      {"{Blank}" + long_name, 0, "{BLANK}", std::string(44, 'N'), nullptr},
      {long_name, 0, "{SIDNA}", std::string(44, 'N'), nullptr},
      // No match: MUM-78 with the class text, the tag left as it was.
      {"{blank}X", kMumUnknownClass, "{UNKWN}", "X", "blank"},
      {"{Cleaning}X", kMumUnknownClass, "{UNKWN}", "X", "Cleaning"},
      // The cleaning text (empty here) is never tried.
      {"}X", kMumUnknownClass, "{UNKWN}", "X", ""},
  };
  for (const Case& c : cases) {
    MediaIdentity identity{};
    // Preset to the tag that the failing rows expect, which proves that a failed match keeps the
    // old tag. The name is still stored in that case.
    std::memcpy(identity.tag, "{UNKWN}", 8);
    const std::string text = c.text;
    Status status = MUM_ParseIdentity(&identity, text.c_str());
    EXPECT_EQ(status.code(), c.code) << c.text;
    EXPECT_STREQ(identity.tag, c.tag) << c.text;
    EXPECT_EQ(std::string(identity.name), c.name) << c.text;
    // The parser gets a pointer into this string and must not cut it at the brace or change it
    // otherwise.
    EXPECT_EQ(text, c.text);
    if (c.class_text != nullptr) {
      // Fatal on purpose, because the next line reads the first argument.
      ASSERT_EQ(status->argument_count, 1u);
      EXPECT_STREQ(status->arguments[0].text, c.class_text);
    }
  }
}

TEST_F(MediaIdentityTest, ParseStopsWhenATextCannotBeHad) {
  // Takes away the text with id 0x2D0031, which the search reaches before "Foreign" (0x2D0033) but
  // after "Blank label" (0x2D002C). The first parse therefore fails on the lookup, the second
  // succeeds. Unlike an unknown class, a failed lookup clears the whole record, including the
  // preset tag.
  messages_.Remove(1, 0x2D0031);
  MediaIdentity identity{};
  std::memcpy(identity.tag, "{SIDNA}", 8);
  Status status = MUM_ParseIdentity(&identity, "{Foreign}F");
  EXPECT_EQ(status.code(), kRscNotFound);
  EXPECT_EQ(Bytes(identity), std::vector<uint8_t>(53, 0));
  // A class matched before the missing text is still found.
  EXPECT_TRUE(MUM_ParseIdentity(&identity, "{Blank label}F").ok());
  EXPECT_STREQ(identity.tag, "{SIDBL}");
}

TEST_F(MediaIdentityTest, TagAndIdentityTexts) {
  struct Case {
    const char* tag;
    const char* text;
  };
  // A known tag gives its mixed-case text in braces. A tag that is not known, which includes
  // {sidna} because case counts, is copied unchanged.
  const Case cases[] = {
      {"{SIDNA}", "{Named}"}, {"{BLANK}", "{Blank}"}, {"{CLEAN}", ""},
      {"{XPORT}", "{Transport}"}, {"{ZZZZZ}", "{ZZZZZ}"}, {"", ""}, {"{sidna}", "{sidna}"},
  };
  for (const Case& c : cases) {
    char buffer[kMediaIdentityTextSize] = "junk";
    MUM_TagText(c.tag, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, c.text) << c.tag;
  }
  // The size includes the terminator: 4 bytes leave three characters, "{Bl", and the 10 bytes of
  // the later buffer leave nine, "{Blank}TA".
  char small[4];
  MUM_TagText("{BLANK}", small, sizeof small);
  EXPECT_STREQ(small, "{Bl");

  MediaIdentity identity{};
  ASSERT_TRUE(MUM_ParseIdentity(&identity, "{Blank}TAPE01").ok());
  char buffer[kMediaIdentityTextSize];
  MUM_FormatIdentity(&identity, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "{Blank}TAPE01");
  char cut[10];
  MUM_FormatIdentity(&identity, cut, sizeof cut);
  EXPECT_STREQ(cut, "{Blank}TA");

  // A tag field without its terminator is read as its 8 bytes at most.
  std::memcpy(identity.tag, "ABCDEFGH", 8);
  // Empties the name so that the expected text consists of the tag alone.
  std::memset(identity.name, 0, sizeof identity.name);
  MUM_FormatIdentity(&identity, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "ABCDEFGH");
}

TEST_F(MediaIdentityTest, MissingTagTextIsReportedAndTheTagShown) {
  messages_.Remove(1, 0x2D0034);
  // The formatter returns no status to check here; the failed lookup is reported on standard
  // output, so the output is captured. The buffer still gets a usable text, the raw tag.
  testing::internal::CaptureStdout();
  char buffer[kMediaIdentityTextSize];
  MUM_TagText("{BLANK}", buffer, sizeof buffer);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_STREQ(buffer, "{BLANK}");
  EXPECT_NE(printed.find("RSC-1"), std::string::npos) << printed;
}

TEST(MediaIdentityKindTest, TagFromKind) {
  const struct {
    uint32_t kind;
    const char* tag;
  } cases[] = {{0, "{BLANK}"}, {1, "{SIDBL}"}, {2, "{UNKWN}"}, {99, "{UNKWN}"}};
  // Kinds 0 and 1 have their own tags and the others tried here, 2 and 99, fall back to {UNKWN}.
  // Setting the tag also wipes the name, checked over all 45 bytes rather than just the first.
  for (const auto& c : cases) {
    MediaIdentity identity = Filled();
    MUM_SetTagFromKind(&identity, c.kind);
    EXPECT_STREQ(identity.tag, c.tag);
    EXPECT_EQ(std::vector<uint8_t>(identity.name, identity.name + 45), std::vector<uint8_t>(45, 0));
  }
}

TEST(MediaIdentityHeaderTest, TagFromHeader) {
  const std::string long_name(60, 'L');
  struct Case {
    std::string header;
    uint32_t sidf;
    const char* tag;
    std::string name;
  };
  // A header that opens with a seven-character tag keeps it, even an unknown one like {ABCDE}, and
  // the rest becomes the name. The exception is {_TPA_} with exactly FOREIGN behind it, which
  // turns into {XPORT}; FOREIGNER does not. Without a complete tag the whole header is the name,
  // and the tag is {SIDF_} when the number is 1, otherwise {UNKWN}.
  const std::vector<Case> cases = {
      {"{_TPA_}FOREIGN", 0, "{XPORT}", "FOREIGN"},
      {"{_TPA_}FOREIGNER", 0, "{_TPA_}", "FOREIGNER"},
      {"{_TPA_}OTHER", 0, "{_TPA_}", "OTHER"},
      {"{SIDNA}MYTAPE", 0, "{SIDNA}", "MYTAPE"},
      {"{SIDNA}", 0, "{SIDNA}", ""},
      {"{ABCDE}" + long_name, 0, "{ABCDE}", std::string(44, 'L')},
      {"PLAINHEADER", 1, "{SIDF_}", "PLAINHEADER"},
      {"PLAINHEADER", 0, "{UNKWN}", "PLAINHEADER"},
      {"PLAINHEADER", 2, "{UNKWN}", "PLAINHEADER"},
      {"{AB", 0, "{UNKWN}", "{AB"},
      {"", 1, "{SIDF_}", ""},
      {long_name, 0, "{UNKWN}", std::string(44, 'L')},
  };
  for (const Case& c : cases) {
    MediaIdentity identity = Filled();
    MUM_SetTagFromHeader(&identity, c.header.c_str(), c.sidf);
    EXPECT_STREQ(identity.tag, c.tag) << c.header;
    EXPECT_EQ(std::string(identity.name), c.name) << c.header;
    // Fields are zero-filled behind their text.
    for (size_t i = std::strlen(identity.name); i < sizeof identity.name; ++i) {
      ASSERT_EQ(identity.name[i], '\0') << c.header;
    }
  }
}

}  // namespace
}  // namespace orv
