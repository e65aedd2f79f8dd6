// Path records: the stored layout, keys and dump; a directory path turned
// into its tree of records and back; the record check's parent repairs.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "database/history/backup_rule_record.h"
#include "database/check/db_check.h"
#include "runtime/path.h"
#include "runtime/dyn_array.h"
#include "tests/database/history/path_table_fixture.h"
#include "tests/helpers/captured_output.h"
#include "tests/helpers/test_env.h"

namespace orv::test {
namespace {

// "\DIR1" with path index 68284 (0x00010ABC), parent 92 (0x5C), rehashed:
// offsets 0, 4, 8, 9 and the text from 10; length 5 + 13 = 18.
const uint8_t kGoldenRecord[18] = {0xBC, 0x0A, 0x01, 0x00, 0x5C, 0x00, 0x00, 0x00, 0x00,
                                   0x01, '\\', 'D',  'I',  'R',  '1',  0x00, 0x00, 0x00};

// Decoding starts from the fixed bytes and not from the encoder's output, so a mistake made alike
// in both directions would still show.
TEST(PathRecordLayoutTest, EncodesAndDecodesTheStoredBytes) {
  DbPathRecord record{};
  record.path_index = 68284;
  record.parent_index = 92;
  record.rehashed = 1;
  std::strcpy(record.text, "\\DIR1");
  uint8_t bytes[kPathRecordMaxLength];
  ASSERT_EQ(DB_EncodePathRecord(record, bytes), sizeof(kGoldenRecord));
  EXPECT_EQ(std::memcmp(bytes, kGoldenRecord, sizeof(kGoldenRecord)), 0);

  const DbPathRecord back = DB_DecodePathRecord(kGoldenRecord, sizeof(kGoldenRecord));
  EXPECT_EQ(back.path_index, 68284u);
  EXPECT_EQ(back.parent_index, 92u);
  EXPECT_EQ(back.unused, 0);
  EXPECT_EQ(back.rehashed, 1);
  EXPECT_STREQ(back.text, "\\DIR1");
}

// The stored length is the text plus 13, so the 1023 characters that are kept give 1036 bytes.
TEST(PathRecordLayoutTest, LongestTextFillsTheLargestRecord) {
  DbPathRecord record{};
  std::memset(record.text, 'x', 1025);  // longer than allowed: cut at 1023
  uint8_t bytes[kPathRecordMaxLength];
  EXPECT_EQ(DB_EncodePathRecord(record, bytes), kPathRecordMaxLength);
  // The last character kept is number 1022 counted from 0, and the terminator comes right after
  // it.
  EXPECT_EQ(bytes[10 + 1022], 'x');
  EXPECT_EQ(bytes[10 + 1023], 0);
  EXPECT_EQ(std::strlen(DB_DecodePathRecord(bytes, kPathRecordMaxLength).text), 1023u);
}

using PathRecordTest = PathTableTest;

// The record is placed in the buffer by hand and not read from the database, so the accessors,
// keys and dump are tested on known bytes alone.
TEST_F(PathRecordTest, KeysDumpAndAccessorsWorkOnTheStoredBytes) {
  ScopedTimeZone utc("UTC");
  DbDataFile* file = paths_->record;
  std::memcpy(file->buffer, kGoldenRecord, sizeof(kGoldenRecord));
  file->length = sizeof(kGoldenRecord);
  // An arbitrary position, which the key builder must copy into the key so that the key leads back
  // to the record.
  file->position = 0x1234;
  file->has_record = 1;

  EXPECT_EQ(DB_GetPathNameIndex(paths_), 68284u);
  EXPECT_EQ(DB_GetPathParentIndex(paths_), 92u);
  EXPECT_FALSE(DB_IsPathUnused(paths_));
  EXPECT_TRUE(DB_IsPathRehashed(paths_));

  DbKeyPtr path_key(DB_NewKey(history_, kHistoryPathKey, 4, false, false));
  DbKeyPtr parent_key(DB_NewKey(history_, kHistoryPathParentKey, 8, false, false));
  DB_BuildPathKey(paths_, path_key.get(), file);
  DB_BuildPathKey(paths_, parent_key.get(), file);
  const uint8_t key27[4] = {0xBC, 0x0A, 0x01, 0x00};
  // The parent index comes first and the record's own index second, so records of one parent sort
  // together while their keys stay distinct.
  const uint8_t key28[8] = {0x5C, 0x00, 0x00, 0x00, 0xBC, 0x0A, 0x01, 0x00};
  EXPECT_EQ(std::memcmp(path_key->value, key27, 4), 0);
  EXPECT_EQ(std::memcmp(parent_key->value, key28, 8), 0);
  EXPECT_EQ(path_key->position, 0x1234u);
  EXPECT_EQ(path_key->in_index, 1u);

  EXPECT_EQ(Captured([&](std::FILE* out) { DB_PrintPathRecord(paths_, out); }),
            "\n\n  Path         :  \\DIR1"
            "\n  Path Index   :  68284"
            "\n  Parent Index :  92"
            "\n  Unused       :  FALSE"
            "\n  Rehashed     :  TRUE");
  EXPECT_EQ(Captured([&](std::FILE* out) { DB_PrintPathTypeName(paths_, out); }), "DBPATH");

  DB_SetPathUnused(paths_, true);
  DB_SetPathRehashed(paths_, false);
  // Four different bytes make the order visible: the lowest, 0x04, has to land at offset 0.
  DB_SetPathNameIndex(paths_, 0x01020304);
  EXPECT_EQ(file->buffer[8], 1);
  EXPECT_EQ(file->buffer[9], 0);
  EXPECT_EQ(file->buffer[0], 0x04);
  EXPECT_EQ(file->buffer[3], 0x01);
  // Setting the text also sets the length: one character plus 13 is 14.
  DB_SetPathText(paths_, "\\");
  EXPECT_EQ(file->length, 14);
}

// Storing a directory adds a record for each level from the root down, and each record holds the
// full path text up to its level, not just the last name.
TEST_F(PathRecordTest, PathBecomesATreeOfRecordsAndComesBack) {
  PathPtr path(PATH_New(kPathDefaultCapacity));
  ASSERT_EQ(PATH_Set(path.get(), "\\DIR1\\DIR2\\DIR3"), 0);
  Status status = DB_FindOrAddPathRecords(paths_, path.get());
  ASSERT_TRUE(status.ok()) << std::hex << status.code();
  // The path is worked through level by level, yet the caller must get it back whole.
  EXPECT_STREQ(PATH_Text(path.get()), "\\DIR1\\DIR2\\DIR3");
  EXPECT_EQ(Text(), "\\DIR1\\DIR2\\DIR3");
  EXPECT_EQ(DB_GetPathNameIndex(paths_), 1329465531u);
  // The table ends on the deepest directory, whose parent is the slot of \DIR1\DIR2.
  EXPECT_EQ(DB_GetPathParentIndex(paths_), 213455785u);
  EXPECT_NE(paths_->record->position, 0u);

  // Slots from the hash of each path text; each parent is the one above.
  struct {
    const char* text;
    // For \DIR1 the hash goes on from the root's 92: 92*5+68 = 528, 528*5+73 = 2713, 2713*5+82 =
    // 13647, 13647*5+49 = 68284.
    uint32_t slot, parent;
  } const tree[] = {{"\\", 92, 0},
                    {"\\DIR1", 68284, 92},
                    {"\\DIR1\\DIR2", 213455785, 68284},
                    {"\\DIR1\\DIR2\\DIR3", 1329465531, 213455785}};
  for (auto node : tree) {
    ASSERT_TRUE(ReadSlot(node.slot)) << node.text;
    EXPECT_EQ(Text(), node.text);
    EXPECT_EQ(DB_GetPathParentIndex(paths_), node.parent) << node.text;
  }
  EXPECT_EQ(CountRecords(), 4u);

  // And back into a path.
  ASSERT_TRUE(ReadSlot(1329465531));
  PathPtr back(PATH_New(kPathDefaultCapacity));
  ASSERT_TRUE(DB_PathFromRecord(paths_, back.get()).ok());
  EXPECT_STREQ(PATH_Text(back.get()), "\\DIR1\\DIR2\\DIR3");

  // A second call, or a call for the root alone, adds nothing.
  ASSERT_TRUE(DB_FindOrAddPathRecords(paths_, path.get()).ok());
  EXPECT_EQ(DB_GetPathNameIndex(paths_), 1329465531u);
  PATH_SetRoot(path.get());
  ASSERT_TRUE(DB_FindOrAddPathRecords(paths_, path.get()).ok());
  // For the root alone the table must stand on the root's record, not on the one found before.
  EXPECT_EQ(DB_GetPathNameIndex(paths_), 92u);
  EXPECT_EQ(CountRecords(), 4u);
}

// A full path is split at its last name: the directory goes to the path records and the last name
// into the rule, which refers to the directory by index.
TEST_F(PathRecordTest, RuleIsAddedUnderTheDirectoryOfAFullPath) {
  DbTable* rules = DB_NewBackupRuleTable(history_, kHistoryRuleKey);
  PathPtr path(PATH_New(kPathDefaultCapacity));
  ASSERT_EQ(PATH_Set(path.get(), "\\DIR1\\*.DOC"), 0);

  DbBackupRuleRecord rule{};
  rule.wildcard = 1;
  rule.checkpoint_age = 100;
  rule.save_age = 200;
  rule.migrate_age = -1;
  DB_PutBackupRule(rules, rule);
  Status status = DB_AddNamedRecordAtPath(rules, path.get());
  ASSERT_TRUE(status.ok()) << std::hex << status.code();
  EXPECT_STREQ(PATH_Text(path.get()), "\\DIR1\\*.DOC");
  EXPECT_EQ(CountRecords(), 2u);  // the root and \DIR1

  DbBackupRuleRecord stored = DB_GetBackupRule(rules);
  EXPECT_STREQ(stored.name, "*.DOC");
  EXPECT_EQ(stored.path_index, 68284u);
  // 42 -> 42*5+46 = 256 -> 1348 -> 6819 -> 6819*5+67 = 34162
  EXPECT_EQ(stored.name_index, 34162u);
  EXPECT_EQ(stored.weight, 4);  // four characters that are neither '*' nor '?'
  // A rule takes 31 bytes plus its name, here the five characters of *.DOC.
  EXPECT_EQ(rules->record->length, 31 + 5);
  EXPECT_NE(rules->record->position, 0u);

  // Again with other ages and no wildcard flag: the stored record takes the
  // ages and keeps its wildcard flag and weight.
  rule = DbBackupRuleRecord{};
  rule.checkpoint_age = 7;
  rule.save_age = 8;
  rule.migrate_age = 9;
  rule.is_deletable = 1;
  DB_PutBackupRule(rules, rule);
  ASSERT_TRUE(DB_AddNamedRecordAtPath(rules, path.get()).ok());
  // Reads the rule again by its key, so the checks below see what was stored and not what the
  // buffer was given.
  DB_SetBackupRuleNameIndex(rules, 34162);
  ASSERT_TRUE(DB_FindRecord(rules, DB_FindKey, nullptr).ok());
  stored = DB_GetBackupRule(rules);
  EXPECT_EQ(stored.checkpoint_age, 7);
  EXPECT_EQ(stored.save_age, 8);
  EXPECT_EQ(stored.migrate_age, 9);
  EXPECT_EQ(stored.is_deletable, 1);
  // The second call passed wildcard 0, so a 1 here can only come from the stored record.
  EXPECT_EQ(stored.wildcard, 1);
  EXPECT_EQ(stored.weight, 4);
  DB_DeleteTable(rules);
}

// The record can hold all 1023 characters, so the error arises when the text is turned into a path
// created with a capacity of 16.
TEST_F(PathRecordTest, TextThatIsNoPathIsDb43) {
  std::string too_long(1023, 'x');
  DB_SetPathText(paths_, too_long.c_str());
  PathPtr small(PATH_New(16));
  EXPECT_EQ(DB_PathFromRecord(paths_, small.get()).code(), kDbBadPathText);
}

// Starts each test with the records of the root, \DIR1, \DIR1\DIR2 and \DIR1\DIR2\DIR3 and an open
// check. The tests then damage the tree and look at what the check repairs and which report
// classes it notes.
class PathCheckTest : public PathTableTest {
 protected:
  void SetUp() override {
    PathTableTest::SetUp();
    PathPtr path(PATH_New(kPathDefaultCapacity));
    ASSERT_EQ(PATH_Set(path.get(), "\\DIR1\\DIR2\\DIR3"), 0);
    ASSERT_TRUE(DB_FindOrAddPathRecords(paths_, path.get()).ok());
    check_ = DB_NewCheck(0, history_, history_);
    Status opened = DB_OpenCheckReport(check_);
    ASSERT_TRUE(opened.ok()) << std::hex << opened.code();
  }
  // The check was created over history_, so it is deleted before the base class takes the database
  // down.
  void TearDown() override {
    DB_DeleteCheck(check_);
    PathTableTest::TearDown();
  }

