// Data-set and version records: stored layouts, the key, the dump, the full
// path and the named-record operations on a real history database.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "database/history/data_set_record.h"
#include "database/history/path_record.h"
#include "database/history/version_record.h"
#include "tests/database/history/data_set_fixture.h"
#include "tests/helpers/captured_output.h"
#include "tests/helpers/test_env.h"

namespace orv::test {
namespace {

// A data set worked out field by field from the layout.
const std::vector<uint8_t> kDataSetBytes = {
    0x04, 0x03, 0x02, 0x01,  // 0 path index 0x01020304
    0xD0, 0xC0, 0xB0, 0xA0,  // 4 name index 0xA0B0C0D0
    0x24, 0x00,              // 8 flags: deleted, modified
    0x00, 0x00,              // 10
    0x05, 0x00, 0x00, 0x00,  // 12 save rotation bits
    0x34, 0x12,              // 16 migrate day
    0x00, 0x00,              // 18
    0x80, 0x43, 0x6D, 0x38,  // 20 save time 946684800
    0x00, 0x00, 0x00, 0x00,  // 24 checkpoint time 0
    0x80, 0x00, 0x00, 0x00,  // 28 first save
    0x90, 0x00, 0x00, 0x00,  // 32 first checkpoint
    'A',  'B',  0x00,        // 36 name
};

// Field values of kDataSetBytes, to be changed together with it. The bytes within each index
// differ from one another, so a wrong byte order cannot pass unseen: 0x01020304 is stored as 04 03
// 02 01.
DbDataSetRecord SampleDataSet() {
  DbDataSetRecord r = {};
  r.path_index = 0x01020304;
  r.name_index = 0xA0B0C0D0;
  r.flags = kDataSetDeleted | kDataSetModified;
  r.save_rotation_bits = 5;
  r.migrate_day = 0x1234;
  r.save_time = 946684800;
  r.checkpoint_time = 0;
  r.first_save = 0x80;
  r.first_checkpoint = 0x90;
  std::strcpy(r.name, "AB");
  return r;
}

TEST(DataSetLayoutTest, EncodesAndDecodesTheStoredBytes) {
  uint8_t bytes[kDataSetMaxLength] = {};
  // 36 fixed bytes, the 2 characters of "AB" and the terminator.
  EXPECT_EQ(DB_EncodeDataSet(SampleDataSet(), bytes), 39);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 39), kDataSetBytes);

  DbDataSetRecord back;
  DB_DecodeDataSet(kDataSetBytes.data(), static_cast<uint16_t>(kDataSetBytes.size()), &back);
  // Encoding the decoded record again compares every stored field at once; a field lost in
  // decoding would change the bytes.
  uint8_t again[kDataSetMaxLength] = {};
  DB_EncodeDataSet(back, again);
  EXPECT_EQ(std::vector<uint8_t>(again, again + 39), kDataSetBytes);

  // A name without its terminator is cut at the record's end and at 255.
  std::vector<uint8_t> unended(kDataSetBytes.begin(), kDataSetBytes.end() - 1);
  DB_DecodeDataSet(unended.data(), static_cast<uint16_t>(unended.size()), &back);
  EXPECT_STREQ(back.name, "AB");
  // With no zero byte in the input, the decoder has to stop at 255 characters and add the
  // terminator.
  std::vector<uint8_t> full(kDataSetMaxLength, 'x');
  DB_DecodeDataSet(full.data(), kDataSetMaxLength, &back);
  EXPECT_EQ(std::strlen(back.name), 255u);
}

TEST(VersionLayoutTest, EncodesAndDecodesTheStoredBytes) {
  const uint8_t golden[16] = {0x02, 0x01, 0x03, 0x80, 0x44, 0x33, 0x22, 0x11,
                              0x88, 0x77, 0x66, 0x55, 0xCC, 0xBB, 0xAA, 0x99};
  // The media field holds more than the media id: 0x8003 decodes to id 3, with the high bit left
  // out.
  const DbVersionRecord v{0x0102, 0x8003, 0x11223344, 0x55667788, 0x99AABBCC};
  uint8_t bytes[16] = {};
  DB_EncodeVersion(v, bytes);
  EXPECT_EQ(std::memcmp(bytes, golden, 16), 0);
  DbVersionRecord back;
  DB_DecodeVersion(golden, &back);
  EXPECT_EQ(back.session_id, 0x0102);
  EXPECT_EQ(DB_VersionMediaId(back), 3);
  EXPECT_EQ(back.time, 0x11223344u);
  EXPECT_EQ(back.value, 0x55667788u);
  EXPECT_EQ(back.next, 0x99AABBCCu);
  // The high bit of the media field does not make a marker by itself. This record has it, but also
  // a session and a value; the next one has it with both of those zero and counts as a marker.
  EXPECT_FALSE(DB_IsDeletionMarker(back));
  EXPECT_TRUE(DB_IsDeletionMarker(DbVersionRecord{0, 0x8003, 5, 0, 9}));
  EXPECT_FALSE(DB_IsDeletionMarker(DbVersionRecord{0, 3, 5, 1, 9}));
}

