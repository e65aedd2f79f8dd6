// Saving the configuration document over real installations: every record
// as its dump shows it afterwards, a library renamed while its media sets
// are in use, the mail volume removed, fifty recipients in order, the
// recipient identifiers, a duplicate recipient refusing the save with every
// record intact, change detection and the question at close.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "admin/config_document.h"
#include "adminlib/admin_session.h"
#include "adminlib/job_queue.h"
#include "adminlib/name_entry.h"
#include "adminlib/record_additions.h"
#include "database/control/library_settings_records.h"
#include "database/control/media_lib_record.h"
#include "database/control/notify_record.h"
#include "database/control/rotation_record.h"
#include "database/control/system_record.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_codec.h"
#include "database/core/record_type.h"
#include "engine/ct_engine.h"
#include "guilib/resource_file_source.h"
#include "platform/gui/message_box.h"
#include "platform/gui/resources.h"
#include "tests/admin/support/admin_installation.h"
#include "tests/admin/support/admin_resources.h"
#include "tests/helpers/fake_clock.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

using test::AdminRecords;

// DumpAll walks this list, so a record kind left out here would escape the comparisons of all
// records before and after a save.
constexpr AdminRecords kEveryKind[] = {
    AdminRecords::kSystem,  AdminRecords::kNotify,     AdminRecords::kMediaLib,
    AdminRecords::kRotation, AdminRecords::kRestore,   AdminRecords::kHsm,
    AdminRecords::kBackup,  AdminRecords::kArchive,    AdminRecords::kMailVolume,
    AdminRecords::kMediaSet, AdminRecords::kNameEntries,
};

// Each test edits the records the document holds in memory and then compares dumps of the
// installation "inst". The two differ until SaveConfiguration succeeds, which is what lets a test
// tell an edit from a stored value.
class DocumentSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    document_ = world_.OpenNewDocument("inst", {}, &number_);
    // A fatal failure here skips the test body but not TearDown, which is why TearDown checks
    // document_ for null.
    ASSERT_NE(document_, nullptr);
  }
  void TearDown() override {
    // The order counts: the hook goes first so that no test code answers a box from here on, then
    // the link is closed, and the document is destroyed while world_ still exists.
    gui::SetModalHook(nullptr);
    if (document_ != nullptr) (void)document_->GetLink()->Close();
    document_.reset();
  }

  std::vector<std::string> DumpAll() {
    std::vector<std::string> dumps;
    for (AdminRecords kind : kEveryKind) dumps.push_back(world_.Dump("inst", kind));
    return dumps;
  }
  std::string Dump(AdminRecords kind) { return world_.Dump("inst", kind); }

  // The library name in all six library-keyed records, as the media
  // library page writes it.
  void RenameLibrary(const char* name) {
    // The name is the first field of all six buffers, so it can be written without decoding the
    // records. The name must have at most 16 characters: 17 bytes are cleared and strlen(name) are
    // copied, so "NEWLIB" becomes 6 letters followed by 11 zero bytes.
    for (DbTable* table : {document_->GetRotationRecord(), document_->GetRestoreRecord(),
                           document_->GetMediaLibRecord(), document_->GetHsmRecord(),
                           document_->GetBackupRecord(), document_->GetArchiveRecord()}) {
      // Without the clearing, a shorter name would keep the tail of the longer one before it.
      std::memset(table->record->buffer, 0, 17);
      std::memcpy(table->record->buffer, name, std::strlen(name));
    }
  }

  // Writes the path as the whole content of the record, which has no other field here. The path
  // must be shorter than max_length to leave room for its terminator.
  void SetMailPath(const char* path) {
    DbDataFile* file = document_->GetMailVolumeRecord()->record;
    std::memset(file->buffer, 0, file->max_length);
    std::memcpy(file->buffer, path, std::strlen(path));
    // The length counts the terminating zero: "C:\\MAIL\\NEW" has 11 characters and gives 12. An
    // empty path gives 1, so the record itself is still there in the document and only its text is
    // empty.
    file->length = static_cast<uint16_t>(std::strlen(path) + 1);
  }

  // A new recipient appended to the document's list.
  void AppendRecipient(const std::string& user, uint16_t send_mask,
                       uint8_t user_type = kNotifyOperator) {
    // The table is prepared for the session's primary database, but no identifier is chosen here;
    // the identifiers seen in the dumps come from the save. The record starts zeroed, so the
    // e-mail name stays empty.
    DbTable* copy = DB_AllocTable();
    DB_InitNotifyTable(copy, document_->GetSession()->GetPrimaryDatabase(), kScdSingletonKey);
    DbNotifyRecord record{};
    DB_SetFieldText(record.user_name, user.c_str());
    DB_SetFieldText(record.server_name, test::kAdminServer);
    record.user_type = user_type;
    record.send_mask = send_mask;
    DB_PutNotify(copy, record);
    // A failed assertion leaves only this helper, not the test, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(document_->GetNotifyList()->Append(&copy).ok());
  }

  // The list hands the removed table back instead of deleting it, so it has to be deleted here.
  // Later entries move down by one, so a caller removing several goes from the highest index to
  // the lowest.
  void RemoveRecipient(uint32_t index) {
    DbTable* removed = nullptr;
    ASSERT_TRUE(document_->GetNotifyList()->RemoveAt(index, &removed).ok());
    DB_DeleteTable(removed);
  }

  // The dumps print times of day, and the expected texts are in UTC: 1700000000 must read 22:13:20
  // 11/14/23. Declared first, the zone is in force before world_ is built and until after it is
  // destroyed.
  test::ScopedTimeZone zone_{"UTC"};
  test::AdminWorld world_;
  uint32_t number_ = 0;
  std::unique_ptr<CConfigDocument> document_;
};

