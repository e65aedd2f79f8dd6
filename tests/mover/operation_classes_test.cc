// The operation classes: construction by code, session numbers, the history
// records of written and migrated data sets and the records at the end.
#include "mover/operation_classes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "database/control/media_lib_record.h"
#include "database/history/version_record.h"
#include "mover/target_client.h"
#include "tests/mover/operation_fixture.h"

namespace orv::test {
namespace {

using F = OperationTest::Family;

// One construction and the fields it must give. The code, family and history argument are input to
// Make; the rest is expected output.
struct BuildCase {
  uint16_t code;
  F family;
  uint32_t history_argument;
  OperationClass kind;
  uint32_t allocate, history_lookup, list_only, full_take, differential, checkpoint_modified;
  uint32_t copy_volume, copy_set;
  const char* prefix;
};

TEST_F(OperationTest, ConstructionByCode) {
  // The two plain kOpBackupFull rows differ only in the history argument: with 0 the history
  // lookup and both catalogue copies are off. The NA rows pass 0 and still expect the lookup.
  const BuildCase cases[] = {
      {kOpArchiveA, F::kPlain, 1, OperationClass::kArchiveA, 1, 1, 0, 0, 0, 1, 1, 0, "SV"},
      {kOpMigrateA, F::kPlain, 1, OperationClass::kArchiveA, 0, 1, 0, 0, 0, 1, 1, 0, "CP"},
      {kOpArchiveL, F::kPlain, 1, OperationClass::kArchiveL, 1, 1, 1, 0, 0, 1, 1, 0, "SV"},
      {kOpMigrateL, F::kPlain, 1, OperationClass::kArchiveL, 0, 1, 1, 0, 0, 1, 1, 0, "CP"},
      {kOpBackupFull, F::kPlain, 1, OperationClass::kBackupFull, 1, 1, 0, 1, 0, 0, 1, 1, "CP"},
      {kOpBackupFull, F::kPlain, 0, OperationClass::kBackupFull, 1, 0, 0, 1, 0, 0, 0, 0, "CP"},
      {kOpBackupList, F::kPlain, 1, OperationClass::kBackupFull, 1, 1, 1, 1, 1, 0, 1, 0, "CP"},
      {kOpBackupIncr, F::kPlain, 1, OperationClass::kBackupChanged, 1, 1, 0, 0, 0, 0, 1, 1, "CP"},
      {kOpBackupDiff, F::kPlain, 1, OperationClass::kBackupChanged, 1, 1, 0, 0, 1, 0, 1, 1, "CP"},
      {kOpBackupFull, F::kNA, 0, OperationClass::kBackupFullNA, 1, 1, 0, 1, 0, 1, 1, 1, "CP"},
      {kOpBackupList, F::kNA, 0, OperationClass::kBackupFullNA, 1, 1, 1, 1, 0, 0, 1, 0, "CP"},
      {kOpBackupIncr, F::kNA, 0, OperationClass::kBackupChangedNA, 1, 1, 0, 0, 0, 1, 1, 1, "CP"},
      {kOpBackupDiff, F::kNA, 0, OperationClass::kBackupChangedNA, 1, 1, 0, 0, 0, 0, 1, 1, "CP"},
  };
  for (const BuildCase& k : cases) {
    // Names the failing row, since the assertions below are shared by all rows.
    SCOPED_TRACE(testing::Message() << std::hex << k.code << " family "
                                    << static_cast<int>(k.family) << " argument "
                                    << k.history_argument);
    OperationObject* op = Make(k.code, k.family, 0, 0, k.history_argument);
    ASSERT_NE(op->table, nullptr);
    EXPECT_EQ(op->kind, k.kind);
    EXPECT_EQ(op->allocate_session, k.allocate);
    EXPECT_EQ(op->history_lookup, k.history_lookup);
    EXPECT_EQ(op->list_only, k.list_only);
    EXPECT_EQ(op->full_take, k.full_take);
    EXPECT_EQ(op->differential, k.differential);
    EXPECT_EQ(op->checkpoint_modified, k.checkpoint_modified);
    EXPECT_EQ(op->copy_volume_catalogue, k.copy_volume);
    EXPECT_EQ(op->copy_set_catalogue, k.copy_set);
    EXPECT_STREQ(APBU_SessionPrefix(k.code), k.prefix);
    EXPECT_EQ(op->report_skips, 1u);
    EXPECT_EQ(op->free_space_threshold, 101);
    EXPECT_EQ(op->table->needs_data_set_pass(op),
              k.code == kOpMigrateL);  // MA asks the target first
  }
  // A code outside the class leaves the object without a table.
  DbTable *volumes, *media, *devices;
  Tables(&volumes, &media, &devices);
  // An archive code given to the backup constructor still yields an object, so a caller has to
  // test the table, not the object, before calling through it.
  OperationObject* none = APBU_NewBackupOperation(volumes, media, devices, kOpArchiveA, 1);
  EXPECT_EQ(none->table, nullptr);
  APBU_DeleteOperation(none);
}

class SessionNumberTest : public OperationTest {
 protected:
  // Sets the library's last session number. The record is found by name and read back before the
  // change, so that writing it keeps the other fields as they were.
  void Library(uint16_t last) {
    DbTablePtr library(DB_NewMediaLibTable(scd_, kScdTypeCodeKey));
    DbMediaLibRecord lib = {};
    std::strcpy(lib.library_name, "LIB");
    DB_PutMediaLib(library.get(), lib);
    ASSERT_TRUE(DB_FindRecord(library.get(), DB_FindKey, nullptr).ok());
    lib = DB_GetMediaLib(library.get());
    lib.last_session_id = last;
    DB_PutMediaLib(library.get(), lib);
    ASSERT_TRUE(DB_WriteTableRecord(library.get()).ok());
  }
  // Opens a table of its own on each call and so reads the stored record, not one an operation
  // still holds.
  uint16_t LibraryLast() {
    DbTablePtr library(DB_NewMediaLibTable(scd_, kScdTypeCodeKey));
    DbMediaLibRecord lib = {};
    std::strcpy(lib.library_name, "LIB");
    DB_PutMediaLib(library.get(), lib);
    EXPECT_TRUE(DB_FindRecord(library.get(), DB_FindKey, nullptr).ok());
    return DB_GetMediaLib(library.get()).last_session_id;
  }
};

// Numbering would go on at 6; 6 and 7 are taken on this medium, so 8 is chosen, although another
// medium already has an 8.
TEST_F(SessionNumberTest, ContinuesAfterTheLibraryAndSkipsUsedNumbers) {
  AddSession(kMedium, 6, 0);
  AddSession(kMedium, 7, 0);
  AddSession(kMedium + 1, 8, 0);  // another medium's number does not count
  OperationObject* op = Make(kOpBackupFull);
  ASSERT_TRUE(op->table->prepare(op).ok());
  EXPECT_EQ(op->session_number, 8);
  EXPECT_STREQ(op->session_name, "CP8");
  // The number chosen is stored back, skipped ones included, so the next operation starts after 8.
  EXPECT_EQ(LibraryLast(), 8);
  char name[16];
  // The names of both catalogue copies carry the session's number, written into the caller's
  // buffer.
  op->table->history_copy_name(op, name, sizeof name);
  EXPECT_STREQ(name, "DH8");
  op->table->control_copy_name(op, name, sizeof name);
  EXPECT_STREQ(name, "DC8");

  // After 65,535 the numbers go on at 1, never 0.
  Library(65534);
  // 65534 leads to 65535, which this record occupies. The next 16-bit value would be 0, which is
  // skipped, so the archive gets 1.
  AddSession(kMedium, 65535, 0);
  OperationObject* archive = Make(kOpArchiveA);
  ASSERT_TRUE(archive->table->prepare(archive).ok());
  EXPECT_STREQ(archive->session_name, "SV1");

  // A migration writes no session.
  OperationObject* migrate = Make(kOpMigrateA);
  // The migration classes are built with allocate_session 0, so prepare succeeds without taking a
  // number and the library stays at the archive's 1.
  ASSERT_TRUE(migrate->table->prepare(migrate).ok());
  EXPECT_EQ(migrate->session_number, 0);
  EXPECT_STREQ(migrate->session_name, "");
  EXPECT_EQ(LibraryLast(), 1);
}

TEST_F(SessionNumberTest, EndsWhenEveryNumberOfTheMediumIsTaken) {
  // The counter is wider than a session number: a uint16_t could never pass 65535, and a loop up
  // to that bound would not end.
  for (uint32_t n = 1; n <= kSessionNumberCount; ++n) {
    AddSession(kMedium, static_cast<uint16_t>(n), 0);
    if (HasFatalFailure()) return;
  }
  // A known value, so that the check below can show that the failed search stored nothing.
  Library(100);
  OperationObject* op = Make(kOpBackupFull);
  Status status = op->table->prepare(op);
  EXPECT_EQ(status.code(), kApbuNoSessionNumber);
  EXPECT_EQ(LibraryLast(), 100);
  EXPECT_EQ(scd_->update_count, 1u);  // the allocation's own bracket was ended
}

// The version record as stored: u16 session, u16 medium (bit 15: opened in
// the fallback mode), u32 modification time, u32 data size, u32 next.
TEST_F(OperationTest, RecordedVersionsAndTheirBytes) {
  OperationObject* op = Make(kOpArchiveA);
  // A bit that would show in save_rotation_bits if the fallback copy were counted.
  op->rotation_mask = 0x4;
  ASSERT_TRUE(op->table->prepare(op).ok());  // SV6
  PathName* path = Path("\\r\\saved");
  // The size has four different bytes, so a wrong byte order or a swap with the time shows in the
  // stored record.
  ASSERT_TRUE(op->table->record_data_set(op, path, 0x01020304, 0x3B9ACA00, 1, 0).ok());
  PATH_Delete(path);
  DbDataSetRecord saved = History("\\r\\saved");
  ASSERT_NE(saved.first_save, 0u);
  EXPECT_EQ(saved.save_time, 0x3B9ACA00u);
  EXPECT_EQ(saved.save_rotation_bits, 0u);  // a fallback copy counts for no rotation
  DbDataFilePtr version(DB_NewVersionDataFile(history_));
  ASSERT_TRUE(DB_ReadRecord(version.get(), saved.first_save).ok());
  // Session 6 is 06 00. Medium 3 with bit 15 set is 0x8003, stored as 03 80. The time 0x3B9ACA00
  // and the size 0x01020304 follow, low byte first, and the next link is 0.
  const uint8_t expected[16] = {0x06, 0x00, 0x03, 0x80, 0x00, 0xCA, 0x9A, 0x3B,
                                0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(version->buffer, expected, 16), 0);

  // A checkpoint of a changed file sets Modified unless checkpoint-modified.
  AddHistory("\\r", "ckpt", kDataSetDeleted | kDataSetPhantom | kDataSetMigrated, 0, 500, 0, 9);
  OperationObject* backup = Make(kOpBackupDiff, F::kNA);  // checkpoint-modified 0
  ASSERT_TRUE(backup->table->prepare(backup).ok());
  EXPECT_STREQ(backup->session_name, "CP7");
  PathName* ckpt = Path("\\r\\ckpt");
  ASSERT_TRUE(backup->table->record_data_set(backup, ckpt, 5, 600, 0, 0).ok());
  DbDataSetRecord r = History("\\r\\ckpt");
  // Deleted, phantom and migrated are all gone and Modified is the only flag left; the migration
  // day is cleared with them.
  EXPECT_EQ(r.flags, kDataSetModified);
  EXPECT_EQ(r.migrate_day, 0);
  EXPECT_EQ(r.checkpoint_time, 600u);
  ASSERT_TRUE(DB_ReadRecord(version.get(), r.first_checkpoint).ok());
  const DbVersionRecord v = DB_GetVersion(version.get());
  EXPECT_EQ(v.session_id, 7);
  // Equal to the bare medium number: bit 15 is clear because this data set was not opened in the
  // fallback mode.
  EXPECT_EQ(v.media_field, kMedium);
  EXPECT_EQ(v.value, 5u);
  EXPECT_FALSE(DB_IsDeletionMarker(v));

  // An empty file names its session: no deletion marker.
  PathName* empty = Path("\\r\\empty");
  // Size 0 with a real session number: a deletion marker must not be recognised by its size alone.
  ASSERT_TRUE(backup->table->record_data_set(backup, empty, 0, 700, 0, 0).ok());
  PATH_Delete(empty);
  ASSERT_TRUE(DB_ReadRecord(version.get(), History("\\r\\empty").first_checkpoint).ok());
  EXPECT_FALSE(DB_IsDeletionMarker(DB_GetVersion(version.get())));

  // A directory of a prefixed session is not recorded.
  TargetServiceSession session = {};
  session.prefix = 1;
  backup->target = &session;
  PathName* dir = Path("\\r\\sub");
  ASSERT_TRUE(backup->table->record_data_set(backup, dir, 0, 600, 0, 1).ok());
  // The call above reports success, yet History finds no record and gives 0xFFFF for the flags.
  EXPECT_EQ(History("\\r\\sub").flags, 0xFFFF);
  // The session is a local of this test, so the operation must not keep pointing to it.
  backup->target = nullptr;
  PATH_Delete(dir);
  PATH_Delete(ckpt);
}

TEST_F(OperationTest, MarkMigratedDeletesOrStubs) {
  // The phantom setting and the flags that must remain. Both cases start from a deleted record, so
  // the old flag has to be replaced, not added to.
  struct Case {
    uint32_t phantom;
    uint16_t flags;
  } cases[] = {{0, kDataSetMigrated}, {1, kDataSetMigrated | kDataSetPhantom}};
  int n = 0;
  for (const Case& k : cases) {
    const std::string file = "\\m\\f" + std::to_string(++n);
    OperationObject* op = Make(kOpMigrateA);
    op->phantom = k.phantom;
    // Skips the three characters of "\m\", since the directory and the file name are passed apart:
    // "\m\f1" gives "f1".
    AddHistory("\\m", file.c_str() + 3, kDataSetDeleted, 0, 0, 0);
    PathName* path = Path(file);
    ASSERT_TRUE(op->table->mark_migrated(op, path).ok());
    PATH_Delete(path);
    const DbDataSetRecord r = History(file);
    EXPECT_EQ(r.flags, k.flags);
    // The migration day is the upper 16 bits of the operation's start time.
    EXPECT_EQ(r.migrate_day, static_cast<uint16_t>(kStart >> 16));
  }
}

// BI after BF (the NA classes) takes only the files changed since the full
// backup's checkpoint.
TEST_F(OperationTest, IncrementalAfterFullTakesOnlyChangedFiles) {
  // The rule has to be stored before open_rule_tables, as selection works from the tables opened
  // there.
  AddRule("", 0, 0, 0);
  const char* files[] = {"\\b\\one", "\\b\\two", "\\b\\three"};
  OperationObject* full = Make(kOpBackupFull, F::kNA);
  ASSERT_TRUE(full->table->prepare(full).ok());
  ASSERT_TRUE(full->table->open_rule_tables(full).ok());
  // Three times decide the test: the files' old time at kStart - 5000, the full session's start at
  // kStart - 1000 and the changed file's time at kStart - 100. The old one lies before the full
  // backup, the new one after it.
  const DateTime old_time = At(kStart - 5000);
  for (const char* file : files) {
    PathName* path = Path(file);
    uint32_t take = 0;
    // The status reports only errors; whether the file is to be taken comes back in take.
    ASSERT_TRUE(full->table->select_for_transfer(full, path, 10, 0, &old_time, &old_time, 0,
                                                 &take).ok());
    EXPECT_EQ(take, 1u) << file;
    // Records the checkpoint that the incremental selection later measures each file against.
    ASSERT_TRUE(full->table->record_data_set(full, path, 10, old_time.time, 0, 0).ok());
    PATH_Delete(path);
  }
  (void)full->table->close_rule_tables(full);
  // The full backup's session record, as its end writes it.
  DB_ResetTableRecord(sessions_);
  // finish_records is not called here, so the test writes the session record itself, with just the
  // number, medium and start time.
  DbSessionRecord session = {};
  session.identifier = full->session_number;
  session.media_id = kMedium;
  session.start_time = static_cast<uint32_t>(kStart - 1000);
  DB_PutSession(sessions_, session);
  ASSERT_TRUE(DB_WriteTableRecord(sessions_).ok());

  // No prepare here: selecting files needs no session number, only the rule tables.
  OperationObject* incremental = Make(kOpBackupIncr, F::kNA);
  ASSERT_TRUE(incremental->table->open_rule_tables(incremental).ok());
  const DateTime new_time = At(kStart - 100);
  for (const char* file : files) {
    const bool changed = std::strcmp(file, "\\b\\two") == 0;
    PathName* path = Path(file);
    // Neither 0 nor 1, so a call that leaves take untouched fails the check for unchanged files
    // too.
    uint32_t take = 7;
    // Only the first of the two times differs for the changed file; size and second time stay the
    // same, so that time alone decides.
    ASSERT_TRUE(incremental->table
                    ->select_for_transfer(incremental, path, 10, 0,
                                          changed ? &new_time : &old_time, &old_time, 0, &take)
                    .ok());
    EXPECT_EQ(take, changed ? 1u : 0u) << file;
    PATH_Delete(path);
  }
}

TEST_F(OperationTest, FinishRecordsWithAndWithoutAFailure) {
  uint8_t session88[kSessionStatisticsSize];
  uint8_t medium80[kMediumStatisticsSize];
  uint8_t device72[kDeviceStatisticsSize];
  // Each block is filled with a byte of its own, so a 32-bit field copied from it shows its source
  // whatever its offset: 0x11111111 for the session, 0x22222222 for the medium, 0x33333333 for the
  // device.
  std::memset(session88, 0x11, sizeof session88);
  std::memset(medium80, 0x22, sizeof medium80);
  std::memset(device72, 0x33, sizeof device72);

  // A failure: statistics copied, medium and device written; no session, no
  // volume or medium field changed.
  OperationObject* failed = Make(kOpBackupFull);
  ASSERT_TRUE(failed->table->prepare(failed).ok());
  // Set in the failing run as well, so the missing session record comes from the failure and not
  // from an unfinished transfer.
  failed->transfer_done = 1;
  // The status stays with the test; finish_records is handed a bare pointer, and null stands for
  // success in the second run.
  Status failure = STATUS_New(0x2C0004, nullptr, "");
  ASSERT_TRUE(failed->table
                  ->finish_records(failed, 4, 100, 0, session88, medium80, device72,
                                   failure.get())
                  .ok());
  {
    DbTable *volumes, *media, *devices;
    Tables(&volumes, &media, &devices);
    const DbMediaRecord m = DB_GetMedia(media);
    EXPECT_EQ(m.total_opens, 0x22222222u);
    EXPECT_EQ(m.last_operation, 0);
    EXPECT_EQ(m.updates, 0);
    EXPECT_EQ(DB_GetDevice(devices).elapsed_time, 0x33333333u);
    EXPECT_EQ(DB_GetVolume(volumes).last_op, 0);
    DB_DeleteTable(volumes);
    DB_DeleteTable(media);
    DB_DeleteTable(devices);
    DbTablePtr sessions(DB_NewSessionTable(scd_, kSessionMediaKey));
    DbSessionRecord key = {};
    key.media_id = kMedium;
    // prepare did allocate this number, but after the failure no session record may bear it.
    key.identifier = failed->session_number;
    DB_PutSession(sessions.get(), key);
    EXPECT_EQ(DB_FindRecord(sessions.get(), DB_FindKey, nullptr).code(), 0x80001u);
  }

  // Success: the session record and the volume's and medium's fields.
  OperationObject* op = Make(kOpBackupFull);
  // A new operation takes a number of its own; the failed one's is not given back to the library.
  ASSERT_TRUE(op->table->prepare(op).ok());
  op->rotation_mask = 0x10;
  op->transfer_done = 1;
  op->volume_catalogue_copied = 1;
  // The end times come from the real clock, while the start is the fixed kStart. They can
  // therefore only be checked against a lower bound taken before the call.
  const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
  ASSERT_TRUE(op->table->finish_records(op, 4, 0x10, 0x2, session88, medium80, device72, nullptr)
                  .ok());
  DbTablePtr sessions(DB_NewSessionTable(scd_, kSessionMediaKey));
  DbSessionRecord key = {};
  key.media_id = kMedium;
  key.identifier = op->session_number;
  DB_PutSession(sessions.get(), key);
  ASSERT_TRUE(DB_FindRecord(sessions.get(), DB_FindKey, nullptr).ok());
  const DbSessionRecord s = DB_GetSession(sessions.get());
  EXPECT_STREQ(s.label, op->session_name);
  EXPECT_EQ(s.volume_id, kVolume);
  EXPECT_EQ(s.op_code, kOpBackupFull);
  EXPECT_EQ(s.rotation_bit, 0x10u);
  EXPECT_EQ(s.files, 4u);
  // The size arrives as two 32-bit halves, low 0x10 and high 0x2: 2 * 4294967296 + 16 =
  // 8589934608, more than 32 bits can hold.
  EXPECT_EQ(s.size, 2.0 * 4294967296.0 + 16.0);
  EXPECT_EQ(s.start_time, static_cast<uint32_t>(kStart));
  EXPECT_GE(s.end_time, before);
  EXPECT_EQ(s.elapsed_write_time, 0x11111111u);
  DbTable *volumes, *media, *devices;
  Tables(&volumes, &media, &devices);
  const DbVolumeRecord v = DB_GetVolume(volumes);
  EXPECT_EQ(v.last_hdb_avid, kMedium);
  EXPECT_EQ(v.last_dir_avid, kMedium);
  EXPECT_EQ(v.last_op, kOpBackupFull);
  EXPECT_GE(v.last_op_time, before);
  const DbMediaRecord m = DB_GetMedia(media);
  EXPECT_EQ(m.last_operation, kOpBackupFull);
  // The failed run above left this count at 0, so only the successful one has been counted.
  EXPECT_EQ(m.updates, 1);
  EXPECT_EQ(m.last_file_set, op->session_number);
  EXPECT_GE(m.last_update_time, before);
  DB_DeleteTable(volumes);
  DB_DeleteTable(media);
  DB_DeleteTable(devices);
}

}  // namespace
}  // namespace orv::test
