// The keyboard on the options group of the configuration notebook over a
// real installation: Alt with a tab's letter selects that tab from any page
// of the group, Tab walks each page's controls in order, '+' and '-' step
// the number fields, and the values stepped are what the pages save.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <QtTest/QTest>

#include <memory>
#include <string>
#include <vector>

#include "admin/config_document.h"
#include "admin/config_notebook_view.h"
#include "admin/migration_options_page.h"
#include "admin/rotation_ids.h"
#include "admin/retention_page.h"
#include "admin/verify_options_page.h"
#include "database/control/library_settings_records.h"
#include "database/control/rotation_record.h"
#include "database/control/system_record.h"
#include "platform/gui/dialog_items.h"
#include "platform/gui/message_box.h"
#include "platform/gui/win_app.h"
#include "tests/admin/support/admin_installation.h"
#include "tests/admin/support/admin_program.h"
#include "tests/admin/support/notebook_host.h"
#include "tests/admin/support/tab_order.h"

namespace orv {
namespace {

using gui::UINT;

class OptionsKeyboardTest : public test::AdminProgramTest {
 protected:
  void SetUp() override {
    const uint32_t number = world_.MakeInstallation("inst");
    ASSERT_NE(number, 0u);
    document_ = host_.OpenDocument(number);
    ASSERT_NE(document_, nullptr);
    ASSERT_FALSE(HasFailure());  // the installation's configuration loaded
    view_ = test::NotebookHost::ViewOf(document_);
    ASSERT_NE(view_, nullptr);
    view_->CreateOptionsGroup();
    ASSERT_TRUE(view_->IsOptionsGroupOpen());
    // Leaving a page saves it: the dialogs a save opens are recorded and
    // answered OK.
    gui::SetModalHook([this](const gui::ModalInfo& info) {
      met_.push_back(info.template_id);
      return int(gui::IDOK);
    });
    host_.main().widget()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host_.main().widget(), 2000));
  }
  void TearDown() override { gui::SetModalHook(nullptr); }

  // Alt with `key` on the page `from`, as the user presses it.
  void AltKey(gui::CWnd* from, Qt::Key key) { QTest::keyClick(from->widget(), key, Qt::AltModifier); }
  static void Keys(gui::CWnd* page, UINT id, const char* keys) {
    gui::FocusItem(page->GetDlgItem(id));
    QTest::keyClicks(page->GetDlgItem(id)->widget(), keys);
  }
  static std::string Text(gui::CWnd* page, UINT id) { return page->GetDlgItem(id)->GetWindowText(); }

  test::NotebookHost host_{&world_};
  CConfigDocument* document_ = nullptr;
  CConfigNotebookView* view_ = nullptr;
  std::vector<UINT> met_;
};

TEST_F(OptionsKeyboardTest, AltLetterSelectsTheTabsOfTheOptionsGroup) {
  EXPECT_EQ(view_->current_index(), 0);
  struct Step {
    gui::CWnd* from;
    Qt::Key key;
    int index;
    gui::CWnd* page;
  };
  const Step steps[] = {
      {view_->retention_page(), Qt::Key_M, 1, view_->migration_options_page()},
      {view_->migration_options_page(), Qt::Key_O, 2, view_->verify_options_page()},
      {view_->verify_options_page(), Qt::Key_R, 0, view_->retention_page()},
      {view_->retention_page(), Qt::Key_Z, 0, view_->retention_page()},  // no tab has it
      {view_->retention_page(), Qt::Key_O, 2, view_->verify_options_page()},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.index);
    AltKey(s.from, s.key);
    EXPECT_EQ(view_->current_index(), s.index);
    EXPECT_EQ(view_->current_page(), s.page);
  }
  // Leaving the migration page saved it: two sets on site and two copies
  // asked about once.
  EXPECT_EQ(met_, std::vector<UINT>{kIddHanoiSetsCopies});
}

TEST_F(OptionsKeyboardTest, TabWalksEachPageInOrder) {
  EXPECT_EQ(test::TabOrder(view_->retention_page()), (std::vector<UINT>{kIdcBackupDaysKept, kIdcClearArchiveBit}));
  AltKey(view_->retention_page(), Qt::Key_M);
  // Monitoring is off in the installation: its two defaults are skipped.
  EXPECT_EQ(test::TabOrder(view_->migration_options_page()),
            (std::vector<UINT>{kIdcArchiveCopies, kIdcArchiveToAllSets, kIdcSeparateArchives, kIdcNearLineSets,
                               kIdcPhantomFiles, kIdcDefaultMonitor, kIdcHighWaterMark, kIdcLowWaterMark,
                               kIdcSleepTime, kIdcSortOrder, kIdcRestoreTimeout}));
  AltKey(view_->migration_options_page(), Qt::Key_O);
  EXPECT_EQ(test::TabOrder(view_->verify_options_page()),
            (std::vector<UINT>{kIdcUseCompression, kIdcCrcLevel, kIdcRestoreCrc, kIdcEjectMedia}));
}

TEST_F(OptionsKeyboardTest, PlusAndMinusStepTheNumberFieldsAndAreSaved) {
  CRetentionPage* retention = view_->retention_page();
  Keys(retention, kIdcBackupDaysKept, "+++-");
  EXPECT_EQ(Text(retention, kIdcBackupDaysKept), "2");
  AltKey(retention, Qt::Key_M);
  CMigrationOptionsPage* migration = view_->migration_options_page();
  Keys(migration, kIdcArchiveCopies, "+");        // 2 of 5 planned sets
  Keys(migration, kIdcSleepTime, "--");           // 60
  Keys(migration, kIdcHighWaterMark, "++++++++++++");  // 90: past 100 wraps to 0, then 1
  Keys(migration, kIdcLowWaterMark, "-");          // 70
  Keys(migration, kIdcRestoreTimeout, "-");        // two hours shows unlimited (61)
  EXPECT_EQ(Text(migration, kIdcArchiveCopies), "3");
  EXPECT_EQ(Text(migration, kIdcSleepTime), "58");
  EXPECT_EQ(Text(migration, kIdcHighWaterMark), "1");
  EXPECT_EQ(Text(migration, kIdcLowWaterMark), "69");
  EXPECT_EQ(Text(migration, kIdcRestoreTimeout), "60");
  Keys(migration, kIdcHighWaterMark, ("-" + std::string(75, '+')).c_str());
  EXPECT_EQ(Text(migration, kIdcHighWaterMark), "75");
  // Saving the group (as a group command does) stores what was stepped.
  EXPECT_TRUE(view_->SaveCurrentGroup());
  EXPECT_EQ(DB_GetRotation(document_->GetRotationRecord()).backup_days_kept, 2u * 86400);
  DbHsmRecord hsm;
  DB_DecodeHsm(document_->GetHsmRecord()->record->buffer, &hsm);
  EXPECT_EQ(hsm.sleep_time, 58);
  EXPECT_EQ(hsm.default_high_water_mark, 75);
  EXPECT_EQ(hsm.default_low_water_mark, 69);
  DbArchiveRecord archive;
  DB_DecodeArchive(document_->GetArchiveRecord()->record->buffer, &archive);
  EXPECT_EQ(archive.archive_copies, 3);
  EXPECT_EQ(DB_GetSystem(document_->GetSystemRecord()).restore_timeout, 3600u);
}

}  // namespace
}  // namespace orv