// Changes at least one thing in each kind of record except the media sets, saves once, and then
// compares whole dumps rather than single fields, so that a save disturbing a neighbouring field
// fails as well.
TEST_F(DocumentSaveTest, EveryRecordAsItsDumpShowsAfterASave) {
  // Taken before any edit, because the expected rotation dump is built from this text further
  // down.
  const std::string rotation_before = Dump(AdminRecords::kRotation);
  EXPECT_EQ(document_->HasChanges(), 0);

  // Reading the record, changing a few fields and putting it back keeps the other fields as
  // loaded. A fresh record would write zeros over them.
  DbSystemRecord system = DB_GetSystem(document_->GetSystemRecord());
  system.max_processes = 3;
  system.distribute_new_hdbs = 0;  // not the document's: the stored value stays
  DB_SetFieldText(system.description, "Head office");
  DB_PutSystem(document_->GetSystemRecord(), system);
  DbMediaLibRecord library = DB_GetMediaLib(document_->GetMediaLibRecord());
  library.current_media_set = 3;
  DB_PutMediaLib(document_->GetMediaLibRecord(), library);
  DbRotationRecord rotation = DB_GetRotation(document_->GetRotationRecord());
  rotation.number_of_weeks = 6;
  DB_PutRotation(document_->GetRotationRecord(), rotation);
  // These four records are decoded from and encoded into their buffers directly. Decoding first
  // matters for the same reason as above, and also keeps the library name at the start of the
  // buffer.
  DbRestoreRecord restore{};
  DB_DecodeRestore(document_->GetRestoreRecord()->record->buffer, &restore);
  restore.overwrite_level = 4;
  DB_EncodeRestore(restore, document_->GetRestoreRecord()->record->buffer);
  DbHsmRecord hsm{};
  DB_DecodeHsm(document_->GetHsmRecord()->record->buffer, &hsm);
  hsm.sleep_time = 120;
  hsm.sort_order = 2;
  DB_EncodeHsm(hsm, document_->GetHsmRecord()->record->buffer);
  DbBackupRecord backup{};
  DB_DecodeBackup(document_->GetBackupRecord()->record->buffer, &backup);
  backup.clear_archive_bit = 1;
  backup.crc_level = 2;
  DB_EncodeBackup(backup, document_->GetBackupRecord()->record->buffer);
  DbArchiveRecord archive{};
  DB_DecodeArchive(document_->GetArchiveRecord()->record->buffer, &archive);
  archive.archive_copies = 3;
  archive.near_line_devices = 9;  // not the document's: the stored value stays
  DB_EncodeArchive(archive, document_->GetArchiveRecord()->record->buffer);
  SetMailPath("C:\\MAIL\\NEW");
  // Entry 0 of the list is the operator, which the dump shows under identifier 11; entry 12 keeps
  // the levels it had.
  DbNotifyRecord operator_entry = DB_GetNotify(document_->NotifyAt(0));
  operator_entry.send_mask = kNotifyWarning;
  DB_PutNotify(document_->NotifyAt(0), operator_entry);
  // The three arguments stand for Note, Warning and Error in that order: 0, 1, 1 comes out in the
  // TRP entry as Warning and Error.
  document_->SetBroadcastLevels(0, 1, 1);
  DbTable* bob = nullptr;
  // Only one of the two names stays, so the name entry dump at the end has to show ALICE alone.
  ASSERT_TRUE(document_->GetNameList()->RemoveAt(1, &bob).ok());
  DB_DeleteTable(bob);
  EXPECT_EQ(document_->HasChanges(), 1);

  Status saved = document_->SaveConfiguration();
  ASSERT_TRUE(saved.ok()) << std::hex << saved.code();
  // A successful save makes the saved state the new basis for comparison; otherwise the window
  // would ask about changes that are already stored.
  EXPECT_EQ(document_->HasChanges(), 0);

  // Both passwords appear as asterisks, the second as 128 of them. "Distribute new HDBs" is still
  // TRUE although the document's record held 0 when it was saved.
  EXPECT_EQ(Dump(AdminRecords::kSystem),
            "\n  User name             :  backup"
            "\n  Password              :  *********"
            "\n  Max. processes        :  3"
            "\n  Distribute new HDBs   :  TRUE"
            "\n  Exception DB lock time:  0"
            "\n  Max. controllers      :  2"
            "\n  Max. exception age    :  14"
            "\n  Max. exceptions in DB :  200"
            "\n  Backup timeout (sec)  :  3600"
            "\n  Restore timeout (sec) :  7200"
            "\n  Utility timeout (sec) :  600"
            "\n  Disable Text Error Log:  FALSE"
            "\n  NDS user name         :  "
            "\n  NDS password          :  " + std::string(128, '*') +
            "\n  Job quene description :  Head office");
  // Builds one entry of the dump. The server, the empty e-mail name and the e-mail levels are the
  // same for all four entries. Where an entry has several levels, the caller passes the
  // continuation lines with their padding inside the levels text.
  const auto recipient = [](int id, const std::string& user, const char* type,
                            const std::string& levels) {
    return "\n\n  Identifier                 :  " + std::to_string(id) +
           "\n  User Name                  :  " + user +
           "\n  Server Name                :  TESTHOST"
           "\n  E-mail Name                :  "
           "\n  User type                  :  " + type +
           "\n  Notify by SEND messages on::  " + levels +
           "\n  Notify by E-mail on:       :  None\n--";
  };
  // Identifiers 1 and 2 are the system entries, which do not come from the recipient list; 11 and
  // 12 are the list's two recipients in their order. The save has to write the first of these
  // groups from the broadcast levels and the second from the list.
  EXPECT_EQ(Dump(AdminRecords::kNotify),
            recipient(1, "TRP", "Unknown <Value = 0>",
                      "Warning\n                             :  Error") +
                recipient(2, "SYS", "Unknown <Value = 0>", "Note") +
                recipient(11, "KESTRALI\\OPERATOR", "Operator", "Warning") +
                recipient(12, world_.Account(), "Admin",
                          "Note\n                             :  Warning"
                          "\n                             :  Error"));
  // Only the current media set differs from what was loaded. The name is unchanged, so the save
  // must neither add a second library record nor touch the times.
  EXPECT_EQ(Dump(AdminRecords::kMediaLib),
            "\n\n  Library name        :  LIB"
            "\n  Is Active           :  TRUE"
            "\n  Rotation type       :  Tower of Hanoi <Value = 1>"
            "\n  First media set id  :  1"
            "\n  Last media set id   :  3"
            "\n  Active media sets   :  2"
            "\n  Current rot state   :  0x0005"
            "\n  Current media set   :  3"
            "\n  Auto job id         :  000000:010180:204514"
            "\n  Last auto completed?:  FALSE"
            "\n  Did auto rotate?    :  FALSE"
            "\n  Last rotation time  :  20:53:20 11/21/23 (1700600000)"
            "\n  Last session id     :  0"
            "\n  Last auto failed?   :  FALSE"
            "\n  Time created        :  22:13:20 11/14/23 (1700000000)"
            "\n  Time deactivated    :  00:00:00 01/01/70 (0)\n--");
  // Replaces the single character after the label, which works because the number of weeks has one
  // digit both before and after. The rest of the dump must match the earlier one exactly.
  std::string rotation_after = rotation_before;
  const std::string weeks = "Number of weeks       :  ";
  rotation_after.replace(rotation_after.find(weeks) + weeks.size(), 1, "6");
  EXPECT_EQ(Dump(AdminRecords::kRotation), rotation_after);
  EXPECT_EQ(Dump(AdminRecords::kRestore),
            "\n\n  Library name        :  LIB"
            "\n  Use crc verification:  TRUE"
            "\n  Overwrite level     :  Rename (4)\n--");
  EXPECT_EQ(Dump(AdminRecords::kHsm),
            "\n\n  Library name           :  LIB"
            "\n  Sleep Time             :  120"
            "\n  Volume Throttle        :  0"
            "\n  Recall Throttle        :  0"
            "\n  Monitoring enabled     :  TRUE"
            "\n  Auto migrate enabled   :  FALSE"
            "\n  Demigrate enabled      :  FALSE"
            "\n  Sort order             :  Length of eligibility (2)"
            "\n  Report style           :  Brief (0)"
            "\n  Default low water mark :  70 %"
            "\n  Default high water mark:  90 %"
            "\n  Default monitor        :  FALSE"
            "\n  Default auto migrate   :  FALSE"
            "\n  Default demigrate      :  FALSE\n--");
  EXPECT_EQ(Dump(AdminRecords::kBackup),
            "\n\n  Library name          :  LIB"
            "\n  Use compression       :  TRUE"
            "\n  Clear archive bit     :  TRUE"
            "\n  CRC verification level:  Verify (2)\n--");
  // The number of near line devices is still 2, not the 9 put into the document's record, while
  // the copies beside it changed to 3. The save therefore merges fields and does not copy the
  // buffer whole.
  EXPECT_EQ(Dump(AdminRecords::kArchive),
            "\n\n  Library name               :  LIB"
            "\n  Number of near line sets   :  1"
            "\n  Number of near line devices:  2"
            "\n  Separate archives          :  TRUE"
            "\n  Archive to all sets        :  FALSE"
            "\n  Archive copies             :  3"
            "\n  Auto migration level       :  80 %"
            "\n  Phantom file type          :  None <Value = 0>\n--");
  EXPECT_EQ(Dump(AdminRecords::kMailVolume), "\n  Volume path:  C:\\MAIL\\NEW");
  EXPECT_EQ(Dump(AdminRecords::kNameEntries),
            "\n  Number:  10001"
            "\n  Name  :  KESTRALI\\ALICE"
            "\n  Kind  :  Account"
            "\n  Flag  :  0\n--");

  // The installation takes the job queue description as its name.
  char name[128] = {};
  // number_ is what OpenNewDocument gave out for this installation, and the list of installations
  // is asked by that number, not through the document.
  ASSERT_TRUE(world_.list().GetInstallationName(number_, name, sizeof(name)).ok());
  EXPECT_STREQ(name, "Head office");
  EXPECT_EQ(document_->GetTitle(), "Head office");
}

