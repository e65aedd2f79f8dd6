// The configuration document over real installations: loading the records,
// the lists and the trap record, holding the job queue, the trap levels, a
// change of rotation type and the library name check.
#include <gtest/gtest.h>

#include <string>

#include "admin/config_document.h"
#include "adminlib/record_additions.h"
#include "database/control/library_settings_records.h"
#include "database/control/media_lib_record.h"
#include "database/control/notify_record.h"
#include "database/control/rotation_record.h"
#include "database/control/system_record.h"
#include "tests/admin/support/admin_installation.h"

namespace orv {
namespace {

// Checks what a configuration document holds right after it is opened over an installation built
// for the test, and what changes when its setters run. The installation number returned by
// MakeInstallation goes to OpenDocument, which reports through a Status; OpenNewDocument is the
// short way for tests that need neither. The records are then decoded from the document's tables
// and compared field by field. A loaded document holds the job queue until its link is closed, so
// the tests that load one close the link at the end. Each test gets its own world_, because the
// framework builds a new fixture object for each.
class DocumentLoadTest : public ::testing::Test {
 protected:
  test::AdminWorld world_;
};

DbNotifyRecord NotifyOf(DbTable* table) { return DB_GetNotify(table); }

TEST_F(DocumentLoadTest, LoadsRecordsListsAndHoldsTheQueue) {
  const uint32_t number = world_.MakeInstallation("inst");
  ASSERT_NE(number, 0u);
  // State before the open: the baseline for the 1 expected while the document is held and for the
  // 3 expected again after the close.
  EXPECT_EQ(world_.QueueState("inst"), 3);
  Status status;
  auto document = world_.OpenDocument(number, &status);
  ASSERT_TRUE(status.ok()) << std::hex << status.code();
  EXPECT_EQ(document->IsLoaded(), 1);
  EXPECT_EQ(document->GetTitle(), "Main office");
  EXPECT_EQ(document->GetInstallation(), number);
  EXPECT_EQ(document->GetDisplayName(), world_.SystemPath("inst"));

  // The job queue description takes the installation's name at once.
  const DbSystemRecord system = DB_GetSystem(document->GetSystemRecord());
  EXPECT_STREQ(system.description, "Main office");
  EXPECT_EQ(system.distribute_new_hdbs, 1);
  EXPECT_EQ(system.backup_timeout, 3600u);
  // An unmodified record together with the name in the dump shows that the new description was
  // already written to the table, not left pending in memory.
  EXPECT_FALSE(DB_IsRecordModified(document->GetSystemRecord()));
  EXPECT_NE(world_.Dump("inst", test::AdminRecords::kSystem).find("Main office"),
            std::string::npos);

  EXPECT_EQ(document->LoadedLibraryName(), "LIB");
  EXPECT_EQ(document->CurrentLibraryName(), "LIB");
  EXPECT_FALSE(document->IsGfsRotation());
  DbArchiveRecord archive{};
  DB_DecodeArchive(document->GetArchiveRecord()->record->buffer, &archive);
  EXPECT_EQ(archive.near_line_devices, 2);
  EXPECT_STREQ(reinterpret_cast<const char*>(document->GetMailVolumeRecord()->record->buffer),
               "C:\\MAIL\\VOLUME");

  // Recipients only: the test account and the operator, in key order.
  ASSERT_EQ(document->GetNotifyList()->Count(), 2u);
  // (in recipient order: user names compared case-blind)
  EXPECT_STREQ(NotifyOf(document->NotifyAt(0)).user_name, "KESTRALI\\OPERATOR");
  EXPECT_EQ(NotifyOf(document->NotifyAt(1)).user_name, world_.Account());
  EXPECT_EQ(NotifyOf(document->NotifyAt(0)).stored_identifier, 111);
  EXPECT_EQ(NotifyOf(document->NotifyAt(1)).stored_identifier, 112);
  EXPECT_EQ(document->GetNameList()->Count(), 2u);
  ASSERT_NE(document->GetTrapRecord(), nullptr);
  int note = 0, warning = 0, error = 0;
  // The three levels come from the trap record, so this is read only after that record is known to
  // exist.
  document->GetBroadcastLevels(&note, &warning, &error);
  EXPECT_EQ(note, 1);
  EXPECT_EQ(warning, 0);
  EXPECT_EQ(error, 1);

  // The queue is held while the document is open, given back at close.
  EXPECT_EQ(world_.QueueState("inst"), 1);
  ASSERT_TRUE(document->GetLink()->Close().ok());
  EXPECT_EQ(world_.QueueState("inst"), 3);
}

TEST_F(DocumentLoadTest, GfsInstallationWithoutMailVolumeOrTrapRecord) {
  test::AdminInstallationOptions options;
  options.rotation_type = 2;
  options.mail_volume = nullptr;
  options.trap_record = false;
  auto document = world_.OpenNewDocument("gfs", options);
  ASSERT_NE(document, nullptr);
  EXPECT_TRUE(document->IsGfsRotation());
  // Without a mail volume the record is still there and its text is empty, whereas a missing trap
  // record gives a null pointer.
  EXPECT_EQ(document->GetMailVolumeRecord()->record->buffer[0], 0);
  EXPECT_EQ(document->GetTrapRecord(), nullptr);
  // Sevens mark the outputs as untouched: 7 + 7 + 7 = 21, and a level written as 0 or 1 would
  // lower the sum.
  int note = 7, warning = 7, error = 7;
  document->GetBroadcastLevels(&note, &warning, &error);
  EXPECT_EQ(note + warning + error, 21);  // nothing present: left as they were

  // With no trap record present, setting the levels creates one. The arguments run note, warning,
  // error, so 0, 1, 1 must give a mask of warning and error only.
  document->SetBroadcastLevels(0, 1, 1);
  ASSERT_NE(document->GetTrapRecord(), nullptr);
  const DbNotifyRecord trap = DB_GetNotify(document->GetTrapRecord());
  EXPECT_EQ(trap.send_mask, kNotifyWarning | kNotifyError);
  EXPECT_EQ(trap.stored_identifier, 101);
  EXPECT_STREQ(trap.user_name, kTrapUserName);
  // Cleared first, so that the ones expected for warning and error can only come from the new
  // record.
  note = warning = error = 0;
  document->GetBroadcastLevels(&note, &warning, &error);
  EXPECT_EQ(note, 0);
  EXPECT_EQ(warning, 1);
  EXPECT_EQ(error, 1);
  (void)document->GetLink()->Close();
}

TEST_F(DocumentLoadTest, RunningJobRefusesTheDocumentAndLeavesTheStateWord) {
  const uint32_t number = world_.MakeInstallation("inst");
  ASSERT_NE(number, 0u);
  world_.AddJob("inst", false);
  world_.AddJob("inst", true);
  Status status;
  auto document = world_.OpenDocument(number, &status);
  EXPECT_EQ(status.code(), kApJobRunning);
  // A refused open still returns a document object, so a caller has to look at the status or
  // IsLoaded, not at the pointer.
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->IsLoaded(), 0);
  // The refusal must not leave the queue held: the state is the same 3 an installation has before
  // any open.
  EXPECT_EQ(world_.QueueState("inst"), 3);
}

TEST_F(DocumentLoadTest, RotationTypeChangeResetsArchiveLibraryAndRotation) {
  auto document = world_.OpenNewDocument("inst");
  ASSERT_NE(document, nullptr);
  // Type 2 is the value that makes IsGfsRotation true in the test above. The reset changes the
  // records in the open document, which are decoded again below.
  document->ResetForRotationType(2);
  DbArchiveRecord archive{};
  DB_DecodeArchive(document->GetArchiveRecord()->record->buffer, &archive);
  EXPECT_EQ(archive.separate_archives, 0);
  EXPECT_EQ(archive.archive_copies, 3);
  EXPECT_EQ(archive.near_line_devices, 2);
  EXPECT_EQ(DB_GetMediaLib(document->GetMediaLibRecord()).active_media_sets, 0);
  const DbRotationRecord rotation = DB_GetRotation(document->GetRotationRecord());
  // The library name survives the reset, while the active media sets drop to 0.
  EXPECT_STREQ(rotation.library_name, "LIB");
  EXPECT_EQ(rotation.yearly_backup_day, 365);
  (void)document->GetLink()->Close();
}

TEST_F(DocumentLoadTest, LibraryNameCheck) {
  auto document = world_.OpenNewDocument("inst");
  ASSERT_NE(document, nullptr);
  struct Case {
    const char* name;
    // Nonzero also refuses a name equal to the current one; zero lets it pass.
    int check;
    int accepted;
    const char* current_after;
  };
  // The rows share one document and their order matters: once "NEWLIB" is accepted it is the
  // current name, which is why "newlib" is then refused as unchanged. "AB" fails and "ABC" passes,
  // so three characters are enough.
  const Case cases[] = {
      {"LIB", 0, 1, "LIB"},      // unchanged, no check
      {"LIB", 1, 0, "LIB"},      // unchanged, checked
      {"AB", 0, 0, "LIB"},       // too short
      {"A", 1, 0, "LIB"},
      {"OTHER", 0, 0, "LIB"},    // a media set's library
      {"other", 1, 0, "LIB"},    // compared in upper case
      {"NEWLIB", 1, 1, "NEWLIB"},
      {"newlib", 1, 0, "NEWLIB"},  // the same name in other case is unchanged
      {"ABC", 0, 1, "ABC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(document->AcceptLibraryName(c.name, c.check), c.accepted) << c.name << c.check;
    // A refused name must leave the current one as it was.
    EXPECT_EQ(document->CurrentLibraryName(), c.current_after) << c.name;
  }
  // Accepted names move only the current name; the loaded one stays "LIB" even after "NEWLIB" and
  // "ABC".
  EXPECT_EQ(document->LoadedLibraryName(), "LIB");
  (void)document->GetLink()->Close();
}

}  // namespace
}  // namespace orv
