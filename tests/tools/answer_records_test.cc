// Every answer set of the built message file: each list ends, each answer's
// text exists, and the prompt's default is its first answer.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "database/messages/message_table.h"
#include "engine/ct_engine.h"
#include "foundation/message_text.h"
#include "platform/host_path.h"
#include "runtime/byte_order.h"
#include "runtime/memory.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"
#include "service/reporter.h"

namespace orv {
namespace {

// Follows the answer records of a message file and compares them with a table of expected sets.
// The fixture opens the file and makes it the current table. From each prompt id the walk goes
// record to record until the link is zero, gathering codes that must match the table in order;
// EHMGR_DefaultAnswer must then give the expected default for the same prompt.
struct AnswerSet {
  // Also the id of the first answer record, where the walk starts.
  uint32_t prompt;
  uint16_t default_answer;
  // In list order: the comparison fails if the same codes come in another order.
  std::vector<uint16_t> answers;
};

// The sets the prompts of the system ask with, and the answers their
// callers act on.
const AnswerSet kSets[] = {
    {0xD0001, 0, {0}},
    {0x2D0001, 0, {0, 7, 1}},
    {0x2D0003, 15, {15, 7, 1}},
    {0x2D0010, 4, {4, 10, 3, 1}},
    {0x2D0013, 4, {4, 10, 3, 1}},
    {0x2D0016, 4, {4, 10, 3, 1}},
    {0x2D001C, 4, {4, 10, 3, 1}},
    {0x2D0022, 4, {4, 10, 3, 1}},
    {0x2D004D, 4, {4, 8, 10, 3}},
    {0x2D0051, 17, {17, 0}},
    {0x2D0053, 3, {3, 5, 1}},
    {0x2D0057, 3, {3, 5, 1}},
    {0x2D005E, 4, {4, 10, 3, 1}},
    {0x2D0061, 4, {4, 10, 3, 1}},
    {0x2D0065, 3, {3, 4, 5, 1}},
    {0x2D0068, 5, {5, 10, 3, 1}},
};

class AnswerRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    CT_ReleaseTables();
    ASSERT_EQ(CT_Init(3, 132, 4), 0);
    PathName* directory = PATH_New(kPathDefaultCapacity);
    PATH_ParseFullName(directory, platform::HostDirectoryToSystem(ORV_RESOURCE_DIR).c_str());
    // The lookups by RSC_Text and EHMGR_DefaultAnswer are passed no table, so this one is also
    // made current.
    table_ = RSC_NewTable(directory, "4.0a");
    RSC_SetCurrent(table_);
  }
  void TearDown() override {
    RSC_DeleteTable(table_);
    CT_CloseAll();
    CT_ReleaseTables();
  }
  MessageTable* table_ = nullptr;
};

TEST_F(AnswerRecords, EverySetIsAnEndingListOfAnswersWithTexts) {
  for (const AnswerSet& set : kSets) {
    SCOPED_TRACE(::testing::Message() << std::hex << set.prompt);
    std::vector<uint16_t> codes;
    std::set<uint32_t> seen;
    uint32_t id = set.prompt;
    while (id != 0) {
      // A repeated id would keep the loop from ever reaching zero, so the assertion ends the test
      // there.
      ASSERT_TRUE(seen.insert(id).second) << "the list returns to " << std::hex << id;
      // The dialog shows at most four answers.
      ASSERT_LE(seen.size(), 4u);
      // Just long enough for the last field read, the four-byte link at offset 24.
      uint8_t record[28] = {};
      ASSERT_TRUE(RSC_GetInto(table_, record, sizeof(record), 5, id).ok());
      const uint32_t text = LoadLe32(record);
      EXPECT_TRUE(RSC_Text(1, text).has_value()) << "text " << std::hex << text;
      codes.push_back(LoadLe16(record + 10));
      id = LoadLe32(record + 24);
    }
    EXPECT_EQ(codes, set.answers);
    EXPECT_EQ(EHMGR_DefaultAnswer(nullptr, set.prompt), set.default_answer);
  }
}

// Zero is also the real default of 0x2D0001, so the value alone does not tell a prompt without
// answers from one whose default is zero.
TEST_F(AnswerRecords, APromptWithoutAnswersAnswersZero) {
  EXPECT_EQ(EHMGR_DefaultAnswer(nullptr, 0x2D0002), 0);
}

}  // namespace
}  // namespace orv