TEST(DataSetLayoutTest, DumpPrintsEveryFieldInUtc) {
  // The dump prints times in the local zone, so the zone is fixed to make the expected text the
  // same on every machine. In UTC 946684800 is midnight on 1 January 2000.
  ScopedTimeZone utc("UTC");
  DbTable* table = DB_NewDataSetTable(nullptr, kHistoryDataSetKey);
  DbDataSetRecord r = SampleDataSet();
  // Replaces the sample's flags so that the dump shows both set and clear flags, including the
  // unused bit, which is printed apart from the others.
  r.flags = kDataSetDeleted | kDataSetPhantom | kDataSetUnused;
  DB_PutDataSet(table, r);
  EXPECT_EQ(Captured([&](std::FILE* out) { DB_PrintDataSetTypeName(table, out); }),
            "DBDATA_SET");
  // A time below the date-time floor shows as the floor, with the stored number.
  EXPECT_EQ(Captured([&](std::FILE* out) { DB_PrintDataSetRecord(table, out); }),
            "\n\n  Path index     :  16909060"
            "\n  Name index     :  2695938256"
            "\n  Name           :  AB"
            "\n  Is Deleted     :  TRUE"
            "\n  Was Migrated   :  FALSE"
            "\n  Is Phantom     :  TRUE"
            "\n  Modified       :  FALSE"
            "\n  Migrate day    :  4660"
            "\n  Save rot bits  :  5"
            "\n  Save mod time  :  01/01/00 00:00:00 (946684800)"
            "\n  First save     :  128"
            "\n  Ckpt mod time  :  01/01/80 20:45:14 (0)"
            "\n  First ckpt     :  144"
            "\n  Unused         :  TRUE"
            "\n  Rehashed       :  FALSE");
  DB_DeleteTable(table);
}

TEST(DataSetLayoutTest, NamedOperationsUseTheFlagBitsAndTheName) {
  DbTable* table = DB_NewDataSetTable(nullptr, kHistoryDataSetKey);
  DB_PutDataSet(table, SampleDataSet());
  const DbNamedRecordMethods* named = DB_NamedMethods(table);
  EXPECT_EQ(named->name_text(table), reinterpret_cast<char*>(table->record->buffer) + 36);
  EXPECT_EQ(named->get_name_index(table), 0xA0B0C0D0u);
  named->set_name_index(table, 3014);
  EXPECT_EQ(DB_GetDataSet(table).name_index, 3014u);

  named->set_unused(table, true);
  named->set_rehashed(table, true);
  // Unused is bit 0 and rehashed bit 1 of the flag byte, next to the sample's 0x24. Clearing
  // unused further down must take 0x27 to 0x26 and leave the other bits alone.
  EXPECT_EQ(table->record->buffer[8], 0x24 | 0x03);
  EXPECT_TRUE(named->is_unused(table));
  EXPECT_TRUE(named->is_rehashed(table));
  named->set_unused(table, false);
  EXPECT_EQ(table->record->buffer[8], 0x24 | 0x02);
  EXPECT_FALSE(named->is_unused(table));

  std::strcpy(named->name_text(table), "readme.txt");
  char name[kDbNameBufferSize];
  named->get_name(table, name);
  EXPECT_STREQ(name, "README.TXT");
  EXPECT_STREQ(named->name_text(table), "readme.txt");  // the record keeps its case
  DB_DeleteTable(table);
}

TEST(DataSetLayoutTest, KeyIsPathIndexThenNameIndexAsStored) {
  DbTable* table = DB_NewDataSetTable(nullptr, kHistoryDataSetKey);
  DB_PutDataSet(table, SampleDataSet());
  // No file stands behind this table, so the position and the record flag are set by hand. The key
  // builder has to carry them into the key along with the value.
  table->record->position = 0x1234;
  table->record->has_record = 1;
  DBKEY* key = table->current_key;
  ASSERT_EQ(key->file_number, kHistoryDataSetKey);
  ASSERT_EQ(key->key_length, 8);
  DB_BuildDataSetKey(table, key, table->record);
  // The two indexes are copied as they lie in the record, low byte first, and not turned into most
  // significant byte first.
  const uint8_t expected[8] = {0x04, 0x03, 0x02, 0x01, 0xD0, 0xC0, 0xB0, 0xA0};
  EXPECT_EQ(std::memcmp(key->value, expected, 8), 0);
  EXPECT_EQ(key->position, 0x1234u);
  EXPECT_EQ(key->in_index, 1u);
  // Takes back the flag set by hand, as the table holds no record from a file.
  table->record->has_record = 0;
  DB_DeleteTable(table);
}

