/*
 * Checks the operations on a NetLocation: clearing, copying, ordering, reading its text and
 * upper-casing a name. The locations come from parsing text into a cleared object, with a case
 * flag or a drive label added where a case needs one. The comparison cases sit in one table, and
 * only the sign of each result is checked.
 */
#include "runtime/location_ops.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace orv {
namespace {

NetLocation Parsed(const char* text, uint8_t case_flag = 0) {
  NetLocation location;
  LOC_Clear(&location);
  // Set between clearing and parsing: clearing zeroes every byte, so a flag set earlier would be
  // lost.
  location.case_flag = case_flag;
  LOC_Parse(&location, text);
  return location;
}

NetLocation Drive(const char* drive, const char* label) {
  NetLocation location = Parsed(drive);
  if (label != nullptr) {
    EXPECT_EQ(LOC_SetVolume(&location, label), 0);
  }
  return location;
}

// Reduces a comparison to -1, 0 or 1, so that the table does not depend on how large a result is.
int Sign(int value) { return (value > 0) - (value < 0); }

TEST(LocationOpsTest, ClearZeroesEveryByte) {
  NetLocation location;
  // Filled with non-zero bytes first, so that a byte the clear skips shows up in the memcmp.
  std::memset(&location, 0xAB, sizeof(location));
  LOC_Clear(&location);
  NetLocation zero{};
  EXPECT_EQ(std::memcmp(&location, &zero, sizeof(zero)), 0);
}

TEST(LocationOpsTest, CopyTakesAllBytesIncludingTheLabel) {
  NetLocation source = Drive("C:", "LABEL");
  source.case_flag = 1;
  source.text[kLocTextSize - 1] = 'Z';  // even bytes far behind the text
  NetLocation target;
  std::memset(&target, 0x11, sizeof(target));
  LOC_Copy(&source, &target);
  EXPECT_EQ(std::memcmp(&source, &target, sizeof(target)), 0);
}

struct CompareCase {
  NetLocation a;
  NetLocation b;
  int sign;
  const char* why;
};

// The flag counts when it is set on the first operand: "SRV" then sorts before "srv" because 'S'
// is 0x53 and 's' is 0x73. The colon is ignored between a volume and a share, but in two volume
// texts it counts, so "SRV/VOL" sorts before "SRV/VOL:".
TEST(LocationOpsTest, CompareOrders) {
  const CompareCase cases[] = {
      {Parsed("SRV/VOL:"), Parsed("\\\\SRV\\VOL"), 0, "server/volume equals its share"},
      {Parsed("\\\\SRV\\VOL"), Parsed("SRV/VOL:"), 0, "either way round"},
      {Parsed("SRV/VOL"), Parsed("\\\\srv\\vol"), 0, "without colon, ignoring case"},
      {Parsed("SRV/VOL:"), Parsed("\\\\SRV\\DATA"), 1, "volume against share"},
      {Parsed("SRV/VOL:"), Parsed("\\\\TRV\\VOL"), -1, "servers first"},
      {Parsed("SRV/VOL", kLocCaseSensitive), Parsed("\\\\srv\\VOL"), -1, "case-sensitive a"},
      {Parsed("SRV/A"), Parsed("SRV/B"), -1, "texts otherwise"},
      {Parsed("srv/b"), Parsed("SRV/A"), 1, "texts ignoring case"},
      {Parsed("SRV/VOL"), Parsed("SRV/VOL:"), -1, "same notation: whole texts"},
      {Parsed("SYS:"), Parsed("sys:"), 0, "volume texts"},
      {Drive("C:", "A"), Drive("C:", "B"), -1, "first drive has a label: labels compared"},
      {Drive("C:", nullptr), Drive("C:", "B"), 0, "first drive has no label"},
      {Drive("C:", "A"), Drive("C:", "a"), 0, "labels ignoring case"},
      {Drive("C:", "A"), Drive("D:", "A"), -1, "drive letters"},
  };
  for (const CompareCase& c : cases) {
    EXPECT_EQ(Sign(LOC_Compare(&c.a, &c.b)), c.sign) << c.why;
  }
}

TEST(LocationOpsTest, TextIsCopiedWithinTheBuffer) {
  NetLocation location = Parsed("SRV/VOL:");
  char buffer[kLocTextSize];
  LOC_GetText(&location, buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "SRV/VOL:");
  char small[5];
  std::memset(small, 'X', sizeof(small));
  // Five bytes hold four characters and the terminator, so "SRV/VOL:" is cut to "SRV/".
  LOC_CopyText(&location, small, sizeof(small));
  EXPECT_STREQ(small, "SRV/");
}

TEST(LocationOpsTest, CompareSameAnswersZeroForTheSamePlace) {
  NetLocation a = Parsed("SRV/VOL:");
  NetLocation b = Parsed("\\\\SRV\\VOL");
  NetLocation c = Parsed("\\\\SRV\\DATA");
  EXPECT_EQ(LOC_CompareSame(&a, &b), 0);
  EXPECT_NE(LOC_CompareSame(&a, &c), 0);
}

TEST(LocationOpsTest, NormaliseNameUpperCasesInPlace) {
  // An array rather than a pointer to a literal, because the name is changed where it stands.
  char name[] = "srv-01_a";
  EXPECT_EQ(MBS_NormaliseName(name), name);
  EXPECT_STREQ(name, "SRV-01_A");
  char other[] = "Srv-01_A";
  EXPECT_STREQ(MBS_NormaliseName(other), name);
}

}  // namespace
}  // namespace orv
