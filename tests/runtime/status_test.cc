/*
 * Checks how statuses are built, chained, queried and dumped, looking straight into the fields of
 * the status object. Creation walks a format string and stores the arguments it names; a format it
 * cannot handle still yields a status, marked not_formatted. Statuses are owning handles, so
 * chaining and taking a code move them, and freeing the head frees what hangs behind it. Extra
 * data blocks are covered both as property of a status and on their own.
 */
#include "runtime/status.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/helpers/captured_output.h"

namespace orv {
namespace {

constexpr StatusCode kCodeA = 0x1A0005;
constexpr StatusCode kCodeB = 0x80001;
constexpr StatusCode kCodeC = 0x7C0002;

// Runs the printer against a captured stream and returns what it wrote, so that dumps can be
// compared as whole strings.
std::string Dump(const StatusExtraData* block) {
  return test::Captured([&](std::FILE* out) { STATUS_PrintExtraData(block, out); });
}

TEST(StatusTest, KeepsItsOwnCopyOfStringArguments) {
  char caller[] = "abc";
  Status status = STATUS_New(kCodeA, nullptr, "%s%lu", caller, 7u);
  // Changing the caller's buffer after creation would show through in the argument if the status
  // had kept a pointer to it.
  caller[0] = 'x';
  ASSERT_EQ(status->not_formatted, 0u);
  ASSERT_EQ(status->argument_count, 2u);
  EXPECT_STREQ(status->arguments[0].text, "abc");
  EXPECT_EQ(status->arguments[1].value, 7u);
  // 4 for the string and 4 for the number: a string counts with a fixed 4, whatever the length of
  // its text.
  EXPECT_EQ(STATUS_ArgumentBlockLength(status.get()), 8u);
  EXPECT_STREQ(status->format, "%s%lu");
  EXPECT_EQ(status->code_space, kCodeSpaceSystem);
  EXPECT_GE(status->creation_time, 315607514u);
}

// The letter decides how an argument is stored, and size prefixes such as h change nothing.
// Integers and characters end up as 32-bit values, so -1 reads back as 0xFFFFFFFF, while %g keeps
// a double.
TEST(StatusTest, ArgumentsAreTakenByTheFormatLetterAlone) {
  Status status = STATUS_New(kCodeA, nullptr, "%hu%d%c%g%s", 65535, -1, 'x', 2.5, "t");
  ASSERT_EQ(status->not_formatted, 0u);
  EXPECT_EQ(status->arguments[0].value, 65535u);
  EXPECT_EQ(status->arguments[1].value, 0xFFFFFFFFu);
  EXPECT_EQ(status->arguments[2].value, static_cast<uint32_t>('x'));
  EXPECT_DOUBLE_EQ(status->arguments[3].real, 2.5);
  EXPECT_STREQ(status->arguments[4].text, "t");
  // Only the %g argument counts 8; the other four count 4 each, 24 in all.
  EXPECT_EQ(STATUS_ArgumentBlockLength(status.get()), 4u + 4 + 4 + 8 + 4);
}

// A single unsupported conversion spoils the whole format: in "%d%x" the valid %d before it is
// dropped as well. What remains of the format copy depends on whether a string had been copied by
// then, hence the two loops.
TEST(StatusTest, RejectedFormatsLeaveTheStatusNotFormatted) {
  // Formats rejected before any string was copied keep their format copy.
  for (const char* format : {"%x", "%u", "%5d", "%%", "%d%x", "%"}) {
    SCOPED_TRACE(format);
    Status status = STATUS_New(kCodeA, nullptr, format, 1, 2, 3);
    EXPECT_EQ(status->not_formatted, 1u);
    EXPECT_EQ(status->arguments, nullptr);
    EXPECT_EQ(status->argument_count, 0u);
    EXPECT_STREQ(status->format, format);
  }
  // Once a string was copied, the strings and the format copy are all dropped.
  for (const char* format : {"%s%x", "%s%s%f"}) {
    SCOPED_TRACE(format);
    Status status = STATUS_New(kCodeA, nullptr, format, "a", "b", 3);
    EXPECT_EQ(status->not_formatted, 1u);
    EXPECT_EQ(status->arguments, nullptr);
    EXPECT_EQ(status->format, nullptr);
  }
}

// Arguments are checked against their letters by type and by number, so a mismatch or a missing
// argument gives a not_formatted status instead of a stray read.
TEST(StatusTest, ArgumentsThatDoNotFitTheirLettersAreRefused) {
  Status text_for_number = STATUS_New(kCodeA, nullptr, "%d", "text");
  EXPECT_EQ(text_for_number->not_formatted, 1u);
  Status number_for_text = STATUS_New(kCodeA, nullptr, "%s", 5);
  EXPECT_EQ(number_for_text->not_formatted, 1u);
  Status too_few = STATUS_New(kCodeA, nullptr, "%d%d", 5);
  EXPECT_EQ(too_few->not_formatted, 1u);
}

// Ten strings are the limit. The eleventh fails after ten have been copied, so it ends like the
// other late rejections, with arguments and format both null.
TEST(StatusTest, ElevenStringsAreMoreThanAStatusHolds) {
  Status ten = STATUS_New(kCodeA, nullptr, "%s%s%s%s%s%s%s%s%s%s", "1", "2", "3", "4", "5", "6",
                          "7", "8", "9", "10");
  EXPECT_EQ(ten->not_formatted, 0u);
  Status eleven = STATUS_New(kCodeA, nullptr, "%s%s%s%s%s%s%s%s%s%s%s", "1", "2", "3", "4", "5",
                             "6", "7", "8", "9", "10", "11");
  EXPECT_EQ(eleven->not_formatted, 1u);
  EXPECT_EQ(eleven->arguments, nullptr);
  EXPECT_EQ(eleven->format, nullptr);
}

// Null and "" are treated alike: the status exists, but not_formatted is set and no format is
// kept. Many tests here pass "" for a status whose code is all that matters.
TEST(StatusTest, EmptyOrMissingFormatMeansNoArguments) {
  Status none = STATUS_New(kCodeA, nullptr, nullptr);
  EXPECT_EQ(none->not_formatted, 1u);
  EXPECT_EQ(none->format, nullptr);
  Status empty = STATUS_New(kCodeA, nullptr, "");
  EXPECT_EQ(empty->not_formatted, 1u);
  EXPECT_EQ(empty->format, nullptr);
}

TEST(StatusTest, TakeCodeReturnsTheFirstCodeAndFreesTheChain) {
  // An empty Status stands for success and gives code 0.
  EXPECT_EQ(STATUS_TakeCode(Status()), 0u);
  Status chain = STATUS_New(kCodeA, nullptr, "");
  STATUS_Chain(&chain, STATUS_New(kCodeB, nullptr, ""));
  STATUS_Chain(&chain, STATUS_New(kCodeC, nullptr, ""));
  EXPECT_EQ(STATUS_TakeCode(std::move(chain)), kCodeA);
  // The handle was moved into the call, which leaves it empty; the two statuses behind the first
  // go with it.
  EXPECT_FALSE(chain);
}

TEST(StatusTest, ChainingKeepsTheOrderOfArrival) {
  Status chain;
  STATUS_Chain(&chain, Status());
  EXPECT_FALSE(chain);

  Status first = STATUS_New(kCodeA, nullptr, "");
  StatusObject* first_object = first.get();
  STATUS_Chain(&chain, std::move(first));
  // Chaining onto an empty handle moves the very same object in as the head; no copy is made.
  EXPECT_EQ(chain.get(), first_object);

  STATUS_Chain(&chain, STATUS_New(kCodeB, nullptr, ""));
  // A chain handed in is appended whole behind the last status.
  Status tail = STATUS_New(kCodeC, nullptr, "");
  STATUS_Chain(&tail, STATUS_New(kCodeA, nullptr, ""));
  STATUS_Chain(&chain, std::move(tail));

  // The chain grows A, then A B, then A B C A once the two-status tail is appended. The loop
  // checks both link directions, with previous null at the head and next null at the end.
  const StatusCode expected[] = {kCodeA, kCodeB, kCodeC, kCodeA};
  StatusObject* previous = nullptr;
  StatusObject* at = chain.get();
  for (StatusCode code : expected) {
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at->code, code);
    EXPECT_EQ(at->previous, previous);
    previous = at;
    at = at->next;
  }
  EXPECT_EQ(at, nullptr);
  EXPECT_EQ(STATUS_Last(chain.get()), previous);
}

TEST(StatusTest, SameFailureKeepsCodeAndCodeSpaceAlone) {
  EXPECT_TRUE(STATUS_NewSameFailure(Status()).ok());
  Status first = STATUS_New(kCodeA, nullptr, "%s", "a text");
  // Set by hand to something other than the default system space, so that the copy below can be
  // seen to carry it over.
  first->code_space = kCodeSpaceSms;
  STATUS_Chain(&first, STATUS_New(kCodeB, nullptr, ""));
  Status again = STATUS_NewSameFailure(first);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.code(), kCodeA);
  EXPECT_EQ(again->code_space, kCodeSpaceSms);
  EXPECT_EQ(again->argument_count, 0u);
  EXPECT_EQ(STATUS_Last(again.get()), again.get());  // the chain behind is not copied
  EXPECT_FALSE(first.ok());                          // the original stays
}

