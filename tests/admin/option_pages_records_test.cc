// The option pages over documents loaded from real installations: the
// values the records hold are shown, every field edited is saved through
// the document and read back from the database through the record code; the archive-copies
// question of a Tower of Hanoi and of a GFS library comes once per page
// life; a GFS library has no near-line sets; a restore time-out past the
// hour shows as unlimited and is kept while unchanged.
#include <gtest/gtest.h>

#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "admin/config_document.h"
#include "admin/migration_options_page.h"
#include "admin/retention_page.h"
#include "admin/rotation_ids.h"
#include "admin/verify_options_page.h"
#include "database/control/library_settings_records.h"
#include "database/control/rotation_record.h"
#include "database/control/system_record.h"
#include "guilib/resource_file_source.h"
#include "platform/gui/button.h"
#include "platform/gui/combo_box.h"
#include "platform/gui/dialog.h"
#include "platform/gui/dialog_items.h"
#include "platform/gui/message_box.h"
#include "platform/gui/resources.h"
#include "platform/gui/win_app.h"
#include "tests/admin/support/admin_installation.h"
#include "tests/admin/support/admin_resources.h"

namespace orv {
namespace {

using gui::UINT;

// Keeps several pages open at once over one document that was loaded from an installation. Saving
// a page changes the document's record copies; the database sees the change when SaveConfiguration
// runs, so a test that reads back from the database must call both.
class OptionPagesRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(frame_.Create(nullptr, gui::RECT{0, 0, 620, 460}, "options"));
    frame_.ShowWindow(gui::SW_SHOW);
  }
  void TearDown() override {
    // A hook left in place could hold references to a test's locals, so it is cleared before
    // closing the pages can call it.
    gui::SetModalHook(nullptr);
    ClosePages();
    frame_.DestroyWindow();
    // The link is closed while the document that owns the way to it still exists. The result is
    // dropped, as the checks are over by then.
    if (document_ != nullptr) (void)document_->GetLink()->Close();
    document_.reset();
  }

  void Load(const test::AdminInstallationOptions& options = {}) {
    // number_ receives the number by which OpenDocument can load the same installation a second
    // time.
    document_ = world_.OpenNewDocument("inst", options, &number_);
    ASSERT_NE(document_, nullptr);
  }
  // The pages go before their document.
  void ClosePages() {
    // Both calls need the live page object, so the objects are freed in one go after the loop.
    for (auto& page : pages_) {
      page->ReleaseControls();
      page->DestroyWindow();
    }
    pages_.clear();
  }
  // Returns the concrete type, so that a test can reach accessors such as archive_copies_asked().
  // The page stays owned by pages_, and the pointer is good until ClosePages. The document must be
  // set and the window created before LoadRecords, which reads the one and fills the controls of
  // the other.
  template <class Page>
  Page* Open() {
    auto page = std::make_unique<Page>();
    page->m_pDocument = document_.get();
    EXPECT_TRUE(page->Create(gui::WS_CHILD, gui::RECT{0, 0, 620, 460}, &frame_, 0xE900));
    page->LoadRecords();
    Page* raw = page.get();
    pages_.push_back(std::move(page));
    return raw;
  }
  // Saves every open page; each dialog met is recorded and answered.
  std::vector<UINT> SaveAll(int answer = gui::IDOK) {
    std::vector<UINT> met;
    // The hook refers to the local list `met`, so it has to be removed again before this function
    // returns. An empty result means that the save asked nothing.
    gui::SetModalHook([&](const gui::ModalInfo& info) {
      met.push_back(info.template_id);
      return answer;
    });
    for (auto& page : pages_) page->SaveRecords();
    gui::SetModalHook(nullptr);
    return met;
  }

  // The casts in these helpers are unchecked: the id passed must belong to a control of that kind
  // on the page.
  static gui::CButton* Box(gui::CWnd* page, UINT id) { return static_cast<gui::CButton*>(page->GetDlgItem(id)); }
  static gui::CComboBox* List(gui::CWnd* page, UINT id) {
    return static_cast<gui::CComboBox*>(page->GetDlgItem(id));
  }
  static std::string Text(gui::CWnd* page, UINT id) { return page->GetDlgItem(id)->GetWindowText(); }
  // Types `keys` over the whole text of field `id`.
  static void TypeOver(gui::CWnd* page, UINT id, const char* keys) {
    gui::FocusItem(page->GetDlgItem(id));
    // The range 0 to -1 selects the whole text, so the first key replaces the old value instead of
    // being added to it.
    static_cast<gui::CEdit*>(page->GetDlgItem(id))->SetSel(0, -1);
    QTest::keyClicks(page->GetDlgItem(id)->widget(), keys);
  }