// ---------------------------------------------------------------------------
// On a history database.

TEST_F(DataSetTest, InsertedDataSetIsFoundByNameAndKeyedBySlot) {
  const uint32_t dir = AddDirectory("\\DIR");
  AddDataSet(dir, "file.txt");
  // Stored() looks the record up through a fresh table, so the checks below see what reached the
  // file and not what is left in the working record.
  const DbDataSetRecord stored = Stored();
  EXPECT_EQ(stored.path_index, dir);
  EXPECT_STREQ(stored.name, "file.txt");
  // 36 fixed bytes and the terminator, plus the 8 characters of "file.txt".
  EXPECT_EQ(data_sets_->record->length, 37 + 8);
  // The index entry has to point at the slot where the record was written.
  EXPECT_EQ(data_sets_->current_key->position, data_sets_->record->position);

  // Another case of the name finds the same record (the database ignores case).
  DB_ResetTableRecord(data_sets_);
  // The name index stays 0, so the search must work out the slot from the name. The last check
  // compares that slot with the stored one.
  DbDataSetRecord probe = {};
  probe.path_index = dir;
  std::strcpy(probe.name, "FILE.TXT");
  DB_PutDataSet(data_sets_, probe);
  Status status = DB_FindByHashedName(data_sets_, false);
  EXPECT_TRUE(status.ok()) << std::hex << status.code();
  EXPECT_EQ(DB_GetDataSet(data_sets_).name_index, stored.name_index);
}

TEST_F(DataSetTest, FullPathIsTheDirectoryAndTheName) {
  const uint32_t dir = AddDirectory("\\DIR\\SUB");
  AddDataSet(dir, "FILE.TXT");
  PathPtr path(PATH_New(kPathDefaultCapacity));
  PATH_SetNameSpace(path.get(), kNameSpaceDefault);
  Status status = DB_DataSetFullPath(data_sets_, path.get());
  ASSERT_TRUE(status.ok()) << std::hex << status.code();
  EXPECT_STREQ(PATH_Text(path.get()), "\\DIR\\SUB\\FILE.TXT");

  char text[64];
  DB_CheckDataSetPathText(nullptr, data_sets_, text, sizeof(text));
  EXPECT_STREQ(text, "\\DIR\\SUB\\FILE.TXT");
  // The size counts the terminator: 5 bytes hold the four characters of "\DIR", and the text is
  // cut there without an error.
  DB_CheckDataSetPathText(nullptr, data_sets_, text, 5);
  EXPECT_STREQ(text, "\\DIR");

  // A separator inside a name does not stop the insertion. It is refused later, when the name has
  // to become one part of a path. This call also makes the new data set the working record.
  AddDataSet(dir, "A\\B");
  PathPtr other(PATH_New(kPathDefaultCapacity));
  PATH_SetNameSpace(other.get(), kNameSpaceDefault);
  EXPECT_EQ(DB_DataSetFullPath(data_sets_, other.get()).code(), kDbBadPathText);
}

TEST_F(DataSetTest, MovedRecordGetsItsKeyMovedToo) {
  const uint32_t dir = AddDirectory("\\DIR");
  AddDataSet(dir, "FILE.TXT");
  const uint32_t old_position = data_sets_->record->position;
  // The same key fields written as a new record at another position: the
  // key must follow the record even though its value is unchanged.
  DB_ReleaseRecord(data_sets_->record);
  // After the release the object is no longer tied to its old slot, so this write takes a new one.
  // The old record was not deleted and still occupies its place.
  Status status = DB_WriteRecord(data_sets_->record);
  ASSERT_TRUE(status.ok());
  const uint32_t new_position = data_sets_->record->position;
  // With equal positions the final check could not tell a moved key from one left behind.
  ASSERT_NE(new_position, old_position);
  // DB_WriteRecord stores the data record without touching the index, so the key update is called
  // separately.
  status = DB_UpdateDataSetKey(data_sets_, data_sets_->current_key);
  ASSERT_TRUE(status.ok()) << std::hex << status.code();
  // The write went past the table, so its earlier copy of the record is brought level by hand.
  DB_CopyRecord(data_sets_->record, data_sets_->before);
  EXPECT_EQ(DB_FindRecord(data_sets_, DB_FindKey, nullptr).code(), 0u);
  // The lookup takes the position from the index entry; an entry that had not moved would lead
  // back to old_position.
  EXPECT_EQ(data_sets_->record->position, new_position);
}

}  // namespace
}  // namespace orv::test
