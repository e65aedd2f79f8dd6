/*
 * Checks how a status, or a chain of them, becomes a printed report: which sections appear, how
 * text is wrapped and how message texts are matched to their arguments. The fixture fills a test
 * message source with headers, texts and classes; a status carries only a code and its data, and
 * the EH functions look up the rest when they print. A class holds three flag words, and the
 * report kind decides which applies. Exact output strings are compared, so column widths and blank
 * lines are part of what is fixed here. Later tests feed texts that do not fit their arguments, to
 * show that output stays within the buffer.
 */
#include "foundation/error_report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/operation_id.h"
#include "runtime/path.h"
#include "foundation/status_routing.h"
#include "platform/host_path.h"
#include "runtime/memory.h"
#include "runtime/message_records.h"
#include "tests/foundation/test_message_source.h"
#include "tests/helpers/captured_output.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

// 1995-10-24 14:05:08, packed as an operation identifier's moment.
constexpr uint32_t kQueued1995 = 0x1F5870A4;
// Tuesday 2023-11-14 22:13:20 UTC.
constexpr uint32_t kCreated = 1700000000;
// The trailing space belongs to the text: the message is appended directly behind it.
constexpr char kIntro[] = "The message text does not fit its arguments. ";

using test::Captured;

// Prints a whole chain into a captured stream and returns exactly what was written, line breaks
// included.
std::string Report(StatusObject* chain, int kind) {
  return Captured([&](std::FILE* out) { EH_PrintStatusChain(chain, out, kind); });
}

// Turns a host file name into the program's own path form. The caller owns the result and either
// deletes it or hands it to a status.
PathName* HostPath(const std::string& host_file) {
  PathName* path = PATH_New(kPathDefaultCapacity);
  EXPECT_EQ(PATH_Set(path, platform::FromHostPath(host_file).c_str()), 0);
  return path;
}

// Gives each test its own message source, UTC and a scratch directory. The members are built
// before SetUp runs, so the zone is already fixed when records and statuses are made.
class ErrorReportTest : public testing::Test {
 protected:
  void SetUp() override {
    // A value left in the caller's environment must not reach the tests.
    unsetenv("ORV_DRIVES");
    messages_.Standard();
    messages_.Text(1, kNeutralisedIntroId, kIntro);
    // NATV-5: class 30 (NOTICE), with every text.
    messages_.Header(0x420005, 30, 0x420000, 0x420005, 0x420005);
    // The first number selects the kind of text: 32 is the title, 48 the message, 112 the
    // alternate message and 64 the recommendation. In the code, the high half 0x42 prints as NATV
    // and the low half as the number, so 0x420005 is NATV-5.
    messages_.Text(32, 0x420000, "Native Title");
    messages_.Text(48, 0x420005, "Ordinary text.");
    messages_.Text(112, 0x420005, "Alternate text.");
    messages_.Text(64, 0x420005, "Advice text.");
  }

  // Class 30 with the given console, log and notification words.
  void Words(uint32_t console, uint32_t log, uint32_t notify) {
    messages_.Class(30, kSeverityNote, console, log, notify, "NOTICE");
  }

  // A status of its own code with a message text and a class.
  Status WithText(StatusCode code, uint32_t class_id, const std::string& text) {
    // The message text is filed under the code itself, and the zeros leave the status without
    // title and recommendation. The empty format means that it has no arguments.
    messages_.Header(code, class_id, 0, code, 0);
    messages_.Text(48, code, text);
    return STATUS_New(code, nullptr, "");
  }

  test::TestMessages messages_;
  test::ScopedTimeZone utc_{"UTC"};
  test::ScratchDir scratch_;
};