  // The record has to be read first, because the delete works on the table's current record.
  void DeleteSlot(uint32_t slot) {
    ASSERT_TRUE(ReadSlot(slot));
    ASSERT_TRUE(DB_DeleteTableRecord(paths_).ok());
  }
  // Tells whether a report class was entered in the check's list, whatever the number of times it
  // occurred.
  bool Noted(uint16_t report_class) {
    uint32_t index = 0;
    return CL_Find(check_->classes, &report_class, &index).ok();
  }
  // Checks the record of a slot as a walk would: both images hold it.
  uint32_t CheckSlot(uint32_t slot) {
    EXPECT_TRUE(ReadSlot(slot));
    // Starts at a value the tests never expect, so a 0 or 1 must have been set by the check.
    uint32_t repaired = 9;
    Status status = DB_CheckPathRecord(paths_, check_, &repaired);
    EXPECT_TRUE(status.ok()) << std::hex << status.code();
    return repaired;
  }

  DbCheck* check_ = nullptr;
};

TEST_F(PathCheckTest, SoundTreeNeedsNothing) {
  for (uint32_t slot : {92u, 68284u, 213455785u, 1329465531u}) EXPECT_EQ(CheckSlot(slot), 0u);
  EXPECT_EQ(check_->errors, 0u);
  EXPECT_EQ(check_->repairs, 0u);
}

// Creating parents does not change the checked record, so the check reports 0 for it although it
// made a repair.
TEST_F(PathCheckTest, MissingParentsAreCreatedAsClass8) {
  DeleteSlot(213455785);  // \DIR1\DIR2
  DeleteSlot(68284);      // \DIR1
  EXPECT_EQ(CountRecords(), 2u);

  EXPECT_EQ(CheckSlot(1329465531), 0u);
  EXPECT_EQ(CountRecords(), 4u);
  // Two directories were missing, but recreating the chain above one record counts as a single
  // repair and a single error.
  EXPECT_EQ(check_->repairs, 1u);
  EXPECT_EQ(check_->errors, 1u);
  EXPECT_TRUE(Noted(8));
  EXPECT_FALSE(Noted(9));
  ASSERT_TRUE(ReadSlot(213455785));
  EXPECT_EQ(DB_GetPathParentIndex(paths_), 68284u);
  // The checked record kept its parent index (the parent's slot is the same).
  ASSERT_TRUE(ReadSlot(1329465531));
  EXPECT_EQ(DB_GetPathParentIndex(paths_), 213455785u);
}

// All parents exist here, so only the stored index is wrong. The check works out the right parent
// from the path text.
TEST_F(PathCheckTest, WrongParentIndexIsCorrectedAsClass9) {
  ASSERT_TRUE(ReadSlot(1329465531));
  DB_SetPathParentIndex(paths_, 777);
  ASSERT_TRUE(DB_WriteTableRecord(paths_).ok());

  EXPECT_EQ(CheckSlot(1329465531), 1u);
  EXPECT_EQ(check_->repairs, 1u);
  EXPECT_TRUE(Noted(9));
  EXPECT_FALSE(Noted(8));
  ASSERT_TRUE(ReadSlot(1329465531));
  EXPECT_EQ(DB_GetPathParentIndex(paths_), 213455785u);
  // Key 28 moved with it.
  DB_SelectKey(paths_, kHistoryPathParentKey);
  // The record still holds its own index from the read above, so this asks for the old key of 777
  // and that index, which must be gone.
  DB_SetPathParentIndex(paths_, 777);
  EXPECT_EQ(DB_FindRecord(paths_, DB_FindKey, nullptr).code(), kDbNotFound);
  // Both parts of the key are set again, so the second search does not depend on what the failed
  // one left in the record.
  DB_SetPathParentIndex(paths_, 213455785);
  DB_SetPathNameIndex(paths_, 1329465531);
  EXPECT_TRUE(DB_FindRecord(paths_, DB_FindKey, nullptr).ok());
}

// Each pass damages the tree in two ways, and the repairs of the first pass restore it for the
// second.
TEST_F(PathCheckTest, TableWalkRepairsByEitherKey) {
  for (int16_t key : {kHistoryPathKey, kHistoryPathParentKey}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(ReadSlot(1329465531));
    DB_SetPathParentIndex(paths_, 5);
    ASSERT_TRUE(DB_WriteTableRecord(paths_).ok());
    DeleteSlot(68284);  // \DIR1

    DB_SelectKey(paths_, key);
    paths_->error_callback = DB_ReportRepairCallback;
    paths_->error_argument = check_;
    uint32_t count = 0;
    uint32_t repaired = 0;
    Status status = DB_CheckTable(paths_, check_, &count, &repaired);
    ASSERT_TRUE(status.ok()) << std::hex << status.code();
    // Three records remain when the walk starts. Whether it also meets the recreated \DIR1 is left
    // open.
    EXPECT_GE(count, 3u);
    // Only the record whose index was corrected counts here; the recreated parent does not.
    EXPECT_EQ(repaired, 1u);
    EXPECT_EQ(CountRecords(), 4u);
    ASSERT_TRUE(ReadSlot(1329465531));
    EXPECT_EQ(DB_GetPathParentIndex(paths_), 213455785u);
  }
  EXPECT_TRUE(Noted(8));
  EXPECT_TRUE(Noted(9));
  // Two passes with one class 8 and one class 9 repair each.
  EXPECT_EQ(check_->repairs, 4u);
}

TEST_F(PathCheckTest, LookupKeepsParentIndexThatTheCheckCorrects) {
  // The record exists with a wrong parent index and its parents are gone:
  // the lookup recreates them and finds the record unchanged.
  ASSERT_TRUE(ReadSlot(1329465531));
  DB_SetPathParentIndex(paths_, 777);
  ASSERT_TRUE(DB_WriteTableRecord(paths_).ok());
  DeleteSlot(213455785);
  DeleteSlot(68284);
  PathPtr path(PATH_New(kPathDefaultCapacity));
  ASSERT_EQ(PATH_Set(path.get(), "\\DIR1\\DIR2\\DIR3"), 0);
  // An existing record is read and not rewritten, so the lookup restores the parents but leaves
  // 777 in place.
  ASSERT_TRUE(DB_FindOrAddPathRecords(paths_, path.get()).ok());
  EXPECT_EQ(DB_GetPathNameIndex(paths_), 1329465531u);
  EXPECT_EQ(DB_GetPathParentIndex(paths_), 777u);
  EXPECT_EQ(CountRecords(), 4u);

  // The parents are there again, so the check corrects only the index.
  EXPECT_EQ(CheckSlot(1329465531), 1u);
  EXPECT_TRUE(Noted(9));
  EXPECT_FALSE(Noted(8));
  ASSERT_TRUE(ReadSlot(1329465531));
  EXPECT_EQ(DB_GetPathParentIndex(paths_), 213455785u);
}

}  // namespace
}  // namespace orv::test