// The loaded library has two active media sets. Renaming it then gives two library records: the
// old one, closed, and a new one that starts empty.
TEST_F(DocumentSaveTest, RenameWithMediaSetsInUseKeepsTheOldLibraryInactive) {
  // Installed after SetUp has opened the document, so the loaded record keeps its own creation
  // time. From here on the time is fixed, and the two times written by the save can be compared to
  // the second.
  test::FakeClock clock(1800000000);  // 2027-01-15 08:00:00 UTC
  test::ScopedClock scoped(&clock);
  EXPECT_EQ(document_->AcceptLibraryName("NEWLIB", 1), 1);
  RenameLibrary("NEWLIB");
  Status saved = document_->SaveConfiguration();
  ASSERT_TRUE(saved.ok()) << std::hex << saved.code();
  // The loaded name has to follow the save. Were it still LIB, the next save would see a
  // difference from the record's name again.
  EXPECT_EQ(document_->LoadedLibraryName(), "NEWLIB");
  // The parameters are the fields in which the old and the new record differ; what stands in the
  // text itself, such as last media set 3 and current media set 2, is the same in both.
  const auto library = [](const char* name, const char* active, const char* first,
                          const char* sets, const char* state, const char* rotated,
                          const char* created, const char* deactivated) {
    return std::string("\n\n  Library name        :  ") + name +
           "\n  Is Active           :  " + active +
           "\n  Rotation type       :  Tower of Hanoi <Value = 1>"
           "\n  First media set id  :  " + first +
           "\n  Last media set id   :  3"
           "\n  Active media sets   :  " + sets +
           "\n  Current rot state   :  " + state +
           "\n  Current media set   :  2"
           "\n  Auto job id         :  000000:010180:204514"
           "\n  Last auto completed?:  FALSE"
           "\n  Did auto rotate?    :  FALSE"
           "\n  Last rotation time  :  " + rotated +
           "\n  Last session id     :  0"
           "\n  Last auto failed?   :  FALSE"
           "\n  Time created        :  " + created +
           "\n  Time deactivated    :  " + deactivated + "\n--";
  };
  // The old record keeps its sets, state and times and changes only to inactive with a
  // deactivation time. The new one takes over the rotation type, starts at media set 3 with no
  // active sets and state 0, and its creation time equals the old one's deactivation time.
  EXPECT_EQ(Dump(AdminRecords::kMediaLib),
            library("LIB", "FALSE", "1", "2", "0x0005", "20:53:20 11/21/23 (1700600000)",
                    "22:13:20 11/14/23 (1700000000)", "08:00:00 01/15/27 (1800000000)") +
                library("NEWLIB", "TRUE", "3", "0", "0x0000", "00:00:00 01/01/70 (0)",
                        "08:00:00 01/15/27 (1800000000)", "00:00:00 01/01/70 (0)"));
  // Every media set in use is reset.
  const std::string sets = Dump(AdminRecords::kMediaSet);
  EXPECT_EQ(sets.find("Sequence           :  1"), std::string::npos) << sets;
  EXPECT_EQ(sets.find("Sequence           :  2"), std::string::npos) << sets;
  // The settings records moved to the new name.
  for (AdminRecords kind : {AdminRecords::kRotation, AdminRecords::kRestore, AdminRecords::kHsm,
                            AdminRecords::kBackup, AdminRecords::kArchive}) {
    // The colon and two spaces in front and the line end behind pin the whole name. A search for
    // "LIB" alone would also hit the end of "NEWLIB" and fail the second check.
    const std::string dump = Dump(kind);
    EXPECT_NE(dump.find(":  NEWLIB\n"), std::string::npos) << dump;
    EXPECT_EQ(dump.find(":  LIB\n"), std::string::npos) << dump;
  }
  // A second save renames nothing again.
  const std::vector<std::string> after_first = DumpAll();
  ASSERT_TRUE(document_->SaveConfiguration().ok());
  EXPECT_EQ(DumpAll(), after_first);
}