  test::AdminWorld world_;
  uint32_t number_ = 0;
  test::AdminResources resources_;
  std::unique_ptr<CConfigDocument> document_;
  gui::CWnd frame_;
  // Declared after document_ and frame_ and therefore destroyed before them, which matters because
  // each page holds plain pointers to both.
  std::vector<std::unique_ptr<CConfigPage>> pages_;
};

// Takes the values from record to control, back to the record, then through the database. The
// three pages are open together because they share records: retention and verification both write
// to the rotation and backup records, and neither save may undo the other.
TEST_F(OptionPagesRecordsTest, EveryFieldIsShownSavedAndReadBack) {
  Load();
  auto* retention = Open<CRetentionPage>();
  auto* migration = Open<CMigrationOptionsPage>();
  auto* verify = Open<CVerifyOptionsPage>();

  // As the installation stores them.
  EXPECT_EQ(Text(retention, kIdcBackupDaysKept), "0");
  EXPECT_EQ(Box(retention, kIdcClearArchiveBit)->GetCheck(), 0);
  EXPECT_EQ(Text(migration, kIdcArchiveCopies), "2");
  EXPECT_EQ(Box(migration, kIdcSeparateArchives)->GetCheck(), 1);
  EXPECT_EQ(Box(migration, kIdcArchiveToAllSets)->GetCheck(), 0);
  EXPECT_EQ(Box(migration, kIdcNearLineSets)->GetCheck(), 1);
  // Enabled for this rotation type; with rotation_type 2 the same box is clear and disabled.
  EXPECT_TRUE(Box(migration, kIdcNearLineSets)->IsWindowEnabled());
  EXPECT_EQ(Box(migration, kIdcPhantomFiles)->GetCheck(), 0);
  EXPECT_EQ(Box(migration, kIdcDefaultMonitor)->GetCheck(), 0);
  // Disabled because the monitor box above it is clear.
  EXPECT_FALSE(Box(migration, kIdcDefaultAutoMigrate)->IsWindowEnabled());
  EXPECT_EQ(Text(migration, kIdcSleepTime), "60");
  EXPECT_EQ(List(migration, kIdcSortOrder)->GetCurSel(), 0);  // Size
  EXPECT_EQ(Text(migration, kIdcHighWaterMark), "90");
  EXPECT_EQ(Text(migration, kIdcLowWaterMark), "70");
  EXPECT_EQ(Text(migration, kIdcRestoreTimeout), "Unlimited");  // two hours: past the hour
  EXPECT_EQ(Box(verify, kIdcUseCompression)->GetCheck(), 1);
  EXPECT_EQ(List(verify, kIdcCrcLevel)->GetCurSel(), 0);  // Calculate
  EXPECT_EQ(Box(verify, kIdcRestoreCrc)->GetCheck(), 1);
  EXPECT_EQ(Box(verify, kIdcEjectMedia)->GetCheck(), 0);

  // Every field changed as the user does it.
  TypeOver(retention, kIdcBackupDaysKept, "365");
  Box(retention, kIdcClearArchiveBit)->Click();
  TypeOver(migration, kIdcArchiveCopies, "4");
  Box(migration, kIdcArchiveToAllSets)->Click();
  Box(migration, kIdcSeparateArchives)->Click();
  Box(migration, kIdcPhantomFiles)->Click();
  // The monitor box is clicked first, since the next two boxes take no click until it is checked.
  Box(migration, kIdcDefaultMonitor)->Click();
  Box(migration, kIdcDefaultAutoMigrate)->Click();
  Box(migration, kIdcDefaultDemigrate)->Click();
  TypeOver(migration, kIdcSleepTime, "300");
  // Index 2 is stored as 2, while indexes 0 and 1 are stored the other way round, as 1 and 0.
  List(migration, kIdcSortOrder)->SetCurSel(2);
  TypeOver(migration, kIdcHighWaterMark, "95");
  // 95 over 5 keeps the high mark above the low one, so the save below does not open the
  // water-marks dialog.
  TypeOver(migration, kIdcLowWaterMark, "5");
  // 45 minutes lie within the hour and are stored as 45 * 60 = 2700 seconds, not as the unlimited
  // value.
  TypeOver(migration, kIdcRestoreTimeout, "45");
  Box(verify, kIdcUseCompression)->Click();
  List(verify, kIdcCrcLevel)->SetCurSel(2);
  Box(verify, kIdcRestoreCrc)->Click();
  Box(verify, kIdcEjectMedia)->Click();
  // Two sets on site, four copies: no question about the copies.
  EXPECT_EQ(SaveAll(), std::vector<UINT>{});
  // Through the database: saved, then loaded again into a new document.
  Status saved = document_->SaveConfiguration();
  ASSERT_TRUE(saved.ok()) << std::hex << saved.code();
  ASSERT_TRUE(document_->GetLink()->Close().ok());
  // The pages still point at the old document, which the assignment to document_ below destroys.
  ClosePages();
  Status status;
  document_ = world_.OpenDocument(number_, &status);
  ASSERT_TRUE(status.ok()) << std::hex << status.code();

  const DbRotationRecord rotation = DB_GetRotation(document_->GetRotationRecord());
  // 365 days * 86400 seconds.
  EXPECT_EQ(rotation.backup_days_kept, 31536000u);
  EXPECT_EQ(rotation.media_sets_on_site, 2);
  // The page has one eject box, and its value goes to every operation of the rotation.
  for (const RotationOperations& ops : rotation.operations) EXPECT_EQ(ops.eject_media, 1);
  DbBackupRecord backup;
  DB_DecodeBackup(document_->GetBackupRecord()->record->buffer, &backup);
  EXPECT_EQ(backup.clear_archive_bit, 1);
  EXPECT_EQ(backup.use_compression, 0);
  EXPECT_EQ(backup.crc_level, 2);
  DbRestoreRecord restore;
  DB_DecodeRestore(document_->GetRestoreRecord()->record->buffer, &restore);
  EXPECT_EQ(restore.use_crc_verification, 0);
  EXPECT_EQ(restore.overwrite_level, 2);  // not the page's
  DbArchiveRecord archive;
  DB_DecodeArchive(document_->GetArchiveRecord()->record->buffer, &archive);
  EXPECT_EQ(archive.archive_copies, 4);
  EXPECT_EQ(archive.archive_to_all_sets, 1);
  EXPECT_EQ(archive.separate_archives, 0);
  EXPECT_EQ(archive.phantom_file_type, 1);
  EXPECT_EQ(archive.near_line_sets, 1);
  EXPECT_EQ(archive.near_line_devices, 2);  // not the page's
  DbHsmRecord hsm;
  DB_DecodeHsm(document_->GetHsmRecord()->record->buffer, &hsm);
  EXPECT_EQ(hsm.sleep_time, 300);
  EXPECT_EQ(hsm.sort_order, 2);
  // Each of the three default boxes writes two fields, the default and the switch that enables it.
  EXPECT_EQ(hsm.default_monitor, 1);
  EXPECT_EQ(hsm.monitoring_enabled, 1);
  EXPECT_EQ(hsm.default_auto_migrate, 1);
  EXPECT_EQ(hsm.auto_migrate_enabled, 1);
  EXPECT_EQ(hsm.default_demigrate, 1);
  EXPECT_EQ(hsm.demigrate_enabled, 1);
  EXPECT_EQ(hsm.default_high_water_mark, 95);
  EXPECT_EQ(hsm.default_low_water_mark, 5);
  const DbSystemRecord system = DB_GetSystem(document_->GetSystemRecord());
  EXPECT_EQ(system.restore_timeout, 2700u);
  // A finite time-out leaves the controller count alone; the unlimited one raises a count of 1 to
  // 2.
  EXPECT_EQ(system.max_controllers, 2);
  EXPECT_EQ(system.backup_timeout, 3600u);  // not the page's
}

