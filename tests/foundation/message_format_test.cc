// The argument formatter and the argument check of message texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/error_report.h"

namespace orv {
namespace {

// Allocates one byte more than the formatter is told about and checks that this guard byte
// survives. The rest of the buffer holds the same non-zero value, so the returned string ends
// properly only if the formatter writes its own terminator.
std::string Format(const Status& status, const char* text, size_t size = 256) {
  std::vector<char> buffer(size + 1, '\x7e');
  EH_FormatWithArguments(status.get(), text, buffer.data(), size);
  EXPECT_EQ(buffer[size], '\x7e') << "wrote past the buffer for " << text;
  return buffer.data();
}

TEST(FormatWithArgumentsTest, EachConversionFromItsStoredArgument) {
  // The letters in each format decide how the value is stored, and the table below then prints the
  // same stored value through different conversions.
  Status minus_five = STATUS_New(1, nullptr, "%d", -5);
  Status seven = STATUS_New(1, nullptr, "%lu", 7);
  Status all_ones = STATUS_New(1, nullptr, "%l", 0xFFFFFFFFu);
  Status text = STATUS_New(1, nullptr, "%s", "abc");
  Status letter = STATUS_New(1, nullptr, "%c", 'A');
  Status real = STATUS_New(1, nullptr, "%g", 1.5);
  Status short_value = STATUS_New(1, nullptr, "%h", 0x12345);
  Status pair = STATUS_New(1, nullptr, "%s%d", "vol", 3);
  struct Case {
    const Status* status;
    const char* text;
    const char* expected;
  };
  // Conversions take the stored arguments from left to right. When none is left, as for %X after
  // %x, the conversion is copied as text. Signed and unsigned views share the same 32 bits: -5
  // printed with %u is 4294967296 - 5 = 4294967291. The 'l' modifier must be present both in the
  // stored format and in the text, so %ld does not take a %d argument.
  const Case cases[] = {
      {&minus_five, "<%d>", "<-5>"},
      {&minus_five, "%i", "-5"},
      {&minus_five, "%u", "4294967291"},
      {&minus_five, "%x %X %o", "fffffffb %X %o"},  // only the first has an argument
      {&minus_five, "%hd|%hu|%hhd", "-5|%hu|%hhd"},
      {&minus_five, "%5d|%-5d|%05d|%+d", "   -5|%-5d|%05d|%+d"},
      {&minus_five, "%ld", "%ld"},               // 'l' is kept for 'l' arguments
      {&seven, "%lu items", "7 items"},
      {&seven, "%lx|%#lx", "7|%#lx"},
      {&all_ones, "%ld", "-1"},                  // 32 bits, whatever the host's long
      {&all_ones, "%lu", "4294967295"},
      {&short_value, "%hu", "9029"},              // 0x2345
      {&text, "[%s]", "[abc]"},
      {&text, "[%.2s]", "[ab]"},
      {&text, "[%5s]", "[  abc]"},
      {&text, "[%-5s]", "[abc  ]"},
      {&letter, "%c!", "A!"},
      {&real, "%g", "1.5"},
      {&real, "%.3f", "1.500"},
      {&real, "%e", "1.500000e+00"},
      {&pair, "Volume %s, try %d of 5, 100%%", "Volume vol, try 3 of 5, 100%"},
      // Conversions that do not fit their argument are copied as they stand.
      {&minus_five, "%s", "%s"},
      {&text, "%d", "%d"},
      {&minus_five, "%n", "%n"},
      {&minus_five, "%*d", "%*d"},
      {&minus_five, "%lld", "%lld"},
      {&minus_five, "%p", "%p"},
      {&minus_five, "%1$d", "%1$d"},
      {&text, "%ls", "%ls"},
      {&real, "%d", "%d"},
      {&minus_five, "end %", "end %"},
      {&minus_five, "%d %d", "-5 %d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Format(*c.status, c.text), c.expected) << c.text;
  }
}

// With no stored arguments the text is not formatted at all, so even %% stays doubled, whereas a
// status with arguments turns it into a single percent sign. Three ways lead here: an empty
// format, a conversion letter that is refused, and a value whose type does not fit its format.
TEST(FormatWithArgumentsTest, WithoutArgumentsTheTextIsCopied) {
  Status none = STATUS_New(1, nullptr, "");
  Status refused = STATUS_New(1, nullptr, "%x", 3);
  Status wrong_type = STATUS_New(1, nullptr, "%d", "text");
  for (const Status* status : {&none, &refused, &wrong_type}) {
    EXPECT_EQ(Format(*status, "100%% <%s> %n"), "100%% <%s> %n");
  }
}

TEST(FormatWithArgumentsTest, OutputIsCutToTheBuffer) {
  Status text = STATUS_New(1, nullptr, "%s", "abcdefghij");
  // The size counts the terminator, so 6 bytes hold five characters. Padding is cut like other
  // output: %20s puts ten blanks before the ten letters, and a size of 4 keeps three of them.
  EXPECT_EQ(Format(text, "<%s>", 6), "<abcd");
  EXPECT_EQ(Format(text, "12345678", 6), "12345");
  EXPECT_EQ(Format(text, "%20s", 4), "   ");
  Status none = STATUS_New(1, nullptr, "");
  EXPECT_EQ(Format(none, "12345678", 1), "");
  Status number = STATUS_New(1, nullptr, "%d", 5);
  // A huge width or precision must not produce more than the buffer takes: 10 bytes hold nine
  // blanks, or nine zeros for the precision.
  EXPECT_EQ(Format(number, "%999999d", 10), "         ");
  EXPECT_EQ(Format(number, "%.999999d", 10), "000000000");
}

TEST(ArgumentsMatchTest, WholeConversionsAgainstTheFormat) {
  struct Case {
    const char* format;
    const char* text;
    bool match;
  };
  // Every conversion in the text must fit the stored argument at the same position, and the counts
  // must agree, so both a missing and an extra conversion fail. The integer formats %d, %c and %h
  // accept each other's letters, but 'l' has to appear on both sides. Flags and precision are
  // checked per letter: %#o passes and %#d fails, %5c passes and %.2c fails. %% does not count as
  // a conversion.
  const Case cases[] = {
      {"%d", "<%d>", true},        {"%d", "%5.2x", true},      {"%d", "%hu", true},
      {"%d", "%c", true},          {"%d", "%-8X", true},       {"%d", "%#o", true},
      {"%c", "%i", true},          {"%h", "%hhu", true},       {"%d", "%ld", false},
      {"%d", "%s", false},         {"%d", "%n", false},        {"%d", "%hn", false},
      {"%d", "%*d", false},        {"%d", "%.*d", false},      {"%d", "%lld", false},
      {"%d", "%#d", false},        {"%d", "%5c", true},        {"%d", "%.2c", false},
      {"%d", "%%d", false},        {"%d", "", false},          {"%d", "%p", false},
      {"%d", "%1$d", false},       {"%d", "% d", true},        {"%d", "%jd", false},
      {"%lu", "%lu", true},        {"%lu", "%lX", true},       {"%lu", "%u", false},
      {"%lu", "%ls", false},       {"%lu", "%lc", false},      {"%l", "%ld", true},
      {"%g", "%g", true},          {"%g", "%.2f", true},       {"%g", "%E", true},
      {"%g", "%lf", false},        {"%g", "%d", false},        {"%g", "%a", false},
      {"%g", "%Lg", false},        {"%s", "%s", true},         {"%s", "%-20s", true},
      {"%s", "%.5s", true},        {"%s", "%ls", false},       {"%s", "%05s", false},
      {"%s", "%d", false},         {"%s", "%S", false},        {"%s%lu", "<%s> <%lu>", true},
      {"%s%lu", "<%s>", false},    {"%s%lu", "%lu %s", false}, {"%s%lu", "100%% <%s> <%lu>", true},
      {"%s", "<%s> <%s>", false},  {"%s", "%", false},
  };
  for (const Case& c : cases) {
    Status status;
    // Picks a value that agrees with the first conversion letter, which stands at index 1. For %s,
    // a format that goes on after index 2 is %s%lu and needs a second value.
    switch (c.format[1]) {
      case 's':
        status = c.format[2] == '\0' ? STATUS_New(1, nullptr, c.format, "x")
                                     : STATUS_New(1, nullptr, c.format, "x", 1);
        break;
      case 'g': status = STATUS_New(1, nullptr, c.format, 1.0); break;
      default: status = STATUS_New(1, nullptr, c.format, 1); break;
    }
    // Makes sure the format itself was accepted; otherwise a false result could come from a
    // refused format instead of the text under test.
    EXPECT_EQ(status->not_formatted, 0u) << c.format;
    EXPECT_EQ(EH_ArgumentsMatch(status.get(), c.text), c.match) << c.format << " / " << c.text;
  }
}

TEST(ArgumentsMatchTest, NoFormatMatchesOnlyTextsWithoutConversions) {
  Status none = STATUS_New(1, nullptr, "");
  EXPECT_TRUE(EH_ArgumentsMatch(none.get(), "plain text"));
  // The doubled percent sign needs no argument, so it fits a status without any.
  EXPECT_TRUE(EH_ArgumentsMatch(none.get(), "100%% sure"));
  EXPECT_FALSE(EH_ArgumentsMatch(none.get(), "a %s"));
  // A refused format keeps its letters: "%x" fits nothing.
  Status refused = STATUS_New(1, nullptr, "%x", 1);
  EXPECT_FALSE(EH_ArgumentsMatch(refused.get(), "%x"));
}

TEST(ArgumentListTest, PiecesInAngleBrackets) {
  // The format is split into conversions and the plain text between them, and each piece is put in
  // angle brackets with a blank behind it. Plain text keeps its own blanks, hence "<at > " in the
  // last case. The temporary status lives until the end of the full expression, so the pointer
  // from get() is valid during the call.
  EXPECT_EQ(EH_ArgumentList(STATUS_New(1, nullptr, "%s%lu", "a", 1).get()), "<%s> <%lu> ");
  EXPECT_EQ(EH_ArgumentList(STATUS_New(1, nullptr, "%d", 1).get()), "<%d> ");
  EXPECT_EQ(EH_ArgumentList(STATUS_New(1, nullptr, "").get()), "");
  EXPECT_EQ(EH_ArgumentList(STATUS_New(1, nullptr, "at %d", 1).get()), "<at > <%d> ");
}

}  // namespace
}  // namespace orv
