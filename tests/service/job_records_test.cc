// The job records: their defaults and sent forms as bytes, the values loaded
// from the installation's library settings, and abbreviated display texts.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "database/control/library_settings_records.h"
#include "database/control/media_set_record.h"
#include "database/control/rotation_record.h"
#include "database/control/system_record.h"
#include "database/core/db_status.h"
#include "service/job_records.h"
#include "tests/database/control/scd_fixture.h"

namespace orv {
namespace {

using Bytes = std::vector<uint8_t>;

// Encodes job options and headers and compares them with byte arrays laid out by hand, which pins
// offsets and byte order apart from the encoder. The computed values and the shortening of texts
// are checked directly, without a database. The fixture further down opens a control database for
// update and sets the current library; its tests write records there, run the loaders and look at
// the resulting fields. The records must be in place before a loader runs, and those of a library
// must carry the current library's name.
Bytes Encoded(const JobOptions& options) {
  std::array<uint8_t, kJobOptionsSize> out{};
  JOB_EncodeOptions(options, out);
  return Bytes(out.begin(), out.end());
}

Bytes Encoded(const JobHeader& header) {
  std::array<uint8_t, kJobHeaderSize> out{};
  JOB_EncodeHeader(header, out);
  return Bytes(out.begin(), out.end());
}

TEST(JobRecords, NewOptionsHaveExactlyBytes13And19And40Set) {
  JobOptions* options = CMD_NewJobOptions();
  // The lengths 44 and 92 are written as numbers, so a changed record size fails here too.
  Bytes expected(44, 0);
  expected[13] = 1;
  expected[19] = 1;
  expected[40] = 1;
  EXPECT_EQ(Encoded(*options), expected);
  CMD_DeleteJobOptions(options);

  JobHeader* header = CMD_NewJobHeader();
  EXPECT_EQ(Encoded(*header), Bytes(92, 0));
  CMD_DeleteJobHeader(header);
}

TEST(JobRecords, SentFormsPutEveryFieldAtItsOffsetLittleEndian) {
  JobHeader header{};
  header.operation = 0x1106;
  header.unattended = 1;
  header.keep_job_log = 1;
  header.max_processes = 4;
  std::memcpy(header.identity.tag, "{SIDNA}", 8);
  std::memcpy(header.identity.name, "WEEK1", 6);
  std::memcpy(header.device, "TAPE0", 6);
  Bytes h(92, 0);
  // Low byte first: 0x1106 becomes 06 at offset 0 and 11 at offset 1.
  h[0] = 0x06; h[1] = 0x11; h[2] = 1; h[5] = 1; h[6] = 4;
  const char tag[] = "{SIDNA}";
  // Seven characters fill offsets 7 to 13. Offset 14 stays zero as the terminator, and the name
  // starts at 15.
  for (int i = 0; i < 7; ++i) h[7 + i] = static_cast<uint8_t>(tag[i]);
  const char name[] = "WEEK1";
  for (int i = 0; i < 5; ++i) h[15 + i] = static_cast<uint8_t>(name[i]);
  const char device[] = "TAPE0";
  for (int i = 0; i < 5; ++i) h[60 + i] = static_cast<uint8_t>(device[i]);
  EXPECT_EQ(Encoded(header), h);

  JobOptions options{};
  options.crc_level = 3;
  options.rotation_period = 241920;       // 0x3B100
  options.backup_days_kept = 0x01020304;
  options.media_set_bit = 0x80000000;
  options.mm_form = 1;
  options.flag_r = 1;
  Bytes o(44, 0);
  o[4] = 3;
  // 0x3B100 gives the bytes 00, B1, 03 and a zero at offset 31 that the array already holds.
  o[28] = 0x00; o[29] = 0xB1; o[30] = 0x03;
  o[32] = 4; o[33] = 3; o[34] = 2; o[35] = 1;
  // Of the four bytes of 0x80000000 only the highest is set, and it comes last, at offset 39.
  o[39] = 0x80;
  o[40] = 1; o[41] = 1;
  EXPECT_EQ(Encoded(options), o);

  JobOptions back{};
  // Decoding and encoding again must give the same bytes; the encoder has just been checked
  // against the hand-made array, so a difference points to the decoder.
  JOB_DecodeOptions(std::span<const uint8_t, kJobOptionsSize>(o.data(), kJobOptionsSize), &back);
  EXPECT_EQ(Encoded(back), o);
}

TEST(JobRecords, ComputedOptionValues) {
  EXPECT_EQ(CMD_CrcLevelOption(0), 1u);
  EXPECT_EQ(CMD_CrcLevelOption(2), 3u);
  // A level of 7 gives 0, unlike the two above, which come out one higher than they went in.
  EXPECT_EQ(CMD_CrcLevelOption(7), 0u);
  // 0x1F has five bits set, one for each day.
  EXPECT_EQ(CMD_RotationPeriod(0x1F), 241920u);  // five days
  EXPECT_EQ(CMD_RotationPeriod(0), 0u);          // no day: no period, no division
  EXPECT_EQ(CMD_MediaSetBit(1), 1u);
  // The sequence counts from 1 and wraps after 32: 1 gives bit 0, 32 gives bit 31, and 33 gives
  // bit 0 again.
  EXPECT_EQ(CMD_MediaSetBit(33), 1u);
  EXPECT_EQ(CMD_MediaSetBit(32), 0x80000000u);
}

TEST(JobRecords, AbbreviatedTextsNeverPassTheWidth) {
  const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
  char out[64];
  // 16 characters from the front, three dots and 16 from the end make exactly 35.
  EXPECT_STREQ(CMD_AbbreviateText(forty.c_str(), out, 35),
               (forty.substr(0, 16) + "..." + forty.substr(24)).c_str());
  EXPECT_STREQ(CMD_AbbreviateText(forty.substr(0, 34).c_str(), out, 35),
               forty.substr(0, 34).c_str());
  // A text exactly as long as the width is shortened as well; 34 characters are the most that pass
  // unchanged at width 35.
  const std::string text35 = forty.substr(0, 35);
  EXPECT_STREQ(CMD_AbbreviateText(text35.c_str(), out, 35),
               (text35.substr(0, 16) + "..." + text35.substr(19)).c_str());
  for (size_t width = 0; width < 8; ++width) {
    // Wipes the terminator of the round before, so a call that writes nothing cannot pass on old
    // contents.
    std::memset(out, 'X', sizeof(out));
    CMD_AbbreviateText(forty.c_str(), out, width);
    EXPECT_LE(std::strlen(out), width) << width;
  }
  // Two places are too few for the dots, so the text is simply cut; with three, only the dots fit.
  EXPECT_STREQ(CMD_AbbreviateText(forty.c_str(), out, 2), "AB");
  EXPECT_STREQ(CMD_AbbreviateText(forty.c_str(), out, 3), "...");
}

// Gives a test an open database and LIB as the current library, whose records the loaders look
// for.
class JobDefaults : public test::ScdTest {
 protected:
  void SetUp() override {
    ScdTest::SetUp();
    db_ = UpdatingScd();
    ASSERT_NE(db_, nullptr);
    DB_SetCurrentLibrary(db_, "LIB");
  }
  void TearDown() override {
    // GoogleTest runs teardown even after a fatal failure in setup, so the database may still be
    // null here.
    if (db_ != nullptr) {
      EXPECT_TRUE(DB_EndUpdate(db_).ok());
    }
    ScdTest::TearDown();
  }
  // Writes one record and deletes the table handed in, so callers can pass a new table directly.
  // Clearing the buffer first gives bytes that the encoder leaves alone a known value, and the
  // record is stored at its full length.
  template <class Record>
  void Put(DbTable* table, const Record& record, void (*encode)(const Record&, uint8_t*)) {
    DB_ResetTableRecord(table);
    std::memset(table->record->buffer, 0, table->record->max_length);
    encode(record, table->record->buffer);
    table->record->length = table->record->max_length;
    ASSERT_TRUE(DB_WriteTableRecord(table).ok());
    DB_DeleteTable(table);
  }
  SystemControlDatabase* db_ = nullptr;
};

TEST_F(JobDefaults, LibrarySettingsFillTheOptions) {
  DbBackupRecord backup{};
  std::strcpy(backup.library_name, "LIB");
  backup.use_compression = 1;
  backup.clear_archive_bit = 1;
  // Stored as 2 and expected as 3 in the options, because the loader passes it through the
  // conversion tested above.
  backup.crc_level = 2;
  Put(DB_NewBackupTable(db_, kScdTypeCodeKey), backup, DB_EncodeBackup);
  DbArchiveRecord archive{};
  std::strcpy(archive.library_name, "LIB");
  // Three sets become a plain 1 in the options: the loader keeps whether there are any, not how
  // many.
  archive.near_line_sets = 3;
  archive.archive_copies = 2;
  archive.auto_migration_level = 80;
  Put(DB_NewArchiveTable(db_, kScdTypeCodeKey), archive, DB_EncodeArchive);
  DbRotationRecord rotation{};
  std::strcpy(rotation.library_name, "LIB");
  rotation.rotation_days = 0x1F;
  rotation.backup_days_kept = 86400;
  Put(DB_NewRotationTable(db_, kScdTypeCodeKey), rotation, DB_EncodeRotation);

  JobOptions* options = CMD_NewJobOptions();
  ASSERT_TRUE(CMD_LoadJobOptions(options, db_).ok());
  EXPECT_EQ(options->use_compression, 1);
  EXPECT_EQ(options->clear_archive_bit, 1);
  EXPECT_EQ(options->crc_level, 3u);
  EXPECT_EQ(options->near_line_sets, 1);
  EXPECT_EQ(options->near_line_devices, 0);
  EXPECT_EQ(options->archive_copies, 2);
  EXPECT_EQ(options->auto_migration_level, 80);
  EXPECT_EQ(options->rotation_period, 241920u);
  EXPECT_EQ(options->backup_days_kept, 86400u);
  CMD_DeleteJobOptions(options);
}

// Only the backup record is written. The load fails on a later one with kDbNotFound, yet the
// fields already taken from the backup record stay.
TEST_F(JobDefaults, AMissingRecordEndsTheLoadKeepingWhatWasRead) {
  DbBackupRecord backup{};
  std::strcpy(backup.library_name, "LIB");
  backup.crc_level = 7;
  backup.use_compression = 1;
  Put(DB_NewBackupTable(db_, kScdTypeCodeKey), backup, DB_EncodeBackup);
  JobOptions* options = CMD_NewJobOptions();
  EXPECT_EQ(CMD_LoadJobOptions(options, db_).code(), kDbNotFound);
  EXPECT_EQ(options->use_compression, 1);
  EXPECT_EQ(options->crc_level, 0u);
  CMD_DeleteJobOptions(options);
}

TEST_F(JobDefaults, MaxProcessesAndTheMediaSetBit) {
  DbTable* system = OVCLIB_NewSystemTable(db_, kScdSingletonKey);
  DB_ResetTableRecord(system);
  DbSystemRecord record{};
  record.max_processes = 6;
  DB_PutSystem(system, record);
  ASSERT_TRUE(DB_WriteTableRecord(system).ok());
  DB_DeleteTable(system);
  DbTable* sets = DB_NewMediaSetTable(db_, kMediaSetIdKey);
  DB_ResetTableRecord(sets);
  DbMediaSetRecord set{};
  set.identifier = 9;
  // 33 wraps round to the lowest bit, so the value expected below is 1.
  set.sequence = 33;
  DB_PutMediaSet(sets, set);
  ASSERT_TRUE(DB_WriteTableRecord(sets).ok());
  DB_DeleteTable(sets);

  JobHeader* header = CMD_NewJobHeader();
  ASSERT_TRUE(CMD_LoadMaxProcesses(header, db_).ok());
  EXPECT_EQ(header->max_processes, 6);
  JobOptions* options = CMD_NewJobOptions();
  ASSERT_TRUE(CMD_LoadMediaSetBit(options, db_, 9).ok());
  EXPECT_EQ(options->media_set_bit, 1u);
  // No set has identifier 10, so the load must fail rather than leave the earlier bit to pass as
  // its answer.
  EXPECT_FALSE(CMD_LoadMediaSetBit(options, db_, 10).ok());
  CMD_DeleteJobOptions(options);
  CMD_DeleteJobHeader(header);
}

}  // namespace
}  // namespace orv