// kCodeB is in the chain, but under the SMS space, so the lookup passes over it. kCodeC is not
// there at all, and a null chain holds no code.
TEST(StatusTest, HasCodeIgnoresForeignCodeSpaces) {
  Status chain = STATUS_New(kCodeA, nullptr, "");
  Status foreign = STATUS_New(kCodeB, nullptr, "");
  foreign->code_space = kCodeSpaceSms;
  STATUS_Chain(&chain, std::move(foreign));
  EXPECT_TRUE(STATUS_HasCode(chain.get(), kCodeA));
  EXPECT_FALSE(STATUS_HasCode(chain.get(), kCodeB));
  EXPECT_FALSE(STATUS_HasCode(chain.get(), kCodeC));
  EXPECT_FALSE(STATUS_HasCode(nullptr, kCodeA));
}

TEST(StatusTest, ErrnoStatusesCarryTheNtModule) {
  Status status = STATUS_NewErrno(2);
  // The error number sits in the low part of the code: 2 becomes 0x7C0000 + 2. It is also kept
  // unchanged in os_error.
  EXPECT_EQ(status.code(), 0x7C0002u);
  EXPECT_EQ(status->os_error, 2u);
  EXPECT_EQ(status->not_formatted, 1u);
}

TEST(StatusTest, ExtraDataIsOwnedAndFreedWithTheStatus) {
  const char data[] = "0123456789";
  // sizeof counts the terminating zero, so 11 bytes are copied into a block that owns its data.
  StatusExtraData* extra = STATUS_NewExtraData(data, sizeof data);
  EXPECT_NE(extra->data, static_cast<const void*>(data));
  EXPECT_EQ(extra->owned, 1u);
  EXPECT_EQ(extra->kind, kExtraDataBinary);
  Status status = STATUS_New(kCodeA, extra, "");
  EXPECT_EQ(status->extra, extra);
  // Freeing the status frees the block and its data (checked by the sanitizers).
}

