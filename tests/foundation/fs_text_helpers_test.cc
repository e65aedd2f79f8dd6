// Patterns, weights, trimming, bit counts, string wrappers and default hooks.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "foundation/fs_helpers.h"

namespace orv {
namespace {

TEST(WildcardMatchTest, Table) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  };
  // A pattern must cover the whole name, so "*.TXT" fails on a name that goes on with .bak. The
  // dot is an ordinary character: "*.*" needs one in the name. In the SIP row the stars take
  // "missis" and "p", leaving the last i for I.
  const Case cases[] = {
      {"readme.txt", "*.TXT", true},
      {"readme.txt.bak", "*.TXT", false},
      {"abc", "A?C", true},
      {"abcd", "A?C", false},
      {"ab", "A?C", false},
      {"", "*", true},
      {"", "", true},
      {"a", "", false},
      {"", "?", false},
      {"axxbyyc", "A*B*C", true},
      {"axxbyy", "A*B*C", false},
      {"abcabc", "*C", true},           // the first C is not the end; a later one is
      {"aXbXc", "*x?x*", true},         // literal found in either case
      {"abc", "a**c", true},            // consecutive stars
      {"abc", "*?", true},
      {"abc", "abc*", true},
      {"ab", "*abc", false},
      {"a.b.c", "*.*", true},
      {"abc", "*.*", false},
      {"mississippi", "*SIP*I", true},
      {"mississippi", "*sip*x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OVCLIB_WildcardMatch(c.name, c.pattern), c.match)
        << "'" << c.name << "' against '" << c.pattern << "'";
  }
}

TEST(PatternWeightTest, Table) {
  struct Case {
    const char* pattern;
    uint16_t weight;
  };
  // With a star, the weight in these rows counts the characters other than * and ?, so "A*?C"
  // gives 2. Without one it is 256, or 255 with a single ?, so exact patterns outrank the rest.
  const Case cases[] = {
      {"*.*", 1}, {"*.TXT", 4}, {"A?C", 255}, {"ABC", 256}, {"", 256}, {"*", 0}, {"A*?C", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(OVCLIB_PatternWeight(c.pattern), c.weight) << c.pattern;
}

TEST(TrimTest, Table) {
  struct Case {
    void (*trim)(char*);
    const char* before;
    const char* after;
  };
  // Blanks are not trimmed and shield what lies behind them, as the last row shows. Trim empties
  // "\t\n" although TrimRight alone would keep its first character.
  const Case cases[] = {
      {OVCLIB_TrimLeft, "\t x", " x"},       // stops at the blank
      {OVCLIB_TrimLeft, "\r\n\f\vx\t", "x\t"},
      {OVCLIB_TrimLeft, "x", "x"},
      {OVCLIB_TrimLeft, "\t\n", ""},
      {OVCLIB_TrimRight, "x\n", "x"},
      {OVCLIB_TrimRight, "x \n\t", "x "},     // stops at the blank
      {OVCLIB_TrimRight, "\n", "\n"},         // the first character stays
      {OVCLIB_TrimRight, "\t\n", "\t"},
      {OVCLIB_TrimRight, "", ""},
      {OVCLIB_Trim, "\tvalue\r\n", "value"},
      {OVCLIB_Trim, "\t\n", ""},
      {OVCLIB_Trim, " \tvalue\t ", " \tvalue\t "},
  };
  for (const Case& c : cases) {
    char buffer[32];
    // Trimming changes the text in place, so each row needs a writable copy; a literal must not be
    // modified.
    std::strcpy(buffer, c.before);
    c.trim(buffer);
    EXPECT_STREQ(buffer, c.after);
  }
  OVCLIB_Trim(nullptr);  // ignored
}

TEST(CountBitsTest, Values) {
  EXPECT_EQ(OVCLIB_CountBits16(0), 0);
  // Sets just the two end bits, so a loop that stops one bit early would return 1.
  EXPECT_EQ(OVCLIB_CountBits16(0x8001), 2);
  EXPECT_EQ(OVCLIB_CountBits16(0xFFFF), 16);
  EXPECT_EQ(OVCLIB_CountBits16(0x0F0F), 8);
}

TEST(MbsWrappersTest, ByteWise) {
  // The texts differ only in the fourth byte: a count of 3 hides that, a count of 4 shows it.
  EXPECT_EQ(OVCLIB_MbsNbColl("abcX", "abcY", 3), 0);
  EXPECT_LT(OVCLIB_MbsNbCmp("abcX", "abcY", 4), 0);
  EXPECT_EQ(OVCLIB_MbsNbIColl("HeLLo!", "hello?", 5), 0);
  EXPECT_LT(OVCLIB_MbsNbIColl("_", "A", 1), 0);  // letters fold to lower case (0x5F < 0x61)
  EXPECT_GT(OVCLIB_MbsColl("\xE9", "z"), 0);       // byte order, unsigned
  char buffer[8] = "ab";
  // The count limits the bytes appended, not the total: "cde" is added, and with the terminator 6
  // of the 8 bytes are used.
  OVCLIB_MbsNbCat(buffer, "cdefgh", 3);
  EXPECT_STREQ(buffer, "abcde");
  char copy[4];
  // The filler proves that the rest of the buffer is padded with zeros, as strncpy does.
  std::memset(copy, 'z', sizeof copy);
  OVCLIB_MbsNbCpy(copy, "x", sizeof copy);
  EXPECT_EQ(std::string(copy, 4), std::string("x\0\0\0", 4));
  const char* text = "a:b";
  EXPECT_EQ(OVCLIB_MbsChr(text, ':'), text + 1);
  EXPECT_EQ(OVCLIB_MbsChr(text, '/'), nullptr);
}

// Left incomplete, so the hooks must convert without needing the parameter's full type.
struct Job;
TEST(DefaultHooksTest, ConvertToAnySignature) {
  bool (*check)(Job*, int) = OVCLIB_AlwaysTrue;
  int (*ready)(const char*) = OVCLIB_AlwaysTrue;
  void (*notify)(Job*) = OVCLIB_NoOp;
  int (*count)(Job*, long) = OVCLIB_ReturnZero;
  EXPECT_TRUE(check(nullptr, 3));
  EXPECT_EQ(ready("x"), 1);
  notify(nullptr);
  EXPECT_EQ(count(nullptr, 7), 0);
}

}  // namespace
}  // namespace orv
