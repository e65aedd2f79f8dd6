/*
 * Checks the buffer layout and editing rules of a PathName. One buffer holds a prefix area, the
 * current text up to end, and behind it popped components that can be redone, up to longest_end.
 * Popping cuts the text with a zero, redoing puts the character back, and setting, appending or
 * forgetting gives the redo part up. The tests therefore compare offsets and saved_char as well as
 * the visible text. Reversed dotted paths use the same buffer with their components stored in
 * opposite order.
 */
#include "runtime/path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/memory.h"

namespace orv {
namespace {

// Offset of the first path character in the buffer; a prefix extends backwards from here.
constexpr uint16_t kBase = kPathPrefixArea;

// A path of the default capacity set from a text ("" leaves it empty).
PathPtr MakePath(const char* text, uint16_t capacity = kPathDefaultCapacity) {
  PathPtr path(PATH_New(capacity));
  if (text[0] != '\0') {
    EXPECT_EQ(PATH_Set(path.get(), text), 0) << text;
  }
  return path;
}

std::string Text(PathName* path) { return PATH_Text(path); }

TEST(PathInit, EmptyPathLayout) {
  PathPtr path(PATH_New(1024));
  EXPECT_EQ(path->start, 81);
  EXPECT_EQ(path->end, 81);
  EXPECT_EQ(path->longest_end, 81);
  // 81 bytes for the prefix, 1024 for the text and one for the terminator make 1106.
  EXPECT_EQ(path->buffer_size, 81 + 1024 + 1);
  EXPECT_EQ(path->separator, '\\');
  EXPECT_EQ(path->name_space, 0);
  EXPECT_EQ(path->validator, nullptr);
  EXPECT_STREQ(PATH_FullText(path.get()), "");

  PathName in_place;
  PATH_InitDefault(&in_place);
  EXPECT_EQ(in_place.buffer_size, 81 + 1024 + 1);
  PATH_ReleaseBuffers(&in_place);
  EXPECT_EQ(in_place.buffer, nullptr);
}

struct SetCase {
  const char* text;
  int result;
  const char* expected;
};

TEST(PathSet, TrailingSeparatorAndResult) {
  const SetCase cases[] = {
      {"\\a\\b", 0, "\\a\\b"},
      {"\\a\\", 0, "\\a"},       // one trailing separator dropped
      {"\\a\\\\", 0, "\\a\\"},   // only one
      {"\\", 0, "\\"},           // a one-character text keeps it
      {"abc", 0, "abc"},
      {"", 0, ""},
  };
  for (const SetCase& c : cases) {
    // An old text is in place first, so the empty case shows that setting really clears it.
    PathPtr path = MakePath("\\old");
    EXPECT_EQ(PATH_Set(path.get(), c.text), c.result) << c.text;
    EXPECT_EQ(Text(path.get()), c.expected) << c.text;
    EXPECT_EQ(path->end, path->longest_end) << c.text;
  }
}

struct AppendCase {
  const char* initial;
  const char* appended;
  int result;
  const char* expected;
};

// Only leading dots act as steps; after the first name, ".." is stored as an ordinary component.
// For "\a\b" with "..\..\c", b and a are popped, the root remains, and c follows it without a
// second separator. If there are fewer components than steps, the pops already made are redone and
// the path is unchanged.
TEST(PathAppend, DotsSeparatorsAndEmptyPaths) {
  const AppendCase cases[] = {
      {"\\a\\b", "..\\x", 0, "\\a\\x"},
      {"\\a\\b", "..", 0, "\\a"},
      {"\\a\\b", "..\\..\\c", 0, "\\c"},
      {"\\a\\b", ".\\c", 0, "\\a\\b\\c"},
      {"\\a\\b", ".\\..\\.\\c", 0, "\\a\\c"},
      {"\\", "..", -1, "\\"},             // nothing to pop: unchanged
      {"\\a", "..\\..\\c", -1, "\\a"},    // the first pop is redone
      {"\\a", "b\\", 0, "\\a\\b"},        // trailing separator dropped
      {"\\a", "\\b", 0, "\\a\\b"},        // one leading separator skipped
      {"\\a", "b\\c", 0, "\\a\\b\\c"},    // several components at once
      {"\\a", "b\\..\\c", 0, "\\a\\b\\..\\c"},  // inner dots are names
      {"\\a", ".b", 0, "\\a\\.b"},
      {"\\a", "...", 0, "\\a\\..."},
      {"\\a", "", 0, "\\a"},
      {"\\", "b", 0, "\\b"},              // no separator after the root alone
      {"", "x\\y", 0, "x\\y"},            // an empty path is set
      {"", "\\x\\", 0, "\\x"},
      {"abc", "..", 0, ""},
      {"abc", "..\\d", 0, "d"},
      {"a\\b", "c", 0, "a\\b\\c"},
  };
  for (const AppendCase& c : cases) {
    PathPtr path = MakePath(c.initial);
    EXPECT_EQ(PATH_Append(path.get(), c.appended), c.result) << c.initial << " + " << c.appended;
    EXPECT_EQ(Text(path.get()), c.expected) << c.initial << " + " << c.appended;
  }
}

TEST(PathAppend, FailureKeepsEarlierRedoState) {
  PathPtr path = MakePath("\\a\\b\\c");
  ASSERT_NE(PATH_Pop(path.get()), nullptr);  // \a\b, c can be redone
  // Three steps up from "\a\b" fail after two pops. Just those two may be redone: one more would
  // bring back c, which the caller had popped earlier.
  EXPECT_EQ(PATH_Append(path.get(), "..\\..\\..\\x"), -1);
  EXPECT_EQ(Text(path.get()), "\\a\\b");
  EXPECT_EQ(PATH_Redo(path.get(), 5), 1);
  EXPECT_EQ(Text(path.get()), "\\a\\b\\c");
}

TEST(PathPop, PopAndRedoUnderTheRoot) {
  PathPtr path = MakePath("\\a\\b");
  char component[16] = "x";
  EXPECT_STREQ(PATH_Pop(path.get(), component, sizeof(component)), "\\a");
  EXPECT_STREQ(component, "b");
  EXPECT_STREQ(PATH_Pop(path.get(), component, sizeof(component)), "\\");
  EXPECT_STREQ(component, "a");
  EXPECT_TRUE(PATH_IsRoot(path.get()));
  // At the root the separator has to stay, so the terminator lands on the 'a' behind it, and
  // saved_char keeps that letter for the redo.
  EXPECT_EQ(path->saved_char, 'a');
  EXPECT_EQ(path->end, kBase + 1);
  EXPECT_EQ(PATH_Pop(path.get(), component, sizeof(component)), nullptr);
  EXPECT_STREQ(component, "");

  EXPECT_STREQ(PATH_RedoOne(path.get()), "a");
  EXPECT_EQ(Text(path.get()), "\\a");
  EXPECT_STREQ(PATH_RedoOne(path.get()), "b");
  EXPECT_EQ(Text(path.get()), "\\a\\b");
  EXPECT_EQ(PATH_RedoOne(path.get()), nullptr);
}

TEST(PathPop, RedoTwiceAndAppendForgets) {
  PathPtr path = MakePath("\\a\\b");
  PATH_Pop(path.get());
  PATH_Pop(path.get());
  EXPECT_EQ(PATH_Redo(path.get(), 2), 2);
  EXPECT_EQ(Text(path.get()), "\\a\\b");

  PATH_Pop(path.get());
  ASSERT_EQ(PATH_Append(path.get(), "c"), 0);
  EXPECT_EQ(Text(path.get()), "\\a\\c");
  // The appended c has overwritten the popped b, so nothing is left to redo.
  EXPECT_EQ(PATH_Redo(path.get(), 1), 0);
  EXPECT_EQ(Text(path.get()), "\\a\\c");
}

TEST(PathPop, RelativeSingleComponent) {
  PathPtr path = MakePath("abc");
  char component[8];
  EXPECT_STREQ(PATH_Pop(path.get(), component, sizeof(component)), "");
  EXPECT_STREQ(component, "abc");
  // With no separator to cut at, the zero goes on the first letter and end returns to the start of
  // the text.
  EXPECT_EQ(path->end, kBase);
  EXPECT_EQ(PATH_Pop(path.get()), nullptr);
  EXPECT_STREQ(PATH_RedoOne(path.get()), "abc");
  EXPECT_EQ(Text(path.get()), "abc");
}

TEST(PathPop, ComponentCopyIsBounded) {
  PathPtr path = MakePath("\\a\\abcdefghij");
  char component[5];
  std::memset(component, 'z', sizeof(component));
  PATH_Pop(path.get(), component, sizeof(component));
  EXPECT_STREQ(component, "abcd");
}

TEST(PathPop, PopAllAndForget) {
  PathPtr path = MakePath("\\a\\b\\c");
  EXPECT_EQ(PATH_PopAll(path.get()), 3);
  EXPECT_TRUE(PATH_IsRoot(path.get()));
  EXPECT_EQ(PATH_PopAll(path.get()), 0);  // root alone
  EXPECT_EQ(PATH_Redo(path.get(), 10), 3);
  EXPECT_EQ(Text(path.get()), "\\a\\b\\c");

  PathPtr relative = MakePath("a\\b");
  EXPECT_EQ(PATH_PopAll(relative.get()), 2);
  EXPECT_EQ(Text(relative.get()), "");
  EXPECT_EQ(PATH_PopAll(relative.get()), 0);  // a character is saved
  EXPECT_EQ(PATH_Redo(relative.get(), 2), 2);
  EXPECT_EQ(Text(relative.get()), "a\\b");

  // The redo above brought back the full text, so this drops c for good by pulling longest_end
  // back to end.
  EXPECT_STREQ(PATH_PopAndForget(path.get()), "\\a\\b");
  EXPECT_EQ(path->longest_end, path->end);
  EXPECT_EQ(PATH_RedoOne(path.get()), nullptr);
  PATH_PopAll(path.get());
  // After popping to the root a redo needs saved_char, so clearing it along with the redo range
  // makes the pops final.
  PATH_ForgetRedo(path.get());
  EXPECT_EQ(path->saved_char, '\0');
  EXPECT_EQ(PATH_RedoOne(path.get()), nullptr);
  EXPECT_EQ(Text(path.get()), "\\");
}

TEST(PathPop, EmptyComponentsOfDoubleSeparators) {
  PathPtr path = MakePath("\\a\\\\b");
  // The empty name between the two separators is a component of its own and takes one pop and one
  // redo.
  PATH_Pop(path.get());
  EXPECT_EQ(Text(path.get()), "\\a\\");
  PATH_Pop(path.get());
  EXPECT_EQ(Text(path.get()), "\\a");
  EXPECT_EQ(PATH_Redo(path.get(), 2), 2);
  EXPECT_EQ(Text(path.get()), "\\a\\\\b");
}

TEST(PathShape, AbsoluteRootAndMakeAbsolute) {
  PathPtr path = MakePath("a\\b");
  EXPECT_FALSE(PATH_IsAbsolute(path.get()));
  EXPECT_EQ(PATH_MakeAbsolute(path.get()), 0);
  EXPECT_EQ(Text(path.get()), "\\a\\b");
  EXPECT_TRUE(PATH_IsAbsolute(path.get()));
  EXPECT_FALSE(PATH_IsRoot(path.get()));
  EXPECT_EQ(PATH_MakeAbsolute(path.get()), 0);
  EXPECT_EQ(Text(path.get()), "\\a\\b");
  PATH_SetRoot(path.get());
  EXPECT_TRUE(PATH_IsRoot(path.get()));
  EXPECT_TRUE(PATH_IsAbsolute(path.get()));

  PathPtr empty = MakePath("");
  EXPECT_FALSE(PATH_IsAbsolute(empty.get()));
  EXPECT_FALSE(PATH_IsRoot(empty.get()));

  // A full path has no room to move up.
  PathPtr full = MakePath("ab", 4);
  // Setting stops one character short of the capacity, so appending is used to reach all 4: "ab",
  // a separator and "c". Moving that text up by one would need a fifth.
  ASSERT_EQ(PATH_Append(full.get(), "c"), 0);  // "ab\c" fills capacity 4
  EXPECT_EQ(PATH_MakeAbsolute(full.get()), -1);
  EXPECT_EQ(Text(full.get()), "ab\\c");
  PathPtr roomy = MakePath("abc", 4);
  EXPECT_EQ(PATH_MakeAbsolute(roomy.get()), 0);
  EXPECT_EQ(Text(roomy.get()), "\\abc");
}

TEST(PathTruncate, CutsRedoAreaOrPath) {
  PathPtr path = MakePath("\\a\\b\\c");
  PATH_Pop(path.get());
  PATH_Pop(path.get());  // \a, b and c popped
  // Offset inside the redo area: only c is given up.
  PATH_Truncate(path.get(), kBase + 4);
  // From the base, the separators are at 0, 2 and 4, a is at 1, b at 3 and c at 5. The text ends
  // at 2 after two pops, so a cut at 4 leaves it alone and takes away just c.
  EXPECT_EQ(Text(path.get()), "\\a");
  EXPECT_EQ(PATH_Redo(path.get(), 5), 1);
  EXPECT_EQ(Text(path.get()), "\\a\\b");

  // This offset lies inside the current text, which ends at 4 after the redo, so the text itself
  // is shortened and b cannot be redone.
  PATH_Truncate(path.get(), kBase + 2);
  EXPECT_EQ(Text(path.get()), "\\a");
  EXPECT_EQ(path->longest_end, kBase + 2);
}

TEST(PathNameSpace, SeparatorsAndFlags) {
  PathPtr path = MakePath("\\a\\b");
  // Changing the name space rewrites the separators already stored, so the path keeps its
  // components under the new one.
  PATH_SetNameSpace(path.get(), 2);
  EXPECT_EQ(Text(path.get()), "/a/b");
  EXPECT_EQ(path->separator, '/');
  EXPECT_EQ(path->flags, kPathCaseSensitive);
  PATH_SetNameSpace(path.get(), 1);
  EXPECT_EQ(Text(path.get()), ":a:b");
  EXPECT_EQ(path->flags, 0u);
  PATH_SetNameSpace(path.get(), 5);
  EXPECT_EQ(Text(path.get()), "\\a\\b");
  EXPECT_EQ(path->flags, kPathCaseSensitive);
  PATH_SetNameSpace(path.get(), 3);
  EXPECT_EQ(path->separator, '/');
  // An unknown number falls back to name space 0 instead of being kept.
  PATH_SetNameSpace(path.get(), 7);
  EXPECT_EQ(path->name_space, 0);
  EXPECT_EQ(path->separator, '\\');
  EXPECT_EQ(Text(path.get()), "\\a\\b");
  PATH_SetNameSpace(path.get(), -4);
  EXPECT_EQ(path->flags, kPathReversedDotted);
  EXPECT_EQ(path->separator, '.');
}

TEST(PathReverse, ComponentsInReverseOrder) {
  PathPtr dotted = MakePath("");
  PATH_SetNameSpace(dotted.get(), -4);
  // A leading separator is dropped, but an empty component inside is kept, as "a..b" becomes
  // "b..a".
  const std::pair<const char*, const char*> cases[] = {
      {"a.b.c", "c.b.a"}, {".a.b", "b.a"}, {"abc", "abc"}, {"", ""},
      {"ab.c", "c.ab"},   {"a..b", "b..a"},
  };
  for (const auto& [text, expected] : cases) {
    char* reversed = PATH_ReverseComponents(dotted.get(), text);
    EXPECT_STREQ(reversed, expected) << text;
    // The returned string is an allocation of its own that the caller must free.
    MEM_Free(reversed);
  }
}

TEST(PathReverse, ReversedDottedPathStoresRightToLeft) {
  PathPtr path = MakePath("");
  PATH_SetNameSpace(path.get(), -4);
  ASSERT_EQ(PATH_Set(path.get(), "www.example.com"), 0);
  EXPECT_STREQ(path->buffer + kBase, "com.example.www");
  EXPECT_EQ(Text(path.get()), "www.example.com");
  EXPECT_EQ(path->reversed_size, std::strlen("www.example.com") + 1);
  // Adding at the end of the buffer puts the new name at the front of the visible text; the pop
  // below also works at the buffer's end and takes that name off again.
  ASSERT_EQ(PATH_Append(path.get(), "mail"), 0);
  EXPECT_STREQ(path->buffer + kBase, "com.example.www.mail");
  EXPECT_EQ(Text(path.get()), "mail.www.example.com");
  char component[16];
  EXPECT_STREQ(PATH_Pop(path.get(), component, sizeof(component)), "www.example.com");
  EXPECT_STREQ(component, "mail");
}

TEST(PathCapacity, SetAndAppendLimits) {
  PathPtr path = MakePath("");
  EXPECT_EQ(PATH_Set(path.get(), std::string(1023, 'x').c_str()), 0);
  EXPECT_EQ(PATH_Set(path.get(), std::string(1024, 'y').c_str()), -1);
  EXPECT_EQ(Text(path.get()), std::string(1023, 'x'));
  // Appending may fill the capacity completely.
  EXPECT_EQ(PATH_Append(path.get(), "z"), -1);  // separator and z: 1025
  PATH_SetRoot(path.get());
  // The root's one character plus 1023 fills the capacity of 1024, one more than setting allows,
  // and the terminator takes the last byte of the buffer.
  EXPECT_EQ(PATH_Append(path.get(), std::string(1023, 'a').c_str()), 0);
  EXPECT_EQ(path->end, kBase + 1024);
  EXPECT_EQ(path->buffer[path->end], '\0');
  EXPECT_EQ(PATH_Append(path.get(), "b"), -1);
  EXPECT_EQ(path->end, kBase + 1024);
}

TEST(PathCopy, CloneAndCopyKeepRedoState) {
  PathPtr path = MakePath("\\a\\b");
  path->start = kBase - 2;
  std::memcpy(path->buffer + kBase - 2, "C:", 2);
  PATH_Pop(path.get());
  PathPtr clone(PATH_Clone(path.get()));
  EXPECT_STREQ(PATH_FullText(clone.get()), "C:\\a");
  EXPECT_EQ(PATH_RedoOne(clone.get()) != nullptr, true);
  EXPECT_EQ(Text(clone.get()), "\\a\\b");
  EXPECT_EQ(Text(path.get()), "\\a");  // the original is its own

  // The popped b still counts: the longest end is 81 + 4 = 85, and capacity 3 gives 81 + 3 + 1 =
  // 85 bytes, with no room for the terminator. Capacity 4 gives 86 and fits.
  PathPtr small(PATH_New(3));
  EXPECT_EQ(PATH_Copy(path.get(), small.get()), -1);  // longest end 85 > 85-byte buffer
  PathPtr fits(PATH_New(4));
  EXPECT_EQ(PATH_Copy(path.get(), fits.get()), 0);
  EXPECT_STREQ(PATH_FullText(fits.get()), "C:\\a");
}

}  // namespace
}  // namespace orv
