// The record types of the System Control Database at work in a real set:
// shared index members, key updates, singletons, filters, the rotation-day
// helpers and the check of target services.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "database/check/db_check.h"
#include "database/core/db_status.h"
#include "database/control/library_settings_records.h"
#include "database/control/media_lib_record.h"
#include "database/control/notify_record.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_codec.h"
#include "database/control/rotation_record.h"
#include "database/control/system_record.h"
#include "database/control/ts_record.h"
#include "database/control/volume_name_records.h"
#include "runtime/memory.h"
#include "tests/database/control/scd_fixture.h"

namespace orv {
namespace {

using test::Made;
using test::RecordBytes;

// Lets a unique_ptr release a table through DB_DeleteTable. The tables are locals of a test body,
// so they are gone before TearDown closes the database files they work on.
struct TableDeleter {
  void operator()(DbTable* table) const { DB_DeleteTable(table); }
};
using TablePtr = std::unique_ptr<DbTable, TableDeleter>;

class RecordTables : public test::ScdTest {
 protected:
  // A failed ASSERT here makes gtest skip the test body but still run TearDown, which is why
  // TearDown tests db_ for null before it touches the database.
  void SetUp() override {
    test::ScdTest::SetUp();
    db_ = UpdatingScd();
    ASSERT_NE(db_, nullptr);
  }
  // Undoes SetUp in reverse: update brackets first, then the files, then the base fixture. The
  // loop stops after 16 rounds, so a DB_EndUpdate that fails without lowering update_count cannot
  // hang the run. Its status is dropped because the count checked afterwards tells the outcome.
  void TearDown() override {
    if (db_ != nullptr) {
      // Brackets a test left open; a bracket that will not end fails the test.
      for (int i = 0; i < 16 && db_->update_count > 0; ++i) (void)DB_EndUpdate(db_);
      EXPECT_EQ(db_->update_count, 0u) << "the update bracket does not end";
      (void)DB_CloseDatabaseFiles(db_);
    }
    test::ScdTest::TearDown();
  }

  // The text fields at offset 0 of every record a walk of the table meets.
  static std::vector<std::string> Names(DbTable* table, size_t offset = 0) {
    // The names come back in the order of the walk, so comparing the vector checks key order as
    // well as membership. Each name is read up to its NUL, so the field must hold one; a name that
    // fills its field would run on into the next.
    std::vector<std::string> names;
    // Returning a null status from the callback lets the walk go on to the next record.
    Status status = DB_ForEachRecord(table, 0, nullptr, [&](DbTable* t, uint32_t*) -> Status {
      names.emplace_back(reinterpret_cast<const char*>(t->record->buffer + offset));
      return nullptr;
    });
    // EXPECT and not ASSERT, since a function that returns a value cannot use ASSERT; after a
    // failed walk the caller still gets the names met so far.
    EXPECT_TRUE(status.ok()) << std::hex << status.code();
    return names;
  }

  // Looks a record up by the key fields placed in the table's own buffer. The whole buffer is
  // zeroed first so that nothing of the record read before remains around the name. It suits only
  // types whose name starts at offset 0, and the name must fit its field. On success the table
  // stands on the record, ready for a change and DB_WriteTableRecord.
  static Status FindByName(DbTable* table, const char* name) {
    DB_ResetTableRecord(table);
    std::memset(table->record->buffer, 0, table->record->max_length);
    std::strcpy(reinterpret_cast<char*>(table->record->buffer), name);
    return DB_FindRecord(table, DB_FindKey, nullptr);
  }