TEST_F(ErrorReportTest, EachKindUsesItsFlagWord) {
  // The console word differs from the other two, so kind 0 printing a code line and kind 1 a
  // description proves which word was read. Kinds 3 and 4 add the recommendation although no word
  // asks for it, and kind 4 uses the compact form with its @ names.
  Words(kReportCodeLine, kReportDescription, kReportDescription);
  struct Case {
    int kind;
    const char* expected;
  };
  const Case cases[] = {
      {0, "\n\nNOTICE:         (1 of 1)   NATV-5         Native Title"},
      {1, "\n\nDESCRIPTION:    Ordinary text."},
      {2, "\n\nDESCRIPTION:    Alternate text."},
      {3, "\n\nDESCRIPTION:    Ordinary text.\nRECOMMENDATION: Advice text."},
      {4, "\n\n@ERR = NATV-5\n@ERRDESC = Ordinary text.\nAdvice text."},
      {7, "\n\nDESCRIPTION:    Ordinary text."},  // unknown kinds use the log word
  };
  for (const Case& c : cases) {
    Status status = STATUS_New(0x420005, nullptr, "");
    EXPECT_EQ(Report(status.get(), c.kind), c.expected) << "kind " << c.kind;
  }
}

TEST_F(ErrorReportTest, EachSectionFlag) {
  const std::string debug = "\n\nDEBUG:          The following debug information is for Orvandel Support.";
  std::ofstream(scratch_.File("attached.txt")) << "first\nsecond\n";
  // Binary mode keeps the carriage returns as written, because the report is expected to copy the
  // debug file byte for byte.
  std::ofstream(scratch_.File("debug.txt"), std::ios::binary) << "line one\r\nline two\r\n";
  struct Case {
    uint32_t flags;
    std::string expected;
  };
  // One flag per row, so each section is seen alone. Flags without a section of their own still
  // leave one line break. The last row sets two flags, 0x0800 and 0x1000, whose sections share a
  // line.
  const std::vector<Case> cases = {
      {0x0000, "\n"},
      {0x0400, "\n"},
      {0x0100, "\n"},
      {0x2000, "\n"},
      {0x0001, "\n\nTIME:           Tuesday November 14, 2023 at 22:13:20"},
      {0x0002, "\n\nNOTICE:         (1 of 1)   NATV-5         Native Title"},
      {0x0004, "\n\nDESCRIPTION:    Ordinary text."},
      {0x0008, "\n\nRECOMMENDATION: Advice text."},
      {0x0010, debug + "\n                Address     : 0000ABCD"},
      {0x0020, debug + "\n                OS Error    : 0x000d"},
      {0x0040, "\n\nEXTRA DATA:     extra words\n"},
      {0x0080, debug + "line one\r\nline two\r\n"},
      {0x0200, "\n\n\nATTACHMENT:\nfirst\nsecond\n\n"},
      {0x0800, "\n\nAPPLICATION:    <Unknown>      "},
      {0x1000, "\n\nOPERATION ID:   000000:000000:000000:000"},
      {0x1800, "\n\nAPPLICATION:    <Unknown>      OPERATION ID:   000000:000000:000000:000"},
  };
  for (const Case& c : cases) {
    Words(c.flags, 0, 0);
    Status status = STATUS_New(0x420005, nullptr, "");
    status->creation_time = kCreated;
    status->address = 0xABCD;
    status->os_error = 13;
    // The length of 12 counts the 11 characters and the terminator.
    status->extra = STATUS_NewTextExtraData("extra words", 12);
    PathName* attached = HostPath(scratch_.File("attached.txt"));
    STATUS_AttachFile(status.get(), attached);
    // Without this, releasing the status could take the attached file away, and the following rows
    // need it.
    status->remove_attached_file = 0;
    // The path is deleted before printing, yet the attachment is still expected in the report, so
    // the status must not depend on the caller's object.
    PATH_Delete(attached);
    // This path, unlike the attachment's, is handed over to the status and not deleted here.
    status->debug_file = HostPath(scratch_.File("debug.txt"));
    std::string printed;
    uint32_t used = 0;
    printed = Captured([&](std::FILE* out) { used = EH_PrintStatus(status.get(), out, 0, 1, 1); });
    EXPECT_EQ(printed, c.expected) << std::hex << c.flags;
    // The flags that were applied are returned, including those that printed nothing.
    EXPECT_EQ(used, c.flags);
    // Freeing removes the debug file; put it back for the next case.
    status.reset();
    std::ofstream(scratch_.File("debug.txt"), std::ios::binary) << "line one\r\nline two\r\n";
  }
}

