// Data-file records: reading, writing, deleting and copying one record.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/ct_data_files.h"
#include "database/core/db_data_file.h"
#include "database/core/db_status.h"
#include "tests/database/core/db_item_table.h"

namespace orv {
namespace {

using test::Codes;

// Checks how a record object and its file stay in step through read, write, delete, fill, copy and
// release. Fixed and Var hand out owning pointers to objects bound to the fixture's database, and
// the tests follow two fields: position, which says where the record lies, and has_record, which
// says whether the buffer holds it. A write fills in both, and later calls on the same object
// start from them, so the order of calls within a test matters. Failures come back as a chain of
// statuses, the engine's or the more specific one first and the data-file layer's after it.
class DataFileRecords : public test::ItemTableTest {
 protected:
  DbDataFilePtr Fixed() { return DbDataFilePtr(DB_NewDataFile(db_, false, test::kItemFile, 16)); }
  DbDataFilePtr Var(uint16_t max) {
    return DbDataFilePtr(DB_NewDataFile(db_, true, test::kVarFile, max));
  }
};

TEST_F(DataFileRecords, NewObjectIsEmptyZeroFilledAndUnlocked) {
  DbDataFilePtr file = Var(24);
  EXPECT_EQ(file->position, 0u);
  EXPECT_EQ(file->length, 24);
  EXPECT_EQ(file->max_length, 24);
  EXPECT_EQ(file->has_record, 0u);
  EXPECT_EQ(file->lock_flag, 0u);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(file->buffer[i], 0) << i;
}

TEST_F(DataFileRecords, ReadingPositionZeroIsCt29ThenDb13AndLeavesNoRecord) {
  DbDataFilePtr file = Fixed();
  // Set by hand, since a new object starts at 0 and the check after the failed read would
  // otherwise prove nothing.
  file->has_record = 1;
  file->position = 0;
  Status status = DB_ReadRecord(file.get(), 0);
  EXPECT_EQ(Codes(status), (std::vector<StatusCode>{DB_EngineStatusCode(kCtZeroPosition),
                                                    kDbRecordReadFailed}));
  EXPECT_EQ(file->has_record, 0u);
  // DB-13 names the position, the engine file number, the database and its directory.
  const StatusObject* db13 = status->next;
  // Asserted, not just expected, because the lines below index into the arguments.
  ASSERT_EQ(db13->argument_count, 4u);
  EXPECT_EQ(db13->arguments[0].value, 0u);
  EXPECT_EQ(db13->arguments[1].value, static_cast<uint32_t>(EngineFile(test::kItemFile)));
  EXPECT_STREQ(db13->arguments[2].text, "Test Database");
}

TEST_F(DataFileRecords, WriteMakesANewRecordThenOverwritesIt) {
  DbDataFilePtr file = Fixed();
  test::PutItem(file.get(), {1, 2, 3, 4});
  ASSERT_TRUE(DB_WriteRecord(file.get()).ok());
  EXPECT_EQ(file->position, test::kFirstItemSlot);
  EXPECT_EQ(file->has_record, 1u);
  // The object still has its record and position from the first write, so this content must land
  // in the same slot instead of taking a second one.
  test::PutItem(file.get(), {5, 6, 7, 8});
  ASSERT_TRUE(DB_WriteRecord(file.get()).ok());
  EXPECT_EQ(file->position, test::kFirstItemSlot);

  // A second object with its own buffer shows what reached the file; id 5 can only come from the
  // overwrite.
  DbDataFilePtr other = Fixed();
  ASSERT_TRUE(DB_ReadRecord(other.get(), test::kFirstItemSlot).ok());
  EXPECT_EQ(test::ReadItem(other.get()).id, 5u);
  EXPECT_EQ(DB_RecordsDiffer(file.get(), other.get()), 0);
  // Flips one bit in the last of the 16 bytes, so a comparison that stopped short of the full
  // length would miss it.
  other->buffer[15] ^= 1;
  EXPECT_EQ(DB_RecordsDiffer(file.get(), other.get()), 1);
}

TEST_F(DataFileRecords, DeletingTheHeadOfTheDeleteChainAgainSucceeds) {
  DbDataFilePtr file = Fixed();
  ASSERT_TRUE(DB_WriteRecord(file.get()).ok());
  ASSERT_TRUE(DB_DeleteRecord(file.get()).ok());
  EXPECT_EQ(file->has_record, 0u);
  EXPECT_EQ(file->position, test::kFirstItemSlot);  // delete keeps the position
  // The kept position still points at the slot just freed, now the head of the delete chain; the
  // flag is raised again so that the second delete can be seen to clear it.
  file->has_record = 1;
  EXPECT_TRUE(DB_DeleteRecord(file.get()).ok());  // CT-32 counts as success
  EXPECT_EQ(file->has_record, 0u);
}

TEST_F(DataFileRecords, DeleteOfAPositionOffTheSlotsIsCtThenDb12) {
  DbDataFilePtr file = Fixed();
  // Slots are 16 bytes apart, so three bytes past a slot's start can't be a record boundary. The
  // object never held a record, yet the call still reaches the engine with this position.
  file->position = test::kFirstItemSlot + 3;
  Status status = DB_DeleteRecord(file.get());
  EXPECT_EQ(Codes(status), (std::vector<StatusCode>{DB_EngineStatusCode(kCtBadRecordBoundary),
                                                    kDbRecordDeleteFailed}));
  // The engine's status carries a copy of the object.
  ASSERT_NE(status->extra, nullptr);
  EXPECT_EQ(status->extra->length, sizeof(DbDataFile));
}

TEST_F(DataFileRecords, VariableRecordOfTheBufferSizeIsReadOneByteMoreIsDb2ThenDb13) {
  DbDataFilePtr writer = Var(64);
  for (uint16_t length : {12, 13}) {
    // Drops the position left by the previous pass, so that the 13-byte record is written as a new
    // one and not over the 12-byte one.
    DB_ReleaseRecord(writer.get());
    writer->length = length;
    // Fills the record with its own length, so the byte at index 11 reading 12 shows that the last
    // byte arrived too.
    std::memset(writer->buffer, length, length);
    ASSERT_TRUE(DB_WriteRecord(writer.get()).ok());
    DbDataFilePtr reader = Var(12);
    Status status = DB_ReadRecord(reader.get(), writer->position);
    if (length == 12) {
      ASSERT_TRUE(status.ok()) << std::hex << status.code();
      EXPECT_EQ(reader->length, 12);
      EXPECT_EQ(reader->has_record, 1u);
      EXPECT_EQ(reader->buffer[11], 12);
    } else {
      EXPECT_EQ(Codes(status), (std::vector<StatusCode>{kDbRecordTooLong, kDbRecordReadFailed}));
      EXPECT_EQ(reader->has_record, 0u);
      ASSERT_EQ(status->argument_count, 4u);  // file, database, record length, buffer size
      EXPECT_EQ(status->arguments[2].value, 13u);
      EXPECT_EQ(status->arguments[3].value, 12u);
    }
  }
}

TEST_F(DataFileRecords, FillKeepsThePositionReleaseDropsItCopyCarriesTheRecord) {
  DbDataFilePtr file = Fixed();
  test::PutItem(file.get(), {9, 9, 9, 9});
  ASSERT_TRUE(DB_WriteRecord(file.get()).ok());
  DbDataFilePtr clone(DB_CloneDataFile(file.get()));
  EXPECT_EQ(clone->position, file->position);
  EXPECT_EQ(clone->has_record, 1u);
  EXPECT_EQ(test::ReadItem(clone.get()).id, 9u);

  // Overwrites the buffer as well as clearing the flag, so the id 9 found after the copy below
  // must have come from the clone.
  DB_FillRecord(file.get(), 0xAB);
  EXPECT_EQ(file->has_record, 0u);
  EXPECT_EQ(file->position, test::kFirstItemSlot);
  EXPECT_EQ(file->buffer[15], 0xAB);

  DB_CopyRecord(clone.get(), file.get());
  EXPECT_EQ(file->has_record, 1u);
  EXPECT_EQ(test::ReadItem(file.get()).id, 9u);

  DB_ReleaseRecord(file.get());
  EXPECT_EQ(file->position, 0u);
  EXPECT_EQ(file->has_record, 0u);
  ASSERT_TRUE(DB_WriteRecord(file.get()).ok());  // a new record after a release
  // The first record was released, not deleted, so its slot is still taken and the new record goes
  // 16 bytes further on.
  EXPECT_EQ(file->position, test::kFirstItemSlot + 16);
}

}  // namespace
}  // namespace orv