// The stored 7200 seconds are 120 minutes and show as Unlimited. Saving that text as a new entry
// would turn them into 0xFFFFFFFF, so an untouched field must leave the record's own value.
TEST_F(OptionPagesRecordsTest, TimeoutPastTheHourIsKeptWhileUnchanged) {
  Load();
  Open<CMigrationOptionsPage>();
  EXPECT_EQ(Text(pages_[0].get(), kIdcRestoreTimeout), "Unlimited");
  // Two copies for two sets on site bring up the copies question, which is answered with Cancel
  // here.
  SaveAll(gui::IDCANCEL);
  EXPECT_EQ(DB_GetSystem(document_->GetSystemRecord()).restore_timeout, 7200u);
}

// The question comes when the copies do not exceed the sets on site, here 2 and 2. The answers
// must reach the rotation record, the archive record and the page's own field.
TEST_F(OptionPagesRecordsTest, HanoiArchiveCopiesAreAskedOncePerPage) {
  Load();  // two sets on site, two copies, five planned sets
  auto* page = Open<CMigrationOptionsPage>();
  std::vector<std::string> shown;
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    EXPECT_EQ(info.template_id, kIddHanoiSetsCopies);
    auto* dlg = static_cast<gui::CDialog*>(info.window);
    // Read before anything is typed, so `shown` holds the values the dialog opened with.
    shown = {dlg->GetDlgItemText(kIdcSetsOnSite), dlg->GetDlgItemText(kIdcArchiveCopies)};
    TypeOver(dlg, kIdcSetsOnSite, "3");
    TypeOver(dlg, kIdcArchiveCopies, "4");
    return gui::IDOK;
  });
  // Called directly, because SaveAll would put its own hook in place of the one above.
  page->SaveRecords();
  gui::SetModalHook(nullptr);
  EXPECT_EQ(shown, (std::vector<std::string>{"2", "2"}));
  EXPECT_TRUE(page->archive_copies_asked());
  // The page's field has to follow the dialog, since a later save reads the copies from that field
  // again.
  EXPECT_EQ(Text(page, kIdcArchiveCopies), "4");
  EXPECT_EQ(DB_GetRotation(document_->GetRotationRecord()).media_sets_on_site, 3);
  DbArchiveRecord archive;
  DB_DecodeArchive(document_->GetArchiveRecord()->record->buffer, &archive);
  EXPECT_EQ(archive.archive_copies, 4);
  // The condition holds again (3 on site, 2 copies): no second question.
  TypeOver(page, kIdcArchiveCopies, "2");
  EXPECT_EQ(SaveAll(), std::vector<UINT>{});
  DB_DecodeArchive(document_->GetArchiveRecord()->record->buffer, &archive);
  EXPECT_EQ(archive.archive_copies, 2);
}