  SystemControlDatabase* db_ = nullptr;
};

// The three types share one index, where the type code comes before the name in the key. Records
// go in mixed and out of order, and ALPHA and BRAVO each occur under two types, so a walk that
// strayed into a neighbouring type would show an extra name.
TEST_F(RecordTables, AWalkAlongKey16MeetsOnlyItsOwnTypeInNameOrder) {
  TablePtr lib(DB_NewMediaLibTable(db_, kScdTypeCodeKey));
  TablePtr hsm(DB_NewHsmTable(db_, kScdTypeCodeKey));
  TablePtr backup(DB_NewBackupTable(db_, kScdTypeCodeKey));
  ASSERT_TRUE(Add(hsm.get(), RecordBytes(38).Text(0, "CHARLIE").bytes).ok());
  ASSERT_TRUE(Add(lib.get(), RecordBytes(60).Text(0, "ALPHA").bytes).ok());
  ASSERT_TRUE(Add(backup.get(), RecordBytes(20).Text(0, "BRAVO").bytes).ok());
  ASSERT_TRUE(Add(hsm.get(), RecordBytes(38).Text(0, "ALPHA").bytes).ok());
  ASSERT_TRUE(Add(backup.get(), RecordBytes(20).Text(0, "ZULU").bytes).ok());
  ASSERT_TRUE(Add(hsm.get(), RecordBytes(38).Text(0, "BRAVO").bytes).ok());

  EXPECT_EQ(Names(hsm.get()), (std::vector<std::string>{"ALPHA", "BRAVO", "CHARLIE"}));
  EXPECT_EQ(Names(lib.get()), (std::vector<std::string>{"ALPHA"}));
  EXPECT_EQ(Names(backup.get()), (std::vector<std::string>{"BRAVO", "ZULU"}));
}

// The key is type code plus name: "LIB" under the backup code and "LIB" under the restore code are
// two different keys, while a second backup "LIB" collides.
TEST_F(RecordTables, OneRecordOfATypePerLibraryName) {
  TablePtr backup(DB_NewBackupTable(db_, kScdTypeCodeKey));
  TablePtr restore(DB_NewRestoreTable(db_, kScdTypeCodeKey));
  ASSERT_TRUE(Add(backup.get(), RecordBytes(20).Text(0, "LIB").bytes).ok());
  EXPECT_TRUE(Add(restore.get(), RecordBytes(19).Text(0, "LIB").bytes).ok());
  // Byte 17 differs from the first record, so the refusal comes from the equal key and not from
  // equal contents.
  Status twice = Add(backup.get(), RecordBytes(20).Text(0, "LIB").U8(17, 1).bytes);
  EXPECT_FALSE(twice.ok());
  // The engine's duplicate answer, then the key layer's failed addition.
  EXPECT_TRUE(STATUS_HasCode(twice.get(), DB_EngineStatusCode(2)));
  EXPECT_TRUE(STATUS_HasCode(twice.get(), kDbKeyAddFailed));
  // The refused addition must leave the index as it was, with the first record alone.
  EXPECT_EQ(Names(backup.get()), (std::vector<std::string>{"LIB"}));
}

// Exercises both sides of a rewrite: a changed name replaces the index entry, and a change outside
// the key leaves the index alone.
TEST_F(RecordTables, RenamingABackupRecordMovesItsKeyAndAnUnchangedWriteTouchesNone) {
  TablePtr backup(DB_NewBackupTable(db_, kScdTypeCodeKey));
  ASSERT_TRUE(Add(backup.get(), RecordBytes(20).Text(0, "OLD").bytes).ok());

  ASSERT_TRUE(FindByName(backup.get(), "OLD").ok());
  // Clears all 17 bytes of the name, since the key takes in the whole field and leftovers of a
  // longer old name would become part of it.
  std::memset(backup->record->buffer, 0, 17);
  std::strcpy(reinterpret_cast<char*>(backup->record->buffer), "NEW");
  ASSERT_TRUE(DB_WriteTableRecord(backup.get()).ok());
  EXPECT_EQ(FindByName(backup.get(), "OLD").code(), kDbNotFound);
  // Besides proving the new key, this find puts the table on the record that the second half of
  // the test rewrites.
  ASSERT_TRUE(FindByName(backup.get(), "NEW").ok());
  EXPECT_EQ(Names(backup.get()), (std::vector<std::string>{"NEW"}));

  // Take the entry out behind the table's back: a write that changes no key
  // field must not put it back, one that changes the name must add the new.
  backup->record->buffer[17] = 1;  // "Use compression", not a key field
  // The key is built in a clone so that the table's current_key keeps its state. Deleting through
  // the clone removes only the index entry; the record itself stays and can still be written.
  DbKeyPtr probe(DB_CloneKey(backup->current_key));
  DB_BuildBackupKey(backup.get(), probe.get(), backup->record);
  ASSERT_TRUE(DB_DeleteKey(probe.get()).ok());
  ASSERT_TRUE(DB_WriteTableRecord(backup.get()).ok());
  // The walk follows the index, so an empty result shows that the write did not add the entry
  // again.
  EXPECT_TRUE(Names(backup.get()).empty());
}

// A singleton's key is a fixed number with no field of the record in it. The system record uses 8
// and the central record 6, so both fit in the same index, but neither type can have a second
// record.
TEST_F(RecordTables, SingletonsHoldAtMostOneRecord) {
  TablePtr system(OVCLIB_NewSystemTable(db_, kScdSingletonKey));
  ASSERT_TRUE(Add(system.get(), RecordBytes(928).Text(4, "first").bytes).ok());
  // Written again after reading it back: still one record under value 8.
  DB_ResetTableRecord(system.get());
  ASSERT_TRUE(DB_FindRecord(system.get(), DB_FindKey, nullptr).ok());
  std::strcpy(reinterpret_cast<char*>(system->record->buffer + 4), "second");
  ASSERT_TRUE(DB_WriteTableRecord(system.get()).ok());
  EXPECT_EQ(Names(system.get(), 4), (std::vector<std::string>{"second"}));

  TablePtr central(Made<DB_InitCentralTable>(db_, kScdSingletonKey));
  ASSERT_TRUE(Add(central.get(), RecordBytes(181).Text(0, "VOL1").bytes).ok());
  // The other volume name does not help: VOL1 and VOL2 both give key 6.
  EXPECT_FALSE(Add(central.get(), RecordBytes(181).Text(0, "VOL2").bytes).ok());
  EXPECT_EQ(Names(central.get()), (std::vector<std::string>{"VOL1"}));
}

// Notify records share the index with the singletons. Their keys are the identifier plus 100, here
// 101, 105, 111 and 112, which keeps them clear of the system record's 8 and the mail volume's 7.
// A walk that met those two would return an empty name and "MAIL".
TEST_F(RecordTables, NotifyWalksMeetNoSingletonAndTheUserFilterPassesElevenOn) {
  TablePtr system(OVCLIB_NewSystemTable(db_, kScdSingletonKey));
  TablePtr mail(DB_NewMailVolumeTable(db_, kScdSingletonKey));
  ASSERT_TRUE(Add(system.get(), RecordBytes(928).bytes).ok());
  ASSERT_TRUE(Add(mail.get(), RecordBytes(1024).Text(0, "MAIL").bytes).ok());

  TablePtr notify(Made<DB_InitNotifyTable>(db_, kScdSingletonKey));
  // Added out of order, so that the sorted result has to come from the index.
  for (int16_t id : {11, 5, 1, 12}) {
    DbNotifyRecord r{};
    DB_SetFieldText(r.user_name, ("user" + std::to_string(id)).c_str());
    DB_SetNotifyIdentifier(&r, id);
    std::vector<uint8_t> bytes(kNotifyRecordLength);
    DB_EncodeNotify(r, bytes.data());
    ASSERT_TRUE(Add(notify.get(), bytes).ok()) << id;
  }
  // Identifier 5 is stored as 105.
  EXPECT_EQ(Names(notify.get()),
            (std::vector<std::string>{"user1", "user5", "user11", "user12"}));
  // The filter stays on the table, so the same walk now leaves out identifiers 1 and 5; 11 is the
  // lowest that passes.
  DB_FilterNotifyUsers(notify.get());
  EXPECT_EQ(Names(notify.get()), (std::vector<std::string>{"user11", "user12"}));
}

// Byte 25 is the "Is Active" flag; the first record leaves it zero and must be dropped by the
// filter.
TEST_F(RecordTables, MediaLibraryActiveFilter) {
  TablePtr lib(DB_NewMediaLibTable(db_, kScdTypeCodeKey));
  ASSERT_TRUE(Add(lib.get(), RecordBytes(60).Text(0, "IDLE").bytes).ok());
  ASSERT_TRUE(Add(lib.get(), RecordBytes(60).Text(0, "RUNNING").U8(25, 1).bytes).ok());
  DB_FilterMediaLibActive(lib.get());
  EXPECT_EQ(Names(lib.get()), (std::vector<std::string>{"RUNNING"}));
}

// The helpers work directly on the record buffer, so no record has to be stored first. Day n is
// bit n of the byte at offset 29: clearing day 3 takes 0x08 from 0x7F and gives 0x77, and setting
// day 7 adds 0x80 to 0x01 and gives 0x81. Day 8 has no bit and answers false.
TEST_F(RecordTables, RotationDayHelpers) {
  TablePtr rotation(DB_NewRotationTable(db_, kScdTypeCodeKey));
  uint8_t* days = rotation->record->buffer + 29;
  *days = 0x7F;
  DB_SetRotationDay(rotation.get(), 3, false);
  EXPECT_EQ(*days, 0x77);
  *days = 0x01;
  DB_SetRotationDay(rotation.get(), 7, true);
  EXPECT_EQ(*days, 0x81);
  EXPECT_TRUE(DB_IsRotationDay(rotation.get(), 7));
  EXPECT_TRUE(DB_IsRotationDay(rotation.get(), 0));
  EXPECT_FALSE(DB_IsRotationDay(rotation.get(), 1));
  EXPECT_FALSE(DB_IsRotationDay(rotation.get(), 8));

  // The blocks are 8 bytes each from offset 34, so day 6 is at 34 + 6 * 8 = 82 and index 7 at 90.
  // Indexes outside 0 to 7 give null, which a caller has to check.
  EXPECT_EQ(DB_RotationDayOps(rotation.get(), 7), rotation->record->buffer + 90);
  EXPECT_EQ(DB_RotationDayOps(rotation.get(), 0), rotation->record->buffer + 34);
  EXPECT_EQ(DB_RotationDayOps(rotation.get(), 6), rotation->record->buffer + 82);
  EXPECT_EQ(DB_RotationDayOps(rotation.get(), 8), nullptr);
  EXPECT_EQ(DB_RotationDayOps(rotation.get(), -1), nullptr);
}

// Covers the turns of the clock: hour 0 is 12 AM, hour 12 stays 12 PM, hour 23 is 11 PM. A
// one-digit hour is padded with a blank, so 9:07 keeps the column width.
TEST_F(RecordTables, RotationTimeOnATwelveHourClock) {
  struct Case {
    uint8_t hour, minute;
    const char* shown;
  } cases[] = {{0, 5, "12:05 AM"}, {12, 30, "12:30 PM"}, {23, 0, "11:00 PM"},
               {11, 59, "11:59 AM"}, {9, 7, " 9:07 AM"}};
  TablePtr rotation(DB_NewRotationTable(db_, kScdTypeCodeKey));
  for (const Case& c : cases) {
    rotation->record->buffer[30] = c.hour;
    rotation->record->buffer[31] = c.minute;
    const std::string dump =
        test::Captured([&](std::FILE* out) { DB_PrintRotationRecord(rotation.get(), out); });
    EXPECT_NE(dump.find(std::string("Rotation time         :  ") + c.shown + "\n"),
              std::string::npos)
        << dump;
  }
}

// A stored value may lie beyond the known names; the dump must then print the number itself. The
// wording differs by type, "Unknown (7)" or "Unknown <Value = 9>", and each form is pinned.
TEST_F(RecordTables, EnumerationValuesOutsideTheirTablesAreUnknown) {
  TablePtr backup(DB_NewBackupTable(db_, kScdTypeCodeKey));
  backup->record->buffer[19] = 7;
  EXPECT_NE(test::Captured([&](std::FILE* out) { DB_PrintBackupRecord(backup.get(), out); })
                .find("Unknown (7)"),
            std::string::npos);
  TablePtr lib(DB_NewMediaLibTable(db_, kScdTypeCodeKey));
  lib->record->buffer[17] = 9;
  EXPECT_NE(test::Captured([&](std::FILE* out) { DB_PrintMediaLibRecord(lib.get(), out); })
                .find("Unknown <Value = 9>"),
            std::string::npos);
  TablePtr notify(Made<DB_InitNotifyTable>(db_, kScdSingletonKey));
  notify->record->buffer[384] = 3;
  EXPECT_NE(test::Captured([&](std::FILE* out) { DB_PrintNotifyRecord(notify.get(), out); })
                .find("Unknown <Value = 3>"),
            std::string::npos);
}

// The text is an array and not a pointer to a literal because the conversion writes in place. The
// finds return pointers into it: "NOVELL " is 7 characters, and "WORKSTATION FOR " adds 16 to
// reach 23.
TEST(TsTexts, FindAndUpperCase) {
  char text[] = "Novell Workstation for Windows NT";
  DB_UpperCaseText(text);
  EXPECT_STREQ(text, "NOVELL WORKSTATION FOR WINDOWS NT");
  EXPECT_EQ(DB_FindText(text, "WORKSTATION"), text + 7);
  EXPECT_EQ(DB_FindText(text, "WINDOWS NT"), text + 23);
  EXPECT_EQ(DB_FindText(text, "DOS"), nullptr);
}

// The check sets "Restrict Concurrency" from the agent's name and reports it.
Status CheckTsTables(DbCheck* check, void*) {
  // One table, walked by kTsKey; the count passed to DB_CheckTableList must match the number of
  // entries here.
  static const DbCheckTableSpec kSpecs[] = {{DB_NewTsTable, {kTsKey, 0, 0}, true, false, false, nullptr}};
  return DB_CheckTableList(check, kSpecs, 1);
}

// The flag should be 1 when the agent's name has "workstation" but not "Windows NT". Three of the
// four stored flags disagree with that, hence the three repairs expected below.
TEST_F(RecordTables, TheTargetServiceCheckCorrectsRestrictConcurrency) {
  struct Case {
    const char* tsa;
    uint8_t stored;
    uint8_t expected;
  } cases[] = {
      {"TSA for workSTATION (DOS)", 0, 1},       // the word in any case
      {"Workstation TSA for Windows NT", 1, 0},  // both words
      {"File server TSA", 1, 0},                 // neither
      {"Workstation TSA", 1, 1},                 // already right
  };
  TablePtr ts(DB_NewTsTable(db_, kTsKey));
  // The identifier is the key, so rising numbers make the final walk return the records in the
  // order of the cases.
  uint32_t id = 1;
  for (const Case& c : cases) {
    DbTsRecord r{};
    r.identifier = id++;
    DB_SetFieldText(r.tsa_name, c.tsa);
    DB_SetFieldText(r.ts_name, "TS");
    r.restrict_concurrency = c.stored;
    std::vector<uint8_t> bytes(kTsRecordLength);
    DB_EncodeTs(r, bytes.data());
    ASSERT_TRUE(Add(ts.get(), bytes).ok());
  }
  // The records were added inside the fixture's update bracket. It is ended and the files closed,
  // so that the check runs on files opened anew.
  ASSERT_TRUE(DB_EndUpdate(db_).ok());
  ASSERT_TRUE(DB_CloseDatabaseFiles(db_).ok());

  DbCheck* check = DB_NewCheck(0, db_, nullptr);
  // The callback has to be in place before DB_RunCheck, which gets its list of tables from it.
  check->tables = CheckTsTables;
  ASSERT_TRUE(DB_OpenCheckReport(check).ok());
  ASSERT_TRUE(DB_OpenDatabaseFiles(db_).ok());
  Status outcome = DB_RunCheck(check);
  // A run that corrected something does not answer with plain success but with its own code, so
  // ok() would be the wrong test here.
  EXPECT_EQ(outcome.code(), kDbCheckRepaired) << std::hex << outcome.code();
  EXPECT_EQ(check->repairs, 3u);
  // The status is let go before the check that produced it is deleted.
  outcome.reset();
  DB_DeleteCheck(check);

  std::vector<uint8_t> flags;
  // Reads the flags back from the database, so the corrections must have been written and not
  // merely counted.
  Status walked = DB_ForEachRecord(ts.get(), 0, nullptr, [&](DbTable* t, uint32_t*) -> Status {
    flags.push_back(DB_GetTs(t).restrict_concurrency);
    return nullptr;
  });
  ASSERT_TRUE(walked.ok());
  std::vector<uint8_t> expected;
  for (const Case& c : cases) expected.push_back(c.expected);
  EXPECT_EQ(flags, expected);
}

}  // namespace
}  // namespace orv
