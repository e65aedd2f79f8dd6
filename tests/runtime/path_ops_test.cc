/*
 * Covers operations on a finished path: the optional component checks, counting and rejoining
 * popped components, comparisons, and splitting a full name into location prefix and path text.
 * Tests create a path with MakePath and, where a prefix matters, place one in front with
 * SetPrefix. The prefix lies directly before the text in one buffer, so the full text can be read
 * without joining the two.
 */
#include "runtime/path_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace orv {
namespace {

// The name space goes in before the text, because it decides the separator and whether the
// components are stored in reverse.
PathPtr MakePath(const char* text, int32_t name_space = 0) {
  PathPtr path(PATH_New(kPathDefaultCapacity));
  PATH_SetNameSpace(path.get(), name_space);
  if (text[0] != '\0') {
    EXPECT_EQ(PATH_Set(path.get(), text), 0) << text;
  }
  return path;
}

// Puts a location text in front of the path as the net-location module does.
void SetPrefix(PathName* path, const char* prefix) {
  size_t n = std::strlen(prefix);
  // Aligns the prefix to the end of its area, so "SYS:" starts 4 bytes before the text. The prefix
  // must not be longer than the area, or the subtraction would wrap.
  path->start = static_cast<uint16_t>(kPathPrefixArea - n);
  std::memcpy(path->buffer + path->start, prefix, n);
}

std::string Prefix(const PathName* path) {
  // The length is passed because the prefix has no terminator of its own; the path text follows at
  // once.
  return std::string(path->buffer + path->start, kPathPrefixArea - path->start);
}

// Reduces a comparison result to its sign, so the tables do not depend on its size.
int Sign(int order) { return order < 0 ? -1 : order > 0 ? 1 : 0; }

struct CheckCase {
  uint8_t flags;
  uint8_t maximum;
  const char* text;
  int result;
};

TEST(PathCheckComponent, DoubleSeparatorsAndLengths) {
  const CheckCase cases[] = {
      {kPathCheckDoubleSeparator, 0, "a\\b", 0},
      {kPathCheckDoubleSeparator, 0, "a\\\\b", -1},
      {kPathCheckDoubleSeparator, 0, "\\\\", -1},
      {0, 0, "a\\\\b", 0},
      {kPathCheckComponentLength, 8, "abcdefgh", 0},
      {kPathCheckComponentLength, 8, "abcdefghi", -1},
      {kPathCheckComponentLength, 8, "abcdefghi\\x", -1},  // checked at a separator
      {kPathCheckComponentLength, 8, "x\\abcdefgh", 0},
      {kPathCheckComponentLength, 8, "x\\abcdefghi", -1},  // checked at the end
      {kPathCheckComponentLength | kPathCheckDoubleSeparator, 3, "abc\\\\d", -1},
  };
  for (const CheckCase& c : cases) {
    // Calls the checker directly on an empty path, so the flags and the limit alone decide and
    // nothing is stored.
    PathPtr path = MakePath("");
    path->check_flags = c.flags;
    path->max_component_length = c.maximum;
    EXPECT_EQ(PATH_CheckComponent(path.get(), c.text), c.result) << c.text;
  }
}

TEST(PathChecks, SwitchesInstallAndRemoveTheChecker) {
  PathPtr path = MakePath("\\a");
  EXPECT_EQ(PATH_SetSeparatorCheck(path.get(), 1), path.get());
  EXPECT_EQ(path->validator, &PATH_CheckComponent);
  EXPECT_EQ(PATH_Append(path.get(), "b\\\\c"), -1);
  EXPECT_STREQ(PATH_Text(path.get()), "\\a");

  PATH_SetMaxComponentLength(path.get(), 8);
  EXPECT_EQ(PATH_Append(path.get(), "abcdefghi"), -1);
  EXPECT_STREQ(PATH_Text(path.get()), "\\a");
  EXPECT_EQ(PATH_Append(path.get(), "abcdefgh"), 0);
  EXPECT_EQ(PATH_Set(path.get(), "\\toolongname"), -1);
  EXPECT_STREQ(PATH_Text(path.get()), "\\a\\abcdefgh");

  // Both switches share one validator, so turning one check off must not remove it while the other
  // flag is still set. It goes when the last flag is cleared.
  PATH_SetSeparatorCheck(path.get(), 0);  // the length limit stays
  EXPECT_EQ(path->validator, &PATH_CheckComponent);
  EXPECT_EQ(path->check_flags, kPathCheckComponentLength);
  EXPECT_EQ(PATH_Append(path.get(), "x\\\\y"), 0);
  PATH_SetMaxComponentLength(path.get(), 0);
  EXPECT_EQ(path->validator, nullptr);
  EXPECT_EQ(path->check_flags, 0);
  EXPECT_EQ(PATH_Append(path.get(), "abcdefghijk"), 0);
}

TEST(PathCounts, ComponentCountAndLastComponent) {
  // The leading separator opens no component, so "\a\b" counts 2 and the root alone counts 0.
  const struct {
    const char* text;
    int count;
    const char* last;
  } cases[] = {
      {"\\a\\b", 2, "b"}, {"a\\b", 2, "b"}, {"\\a", 1, "a"}, {"\\", 0, ""},
      {"", 0, ""},        {"abc", 1, "abc"}, {"\\a\\bc", 2, "bc"},
  };
  for (const auto& c : cases) {
    PathPtr path = MakePath(c.text);
    EXPECT_EQ(PATH_ComponentCount(path.get()), c.count) << c.text;
    EXPECT_STREQ(PATH_LastComponent(path.get()), c.last) << c.text;
  }
  PathPtr popped = MakePath("\\a\\b\\c");
  PATH_Pop(popped.get());
  EXPECT_EQ(PATH_ComponentCount(popped.get()), 2);
  EXPECT_STREQ(PATH_LastComponent(popped.get()), "b");
}

TEST(PathJoin, RestoresEveryPoppedComponent) {
  PathPtr path = MakePath("\\a\\b\\c");
  EXPECT_EQ(PATH_JoinComponents(path.get()), 0);
  PATH_PopAll(path.get());
  // Popping put zeros over two separators and, at the root, over the 'a', which was kept in
  // saved_char. Joining puts all three back and clears saved_char.
  EXPECT_EQ(PATH_JoinComponents(path.get()), 3);  // 1 + two separators put back
  EXPECT_STREQ(PATH_Text(path.get()), "\\a\\b\\c");
  EXPECT_EQ(path->saved_char, '\0');

  PathPtr relative = MakePath("ab\\c");
  PATH_PopAll(relative.get());
  EXPECT_STREQ(PATH_Text(relative.get()), "");
  // There is no root separator here: the last pop empties the text by saving 'a', so joining
  // restores that letter and one separator, which makes 2.
  EXPECT_EQ(PATH_JoinComponents(relative.get()), 2);
  EXPECT_STREQ(PATH_Text(relative.get()), "ab\\c");
}

TEST(PathCompare, TextsFollowTheNameSpaceCase) {
  PathPtr dos = MakePath("\\Dir\\File");
  EXPECT_EQ(PATH_CompareText(dos.get(), "\\DIR\\FILE"), 0);
  EXPECT_LT(PATH_CompareText(dos.get(), "\\DIR\\FILEX"), 0);
  EXPECT_GT(PATH_CompareText(dos.get(), "\\DIR\\F"), 0);
  EXPECT_EQ(PATH_CompareWithText(dos.get(), "\\dir\\file"), 0);

  PathPtr unix_like = MakePath("/Dir/File", 2);
  EXPECT_NE(PATH_CompareText(unix_like.get(), "/DIR/FILE"), 0);
  EXPECT_EQ(PATH_CompareText(unix_like.get(), "/Dir/File"), 0);

  // The name is stored in reverse yet compared in the order it was given: "com.example.www", the
  // form lying in the buffer, must not match.
  PathPtr dotted = MakePath("www.example.com", -4);
  EXPECT_EQ(PATH_CompareText(dotted.get(), "WWW.example.com"), 0);
  EXPECT_NE(PATH_CompareText(dotted.get(), "com.example.www"), 0);
}

TEST(PathCompare, Prefixes) {
  PathPtr none = MakePath("\\x");
  EXPECT_EQ(PATH_ComparePrefix(none.get(), ""), 0);
  EXPECT_EQ(PATH_ComparePrefix(none.get(), "SYS:"), -1);

  PathPtr sys = MakePath("\\x");
  SetPrefix(sys.get(), "SYS:");
  const struct {
    const char* text;
    int sign;
  } cases[] = {
      {"SYS:", 0}, {"sys:", 0}, {"SYS", 1}, {"SYS:X", -1}, {"A", 1}, {"TAB:", -1}, {"", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sign(PATH_ComparePrefix(sys.get(), c.text)), c.sign) << c.text;
  }
  // The prefix follows the case rule of the path's current name space, so the lower-case text that
  // matched above no longer does.
  PATH_SetNameSpace(sys.get(), 2);
  EXPECT_NE(PATH_ComparePrefix(sys.get(), "sys:"), 0);
}

TEST(PathCompare, FullComparesTextsThenPrefixes) {
  PathPtr a = MakePath("\\dir\\f");
  PathPtr b = MakePath("\\DIR\\F");
  EXPECT_EQ(PATH_CompareFull(a.get(), b.get()), 0);
  SetPrefix(a.get(), "SRV/VOL:");
  EXPECT_NE(PATH_CompareFull(a.get(), b.get()), 0);
  SetPrefix(b.get(), "srv/vol:");
  EXPECT_EQ(PATH_CompareWith(a.get(), b.get()), 0);
  SetPrefix(b.get(), "SRV/VOL2:");
  EXPECT_GT(PATH_CompareFull(a.get(), b.get()), 0);  // ':' after '2'
  // The texts decide before the prefixes.
  ASSERT_EQ(PATH_Set(b.get(), "\\a"), 0);
  SetPrefix(b.get(), "SRV/VOL:");
  EXPECT_GT(PATH_CompareFull(a.get(), b.get()), 0);
}

TEST(PathParseFullName, LocationsAndPaths) {
  const struct {
    const char* name;
    int result;
    const char* prefix;
    const char* text;
  } cases[] = {
      {"\\\\srv\\share\\dir\\f", 0, "\\\\srv\\share", "\\dir\\f"},
      {"\\\\srv\\share", 0, "\\\\srv\\share", ""},
      {"SYS:PUBLIC", 0, "SYS:", "\\PUBLIC"},
      {"SYS:\\PUBLIC", 0, "SYS:", "\\PUBLIC"},
      {"SRV/VOL:dir\\f", 0, "SRV/VOL:", "\\dir\\f"},
      {"SRV/VOL:", 0, "SRV/VOL:", ""},
      {"C:\\var\\log", 0, "C:", "\\var\\log"},
      {"C:dir", 0, "C:", "dir"},   // a drive keeps a relative rest as it is
      {"dir\\f", 0, "", "dir\\f"},
      {"\\var\\x\\", 0, "", "\\var\\x"},
      {"SRV/VOL:,4\\dir", -1, "", ""},  // name-space locations have no prefix form
  };
  // A rest without a leading separator gets one after a server or volume prefix, but not after a
  // drive. A share prefix ends after the share name, and a trailing separator of the path is
  // dropped.
  for (const auto& c : cases) {
    PathPtr path = MakePath("");
    EXPECT_EQ(PATH_ParseFullName(path.get(), c.name), c.result) << c.name;
    if (c.result != 0) continue;
    EXPECT_EQ(Prefix(path.get()), c.prefix) << c.name;
    EXPECT_STREQ(PATH_Text(path.get()), c.text) << c.name;
    EXPECT_EQ(std::string(PATH_FullText(path.get())), std::string(c.prefix) + c.text) << c.name;
  }
}

TEST(PathParseFullName, ReplacesAnEarlierPrefixAndRefusesLongNames) {
  PathPtr path = MakePath("");
  ASSERT_EQ(PATH_ParseFullName(path.get(), "\\\\srv\\share\\a"), 0);
  // A name without a location must clear the prefix left by the call before.
  ASSERT_EQ(PATH_ParseFullName(path.get(), "plain\\b"), 0);
  EXPECT_STREQ(PATH_FullText(path.get()), "plain\\b");

  // 1 + 1022 gives 1023 characters, the longest text that can be set in a path of the default
  // capacity.
  std::string longest = "\\" + std::string(1022, 'a');
  EXPECT_EQ(PATH_ParseFullName(path.get(), longest.c_str()), 0);
  std::string too_long = "C:\\" + std::string(1103, 'a');  // 1106 characters
  EXPECT_EQ(PATH_ParseFullName(path.get(), too_long.c_str()), -1);
}

TEST(PathCopyText, BoundedAndTerminated) {
  PathPtr path = MakePath("\\dir\\file");
  char buffer[20];
  std::memset(buffer, 'x', sizeof(buffer));
  PATH_CopyText(path.get(), buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "\\dir\\file");
  EXPECT_EQ(buffer[19], '\0');
  char small[5];
  // Five bytes take four characters and the terminator.
  PATH_CopyText(path.get(), small, sizeof(small));
  EXPECT_STREQ(small, "\\dir");
  EXPECT_EQ(PATH_SetFromText(path.get(), std::string(1024, 'a').c_str()), -1);
  EXPECT_EQ(PATH_SetFromText(path.get(), "\\x"), 0);
  EXPECT_STREQ(PATH_Text(path.get()), "\\x");
}

}  // namespace
}  // namespace orv
