// The administration program's location operations and location wrapper.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "adminlib/location_additions.h"
#include "adminlib/location_wrapper.h"

namespace orv {
namespace {

// Runs the location wrapper through parsing, splitting, contexts, drive labels and comparison,
// mostly with tables of literal cases. Parse takes a text that is a location and nothing more,
// while Split takes the location off the front of a full path; both answer the notation found, or
// kLocNone. The later tests start from a parsed or formatted location, change one part of it and
// read the result back through the accessors. Refused input is checked for what it leaves behind
// as well as for its result.
TEST(LocationAdditionsTest, ParseEdges) {
  CNetLocation location;
  EXPECT_EQ(location.Parse("C:"), kLocDrive);
  EXPECT_EQ(location.GetText()[3], '\0');  // empty label
  const std::string long_server = std::string(49, 'S') + "/VOL";
  CNetLocation other;
  EXPECT_EQ(other.Parse(long_server.c_str()), kLocNone);
  EXPECT_FALSE(other.IsSet());
}

// The stored text is normalised, not copied: a backslash between server and volume becomes a
// slash, and "[CTX]SRV\VOL\DIR" also gains the closing colon. A drive is refused here although
// Parse accepts "C:".
TEST(LocationAdditionsTest, Split) {
  const struct {
    const char* text;
    uint32_t notation;
    const char* stored;
  } cases[] = {
      {"SRV/VOL:\\DIR\\FILE", kLocServerVolume, "SRV/VOL:"},
      {"SRV\\VOL:DIR", kLocServerVolume, "SRV/VOL:"},
      {"SRV/VOL:,4\\DIR", kLocNameSpace, "SRV/VOL:,4"},
      {"SRV/VOL:,XY\\DIR", kLocNone, ""},
      {"VOL:\\DIR", kLocVolume, "VOL:"},
      {"SRV/VOL", kLocServerVolume, "SRV/VOL"},
      {"\\\\SRV\\SHARE\\DIR", kLocShare, "\\\\SRV\\SHARE"},
      {"\\SINGLE", kLocNone, ""},
      {"[CTX]SRV/VOL:\\DIR", kLocContext, "[CTX]SRV/VOL:"},
      {"[CTX]SRV\\VOL\\DIR", kLocContext, "[CTX]SRV/VOL:"},
      {"C:\\DIR", kLocNone, ""},
      {"PLAIN", kLocNone, ""},
  };
  for (const auto& c : cases) {
    CNetLocation location;
    EXPECT_EQ(location.Split(c.text), c.notation) << c.text;
    EXPECT_STREQ(location.GetText(), c.stored) << c.text;
  }
  // A volume name of 31 characters is too long, and the whole text is refused instead of being cut
  // to fit.
  const std::string long_volume = "SRV/" + std::string(31, 'V') + ":\\DIR";
  CNetLocation location;
  EXPECT_EQ(location.Split(long_volume.c_str()), kLocNone);
}

TEST(LocationAdditionsTest, Contexts) {
  CNetLocation volume;
  ASSERT_EQ(volume.Parse("VOL:"), kLocVolume);
  // A context needs a server to belong to, so a lone volume refuses it and keeps both its text and
  // its notation.
  EXPECT_EQ(volume.SetContext("CTX"), -1);
  EXPECT_STREQ(volume.GetText(), "VOL:");
  EXPECT_EQ(volume.GetNotation(), kLocVolume);

  CNetLocation server;
  ASSERT_EQ(server.Parse("SRV/VOL:"), kLocServerVolume);
  ASSERT_EQ(server.SetContext("O=ACME"), 0);
  EXPECT_STREQ(server.GetText(), "[O=ACME]SRV/VOL:");
  EXPECT_EQ(server.GetNotation(), kLocContext);
  // A second context replaces the first; the brackets do not nest.
  ASSERT_EQ(server.SetContext("O=OTHER"), 0);
  EXPECT_STREQ(server.GetText(), "[O=OTHER]SRV/VOL:");
  char out[128];
  server.GetContext(out, sizeof(out));
  EXPECT_STREQ(out, "O=OTHER");
  server.DisplayText(out, sizeof(out));
  EXPECT_STREQ(out, "SRV/VOL:");
  EXPECT_STREQ(server.TextWithoutContext(out, sizeof(out)), "SRV/VOL:");
  // The longest context accepted has 99 characters.
  EXPECT_EQ(server.SetContext(std::string(100, 'C').c_str()), -1);
  EXPECT_EQ(server.SetContext(std::string(99, 'C').c_str()), 0);

  CNetLocation share;
  ASSERT_EQ(share.Parse("\\\\SRV\\SHARE"), kLocShare);
  // Adding a context rewrites a share into the server form: the two leading backslashes go and the
  // inner one becomes a slash. No colon is added.
  ASSERT_EQ(share.SetContext("CTX"), 0);
  EXPECT_STREQ(share.GetText(), "[CTX]SRV/SHARE");

  CNetLocation none;
  EXPECT_STREQ(none.TextWithoutContext(out, sizeof(out)), "");
  none.GetContext(out, sizeof(out));
  EXPECT_STREQ(out, "");
}

TEST(LocationAdditionsTest, DrivesAndLabels) {
  CNetLocation drive;
  // A digit is refused before anything is stored, so the location stays unset.
  EXPECT_EQ(drive.FormatDrive('1', "X"), -1);
  EXPECT_FALSE(drive.IsSet());
  ASSERT_EQ(drive.FormatDrive('`', nullptr), 0);
  ASSERT_EQ(drive.FormatDrive('D', "BACKUP"), 0);
  EXPECT_EQ(drive.GetNotation(), kLocDrive);
  // The label lies behind the terminator of the drive text: 'D', ':' and the null take offsets 0
  // to 2 and the label starts at 3. Length therefore counts only "D:", and string functions on
  // GetText do not see the label.
  EXPECT_EQ(drive.Length(), 2u);
  EXPECT_STREQ(drive.GetText() + 3, "BACKUP");
  char out[64];
  drive.DisplayText(out, sizeof(out));
  EXPECT_STREQ(out, "D: [BACKUP]");
  drive.GetVolume(out, sizeof(out));
  EXPECT_STREQ(out, "BACKUP");
  // A label longer than 30 is refused after the drive is set.
  EXPECT_EQ(drive.FormatDrive('E', std::string(31, 'L').c_str()), -1);
  // The refused call still changed the object: the drive is now E: and the old label BACKUP is
  // gone. A caller that gets -1 cannot count on the former value.
  EXPECT_STREQ(drive.GetText(), "E:");
  drive.DisplayText(out, sizeof(out));
  EXPECT_STREQ(out, "E:");
  // Bounded display.
  drive.FormatDrive('D', "BACKUP");
  // A size of 4 leaves room for three characters and the terminator.
  drive.DisplayText(out, 4);
  EXPECT_STREQ(out, "D: ");
}

TEST(LocationAdditionsTest, CompareServerAndValueSemantics) {
  CNetLocation location;
  ASSERT_EQ(location.Parse("Server1/VOL:"), kLocServerVolume);
  EXPECT_EQ(location.CompareServer("SERVER1"), 0);
  // Server names compare without regard to case until this flag is set; it acts on the text
  // already stored, so no new Parse is needed.
  location.SetCaseFlag(kLocCaseSensitive);
  EXPECT_NE(location.CompareServer("SERVER1"), 0);
  EXPECT_EQ(location.CompareServer("Server1"), 0);

  CNetLocation copy(location);
  EXPECT_TRUE(copy == location);
  EXPECT_TRUE(copy.SameLocation(location));
  // Changing the copy must not reach the original, which the assignment below then uses to restore
  // it.
  copy.SetVolume("OTHER:");
  EXPECT_TRUE(copy != location);
  copy = location;
  EXPECT_STREQ(copy.GetText(), "Server1/VOL:");
  copy = *copy.Get();  // self-assignment changes nothing
  EXPECT_STREQ(copy.GetText(), "Server1/VOL:");
  copy.Clear();
  EXPECT_FALSE(copy.IsSet());
  EXPECT_EQ(copy.Length(), 0u);
}

TEST(LocationAdditionsTest, ComparePathNameTakesTheLocationOfAFullName) {
  const struct {
    const char* location;
    uint8_t case_flag;
    const char* path;
    bool same;
  } cases[] = {
      {"SRV/VOL:", 0, "SRV/VOL:\\DIR\\FILE", true},
      {"SRV/VOL:", 0, "srv/vol:\\dir", true},
      {"SRV/VOL:", kLocCaseSensitive, "srv/vol:\\dir", false},
      {"SRV/VOL:", 0, "\\\\SRV\\VOL\\DIR", true},  // a share names the same volume
      {"SRV/VOL:", 0, "SRV/OTHER:\\DIR", false},
      {"SRV/VOL:", 0, "OTHER/VOL:\\DIR", false},
      {"SRV/VOL:", 0, "\\DIR\\FILE", false},  // no location at all
      {"SRV/VOL:", 0, "", false},
  };
  for (const auto& c : cases) {
    CNetLocation location;
    ASSERT_NE(location.Parse(c.location), kLocNone) << c.location;
    location.SetCaseFlag(c.case_flag);
    // Only zero or not zero is checked, so the sign of a mismatch is not fixed here. A path
    // without a location, an empty one and a null one all count as different.
    EXPECT_EQ(location.ComparePathName(c.path) == 0, c.same) << c.location << " " << c.path;
  }
  CNetLocation location;
  ASSERT_NE(location.Parse("SRV/VOL:"), kLocNone);
  EXPECT_NE(location.ComparePathName(nullptr), 0);
}

}  // namespace
}  // namespace orv