TEST(StatusTest, HexDumpShowsOnlyTheBlocksBytes) {
  // The alignment makes bytes itself the start of a 16-byte dump line, which fixes where the lines
  // break for a block starting inside it.
  alignas(16) uint8_t bytes[40] = {};
  for (int i = 0; i < 40; ++i) bytes[i] = static_cast<uint8_t>(i);
  StatusExtraData block;
  // Start 3 bytes into an aligned line so the first line has three blanks.
  STATUS_InitExtraData(&block, bytes + 3, 20);
  EXPECT_EQ(block.owned, 0u);
  std::string dump = Dump(&block);

  char header[64];
  std::snprintf(header, sizeof header, "Data at %#llx, 20 bytes\n",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(bytes + 3)));
  char line1[32];
  char line2[32];
  std::snprintf(line1, sizeof line1, "%08llx:",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(bytes)));
  std::snprintf(line2, sizeof line2, "%08llx:",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(bytes + 16)));
  // Lines are labelled with aligned addresses, not with the block's start. The first shows bytes 3
  // to 15, 13 of them, after three blank columns of three characters; the second shows the other
  // 7, 16 to 22.
  std::string expected = std::string(header) + line1 +
                         "          03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n" + line2 +
                         " 10 11 12 13 14 15 16\n";
  EXPECT_EQ(dump, expected);
}

TEST(StatusTest, TextExtraDataPrintsItsText) {
  // The length of 14 is 13 characters plus the terminator, which does not appear in the printed
  // text.
  StatusExtraData* block = STATUS_NewTextExtraData("SCSI sense 70", 14);
  EXPECT_EQ(block->kind, kExtraDataText);
  EXPECT_EQ(Dump(block), "SCSI sense 70\n");
  STATUS_FreeExtraData(block);
  // STATUS_FreeExtraData leaves the block itself to the caller, so a block not attached to a
  // status needs this second step.
  std::free(block);
}

}  // namespace
}  // namespace orv