// The counterpart of the test above: with no media set active there is nothing the old library has
// to be kept for, so its record simply gets the new name.
TEST_F(DocumentSaveTest, RenameWithoutMediaSetsInUseRenamesInPlace) {
  DbMediaLibRecord library = DB_GetMediaLib(document_->GetMediaLibRecord());
  library.active_media_sets = 0;
  DB_PutMediaLib(document_->GetMediaLibRecord(), library);
  // Saved separately, before the rename, so that the count of 0 is already stored when the second
  // save has to choose between the two ways of renaming.
  ASSERT_TRUE(document_->SaveConfiguration().ok());
  RenameLibrary("NEWLIB");
  ASSERT_TRUE(document_->SaveConfiguration().ok());
  const std::string dump = Dump(AdminRecords::kMediaLib);
  // The first "LIB" before a line end must be the tail of "NEWLIB", three characters into it. An
  // old LIB record listed in front would be found earlier and break the equality.
  EXPECT_EQ(dump.find("LIB\n"), dump.find("NEWLIB\n") + 3) << dump;  // one record
  // The old creation time shows that the record was kept and not made anew, and the sequence 2
  // below shows that the media sets were not reset.
  EXPECT_NE(dump.find("Time created        :  22:13:20 11/14/23 (1700000000)"), std::string::npos);
  EXPECT_NE(Dump(AdminRecords::kMediaSet).find("Sequence           :  2"), std::string::npos);
}