TEST_F(ErrorReportTest, StampedApplicationAndOperationShareOneLine) {
  Words(kReportApplication | kReportOperationId, 0, 0);
  Status status = STATUS_New(0x420005, nullptr, "");
  // The name and the identifier are handed to the status; the test frees neither.
  status->application_name = MEM_StrDup("KJOBCTL");
  status->operation_id = ORV_NewOperationId();
  status->operation_id->number = 42;
  status->operation_id->moment = kQueued1995;
  status->operation_id->sequence = 3;
  // The name fills 15 columns. The identifier is the number in six digits, the packed moment
  // unpacked as date and time (102495:140508), and the sequence in three digits.
  EXPECT_EQ(Report(status.get(), 0),
            "\n\nAPPLICATION:    KJOBCTL        OPERATION ID:   000042:102495:140508:003");
}

TEST_F(ErrorReportTest, TimeIsLocal) {
  Words(kReportTime, 0, 0);
  Status status = STATUS_New(0x420005, nullptr, "");
  status->creation_time = kCreated;
  // The zone changes after the status was made, so the conversion has to happen while printing:
  // 22:13:20 UTC is 17:13:20 five hours behind.
  test::ScopedTimeZone zone("America/New_York");
  EXPECT_EQ(Report(status.get(), 0), "\n\nTIME:           Tuesday November 14, 2023 at 17:13:20");
}

TEST_F(ErrorReportTest, CodeLineOfTheStartupErrorWithBuiltInTexts) {
  // No record is added for this code; the title and description come from the built-in texts.
  // Continuation lines are indented by 16 columns, the width of the heading.
  Status status = STATUS_New(0x170009, nullptr, "");
  EXPECT_EQ(Report(status.get(), 0),
            "\n\nERROR:          (1 of 1)   AP-9           Application Startup Exception"
            "\nDESCRIPTION:    Resources required to run this application are not"
            "\n                found. If the volume containing the installation"
            "\n                directory is inaccessible, recover your installation"
            "\n                volume. Refer to the User's Guide for instructions.");
}

TEST_F(ErrorReportTest, MissingClassNameAndClassZeroPrintUnknown) {
  messages_.Class(31, kSeverityWarning, kReportCodeLine, 0, 0);  // no name
  // Class 0 does have a name here, and it must still be ignored.
  messages_.Class(0, kSeverityWarning, kReportCodeLine, 0, 0, "ZERO");
  for (uint32_t class_id : {31u, 0u}) {
    Status status = WithText(0x420006 + class_id, class_id, "x");
    std::string printed = Report(status.get(), 0);
    // 19 characters are two line breaks, the 16-column heading and the opening bracket, which is
    // enough to identify the name without fixing the rest.
    EXPECT_EQ(printed.substr(0, 19), "\n\nUNKNOWN:        (") << class_id;
  }
}

// A line may end at a blank or just behind a slash, backslash, comma or hyphen. The first line
// stops after "eeeee/" at 50 columns, since the 11 letters that follow would make 61. The second
// stops at 46, since 12 more would make 58.
TEST_F(ErrorReportTest, LongTextWrapsAt56Columns) {
  const std::string text =
      "aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd eeeee/fffffffffff gggggggggg hhhhhhhhhh "
      "iiii\\jjjjjj,kkkkkkkkkkkk lll-mmmmmmm";
  ASSERT_EQ(text.size(), 120u);
  messages_.Class(32, kSeverityNote, kReportDescription, 0, 0, "NOTE");
  Status status = WithText(0x420010, 32, text);
  EXPECT_EQ(Report(status.get(), 0),
            "\n\nDESCRIPTION:    aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd eeeee/"
            "\n                fffffffffff gggggggggg hhhhhhhhhh iiii\\jjjjjj,"
            "\n                kkkkkkkkkkkk lll-mmmmmmm");
}

