// The administration program's path operations and path wrappers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "adminlib/path_additions.h"
#include "adminlib/path_wrapper.h"

namespace orv {
namespace {

// Exercises path comparison, containment, component checks, component lists, editing and prefixes
// through the wrapper classes and, in places, the functions beneath them. Make builds the usual
// starting path, setting the name space before the text because the text is to be read under its
// rules. A path keeps its prefix, the location part, apart from its text, and the tests change one
// and check that the other stands. Failing calls are followed by a look at what they left
// unchanged.
CLocalPath Make(const char* text, int32_t name_space = kNameSpaceDefault) {
  CLocalPath path;
  path.SetNameSpace(name_space);
  EXPECT_EQ(path.SetText(text), 0) << text;
  return path;
}

TEST(PathAdditionsTest, ComparePrefix) {
  CLocalPath path = Make("\\A");
  EXPECT_EQ(path.ComparePrefix(""), 0);
  // The sign orders the path's own prefix against the argument: an empty prefix sorts before
  // "SRV/VOL:", and "SRV/VOL:" sorts after "SRV/VOL" but before "SRV/VOL:X".
  EXPECT_EQ(path.ComparePrefix("SRV/VOL:"), -1);
  ASSERT_EQ(path.SetLocationText("SRV/VOL:"), 0);
  EXPECT_EQ(path.ComparePrefix("srv/vol:"), 0);
  EXPECT_EQ(path.ComparePrefix("SRV/VOL"), 1);
  EXPECT_EQ(path.ComparePrefix("SRV/VOL:X"), -1);
  NetLocation location{};
  ASSERT_EQ(LOC_Parse(&location, "SRV/VOL:"), kLocServerVolume);
  EXPECT_EQ(path.CompareLocation(&location), 0);
  EXPECT_EQ(path.SetLocationText("no location here"), -1);
}

// Matching goes by whole components, so \A\BC does not contain \A\B. Without the anywhere flag the
// inner path must match from the start; with it the match may begin at a later component, and a
// leading separator on the inner path no longer ties it to the start.
TEST(PathAdditionsTest, Contains) {
  const struct {
    const char* outer;
    const char* inner;
    bool anywhere;
    bool contains;
  } cases[] = {
      {"\\A\\BC", "\\A\\B", false, false},
      {"\\A\\B\\C", "\\A\\B", false, true},
      {"\\A\\B", "\\A\\B", false, true},
      {"\\a\\b\\c", "\\A\\B", false, true},  // default name space: case-blind
      {"\\X\\A\\B", "A\\B", true, true},
      {"\\X\\A\\B", "A\\B", false, false},
      {"\\X\\AA\\B", "A\\B", true, false},
      {"\\X\\A\\B\\C", "\\A\\B", true, true},
      {"\\A", "\\", false, true},  // root alone in an absolute path
      {"\\A", "\\A\\B", true, false},
  };
  for (const auto& c : cases) {
    CLocalPath outer = Make(c.outer);
    CLocalPath inner = Make(c.inner);
    EXPECT_EQ(outer.Contains(inner, c.anywhere), c.contains) << c.outer << " " << c.inner;
    EXPECT_EQ(outer.MatchText(c.inner, c.anywhere), c.contains) << c.outer << " " << c.inner;
  }
  CLocalPath unix_outer = Make("/a/b/c", kNameSpaceSlash);
  EXPECT_TRUE(unix_outer.MatchText("/a/b", false));
  EXPECT_FALSE(unix_outer.MatchText("/A/B", false));
  CLocalPath other_separator = Make("\\a\\b");
  // The components a and b match, but the paths use different separators, and that alone rules out
  // containment even with the anywhere flag.
  EXPECT_FALSE(unix_outer.Contains(other_separator, true));
}

// A maximum of 0 switches the length check off: \A\B passes with it although its components have
// one character. With a maximum of 8, eight characters pass and nine fail, also in the first
// component of a relative path. Empty components are refused only when the separator check is on.
TEST(PathAdditionsTest, CheckComponent) {
  const struct {
    uint8_t maximum;
    int separator_check;
    const char* text;
    int result;
  } cases[] = {
      {8, 0, "\\ABCDEFGH", 0},   {8, 0, "\\ABCDEFGHI", -1}, {8, 0, "ABCDEFGHI\\A", -1},
      {0, 1, "\\A\\\\B", -1},    {0, 1, "\\A\\B", 0},       {0, 0, "\\A\\\\B", 0},
  };
  for (const auto& c : cases) {
    CLocalPath path;
    path.SetMaxComponentLength(c.maximum);
    path.SetSeparatorCheck(c.separator_check);
    // The check called directly and the one inside SetText must agree on the same text.
    EXPECT_EQ(PATH_CheckComponent(path.GetPath(), c.text), c.result) << c.text;
    EXPECT_EQ(path.SetText(c.text), c.result) << c.text;
  }
  // A validator of the caller's replaces the checks.
  CLocalPath path;
  path.SetMaxComponentLength(2);
  // Even a null validator counts as a replacement: it clears the check flags, so the eight-letter
  // name passes despite the maximum of 2.
  path.SetValidator(nullptr, nullptr);
  EXPECT_EQ(path.GetPath()->check_flags, 0);
  EXPECT_EQ(path.SetText("\\LONGNAME"), 0);
}

TEST(PathAdditionsTest, ComponentList) {
  CLocalPath path = Make("\\DIR\\FILE");
  uint8_t list[16];
  std::memset(list, 0xEE, sizeof(list));
  ASSERT_EQ(path.ToComponentList(list, sizeof(list)), 0);
  // The first byte counts the bytes that follow: 3 for DIR, 1 for the null between the names and 4
  // for FILE make 8. No null follows the last name, so the fill byte 0xEE must survive there.
  const uint8_t expected[] = {8, 'D', 'I', 'R', 0, 'F', 'I', 'L', 'E', 0xEE};
  EXPECT_EQ(std::memcmp(list, expected, sizeof(expected)), 0);
  // Exactly too small (length not below the size), empty, and too long.
  uint8_t small[8] = {9, 9};
  // The list needs 8 bytes plus the count byte, one more than the buffer has. On failure the count
  // is set to 0, so a reader finds an empty list instead of old contents.
  EXPECT_EQ(path.ToComponentList(small, sizeof(small)), -1);
  EXPECT_EQ(small[0], 0);
  CLocalPath empty;
  list[0] = 5;
  EXPECT_EQ(empty.ToComponentList(list, sizeof(list)), -1);
  EXPECT_EQ(list[0], 0);
  CLocalPath long_path = Make(("\\" + std::string(256, 'X')).c_str());
  // The buffer is ample here; the refusal comes from the count, since 256 characters cannot be
  // expressed in one byte.
  std::vector<uint8_t> big(1024, 1);
  EXPECT_EQ(long_path.ToComponentList(big.data(), big.size()), -1);
  EXPECT_EQ(big[0], 0);
}

TEST(PathAdditionsTest, RemoveUpAndReplace) {
  CLocalPath path = Make("\\A\\B\\C");
  EXPECT_EQ(path.RemoveComponents(0), 0);
  EXPECT_EQ(path.RemoveComponents(2), 2);
  EXPECT_STREQ(path.GetText(), "\\A");
  // Removed components stay available to Redo, which puts back both B and C.
  EXPECT_EQ(path.Redo(2), 2);
  EXPECT_STREQ(path.GetText(), "\\A\\B\\C");
  // The request for 5 is limited to the 3 components present, and the result tells how many were
  // removed.
  EXPECT_EQ(path.Up(5), 3);
  EXPECT_EQ(path.Redo(1), 0);  // Up forgets the redo state

  CLocalPath replace = Make("\\A\\OLD");
  char old[16];
  EXPECT_EQ(replace.ReplaceLast("NEW", old, sizeof(old)), 0);
  EXPECT_STREQ(old, "OLD");
  EXPECT_STREQ(replace.GetText(), "\\A\\NEW");

  // The new text would need 3 + 11 = 14 characters, more than the capacity of 10. The old last
  // component must still be in place after the refusal.
  CHeapPath tight(10);
  ASSERT_EQ(tight.SetText("\\A\\OLD"), 0);
  EXPECT_EQ(tight.ReplaceLast("MUCHTOOLONG", old, sizeof(old)), -1);
  EXPECT_STREQ(tight.GetText(), "\\A\\OLD");
}

TEST(PathAdditionsTest, Prefixes) {
  CLocalPath path = Make("\\P");
  EXPECT_EQ(path.SetPrefix("SRV/VOL:", 8), 0);
  EXPECT_EQ(path.PrefixLength(), 8);
  EXPECT_STREQ(PATH_FullText(path.GetPath()), "SRV/VOL:\\P");
  char buffer[9];
  EXPECT_EQ(path.GetPrefix(buffer, sizeof(buffer)), 0);
  EXPECT_STREQ(buffer, "SRV/VOL:");
  // Eight characters need a ninth byte for the terminator, so a size of 8 is refused instead of
  // cutting the prefix.
  EXPECT_EQ(path.GetPrefix(buffer, 8), -1);

  const std::string longest(81, 'L');
  EXPECT_EQ(path.SetPrefix(longest.c_str(), 81), 0);
  EXPECT_EQ(path.SetPrefix(longest.c_str(), 82), -1);
  EXPECT_EQ(path.PrefixLength(), 81);

  path.SetPrefix("C:", 2);
  char old[4];
  size_t old_length = 99;
  // "C:" and its terminator need 3 bytes and the buffer is given as 2. The exchange is all or
  // nothing: neither the prefix nor old_length may change when the old prefix cannot be handed
  // back.
  EXPECT_EQ(PATH_ExchangePrefix(path.GetPath(), "D:", 2, old, 2, &old_length), -1);
  EXPECT_EQ(old_length, 99u);
  EXPECT_STREQ(PATH_FullText(path.GetPath()), "C:\\P");
  EXPECT_EQ(PATH_ExchangePrefix(path.GetPath(), "D:", 2, old, sizeof(old), &old_length), 0);
  EXPECT_STREQ(old, "C:");
  EXPECT_EQ(old_length, 2u);
  EXPECT_STREQ(PATH_FullText(path.GetPath()), "D:\\P");
  // A new prefix of 82 characters is over the limit of 81, and the path keeps D:.
  EXPECT_EQ(PATH_ExchangePrefix(path.GetPath(), longest.c_str(), 82, old, sizeof(old),
                                &old_length), -1);
  EXPECT_STREQ(PATH_FullText(path.GetPath()), "D:\\P");
}

TEST(PathWrapperTest, CompareTextAndAccessors) {
  CLocalPath dos = Make("\\Dir\\File");
  EXPECT_EQ(dos.CompareText("\\DIR\\FILE"), 0);
  CLocalPath unix_path = Make("/Dir/File", kNameSpaceSlash);
  EXPECT_NE(unix_path.CompareText("/DIR/FILE"), 0);
  EXPECT_EQ(unix_path.CompareText("/Dir/File"), 0);

  CHeapPath heap;
  heap.Assign(dos);
  EXPECT_TRUE(heap == dos);
  CHeapPath copy(heap);
  EXPECT_TRUE(copy == dos);
  // The copy owns its text, so appending to it leaves dos as it was.
  copy.Append("More");
  EXPECT_TRUE(copy != dos);
  EXPECT_EQ(dos.Assign(dos), 0);

  EXPECT_EQ(dos.PathLength(), 9);
  EXPECT_FALSE(dos.HasPrefix());
  EXPECT_FALSE(dos.IsFullName());
  dos.SetLocationText("C:");
  EXPECT_TRUE(dos.IsFullName());
  EXPECT_EQ(dos.FullLength(), 11);
  // The prefix is charged at its full 81 characters although "C:" uses two: 1106 - 90 = 1016. Room
  // for text thus does not depend on the prefix in use.
  EXPECT_EQ(dos.RoomLeft(), 81 + 1024 + 1 - (81 + 9));
  // ClearText drops the path text and keeps the prefix; Clear removes both.
  dos.ClearText();
  EXPECT_TRUE(dos.HasPrefix());
  EXPECT_FALSE(dos.HasText());
  dos.Clear();
  EXPECT_FALSE(dos.HasPrefix());
  EXPECT_TRUE(Make("..\\X").IsParentReference());
  EXPECT_FALSE(Make("\\X").IsParentReference());
}

}  // namespace
}  // namespace orv