TEST_F(DocumentSaveTest, EmptyMailPathRemovesTheRecord) {
  SetMailPath("");
  EXPECT_EQ(document_->HasChanges(), 1);
  ASSERT_TRUE(document_->SaveConfiguration().ok());
  EXPECT_EQ(Dump(AdminRecords::kMailVolume), "<none>");
  // An empty path in the document and no stored record count as the same. If they did not, the
  // window would ask to save after each removal.
  EXPECT_EQ(document_->HasChanges(), 0);
  // The document's own record has to remain usable after the stored one is gone, so that a later
  // path creates the record again.
  SetMailPath("D:\\POST");
  EXPECT_EQ(document_->HasChanges(), 1);
  ASSERT_TRUE(document_->SaveConfiguration().ok());
  EXPECT_EQ(Dump(AdminRecords::kMailVolume), "\n  Volume path:  D:\\POST");
}

TEST_F(DocumentSaveTest, FiftyRecipientsAreStoredInListOrder) {
  // The two recipients of the installation have to go first, because fifty fill the list. Index 1
  // goes before index 0: the other way round, the list would have only one entry left, at index 0,
  // when index 1 is asked for.
  RemoveRecipient(1);
  RemoveRecipient(0);
  for (int i = 0; i < 50; ++i) {
    char user[32];
    std::snprintf(user, sizeof(user), "KESTRALI\\USER%02d", i);
    // The first is an administrator: a list without one is not saved.
    ASSERT_NO_FATAL_FAILURE(
        AppendRecipient(user, kNotifyError, i == 0 ? kNotifyAdmin : kNotifyOperator));
  }
  EXPECT_TRUE(document_->GetNotifyList()->IsFull());
  ASSERT_TRUE(document_->SaveConfiguration().ok());
  // Stored identifiers 111 to 160 in list order; 101 and 102 stay.
  std::string expected;
  const std::string dump = Dump(AdminRecords::kNotify);
  // Each search starts where the last entry was found, so the order is checked as well as the
  // presence. If USER03 were stored in front of USER02, the search for USER03 would start behind
  // it and find nothing.
  size_t at = 0;
  for (int i = 0; i < 50; ++i) {
    char entry[96];
    // Identifier and name are searched as one text, so each user must have its own number: USER00
    // has 11 and USER49 has 60 in the dump.
    std::snprintf(entry, sizeof(entry),
                  "Identifier                 :  %d\n  User Name                  :  "
                  "KESTRALI\\USER%02d\n",
                  11 + i, i);
    at = dump.find(entry, at);
    ASSERT_NE(at, std::string::npos) << entry;
  }
  // The line end keeps "1" from matching 10 or 11. Number 61 must not occur, since the fifty
  // entries end at 60.
  EXPECT_NE(dump.find("Identifier                 :  1\n"), std::string::npos);
  EXPECT_NE(dump.find("Identifier                 :  2\n"), std::string::npos);
  EXPECT_EQ(dump.find("Identifier                 :  61\n"), std::string::npos);
}

