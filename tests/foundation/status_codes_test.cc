/*
 * Checks how a status code becomes text and how its definitions are found. A code in space 0 is a
 * module number in the high 16 bits and an error number in the low 16; the module gives the tag,
 * and the whole code selects a message header, whose class id in turn selects a severity class.
 * The DefinitionsTest cases put raw records into a test message source and follow that path
 * through its fallbacks: the module's default header, then the built-in header and class.
 */
#include "foundation/status_codes.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/status_routing.h"
#include "runtime/message_records.h"
#include "tests/helpers/test_messages.h"

namespace orv {
namespace {

// Tags are not unique, so a tag cannot be turned back into a module: 48 to 51 share QMENU, and 67
// and 132 are both DM. Module 0 is known but its tag is empty, so the result is true with an empty
// string.
TEST(ModuleTagTest, TableEntriesAsWritten) {
  struct Case {
    uint16_t module;
    const char* tag;
  };
  const Case cases[] = {
      {0, ""},          {1, "AS"},         {2, "CT"},        {5, "OVCLIB"},     {8, "DB"},
      {13, "EH"},       {20, "MD"},        {21, "RSC"},      {23, "AP"},        {26, "CL"},
      {29, "CMD"},      {30, "VMEM"},      {31, "PTM"},      {33, "APBU"},      {39, "PATH"},
      {45, "MUM"},      {47, "TQ"},        {48, "QMENU"},    {49, "QMENU"},     {50, "QMENU"},
      {51, "QMENU"},    {52, "QSERV"},     {55, "QSERV"},    {56, "QCONS"},     {59, "QCONS"},
      {60, "QINST"},    {63, "QINST"},     {64, "UI"},       {65, "RM"},        {66, "NATV"},
      {67, "DM"},       {75, "SPUI"},      {82, "NAMESPACE"}, {90, "EHMGR"},    {93, "?"},
      {97, "NETIPC"},   {106, "ORV"},      {111, "WFILEMGR"}, {112, "WMEDIAMGR"}, {117, "SEMA"},
      {124, "NT"},      {128, "LOCK"},     {130, "NFY"},     {131, "APPR"},     {132, "DM"},
      {133, "APAG"},    {134, "APAH"},     {135, "MCON"},    {136, "WIN32"},
  };
  for (const Case& c : cases) {
    // Starts as "x" so that an empty tag passes only if the function really writes the terminator.
    char buffer[16] = "x";
    EXPECT_TRUE(EH_ModuleTag(c.module, buffer, sizeof buffer)) << c.module;
    EXPECT_STREQ(buffer, c.tag) << c.module;
    EXPECT_EQ(EH_ModuleTagText(c.module), c.tag) << c.module;
  }
}

TEST(ModuleTagTest, OutOfRangeModulesHaveNoTag) {
  // Module 136 is the last with a tag, so 137 tests the first number past the end.
  for (uint16_t module : {uint16_t{137}, uint16_t{140}, uint16_t{0xFFFF}}) {
    char buffer[16] = "x";
    EXPECT_FALSE(EH_ModuleTag(module, buffer, sizeof buffer)) << module;
    EXPECT_STREQ(buffer, "") << module;
    EXPECT_TRUE(EH_ModuleTagText(module).empty());
  }
  // A small buffer is never overrun.
  char small[4];
  // Four bytes hold three characters and the terminator, so WMEDIAMGR is cut to WME; a cut tag
  // still counts as found.
  EXPECT_TRUE(EH_ModuleTag(112, small, sizeof small));
  EXPECT_STREQ(small, "WME");
}

// In space 0, 0x170009 splits into module 0x17, which is 23 or AP, and error 9 in decimal. An
// empty tag leaves the number alone, and a module without a tag is shown in hex, as 0x8c-3. In
// other spaces the code is not split: it follows the space's name in hex, or, for an unnamed
// space, the space's number in hex and a dollar sign, so 26 in space 7 is 7$1a.
TEST(CodeTextTest, FormsBySpaceAndModule) {
  struct Case {
    uint32_t code;
    uint32_t space;
    const char* text;
  };
  const Case cases[] = {
      {0x170009, 0, "AP-9"},        {12, 0, "12"},               {9, 0, "9"},
      {0x8C0003, 0, "0x8c-3"},      {0x890005, 0, "0x89-5"},     {0x7C0002, 0, "NT-2"},
      {0x88007A, 0, "WIN32-122"},   {0x20002, 0, "CT-2"},        {0x2D004E, 0, "MUM-78"},
      {0x31FFFF, 0, "QMENU-65535"}, {26, 1, "SMS-1a"},           {0x8801ABCD, 2, "NWCL-8801abcd"},
      {0xFFFFFFFF, 3, "DOSX-ffffffff"}, {1, 4, "NDS-1"},          {26, 7, "7$1a"},
      {0xDEADBEEF, 0xFFFFFFFF, "ffffffff$deadbeef"},
  };
  for (const Case& c : cases) {
    char buffer[kCodeTextSize];
    EXPECT_STREQ(EH_CodeTextOf(c.code, c.space, buffer, sizeof buffer), c.text) << c.code;
  }
  Status status = STATUS_New(0x170009, nullptr, "");
  char buffer[kCodeTextSize];
  EXPECT_STREQ(EH_CodeText(status.get(), buffer, sizeof buffer), "AP-9");
}

class DefinitionsTest : public testing::Test {
 protected:
  test::TestMessages messages_;
};

TEST_F(DefinitionsTest, HeaderOfTheCodeThenItsClass) {
  messages_.Standard();
  Status status = STATUS_New(0x170009, nullptr, "");
  EH_LoadDefinitions(status.get());
  ASSERT_NE(status->message_header, nullptr);
  // Comparing addresses with the shared defaults shows that the records came from the message
  // source.
  EXPECT_NE(status->message_header, STATUS_DefaultMessageHeader());
  EXPECT_EQ(status->message_header->class_id, 5u);
  EXPECT_EQ(status->message_header->title_id, 0x170000u);
  EXPECT_EQ(status->message_header->text_id, 0x170009u);
  ASSERT_NE(status->severity_class, nullptr);
  EXPECT_NE(status->severity_class, STATUS_DefaultSeverityClass());
  EXPECT_EQ(status->severity_class->kind, 4u);
  EXPECT_EQ(status->severity_class->log_flags, 0x1B47u);

  // Loaded once: a second load looks nothing up.
  int before = messages_.lookups();
  EH_LoadDefinitions(status.get());
  EXPECT_EQ(messages_.lookups(), before);
}

TEST_F(DefinitionsTest, WordsAreLittleEndian) {
  // A type 16 record is four 32-bit words: class id, title id, text id and recommendation id. The
  // last four bytes, 02 01 08 00, read as 0x80102.
  messages_.Raw(16, 0x80001, {0x03, 0, 0, 0, 0x00, 0x00, 0x08, 0x00, 0x01, 0x00, 0x08, 0x00,
                              0x02, 0x01, 0x08, 0x00});
  // A type 8 record is five words: class id, kind, console flags, log flags and notify flags.
  // Bytes 47 1B 00 00 give 0x1B47.
  messages_.Raw(8, 3, {3, 0, 0, 0, 2, 0, 0, 0, 0x06, 0x01, 0, 0, 0x47, 0x1B, 0, 0, 0x4F, 0x0C,
                       0, 0});
  Status status = STATUS_New(0x80001, nullptr, "");
  EH_LoadDefinitions(status.get());
  EXPECT_EQ(status->message_header->class_id, 3u);
  EXPECT_EQ(status->message_header->title_id, 0x80000u);
  EXPECT_EQ(status->message_header->text_id, 0x80001u);
  EXPECT_EQ(status->message_header->recommendation_id, 0x80102u);
  EXPECT_EQ(status->severity_class->console_flags, 0x106u);
  EXPECT_EQ(status->severity_class->notify_flags, 0xC4Fu);
}

TEST_F(DefinitionsTest, ModuleDefaultHeaderThenBuiltInDefaults) {
  messages_.Standard();
  // Error 0x77 of the module has no header of its own, so the lookup falls back to the code with
  // its low half cleared, 0x170000.
  messages_.Header(0x170000, 3, 0x170000, 0x170001, 0);
  Status status = STATUS_New(0x170077, nullptr, "");
  EH_LoadDefinitions(status.get());
  EXPECT_EQ(status->message_header->text_id, 0x170001u);
  EXPECT_EQ(status->severity_class->kind, 2u);

  // No header at all: the built-in defaults.
  Status unknown = STATUS_New(0x420001, nullptr, "");
  EH_LoadDefinitions(unknown.get());
  EXPECT_EQ(unknown->message_header, STATUS_DefaultMessageHeader());
  EXPECT_EQ(unknown->severity_class, STATUS_DefaultSeverityClass());

  // A header whose class is missing takes the built-in class.
  messages_.Header(0x420002, 77, 0, 0, 0);
  // The header is kept even though its class 77 does not exist; the fallback replaces the class
  // alone.
  Status classless = STATUS_New(0x420002, nullptr, "");
  EH_LoadDefinitions(classless.get());
  EXPECT_EQ(classless->message_header->class_id, 77u);
  EXPECT_EQ(classless->severity_class, STATUS_DefaultSeverityClass());
}

TEST_F(DefinitionsTest, ForeignSpaceUsesItsOwnTypeAndIdZero) {
  messages_.Standard();
  // For this foreign space the header is looked up under type 17 with id 0, whatever the code; the
  // code 26 is not part of the key.
  messages_.Words(17, 0, {3, 0, 0, 0});
  messages_.Header(26, 6, 0, 0, 0);  // type 16: must not be taken for space 1
  Status status = STATUS_New(26, nullptr, "");
  // Has to be set before the load, because definitions are loaded once and a later change of space
  // would not be looked up.
  status->code_space = kCodeSpaceSms;
  EH_LoadDefinitions(status.get());
  EXPECT_EQ(status->message_header->class_id, 3u);
  EXPECT_EQ(status->severity_class->kind, 2u);
}

TEST_F(DefinitionsTest, ShortRecordsAreTakenAsAbsent) {
  // Six bytes cannot hold the sixteen of a header, so the record is passed over whole and its
  // class id 5 is not used.
  messages_.Raw(16, 0x80005, {5, 0, 0, 0, 0, 0});
  messages_.Header(0x80006, 9, 0, 0, 0);
  // Here the header is complete and its class record is short, 8 bytes of 20, so the header's
  // class 9 counts as missing.
  messages_.Raw(8, 9, {9, 0, 0, 0, 8, 0, 0, 0});
  Status status = STATUS_New(0x80005, nullptr, "");
  EH_LoadDefinitions(status.get());
  EXPECT_EQ(status->message_header, STATUS_DefaultMessageHeader());
  Status other = STATUS_New(0x80006, nullptr, "");
  EH_LoadDefinitions(other.get());
  EXPECT_EQ(other->severity_class, STATUS_DefaultSeverityClass());
}

// Modules 0x7C and 0x88, tagged NT and WIN32, get a warning class of their own when no header is
// found. It differs from the built-in class of other codes, and its zero notify flags keep these
// errors from being notified.
TEST_F(DefinitionsTest, SystemErrorsWithoutHeaderAreWarningsNeverNotified) {
  for (StatusCode code : {StatusCode{0x7C0002}, StatusCode{0x88007A}}) {
    Status status = STATUS_New(code, nullptr, "");
    EH_LoadDefinitions(status.get());
    EXPECT_EQ(status->message_header, STATUS_DefaultMessageHeader());
    ASSERT_NE(status->severity_class, STATUS_DefaultSeverityClass());
    const SeverityClass& c = *status->severity_class;
    EXPECT_EQ(c.class_id, 3u);
    EXPECT_EQ(c.kind, 2u);
    EXPECT_EQ(c.console_flags, 0x106u);
    EXPECT_EQ(c.log_flags, 0x1B47u);
    EXPECT_EQ(c.notify_flags, 0u);
  }
}

}  // namespace
}  // namespace orv
