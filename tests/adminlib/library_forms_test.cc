// Small forms of the administration program: the time pair, the key
// minimum, the record-type lines, the fatal end and the message table's files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "adminlib/library_forms.h"
#include "adminlib/message_table_forms.h"
#include "database/check/db_check.h"
#include "database/core/database.h"
#include "database/core/db_key.h"
#include "engine/ct_engine.h"
#include "foundation/operation_codes.h"
#include "platform/host_path.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"
#include "tests/helpers/test_env.h"
#include "tests/helpers/test_messages.h"

namespace orv {
namespace {

// Checks stored bytes, key validity, printed lines, exit codes and table-file state against
// literal expected values. The time pair is followed from creation through packing, encoding and
// decoding to clearing, and the record-type test captures its lines through a temporary file. The
// fatal-end test runs its statements in child processes, because they end the process they run in.
// The table-file tests share a fixture that starts the engine, builds a message table on it and
// takes both down in the reverse order.
TEST(TimePairTest, StoredBytes) {
  // 1 January 1996 00:00:00: years 26 in bits 31-25, no seconds.
  test::ScopedTimeZone zone("UTC");
  DateTime dt;
  PTM_InitDateTime(&dt);
  std::tm t{};
  t.tm_year = 96; t.tm_mon = 0; t.tm_mday = 1;
  PTM_MakeTime(&dt, &t);
  TimePair* pair = ORV_NewTimePair();
  EXPECT_EQ(pair->value, 0u);
  EXPECT_EQ(pair->packed, 0u);
  EXPECT_EQ(ORV_SetTimePair(pair, 0x01020304, &dt), 0x34000000u);
  // Both halves are stored least significant byte first, value before packed: 0x01020304 becomes
  // 04 03 02 01, and 26 << 25 = 0x34000000 becomes 00 00 00 34.
  uint8_t bytes[8];
  ORV_EncodeTimePair(pair, bytes);
  const uint8_t golden[8] = {0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00, 0x34};
  EXPECT_EQ(std::memcmp(bytes, golden, 8), 0);
  TimePair back{};
  ORV_DecodeTimePair(golden, &back);
  EXPECT_EQ(back.value, 0x01020304u);
  EXPECT_EQ(back.packed, 0x34000000u);
  ORV_ClearTimePair(pair);
  DateTime empty;
  PTM_InitDateTime(&empty);
  EXPECT_EQ(PTM_UnpackTimestamp(&empty, pair->packed), 0);  // the start of 1970
  ORV_DeleteTimePair(pair);
}

TEST(KeyMinimumTest, NumbersAboveTheMinimumAreValid) {
  DBKEY* key = DB_NewKey(nullptr, 1, 4, false, false);
  // The minimum itself is excluded, so 0x2710 (10000) fails and 0x2711 passes. The two bytes form
  // a signed number, high byte first, which is why 0x80 0x00 fails as a negative instead of
  // passing as 32768.
  DB_SetKeyMinimum(key, 10000);
  const struct {
    uint8_t high, low;
    bool valid;
  } cases[] = {{0x27, 0x10, false}, {0x27, 0x11, true}, {0x00, 0x01, false},
               {0x7F, 0xFF, true},  {0x80, 0x00, false}};  // 10000, 10001, 1, 32767, -32768
  for (const auto& c : cases) {
    key->value[0] = c.high;
    key->value[1] = c.low;
    EXPECT_EQ(key->validity(key), c.valid) << int(c.high) << " " << int(c.low);
  }
  DB_FreeKey(key);
}

std::string PrintType(uint16_t type) {
  std::FILE* out = std::tmpfile();
  DB_PrintRecordTypeCallback(type, out);
  std::string text(256, '\0');
  // Writing leaves the file position at the end, so without the rewind the read would find
  // nothing. The buffer is then trimmed to the count read; output beyond 256 bytes would be cut
  // off.
  std::rewind(out);
  text.resize(std::fread(text.data(), 1, text.size(), out));
  std::fclose(out);
  return text;
}

TEST(RecordTypeLinesTest, NameLineOnlyForNamedTypes) {
  test::TestMessages messages;
  // Name texts do not sit at a fixed distance from the type: 1 and 13 are 12 ids apart, but 19 is
  // 21 ids above type 1, not 18.
  messages.Texts({{0x8007E, "<%hu>"}, {0x80082, "one\n"}, {0x8008E, "thirteen\n"},
                  {0x80097, "nineteen\n"}});
  const struct {
    uint16_t type;
    const char* text;
  } cases[] = {{1, "<1>one\n"},   {13, "<13>thirteen\n"}, {14, "<14>"}, {15, "<15>"},
               {19, "<19>nineteen\n"}, {20, "<20>"},    {0, "<0>"},
               {2, "<2>"}};  // 2's name text is missing: skipped
  for (const auto& c : cases) EXPECT_EQ(PrintType(c.type), c.text) << c.type;
}

TEST(OperationCodeTest, CodeOutsideTheTableHasTheDefaultMessage) {
  EXPECT_EQ(OPCODE_MessageId(64), 0x21001Cu);
  EXPECT_EQ(OPCODE_MessageId(0xFFFF), 0x21001Cu);
}

int g_hook_calls = 0;
void CountingHook(int16_t) { g_hook_calls++; }

TEST(FatalEndDeathTest, EndsWithTheFatalCodeNeverZero) {
  // The hook returns here, so the exit with the fatal code has to come from CT_Fatal itself. The
  // hook is installed in the child process and does not stay behind for later tests.
  EXPECT_EXIT(
      {
        CT_SetFatalHook(CountingHook);
        CT_Fatal(kCtFatalChildOfLeaf);
      },
      ::testing::ExitedWithCode(kCtFatalChildOfLeaf), "");
  // A hook that ends in a second fatal error is not called again.
  EXPECT_EXIT(
      {
        static int calls = 0;
        CT_SetFatalHook([](int16_t) {
          // Code 99 marks a second entry into the hook, so a repeated call shows up as a wrong
          // exit code instead of endless recursion. The expected code is that of the second, inner
          // error.
          if (++calls > 1) std::_Exit(99);
          CT_Fatal(kCtFatalKeyType);
        });
        CT_Fatal(kCtFatalChildOfLeaf);
      },
      ::testing::ExitedWithCode(kCtFatalKeyType), "");
}

class TableFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CT_ReleaseTables();
    ASSERT_EQ(CT_Init(3, 132, 4), 0);
    PathName* directory = PATH_New(kPathDefaultCapacity);
    PATH_ParseFullName(directory, platform::HostDirectoryToSystem(ORV_RESOURCE_DIR).c_str());
    table_ = RSC_NewTable(directory, "4.0a");
    ASSERT_NE(table_->file, nullptr);
  }
  void TearDown() override {
    // The current table is cleared before the table is deleted, so that no pointer to a deleted
    // table stays current for the next test.
    RSC_SetCurrent(nullptr);
    RSC_DeleteTable(table_);
    CT_CloseAll();
    CT_ReleaseTables();
  }
  MessageTable* table_ = nullptr;
};

TEST_F(TableFileTest, SetCurrentAnswersTheTable) {
  EXPECT_EQ(RSC_SetCurrent(table_), table_);
  EXPECT_EQ(RSC_GetCurrent(), table_);
  // The answer is the table now current, not the one replaced: table_ was current before this
  // call, yet the result is null.
  EXPECT_EQ(RSC_SetCurrent(nullptr), nullptr);
}

TEST_F(TableFileTest, ActivateAndDeactivate) {
  EXPECT_FALSE(RSC_IsTableFileActive(table_));
  Status opened = RSC_ActivateTableFile(table_);
  ASSERT_TRUE(opened.ok()) << std::hex << opened.code();
  EXPECT_TRUE(RSC_IsTableFileActive(table_));
  Status closed = RSC_DeactivateTableFile(table_);
  ASSERT_TRUE(closed.ok()) << std::hex << closed.code();
  EXPECT_FALSE(RSC_IsTableFileActive(table_));
  // Lookups open and close the files themselves, so they work either way.
  RSC_SetCurrent(table_);
  EXPECT_TRUE(RSC_Text(1, 0x8007E).has_value());
  EXPECT_FALSE(RSC_IsTableFileActive(table_));
}

}  // namespace
}  // namespace orv