// Makes two valid changes beside the invalid one. A save that wrote records one after another
// until it met the duplicate could leave the new process limit or the removed mail volume behind,
// and the dumps would show it.
TEST_F(DocumentSaveTest, DuplicateRecipientRefusesTheSaveWithEveryRecordIntact) {
  const std::vector<std::string> before = DumpAll();
  DbSystemRecord system = DB_GetSystem(document_->GetSystemRecord());
  system.max_processes = 9;
  DB_PutSystem(document_->GetSystemRecord(), system);
  SetMailPath("");
  // The operator again, in other case: the same recipient.
  ASSERT_NO_FATAL_FAILURE(AppendRecipient("kestrali\\operator", kNotifyNote));
  Status refused = document_->SaveConfiguration();
  EXPECT_EQ(refused.code(), kDbDuplicateRecord);
  EXPECT_EQ(DumpAll(), before);
  // The refusal costs the user nothing: the edits remain in the document and can be saved once the
  // duplicate is gone.
  EXPECT_EQ(document_->HasChanges(), 1);
  EXPECT_EQ(document_->LoadedLibraryName(), "LIB");
}

TEST_F(DocumentSaveTest, TrapRecordWrittenFromTheDocumentOtherSystemEntriesKept) {
  document_->ClearBroadcastLevels();
  EXPECT_EQ(document_->HasChanges(), 1);
  ASSERT_TRUE(document_->SaveConfiguration().ok());
  const std::string dump = Dump(AdminRecords::kNotify);
  // The search text runs over several lines from the identifier to the levels, so that "None" is
  // certain to belong to the TRP entry and not to another one.
  EXPECT_NE(dump.find("Identifier                 :  1\n  User Name                  :  TRP\n"
                      "  Server Name                :  TESTHOST\n"
                      "  E-mail Name                :  \n"
                      "  User type                  :  Unknown <Value = 0>\n"
                      "  Notify by SEND messages on::  None"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find("Identifier                 :  2\n  User Name                  :  SYS"),
            std::string::npos);
  // The recipient list never held the system entries.
  EXPECT_EQ(document_->GetNotifyList()->Count(), 2u);
}

// The question at close: asked only with changes; Cancel keeps the window
// and the records; No closes without saving; Yes saves; Yes with a save
// that fails keeps the window.
class DocumentCloseTest : public DocumentSaveTest {
 protected:
  // Runs CanCloseFrame answering `answer`; the boxes shown.
  int Close(int answer, std::vector<gui::ModalInfo>* boxes) {
    // The hook refers to the local answer and the caller's vector, so it is removed again before
    // this function returns. It gives the same answer to each box, including one that reports a
    // failed save.
    gui::SetModalHook([&](const gui::ModalInfo& info) {
      boxes->push_back(info);
      return answer;
    });
    const int result = document_->CanCloseFrame(nullptr);
    gui::SetModalHook(nullptr);
    return result;
  }
  // Sets a fixed value instead of counting up, so calling it again while the change is still
  // unsaved alters nothing further.
  void MakeChange() {
    DbSystemRecord system = DB_GetSystem(document_->GetSystemRecord());
    system.max_processes = 4;
    DB_PutSystem(document_->GetSystemRecord(), system);
  }
  // Supplies the string table from which the text of the question is loaded; the save tests above
  // do without it.
  test::AdminResources resources_;
};

TEST_F(DocumentCloseTest, WithoutChangesNothingIsAsked) {
  std::vector<gui::ModalInfo> boxes;
  // Cancel is the answer that would keep the window open, so a question asked by mistake would
  // show in the result as well as in the list of boxes.
  EXPECT_EQ(Close(gui::IDCANCEL, &boxes), gui::TRUE);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(DocumentCloseTest, Answers) {
  std::string question;
  ASSERT_TRUE(gui::AfxLoadString(kIdsSaveChanges, &question));
  const std::string stored = Dump(AdminRecords::kSystem);
  struct Case {
    int answer;
    int result;
    bool saved;
  };
  // Yes has to come last. The three cases share one document and one stored dump: Cancel and No
  // leave the stored limit as it was, but after Yes it is 4, so another MakeChange would change
  // nothing and no box would appear.
  const Case cases[] = {{gui::IDCANCEL, gui::FALSE, false},
                        {gui::IDNO, gui::TRUE, false},
                        {gui::IDYES, gui::TRUE, true}};
  for (const Case& c : cases) {
    MakeChange();
    std::vector<gui::ModalInfo> boxes;
    EXPECT_EQ(Close(c.answer, &boxes), c.result) << c.answer;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, question);
    EXPECT_EQ(boxes[0].type, gui::MB_YESNOCANCEL | gui::MB_ICONQUESTION);
    EXPECT_EQ(Dump(AdminRecords::kSystem) != stored, c.saved) << c.answer;
    EXPECT_EQ(document_->HasChanges(), c.saved ? 0 : 1);
  }
}

TEST_F(DocumentCloseTest, YesWithAFailedSaveKeepsTheWindow) {
  // The same recipient twice makes the save fail, as in the duplicate test above.
  ASSERT_NO_FATAL_FAILURE(AppendRecipient("KESTRALI\\OPERATOR", kNotifyNote));
  std::vector<gui::ModalInfo> boxes;
  EXPECT_EQ(Close(gui::IDYES, &boxes), gui::FALSE);
  // At least one box, not exactly one, because the failed save may put up a message of its own
  // after the question.
  ASSERT_GE(boxes.size(), 1u);
  EXPECT_EQ(document_->HasChanges(), 1);
}

}  // namespace
}  // namespace orv
