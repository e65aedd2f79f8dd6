// The Backup List Database of data sets left for another medium: the reply
// names its extension with the dot at byte 26 (".OVC"), and the next request
// that hands that text back at 1275 continues with the same list.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "database/history/backup_list_db.h"
#include "mover/operation_calls.h"
#include "mover/request_operation.h"
#include "mover/volume_messages.h"
#include "tests/mover/operation_fixture.h"

namespace orv::test {
namespace {

class LeftOverListTest : public OperationTest {};

TEST_F(LeftOverListTest, ReplyCarriesTheExtensionWithItsDotAndTheNextRequestReopensIt) {
  APBU_InstallOperationCalls();
  OperationObject* first = Make(kOpBackupFull);
  Status status;
  BackupListDatabase* list =
      BLDB_New(PATH_Clone(history_->directory), "4.0a", 0, ".OVC", &status);
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(DB_CreateDatabase(list).ok());
  ASSERT_TRUE(DB_BeginUpdate(list).ok());
  first->backup_list = list;

  char extension[5] = {'x', 'x', 'x', 'x', 'x'};
  ASSERT_TRUE(APBU_OperationCalls()->take_backup_list(first, extension));
  EXPECT_STREQ(extension, ".OVC");
  EXPECT_EQ(first->backup_list, nullptr);

  // APBU-32 with ".OVC" from byte 26, byte 30 zero (written out by hand).
  std::array<uint8_t, kVolumeResultSize> reply{};
  APBU_BuildVolumeResult(nullptr, 0x210020, extension, nullptr, reply);
  const uint8_t expected[] = {0x20, 0x00, 0x21, 0x00, '.', 'O', 'V', 'C', 0x00};
  EXPECT_EQ(0, std::memcmp(reply.data() + 22, expected, sizeof expected));

  // The controller sends the text back at 1275: the same list is opened.
  OperationObject* next = Make(kOpBackupFull);
  APBU_OpSetListFile(next, extension);
  EXPECT_EQ(next->list_file, 1);
  EXPECT_STREQ(next->list_file_name, "OVC");
  status = APBU_OpPrepare(next);
  ASSERT_TRUE(status.ok()) << std::hex << status.code();
  ASSERT_NE(next->backup_list, nullptr);
  EXPECT_STREQ(next->backup_list->extension, ".OVC");
}

}  // namespace
}  // namespace orv::test