TEST(NextLineTest, BreaksTabsAndLongWords) {
  struct Case {
    const char* text;
    int width;
    std::vector<std::string> lines;
  };
  // Tabs advance to the next multiple of 4, so b lands in column 4. A word longer than the width
  // is cut, and it first fills the current line: "ab ab". Blanks at the ends of a line are dropped
  // and inner ones kept. A carriage return and a line feed count as two breaks, hence the empty
  // line before "third".
  const std::vector<Case> cases = {
      {"", 10, {""}},
      {"   ", 10, {""}},
      {"one two three", 7, {"one two", "three"}},
      {"path/to-file,x", 8, {"path/to-", "file,x"}},
      {"abcdefghijklmnopq", 5, {"abcde", "fghij", "klmno", "pq"}},
      {"ab abcdefghijkl", 5, {"ab ab", "cdefg", "hijkl"}},
      {"a\tb\tc", 8, {"a   b", "c"}},
      {"first\nsecond\r\nthird", 20, {"first", "second", "", "third"}},
      {"  lead  trail  ", 20, {"lead  trail"}},
      {"back\\slash", 6, {"back\\", "slash"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    const char* rest = c.text;
    char line[64];
    // The body runs at least once because an empty text still yields one empty line; a null return
    // marks the end of the text. The limit of 20 lines stops the loop if the end were never
    // reported.
    do {
      // Starting from -1 shows a call that fails to set the length.
      int length = -1;
      rest = EH_NextLine(rest, line, c.width, &length);
      EXPECT_EQ(length, static_cast<int>(std::strlen(line)));
      EXPECT_LE(length, c.width);
      lines.push_back(line);
    } while (rest != nullptr && lines.size() < 20);
    EXPECT_EQ(lines, c.lines) << c.text;
  }
}

// The heading selects the form. A real one gives wrapped lines indented below it; a null one gives
// a single line prefixed with @ERRDESC; an empty one gives the same line without the prefix. In
// the last two, line breaks in the text become a marker and nothing is wrapped: the 65-character
// paragraph stays whole, while the headed form breaks it after 54 columns.
TEST(TextBlockTest, HeadingsAndTheCompactForm) {
  const std::string para = "aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd eeeeeeeeee ffffffffff";
  const std::string text = para + "\nSecond paragraph\n1. numbered item";
  struct Case {
    const char* heading;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"DESCRIPTION:",
       "\nDESCRIPTION:    aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd eeeeeeeeee"
       "\n                ffffffffff\n                Second paragraph"
       "\n                1. numbered item"},
      {nullptr,
       "\n@ERRDESC = aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd eeeeeeeeee"
       " ffffffffff<r>Second paragraph<r>1. numbered item"},
      {"",
       "\naaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd eeeeeeeeee"
       " ffffffffff<r>Second paragraph<r>1. numbered item"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Captured([&](std::FILE* out) { EH_PrintTextBlock(out, text.c_str(), c.heading); }),
              c.expected);
  }
  // An empty or null text prints nothing at all, not even its heading.
  EXPECT_EQ(Captured([](std::FILE* out) { EH_PrintTextBlock(out, "", "DESCRIPTION:"); }), "");
  EXPECT_EQ(Captured([](std::FILE* out) { EH_PrintTextBlock(out, nullptr, nullptr); }), "");
  // A heading is cut to 16 columns.
  EXPECT_EQ(Captured([](std::FILE* out) { EH_PrintTextBlock(out, "x", "ABCDEFGHIJKLMNOPQRS"); }),
            "\nABCDEFGHIJKLMNOPx");
}

// Uses two classes that differ in one bit: 40 asks for the previous status to be printed as well,
// 41 does not. Texts are given to the statuses but not printed, as neither class asks for a
// description.
class ChainReportTest : public ErrorReportTest {
 protected:
  // Three statuses NATV-33, -34, -35 whose classes are given.
  Status Chain(uint32_t first, uint32_t second, uint32_t third) {
    Status chain = WithText(0x420021, first, "one");
    // Each call adds behind the last status, so next leads from older to newer and the head is the
    // oldest.
    STATUS_Chain(&chain, WithText(0x420022, second, "two"));
    STATUS_Chain(&chain, WithText(0x420023, third, "three"));
    return chain;
  }
  void SetUp() override {
    // The base setup comes first because it loads the standard records that the two classes are
    // added to.
    ErrorReportTest::SetUp();
    messages_.Class(40, kSeverityBigError, kReportCodeLine | kReportPrevious, 0, 0, "E");
    messages_.Class(41, kSeverityBigError, kReportCodeLine, 0, 0, "E");
  }
};

// Printing starts at the newest status and moves back only while the status just printed has the
// bit set, so (1 of 3) is the last one chained.
TEST_F(ChainReportTest, NewestFirstWhilePreviousIsAsked) {
  Status chain = Chain(40, 40, 40);
  EXPECT_EQ(Report(chain.get(), 0),
            "\n\nE:              (1 of 3)   NATV-35        "
            "\n\nE:              (2 of 3)   NATV-34        "
            "\n\nE:              (3 of 3)   NATV-33        ");
  // Without the bit on the second, the first is not printed.
  Status cut = Chain(40, 41, 40);
  // The total still says 3: it counts the chain and not the reports that get printed.
  EXPECT_EQ(Report(cut.get(), 0),
            "\n\nE:              (1 of 3)   NATV-35        "
            "\n\nE:              (2 of 3)   NATV-34        ");
  // Started at the middle status: counted and printed from there on only.
  Status chain2 = Chain(40, 40, 40);
  std::string from_middle = Report(chain2->next, 0);
  EXPECT_EQ(from_middle,
            "\n\nE:              (1 of 2)   NATV-35        "
            "\n\nE:              (2 of 2)   NATV-34        ");
}

TEST_F(ErrorReportTest, MissingAttachmentIsNamed) {
  Words(kReportAttachment, 0, 0);
  Status status = STATUS_New(0x420005, nullptr, "");
  PathName* path = PATH_New(kPathDefaultCapacity);
  // The file does not exist, so the report prints its name in place of the contents instead of
  // failing.
  ASSERT_EQ(PATH_Set(path, "\\no\\such\\ATT00001.ATT"), 0);
  STATUS_AttachFile(status.get(), path);
  PATH_Delete(path);
  EXPECT_EQ(Report(status.get(), 0),
            "\n\n\nATTACHMENT:\nAttached file <\\no\\such\\ATT00001.ATT> does not exist.\n\n");
}

TEST_F(ErrorReportTest, MismatchedArgumentsAreNeutralisedAndListed) {
  messages_.Class(32, kSeverityNote, kReportDescription, 0, 0, "NOTE");
  messages_.Header(0x420040, 32, 0, 0x420040, 0);
  messages_.Text(48, 0x420040, "Volume <%s> is 100%% full.");
  // The status remembers that its argument is an integer while the text wants a string. The
  // conversion is then disarmed by turning its percent sign into an underscore, the doubled
  // percent still becomes one, and the argument is listed in angle brackets.
  Status status = STATUS_New(0x420040, nullptr, "%d", 42);
  char buffer[kMessageBufferSize];
  EXPECT_STREQ(EH_FormattedMessage(status.get(), buffer, sizeof buffer),
               "The message text does not fit its arguments. Volume <_s> is 100% full.\n\n<42> ");

  // The same text with a fitting argument is formatted as written.
  Status fits = STATUS_New(0x420040, nullptr, "%s", "SYS");
  EXPECT_STREQ(EH_FormattedMessage(fits.get(), buffer, sizeof buffer), "Volume <SYS> is 100% full.");

  // Two arguments against one conversion: both listed.
  Status two = STATUS_New(0x420040, nullptr, "%s%lu", "SYS", 7);
  EXPECT_STREQ(EH_FormattedMessage(two.get(), buffer, sizeof buffer),
               "The message text does not fit its arguments. Volume <_s> is 100% full.\n\n"
               "<SYS> <7> ");
}

TEST_F(ErrorReportTest, MessageTextFallbacks) {
  messages_.Class(32, kSeverityNote, kReportDescription, 0, 0, "NOTE");
  messages_.Header(0x420041, 32, 0, 0x420041, 0);  // no text record
  char buffer[kMessageBufferSize];
  // No text: the argument list alone, formatted.
  Status listed = STATUS_New(0x420041, nullptr, "%s%lu", "abc", 7);
  // EH_MessageText returns the text before formatting, with one bracketed conversion per argument;
  // EH_FormattedMessage then fills in the values.
  EXPECT_EQ(EH_MessageText(listed.get()), "<%s> <%lu> ");
  EXPECT_STREQ(EH_FormattedMessage(listed.get(), buffer, sizeof buffer), "<abc> <7> ");
  // No text and no arguments: nothing.
  Status bare = STATUS_New(0x420041, nullptr, "");
  EXPECT_FALSE(EH_MessageText(bare.get()).has_value());
  EXPECT_STREQ(EH_FormattedMessage(bare.get(), buffer, sizeof buffer), "");
  // A status whose format was refused shows its text unformatted.
  messages_.Text(48, 0x420041, "Count <%d>.");
  // The format "%x" is not accepted for arguments, so there is nothing to fill in and the percent
  // sign of the text is shown as it stands.
  Status refused = STATUS_New(0x420041, nullptr, "%x", 5);
  EXPECT_STREQ(EH_FormattedMessage(refused.get(), buffer, sizeof buffer), "Count <%d>.");
}

TEST_F(ErrorReportTest, AlternateTextIsCheckedLikeTheMessageText) {
  messages_.Class(32, kSeverityNote, kReportDescription, 0, 0, "NOTE");
  messages_.Header(0x420042, 32, 0, 0x420042, 0);
  messages_.Text(48, 0x420042, "Ordinary <%d>.");
  messages_.Text(112, 0x420042, "Alternate <%s>.");
  char buffer[kMessageBufferSize];
  Status number = STATUS_New(0x420042, nullptr, "%d", 5);
  EXPECT_STREQ(EH_AlternateMessage(number.get(), buffer, sizeof buffer),
               "The message text does not fit its arguments. Alternate <_s>.\n\n<5> ");
  Status text = STATUS_New(0x420042, nullptr, "%s", "x");
  EXPECT_STREQ(EH_AlternateMessage(text.get(), buffer, sizeof buffer), "Alternate <x>.");
  // Without an alternate text the ordinary one is used.
  messages_.Remove(112, 0x420042);
  // The same status gives another text once the record is gone, because texts are looked up at
  // each call and not stored when the status is made.
  EXPECT_STREQ(EH_AlternateMessage(number.get(), buffer, sizeof buffer), "Ordinary <5>.");
}

// Runs each awkward text against statuses holding an integer, a string, a floating-point number, a
// character and no argument. The texts cover conversions that write to memory, take their width
// from an argument, name positions, or have oversized or unfinished specifications.
TEST_F(ErrorReportTest, HostileTextsNeverOverflow) {
  messages_.Class(32, kSeverityNote, kReportDescription, 0, 0, "NOTE");
  messages_.Header(0x420050, 32, 0, 0x420050, 0);
  const std::string long_text(5000, 'x');
  const std::vector<std::string> texts = {
      "%n",          "%hn",         "%999999d",    "%s",           "%d %d %d",
      "%.999999s",   "%*d",         "%.*s",        "%1$s",         "%ls",
      "%lld",        "%p",          "%",           "%%%",          "%-99999.99999g",
      "%#0+- 20.10d", "%c%c%c%c",   long_text + "%d", "%99999999999999999999d", "%S%C%Z",
  };
  std::vector<Status> statuses;
  statuses.push_back(STATUS_New(0x420050, nullptr, "%d", 42));
  statuses.push_back(STATUS_New(0x420050, nullptr, "%s", "abc"));
  statuses.push_back(STATUS_New(0x420050, nullptr, "%g", 2.5));
  statuses.push_back(STATUS_New(0x420050, nullptr, "%c", 'Q'));
  statuses.push_back(STATUS_New(0x420050, nullptr, ""));
  for (const std::string& text : texts) {
    // Replaces the text under the same code, so the statuses made once above can be used for all
    // texts.
    messages_.Text(48, 0x420050, text);
    for (const Status& status : statuses) {
      // The 16 extra bytes are a guard area: the function is told the smaller size, and the fill
      // behind it must be intact afterwards.
      char buffer[kMessageBufferSize + 16];
      std::memset(buffer, 0x7E, sizeof buffer);
      EH_FormattedMessage(status.get(), buffer, kMessageBufferSize);
      EXPECT_LE(std::strlen(buffer), kMessageBufferSize - 1) << text.substr(0, 40);
      for (size_t i = kMessageBufferSize; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0x7E);
      // The whole report survives too.
      std::string printed = Report(status.get(), 1);
      EXPECT_FALSE(printed.empty());
    }
  }
  // A huge width is formatted but cut to the buffer.
  messages_.Text(48, 0x420050, "%999999d");
  char buffer[kMessageBufferSize];
  EH_FormattedMessage(statuses[0].get(), buffer, sizeof buffer);
  EXPECT_EQ(std::strlen(buffer), kMessageBufferSize - 1);
  // The number is right-aligned, so its digits lie beyond the cut and the last character kept is
  // still padding.
  EXPECT_EQ(buffer[kMessageBufferSize - 2], ' ');
  // A string conversion for a number is neutralised, never read as a pointer.
  messages_.Text(48, 0x420050, "<%s>");
  EXPECT_STREQ(EH_FormattedMessage(statuses[0].get(), buffer, sizeof buffer),
               "The message text does not fit its arguments. <_s>\n\n<42> ");
}

TEST_F(ErrorReportTest, SystemErrorTextComesFromTheCLibrary) {
  char buffer[kMessageBufferSize];
  Status missing = STATUS_NewErrno(2);  // ENOENT
  EXPECT_STREQ(EH_FormattedMessage(missing.get(), buffer, sizeof buffer),
               std::strerror(ENOENT));
  // The number is translated before the C library is asked. On Linux 38 stands for ENOSYS and
  // ENAMETOOLONG is 36, so passing 38 straight through would give the wrong text.
  Status too_long = STATUS_NewErrno(38);  // ENAMETOOLONG in the system numbering
  EXPECT_STREQ(EH_FormattedMessage(too_long.get(), buffer, sizeof buffer),
               std::strerror(ENAMETOOLONG));
  // A number without a host value gives no text; a small buffer is respected.
  Status unknown = STATUS_NewErrno(0x7FFF);
  EXPECT_STREQ(EH_FormattedMessage(unknown.get(), buffer, sizeof buffer), "");
  char small[6];
  // Six bytes hold five characters and the terminator.
  EXPECT_STREQ(EH_FormattedMessage(missing.get(), small, sizeof small),
               std::string(std::strerror(ENOENT)).substr(0, 5).c_str());
  // The report shows it as the DESCRIPTION of the system-error class.
  std::string printed = Report(missing.get(), 0);
  EXPECT_NE(printed.find(std::string("DESCRIPTION:    ") + std::strerror(ENOENT)),
            std::string::npos);
  EXPECT_NE(printed.find("NT-2"), std::string::npos);
}

TEST_F(ErrorReportTest, TitleSeverityAndRecommendationTexts) {
  // With all flag words at zero no section would be printed, but the text functions must still
  // find their records: they do not depend on the flags.
  Words(0, 0, 0);
  Status status = STATUS_New(0x420005, nullptr, "");
  EXPECT_EQ(EH_TitleText(status.get()), "Native Title");
  EXPECT_EQ(EH_SeverityText(status.get()), "NOTICE");
  EXPECT_EQ(EH_RecommendationText(status.get()), "Advice text.");
  Status bare = STATUS_New(0x420099, nullptr, "");  // built-in defaults: no texts
  // A missing title or recommendation is reported as no value, so callers can tell it from an
  // empty text. The severity has a default instead.
  EXPECT_FALSE(EH_TitleText(bare.get()).has_value());
  EXPECT_EQ(EH_SeverityText(bare.get()), "ERROR");
  EXPECT_FALSE(EH_RecommendationText(bare.get()).has_value());
}

}  // namespace
}  // namespace orv