TEST_F(OptionPagesRecordsTest, GfsLibraryHasNoNearLineSetsAndAsksItsSetCount) {
  test::AdminInstallationOptions options;
  // Type 2 makes this a GFS library.
  options.rotation_type = 2;
  Load(options);
  // Daily and weekly sets on site (7 + 5): the copies are asked about.
  DbRotationRecord rotation = DB_GetRotation(document_->GetRotationRecord());
  rotation.media_sets_on_site = 12;
  // Stored before the page opens, so that LoadRecords already finds the 12 sets.
  DB_PutRotation(document_->GetRotationRecord(), rotation);
  auto* page = Open<CMigrationOptionsPage>();
  EXPECT_EQ(Box(page, kIdcNearLineSets)->GetCheck(), 0);  // stored 1
  EXPECT_FALSE(Box(page, kIdcNearLineSets)->IsWindowEnabled());
  // OK is given without typing, so the dialog hands back the 12 sets and 2 copies it was opened
  // with.
  std::vector<UINT> met = SaveAll();
  EXPECT_EQ(met, std::vector<UINT>{kIddGfsSetCount});
  EXPECT_TRUE(page->archive_copies_asked());
  DbArchiveRecord archive;
  DB_DecodeArchive(document_->GetArchiveRecord()->record->buffer, &archive);
  // The box was shown clear, so the save replaces the stored 1 although nobody touched it.
  EXPECT_EQ(archive.near_line_sets, 0);
  EXPECT_EQ(archive.archive_copies, 2);
  EXPECT_EQ(DB_GetRotation(document_->GetRotationRecord()).media_sets_on_site, 12);
  // The same 12 sets and 2 copies would bring the question up again, but this page has already
  // asked it.
  EXPECT_EQ(SaveAll(), std::vector<UINT>{});
}

}  // namespace
}  // namespace orv
