// The option pages over a document's record copies: the retention days, the
// CRC-level and sort-order lists both ways, the restore time-out with its
// unlimited value and the second controller it needs, the near-line sets,
// the migration defaults that follow the monitor box, the phantom-files
// question, the water marks and their dialog (refused with 18412, staying
// open, nothing stored), '+' and '-' on the number fields, Tab order, and
// screenshots of the templates with their controls' ids and kinds.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "admin/config_document.h"
#include "admin/migration_options_page.h"
#include "admin/number_field.h"
#include "admin/retention_page.h"
#include "admin/verify_options_page.h"
#include "admin/water_marks_dlg.h"
#include "database/control/library_settings_records.h"
#include "database/control/media_lib_record.h"
#include "database/control/rotation_record.h"
#include "database/control/system_record.h"
#include "engine/ct_engine.h"
#include "guilib/resource_file_source.h"
#include "platform/gui/button.h"
#include "platform/gui/combo_box.h"
#include "platform/gui/dialog_items.h"
#include "platform/gui/message_box.h"
#include "platform/gui/resources.h"
#include "platform/gui/win_app.h"
#include "tests/admin/support/admin_resources.h"
#include "tests/admin/support/control_checks.h"
#include "tests/admin/support/tab_order.h"
#include "tests/guilib/dialog_layout.h"

namespace orv {
namespace {

using gui::UINT;

// A document holding record copies of one library, as a load leaves them.
class RecordsDocument : public CConfigDocument {
 public:
  // Builds the tables directly, with no installation or database behind them. The base class owns
  // them from here on, and the pages find them through the usual getters.
  RecordsDocument() {
    system_.reset(OVCLIB_NewSystemTable(nullptr, 13));
    rotation_.reset(DB_NewRotationTable(nullptr, 16));
    restore_.reset(DB_NewRestoreTable(nullptr, 16));
    media_lib_.reset(DB_NewMediaLibTable(nullptr, 16));
    hsm_.reset(DB_NewHsmTable(nullptr, 16));
    backup_.reset(DB_NewBackupTable(nullptr, 16));
    archive_.reset(DB_NewArchiveTable(nullptr, 16));
  }
  // Gives the live buffer and not a copy: a write through this pointer changes the record the next
  // page will load.
  uint8_t* Bytes(DbTable* table) { return table->record->buffer; }
};

// What a modal hook met: message boxes and dialogs in order.
struct Met {
  // 0 for a message box, otherwise the id of the dialog template.
  UINT template_id;
  std::string text;
  UINT type;
};

// Shows one page at a time over records that a test sets up by hand. The usual order is to edit
// the records, Open a page, work its controls, Save, and then look at the record bytes. Edits made
// after Open are not shown, since the page reads its records in LoadRecords.
class OptionPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(frame_.Create(nullptr, gui::RECT{0, 0, 620, 460}, "options"));
    frame_.ShowWindow(gui::SW_SHOW);
    // A Tower of Hanoi library of six planned sets with plain settings.
    DbRotationRecord rotation = DB_GetRotation(doc_.GetRotationRecord());
    rotation.planned_media_sets = 6;
    rotation.media_sets_on_site = 2;
    // DB_GetRotation returned a copy, so the changes count only once they are put back.
    DB_PutRotation(doc_.GetRotationRecord(), rotation);
    // These are the starting points for later tests: monitoring is on, so the boxes that depend on
    // it can be clicked, and the high mark lies above the low one, so a plain save does not open
    // the water-marks dialog.
    Hsm([](DbHsmRecord* r) {
      r->sleep_time = 30;
      r->default_monitor = 1;
      r->default_high_water_mark = 90;
      r->default_low_water_mark = 70;
    });
    // More copies than sets on site: saving asks nothing about them.
    Archive([](DbArchiveRecord* r) { r->archive_copies = 3; });
  }
  void TearDown() override {
    gui::SetModalHook(nullptr);
    // page_ is null in tests that only run a dialog. The controls are released while the frame
    // window still exists, and the page object itself is freed after the frame's window is gone.
    if (page_ != nullptr) page_->ReleaseControls();
    frame_.DestroyWindow();
    page_.reset();
  }

  template <class Page>
  Page* Open() {
    auto page = std::make_unique<Page>();
    page->m_pDocument = &doc_;
    EXPECT_TRUE(page->Create(gui::WS_CHILD | gui::WS_VISIBLE, gui::RECT{0, 0, 620, 460}, &frame_, 0xE900));
    // Gives the page the full size of its form, which the layout checks measure.
    page->MoveWindow(gui::RECT{0, 0, page->form_width(), page->form_height()});
    page->LoadRecords();
    Page* raw = page.get();
    // This frees the page opened before, when the new one is already loaded. Tests release the old
    // page's controls before they call Open again.
    page_ = std::move(page);
    return raw;
  }
  // The page's save, answering every box and dialog through `answer`.
  void Save(std::function<int(const gui::ModalInfo&)> answer = nullptr) {
    // Replaces any hook the test has set and leaves none behind. met_ is added to and not emptied,
    // so a test that counts entries over several saves must clear it itself.
    gui::SetModalHook([&](const gui::ModalInfo& info) {
      met_.push_back({info.template_id, info.text, info.type});
      // Without an `answer`, whatever comes up is cancelled, so an unexpected question cannot
      // change the records by being accepted.
      return answer ? answer(info) : gui::IDCANCEL;
    });
    page_->SaveRecords();
    gui::SetModalHook(nullptr);
  }

  // Decodes the whole record, lets `edit` change it and encodes it again, so fields that `edit`
  // leaves alone keep their values.
  void Hsm(const std::function<void(DbHsmRecord*)>& edit) {
    DbHsmRecord r;
    DB_DecodeHsm(doc_.Bytes(doc_.GetHsmRecord()), &r);
    edit(&r);
    DB_EncodeHsm(r, doc_.Bytes(doc_.GetHsmRecord()));
  }
  void Archive(const std::function<void(DbArchiveRecord*)>& edit) {
    DbArchiveRecord r;
    DB_DecodeArchive(doc_.Bytes(doc_.GetArchiveRecord()), &r);
    edit(&r);
    DB_EncodeArchive(r, doc_.Bytes(doc_.GetArchiveRecord()));
  }
  // Works like Hsm and Archive, but through a record returned by value and put back.
  void System(const std::function<void(DbSystemRecord*)>& edit) {
    DbSystemRecord r = DB_GetSystem(doc_.GetSystemRecord());
    edit(&r);
    DB_PutSystem(doc_.GetSystemRecord(), r);
  }
  // Little-endian fields of the record copies, read at the offsets the
  // records are documented with.
  uint32_t U32(DbTable* table, int offset) {
    const uint8_t* b = doc_.Bytes(table) + offset;
    // The bytes are widened before the shift, since a set top bit in b[3] would not fit a signed
    // int. For example A0 86 01 00 gives 0x000186A0, which is 100000.
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }
  uint16_t U16(DbTable* table, int offset) {
    const uint8_t* b = doc_.Bytes(table) + offset;
    // The bytes 2C 01 give 0x2C + 0x01 * 256 = 300.
    return uint16_t(b[0] | b[1] << 8);
  }
  uint8_t U8(DbTable* table, int offset) { return doc_.Bytes(table)[offset]; }

  gui::CButton* Box(UINT id) { return static_cast<gui::CButton*>(page_->GetDlgItem(id)); }
  gui::CComboBox* List(UINT id) { return static_cast<gui::CComboBox*>(page_->GetDlgItem(id)); }
  std::string Text(UINT id) { return page_->GetDlgItem(id)->GetWindowText(); }
  // Loads the text from the same resources the pages use, so that comparisons follow the string
  // table.
  std::string String(UINT id) {
    std::string text;
    gui::AfxLoadString(id, &text);
    return text;
  }
  std::string Selected(UINT id) {
    std::string text;
    List(id)->GetLBText(List(id)->GetCurSel(), &text);
    return text;
  }

  RecordsDocument doc_;
  test::AdminResources resources_;  // with the record engine they are read through
  gui::CWnd frame_;
  std::unique_ptr<CConfigPage> page_;
  // Grows with every Save of the test, in the order in which the boxes and dialogs came up.
  std::vector<Met> met_;
};

// The record counts seconds while the field counts whole days, so loading divides by 86400 and
// drops the rest. Saving multiplies again, but only for a changed field.
TEST_F(OptionPagesTest, RetentionDaysAreStoredInSeconds) {
  struct Case {
    uint32_t stored;    // seconds before
    const char* shown;  // the days field after loading
    int typed;          // -1: left as loaded
    uint32_t saved;     // seconds after the save
  };
  // 100000 seconds are one day and 13600 seconds over. The field shows 1, and writing that back
  // would store 86400, so the untouched case expects 100000. The typed 400 is cut to 365, which
  // gives 365 * 86400 = 31536000.
  const Case cases[] = {
      {0, "0", -1, 0},
      {86400, "1", 0, 0},
      {0, "0", 365, 31536000},
      {2 * 86400, "2", 400, 31536000},  // the field keeps its range
      {100000, "1", -1, 100000},        // not whole days: kept while unchanged
      {100000, "1", 3, 3 * 86400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    DbRotationRecord rotation = DB_GetRotation(doc_.GetRotationRecord());
    rotation.backup_days_kept = c.stored;
    DB_PutRotation(doc_.GetRotationRecord(), rotation);
    auto* page = Open<CRetentionPage>();
    EXPECT_EQ(Text(kIdcBackupDaysKept), c.shown);
    // 0 is a real entry, so -1 marks the cases that leave the field alone.
    if (c.typed >= 0) page->days_field()->SetValue(c.typed, 3);
    Save();
    // Read from the raw bytes and not through DB_GetRotation, so that a mistake made alike in
    // encoding and decoding could not hide itself.
    EXPECT_EQ(U32(doc_.GetRotationRecord(), 24), c.saved);
    page->ReleaseControls();
  }
}

TEST_F(OptionPagesTest, RetentionClearArchiveBitBothWays) {
  for (uint8_t stored : {0, 1}) {
    // Byte 18 of the backup record holds the switch; it is written raw, past the record code.
    doc_.Bytes(doc_.GetBackupRecord())[18] = stored;
    Open<CRetentionPage>();
    EXPECT_EQ(Box(kIdcClearArchiveBit)->GetCheck(), stored);
    // One click turns the loaded state round, so the save must store the opposite of `stored`.
    Box(kIdcClearArchiveBit)->Click();
    Save();
    EXPECT_EQ(U8(doc_.GetBackupRecord(), 18), stored ? 0 : 1);
    page_->ReleaseControls();
  }
}

// List order and stored level differ: levels 0 and 1 change places, so None is level 0 at index 1
// and Calculate is level 1 at index 0. Verify is 2 in both.
TEST_F(OptionPagesTest, CrcLevelListMapsBothWays) {
  struct Case {
    uint8_t stored;
    int index;
    UINT string;
  };
  // The list shows Calculate, None, Verify; any other level shows Verify.
  const Case loads[] = {{0, 1, 18431}, {1, 0, 18432}, {2, 2, 18430}, {7, 2, 18430}};
  for (const Case& c : loads) {
    SCOPED_TRACE(int(c.stored));
    doc_.Bytes(doc_.GetBackupRecord())[19] = c.stored;
    Open<CVerifyOptionsPage>();
    EXPECT_EQ(List(kIdcCrcLevel)->GetCount(), 3);
    EXPECT_EQ(List(kIdcCrcLevel)->GetCurSel(), c.index);
    // Checks the text as well as the index, since a list filled in the wrong order could still
    // have the right index selected.
    EXPECT_EQ(Selected(kIdcCrcLevel), String(c.string));
    page_->ReleaseControls();
  }
  // The stored level is not reset between cases. It goes from 7 to 1, 0 and 2, so every save has
  // to change the byte to pass.
  const std::pair<int, uint8_t> saves[] = {{0, 1}, {1, 0}, {2, 2}};
  for (auto [index, level] : saves) {
    Open<CVerifyOptionsPage>();
    List(kIdcCrcLevel)->SetCurSel(index);
    Save();
    EXPECT_EQ(U8(doc_.GetBackupRecord(), 19), level) << index;
    page_->ReleaseControls();
  }
  // The comparison above takes both sides from the resources; these literals fix what the three
  // strings say.
  EXPECT_EQ(String(18431), "None");
  EXPECT_EQ(String(18432), "Calculate");
  EXPECT_EQ(String(18430), "Verify");
}

// One box stands for the eject switch of the rotation's own operation and of all seven days. The
// day blocks start at byte 34, are 8 bytes long and hold the switch in byte 5.
TEST_F(OptionPagesTest, VerificationSwitchesAndEjectForEveryOperation) {
  DbTable* rotation = doc_.GetRotationRecord();
  doc_.Bytes(rotation)[95] = 1;          // the rotation's own operation
  // Index 2 gives 34 + 16 + 5 = byte 55. The rotation's own switch at 95 fits the same formula
  // with index 7.
  doc_.Bytes(rotation)[34 + 8 * 2 + 5] = 0;  // Tuesday differs
  doc_.Bytes(doc_.GetBackupRecord())[17] = 1;
  doc_.Bytes(doc_.GetRestoreRecord())[17] = 0;
  Open<CVerifyOptionsPage>();
  // The box follows the rotation's own switch, although Tuesday's is 0.
  EXPECT_EQ(Box(kIdcEjectMedia)->GetCheck(), 1);
  EXPECT_EQ(Box(kIdcUseCompression)->GetCheck(), 1);
  EXPECT_EQ(Box(kIdcRestoreCrc)->GetCheck(), 0);
  // Saved without touching the box: this already brings the differing Tuesday into line with the
  // rest.
  Save();
  for (int d = 0; d < 7; ++d) EXPECT_EQ(U8(rotation, 34 + 8 * d + 5), 1) << d;
  EXPECT_EQ(U8(rotation, 95), 1);
  Box(kIdcEjectMedia)->Click();
  Box(kIdcUseCompression)->Click();
  Box(kIdcRestoreCrc)->Click();
  // A second save of the same page must take the new state of all three boxes.
  Save();
  for (int d = 0; d < 7; ++d) EXPECT_EQ(U8(rotation, 34 + 8 * d + 5), 0) << d;
  EXPECT_EQ(U8(rotation, 95), 0);
  EXPECT_EQ(U8(doc_.GetBackupRecord(), 17), 0);
  EXPECT_EQ(U8(doc_.GetRestoreRecord(), 17), 1);
  // The other fields of the operation blocks stay.
  EXPECT_EQ(U8(rotation, 34 + 8 * 3 + 0), 0);
}

// The record holds seconds, the field shows minutes up to 60 or the word Unlimited, and the
// unlimited time-out needs at least two controllers. Both stored fields are checked after each
// save, because one entry can change the two together.
TEST_F(OptionPagesTest, RestoreTimeoutInMinutesWithUnlimited) {
  struct Case {
    uint32_t stored;
    uint8_t controllers;
    const char* shown;
    const char* typed;  // keys typed over the whole field; null: untouched
    uint32_t saved;
    uint8_t controllers_saved;
  };
  // 3659 seconds are 60 minutes and 59 seconds: shown as 60, kept when untouched, and replaced by
  // 59 * 60 = 3540 when 59 is typed. Going unlimited lifts one controller to two but leaves three
  // as they are.
  const Case cases[] = {
      {3600, 1, "60", nullptr, 3600, 1},
      {3601, 1, "60", nullptr, 3601, 1},  // not whole minutes: kept while unchanged
      {3659, 1, "60", nullptr, 3659, 1},
      {3659, 1, "60", "59", 3540, 1},
      {0xFFFFFFFF, 1, "Unlimited", nullptr, 0xFFFFFFFF, 2},
      {0xFFFFFFFF, 3, "Unlimited", nullptr, 0xFFFFFFFF, 3},
      {600, 1, "10", "0", 0, 1},
      {600, 1, "10", "u", 0xFFFFFFFF, 2},  // the special value's first letter
      {600, 1, "10", "75", 0xFFFFFFFF, 2},  // beyond the range: unlimited
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stored << " " << (c.typed ? c.typed : "-"));
    // Both fields are set anew for each case, since the save of the case before may have changed
    // them.
    System([&](DbSystemRecord* r) {
      r->restore_timeout = c.stored;
      r->max_controllers = c.controllers;
    });
    auto* page = Open<CMigrationOptionsPage>();
    EXPECT_EQ(Text(kIdcRestoreTimeout), c.shown);
    // Null means that no key reaches the field, which is the state in which a value such as 3601
    // has to survive.
    if (c.typed != nullptr) {
      QWidget* field = page->restore_timeout_field()->widget();
      gui::FocusItem(page->restore_timeout_field());
      page->restore_timeout_field()->SetSel(0, -1);
      // Real key events are needed here: the field itself turns a single `u` into the whole word
      // and 75 into Unlimited.
      QTest::keyClicks(field, c.typed);
    }
    Save();
    // Byte 404 holds the time-out in seconds and byte 393 the number of controllers.
    EXPECT_EQ(U32(doc_.GetSystemRecord(), 404), c.saved);
    EXPECT_EQ(U8(doc_.GetSystemRecord(), 393), c.controllers_saved);
    page->ReleaseControls();
  }
  // Ties the word in the table above to the string resource.
  EXPECT_EQ(String(kIdsUnlimitedTimeout), "Unlimited");
}

// As with the CRC levels, the first two entries are stored crosswise: stored 1 is index 0 and
// stored 0 is index 1.
TEST_F(OptionPagesTest, SortOrderListMapsBothWays) {
  const std::pair<uint8_t, int> loads[] = {{0, 1}, {1, 0}, {2, 2}};
  for (const auto& [stored_value, index] : loads) {
    const uint8_t stored = stored_value;  // a lambda may not capture a structured binding
    Hsm([&](DbHsmRecord* r) { r->sort_order = stored; });
    Open<CMigrationOptionsPage>();
    EXPECT_EQ(List(kIdcSortOrder)->GetCurSel(), index) << int(stored);
    page_->ReleaseControls();
  }
  // The loads above leave 2 in the record, so the saves take it to 1, 0 and 2, and each one has to
  // write a new value.
  const std::pair<int, uint8_t> saves[] = {{0, 1}, {1, 0}, {2, 2}};
  for (auto [index, stored] : saves) {
    Open<CMigrationOptionsPage>();
    List(kIdcSortOrder)->SetCurSel(index);
    Save();
    EXPECT_EQ(U8(doc_.GetHsmRecord(), 23), stored) << index;
    page_->ReleaseControls();
  }
  Open<CMigrationOptionsPage>();
  std::vector<std::string> shown(3);
  // The texts are read in list order, which settles that index 0, stored as 1, is Size.
  for (int i = 0; i < 3; ++i) List(kIdcSortOrder)->GetLBText(i, &shown[i]);
  EXPECT_EQ(shown, (std::vector<std::string>{"Size", "Least recently used", "Length of eligibility"}));
}

// The record holds a number of sets, but the page has only a box for it. A box left checked must
// keep the number, so 3 stays 3; clearing it stores 0, and checking it from 0 stores 1.
TEST_F(OptionPagesTest, NearLineSetsFollowTheBox) {
  struct Case {
    uint8_t stored;
    int checked;  // box after loading
    bool click;
    uint8_t saved;
  };
  const Case cases[] = {{3, 1, false, 3}, {3, 1, true, 0}, {0, 0, true, 1}, {0, 0, false, 0}, {1, 1, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.stored));
    // Set for every case, because the save before it may have written another number.
    Archive([&](DbArchiveRecord* r) { r->near_line_sets = c.stored; });
    Open<CMigrationOptionsPage>();
    EXPECT_EQ(Box(kIdcNearLineSets)->GetCheck(), c.checked);
    EXPECT_TRUE(Box(kIdcNearLineSets)->IsWindowEnabled());
    if (c.click) Box(kIdcNearLineSets)->Click();
    Save();
    EXPECT_EQ(U8(doc_.GetArchiveRecord(), 17), c.saved);
    page_->ReleaseControls();
  }
}

TEST_F(OptionPagesTest, ArchiveSettingsAndMigrationDefaultsAreSaved) {
  Archive([](DbArchiveRecord* r) {
    r->archive_to_all_sets = 0;
    r->separate_archives = 1;
    r->phantom_file_type = 0;
    // Two copies equal the two sets on site, which would bring up the copies question on saving.
    // The page raises them to 4 before the save.
    r->archive_copies = 2;
  });
  Hsm([](DbHsmRecord* r) {
    r->default_monitor = 1;
    r->default_auto_migrate = 0;
    r->default_demigrate = 1;
    r->sleep_time = 300;
  });
  auto* page = Open<CMigrationOptionsPage>();
  EXPECT_EQ(Text(kIdcArchiveCopies), "2");
  EXPECT_EQ(Text(kIdcSleepTime), "300");
  EXPECT_EQ(Box(kIdcSeparateArchives)->GetCheck(), 1);
  EXPECT_EQ(Box(kIdcDefaultDemigrate)->GetCheck(), 1);
  Box(kIdcArchiveToAllSets)->Click();
  Box(kIdcSeparateArchives)->Click();
  Box(kIdcPhantomFiles)->Click();
  Box(kIdcDefaultAutoMigrate)->Click();
  page->archive_copies_field()->SetValue(4, 2);
  // The field moves 0 up to its lowest value, so the save stores 1 and not the 300 loaded before.
  page->sleep_time_field()->SetValue(0, 3);  // below the range: 1
  Save();
  DbTable* archive = doc_.GetArchiveRecord();
  EXPECT_EQ(U8(archive, 20), 1);
  EXPECT_EQ(U8(archive, 19), 0);
  EXPECT_EQ(U8(archive, 21), 4);
  EXPECT_EQ(U8(archive, 23), 1);
  DbTable* hsm = doc_.GetHsmRecord();
  EXPECT_EQ(U16(hsm, 18), 1);
  // Each default goes with its enabled switch.
  EXPECT_EQ(U8(hsm, 34), 1);
  // Byte 34 goes with 20, 35 with 21 and 36 with 22, for monitoring, automatic migration and
  // demigration. The setup wrote only the default of each, so a 1 in both bytes shows that the
  // save sets the pair.
  EXPECT_EQ(U8(hsm, 20), 1);
  EXPECT_EQ(U8(hsm, 35), 1);
  EXPECT_EQ(U8(hsm, 21), 1);
  EXPECT_EQ(U8(hsm, 36), 1);
  EXPECT_EQ(U8(hsm, 22), 1);
  EXPECT_EQ(U8(doc_.GetRotationRecord(), 17), 2);  // the sets on site stay
}

// The two other defaults mean something only while monitoring is on. With the monitor box clear
// they must be shown clear and disabled, whatever the record says.
TEST_F(OptionPagesTest, MonitorBoxGovernsTheOtherDefaults) {
  Hsm([](DbHsmRecord* r) {
    r->default_monitor = 0;
    r->default_auto_migrate = 1;  // cleared while monitoring is off
    r->default_demigrate = 1;
  });
  Open<CMigrationOptionsPage>();
  for (UINT id : {kIdcDefaultAutoMigrate, kIdcDefaultDemigrate}) {
    EXPECT_EQ(Box(id)->GetCheck(), 0) << id;
    EXPECT_FALSE(Box(id)->IsWindowEnabled()) << id;
  }
  Box(kIdcDefaultMonitor)->Click();
  for (UINT id : {kIdcDefaultAutoMigrate, kIdcDefaultDemigrate}) EXPECT_TRUE(Box(id)->IsWindowEnabled()) << id;
  // Both are checked while they are enabled, so that switching monitoring off next has something
  // to clear.
  Box(kIdcDefaultAutoMigrate)->Click();
  Box(kIdcDefaultDemigrate)->Click();
  Box(kIdcDefaultMonitor)->Click();
  for (UINT id : {kIdcDefaultAutoMigrate, kIdcDefaultDemigrate}) {
    EXPECT_EQ(Box(id)->GetCheck(), 0) << id;
    EXPECT_FALSE(Box(id)->IsWindowEnabled()) << id;
  }
  Save();
  // All six bytes must be 0, the two that were stored as 1 at the start among them.
  for (int offset : {20, 21, 22, 34, 35, 36}) EXPECT_EQ(U8(doc_.GetHsmRecord(), offset), 0) << offset;
}

// Clearing the box asks for confirmation at the click and not at the save; checking it does not
// ask.
TEST_F(OptionPagesTest, PhantomFilesOffAsksFirst) {
  Archive([](DbArchiveRecord* r) { r->phantom_file_type = 1; });
  Open<CMigrationOptionsPage>();
  ASSERT_EQ(Box(kIdcPhantomFiles)->GetCheck(), 1);
  std::vector<Met> boxes;
  // The hook reads this variable by reference, so a later assignment changes the answer without
  // setting a new hook.
  int answer = gui::IDCANCEL;
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    boxes.push_back({info.template_id, info.text, info.type});
    return answer;
  });
  Box(kIdcPhantomFiles)->Click();  // Cancel checks it again
  ASSERT_EQ(boxes.size(), 1u);
  // Id 0 shows that a message box came up and not a dialog from a template.
  EXPECT_EQ(boxes[0].template_id, 0u);
  EXPECT_EQ(boxes[0].text, String(kIdsPhantomFilesOff));
  EXPECT_EQ(boxes[0].type, gui::MB_OKCANCEL | gui::MB_ICONEXCLAMATION);
  EXPECT_EQ(Box(kIdcPhantomFiles)->GetCheck(), 1);
  answer = gui::IDOK;
  Box(kIdcPhantomFiles)->Click();
  EXPECT_EQ(Box(kIdcPhantomFiles)->GetCheck(), 0);
  Box(kIdcPhantomFiles)->Click();  // checking asks nothing
  // One question for the cancelled click and one for the confirmed click; checking the box added
  // none.
  EXPECT_EQ(boxes.size(), 2u);
  Box(kIdcPhantomFiles)->Click();
  // Save puts its own hook in place of the one above. The box is already clear and confirmed at
  // this point.
  Save();
  EXPECT_EQ(U8(doc_.GetArchiveRecord(), 23), 0);
}

// A high mark below the low one does not go into the record: the save opens a dialog with both
// values and takes the corrected pair, or nothing on Cancel.
TEST_F(OptionPagesTest, WaterMarksBelowAreAskedAgain) {
  struct Case {
    int high, low;            // typed on the page
    bool dialog;              // the water-marks dialog opens
    int dialog_high;          // typed into the dialog's high field (-1: none)
    int answer;               // the dialog's button
    uint8_t saved_high, saved_low;
  };
  // Equal marks such as 80 and 80 are accepted; only a high mark below the low one, 70 under 80,
  // opens the dialog. In the OK case just the high mark is typed again, so 80 must come through
  // the dialog unchanged next to the new 85.
  const Case cases[] = {
      {80, 80, false, -1, 0, 80, 80},
      {100, 0, false, -1, 0, 100, 0},
      {70, 80, true, 85, gui::IDOK, 85, 80},
      {70, 80, true, -1, gui::IDCANCEL, 90, 70},  // cancelled: nothing of the page is taken
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.high << "/" << c.low);
    // Puts 90 and 70 back for each case. Cancel is expected to leave just these, and the earlier
    // cases have saved other marks.
    Hsm([](DbHsmRecord* r) {
      r->default_high_water_mark = 90;
      r->default_low_water_mark = 70;
    });
    auto* page = Open<CMigrationOptionsPage>();
    page->high_water_mark_field()->SetValue(c.high, 3);
    page->low_water_mark_field()->SetValue(c.low, 3);
    // Save appends to met_, and the count below is meant for this case alone.
    met_.clear();
    Save([&](const gui::ModalInfo& info) {
      if (info.template_id != kIddWaterMarks) return gui::IDOK;
      auto* dlg = static_cast<gui::CDialog*>(info.window);
      // The dialog must open with the marks typed on the page, not with the stored 90 and 70.
      EXPECT_EQ(dlg->GetDlgItemText(kIdcHighWaterMark), std::to_string(c.high));
      EXPECT_EQ(dlg->GetDlgItemText(kIdcLowWaterMark), std::to_string(c.low));
      if (c.dialog_high >= 0) {
        gui::FocusItem(dlg->GetDlgItem(kIdcHighWaterMark));  // selects the text, typed over
        QTest::keyClicks(dlg->GetDlgItem(kIdcHighWaterMark)->widget(), std::to_string(c.dialog_high).c_str());
      }
      return c.answer;
    });
    ASSERT_EQ(met_.size(), c.dialog ? 1u : 0u);
    if (c.dialog) {
      EXPECT_EQ(met_[0].template_id, kIddWaterMarks);
    }
    EXPECT_EQ(U8(doc_.GetHsmRecord(), 33), c.saved_high);
    EXPECT_EQ(U8(doc_.GetHsmRecord(), 32), c.saved_low);
    // The page shows what was stored, or after Cancel what was typed.
    const bool cancelled = c.answer == gui::IDCANCEL;
    // The page reports a cancelled save through this call, which lets a caller tell it from one
    // that stored its values.
    EXPECT_EQ(page->TakeSaveCancelled(), cancelled);
    // After Cancel the typed 70 and 80 stay on the page although the record still holds 90 and 70,
    // so the user does not lose the entry.
    EXPECT_EQ(Text(kIdcHighWaterMark), std::to_string(cancelled ? c.high : c.saved_high));
    EXPECT_EQ(Text(kIdcLowWaterMark), std::to_string(cancelled ? c.low : c.saved_low));
    page->ReleaseControls();
  }
}

// Starts the dialog with a pair it must not accept and presses its OK button from within the hook.
TEST_F(OptionPagesTest, WaterMarksDialogRefusesHighBelowLowAndStaysOpen) {
  CWaterMarksDlg dialog;
  dialog.SetValues(60, 75);
  std::vector<Met> seen;
  bool open_after_refusal = false;
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    seen.push_back({info.template_id, info.text, info.type});
    // This branch serves a nested call: the Click below brings up the message box, which runs this
    // same hook before Click returns. So the dialog is seen[0] and the refusal seen[1].
    if (info.template_id == 0) return gui::IDOK;  // the refusal's OK
    auto* dlg = static_cast<gui::CDialog*>(info.window);
    EXPECT_EQ(dlg->GetDlgItemText(kIdcHighWaterMark), "60");
    EXPECT_EQ(dlg->GetDlgItemText(kIdcLowWaterMark), "75");
    static_cast<gui::CButton*>(dlg->GetDlgItem(gui::IDOK))->Click();
    // Looked at after the refusal has been answered, when an accepted OK would have closed the
    // dialog.
    open_after_refusal = dlg->IsWindowVisible() != 0;
    // Ends the dialog that the refused OK left open.
    return gui::IDCANCEL;
  });
  EXPECT_EQ(dialog.DoModal(), gui::IDCANCEL);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].template_id, 0u);
  EXPECT_EQ(seen[1].text, "The high water mark must not be below the low water mark.");
  EXPECT_EQ(seen[1].type, gui::MB_OK);
  EXPECT_TRUE(open_after_refusal);
  int high = 0, low = 0;
  dialog.GetValues(&high, &low);  // nothing taken
  EXPECT_EQ(high, 60);
  EXPECT_EQ(low, 75);
}

// The keys step the value and are not entered as text. The starting values come from SetUp: 3
// copies, 30 for the sleep time, marks of 90 and 70. Three steps down from 3 copies pass 2 and 1
// and wrap to 6, the number of planned sets.
TEST_F(OptionPagesTest, NumberFieldsStepWithPlusAndMinus) {
  struct Case {
    UINT id;
    const char* keys;
    const char* shown;
  };
  // Stepping past an end wraps to the other.
  const Case cases[] = {
      {kIdcArchiveCopies, "+", "4"}, {kIdcArchiveCopies, "---", "6"},   {kIdcSleepTime, "+", "31"},
      {kIdcSleepTime, "--", "28"},   {kIdcHighWaterMark, "+", "91"},  {kIdcLowWaterMark, "-", "69"},
      {kIdcRestoreTimeout, "+", "11"}, {kIdcRestoreTimeout, "-", "9"},
  };
  // 600 seconds show as 10 minutes, so one step gives 11 or 9.
  System([](DbSystemRecord* r) { r->restore_timeout = 600; });
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << c.keys);
    // Opened afresh for each case; nothing is saved here, so each one starts from the same values.
    Open<CMigrationOptionsPage>();
    gui::CWnd* field = page_->GetDlgItem(c.id);
    gui::FocusItem(field);
    QTest::keyClicks(field->widget(), c.keys);
    EXPECT_EQ(Text(c.id), c.shown);
    page_->ReleaseControls();
  }
  Open<CMigrationOptionsPage>();
  gui::FocusItem(page_->GetDlgItem(kIdcRestoreTimeout));
  // Fifty steps lead from 10 to 60 minutes, and the 51st goes on to the special value, which lies
  // just past the range.
  for (int i = 0; i < 51; ++i) QTest::keyClick(page_->GetDlgItem(kIdcRestoreTimeout)->widget(), '+');
  EXPECT_EQ(Text(kIdcRestoreTimeout), "Unlimited");
  page_->ReleaseControls();
  Open<CRetentionPage>();
  gui::FocusItem(page_->GetDlgItem(kIdcBackupDaysKept));
  // One step down from 0 days wraps to the top of the range.
  QTest::keyClick(page_->GetDlgItem(kIdcBackupDaysKept)->widget(), '-');
  EXPECT_EQ(Text(kIdcBackupDaysKept), "365");
}

// The order lists the fields but none of their spin buttons, so Tab goes from one number field
// straight to the next input.
TEST_F(OptionPagesTest, TabOrderOfThePages) {
  Open<CRetentionPage>();
  EXPECT_EQ(test::TabOrder(page_.get()), (std::vector<UINT>{kIdcBackupDaysKept, kIdcClearArchiveBit}));
  page_->ReleaseControls();
  Open<CMigrationOptionsPage>();
  // SetUp turned monitoring on, so the two boxes that depend on it are enabled and have their
  // place in the order.
  EXPECT_EQ(test::TabOrder(page_.get()),
            (std::vector<UINT>{kIdcArchiveCopies, kIdcArchiveToAllSets, kIdcSeparateArchives, kIdcNearLineSets,
                               kIdcPhantomFiles, kIdcDefaultMonitor, kIdcDefaultAutoMigrate, kIdcDefaultDemigrate,
                               kIdcHighWaterMark, kIdcLowWaterMark, kIdcSleepTime, kIdcSortOrder,
                               kIdcRestoreTimeout}));
  page_->ReleaseControls();
  Open<CVerifyOptionsPage>();
  EXPECT_EQ(test::TabOrder(page_.get()),
            (std::vector<UINT>{kIdcUseCompression, kIdcCrcLevel, kIdcRestoreCrc, kIdcEjectMedia}));
}

// Enter must take the edited values and Escape must drop them, with the focus in a number field
// and not on a button.
TEST_F(OptionPagesTest, WaterMarksDialogTabOrderEnterAndEscape) {
  struct Case {
    Qt::Key key;
    int result;
  };
  for (Case c : {Case{Qt::Key_Return, gui::IDOK}, Case{Qt::Key_Escape, gui::IDCANCEL}}) {
    CWaterMarksDlg dialog;
    dialog.SetValues(50, 40);
    std::vector<UINT> order;
    gui::SetModalHook([&](const gui::ModalInfo& info) {
      order = test::TabOrder(info.window);
      gui::FocusItem(info.window->GetDlgItem(kIdcHighWaterMark));
      // Raises the high mark from 50 to 51 before the closing key, so that the two ways out leave
      // different values.
      QTest::keyClick(QApplication::focusWidget(), '+');
      QTest::keyClick(QApplication::focusWidget(), c.key);
      // The key has already ended the dialog by now. This 0 is neither OK nor Cancel, and DoModal
      // is expected to return the result of the key.
      return 0;
    });
    EXPECT_EQ(dialog.DoModal(), c.result);
    EXPECT_EQ(order, (std::vector<UINT>{kIdcHighWaterMark, kIdcLowWaterMark, UINT(gui::IDOK), UINT(gui::IDCANCEL)}));
    int high = 0, low = 0;
    dialog.GetValues(&high, &low);
    // Enter keeps the step to 51; after Escape the dialog still gives the 50 it was set to.
    EXPECT_EQ(high, c.result == gui::IDOK ? 51 : 50);
    EXPECT_EQ(low, 40);
  }
}

TEST_F(OptionPagesTest, ScreenshotsOfTheTemplates) {
  // Shows the word Unlimited in the time-out field, whose width is checked against that text
  // below.
  System([](DbSystemRecord* r) { r->restore_timeout = 0xFFFFFFFF; });
  Open<CRetentionPage>();
  test::ExpectControls(page_.get(), {{kIdcClearArchiveBit, test::kCheck},
                                     {kIdcBackupDaysKept, test::kNumber},
                                     {kIdcBackupDaysKeptSpin, test::kSpin}});
  test::CheckDialogLayout(page_->widget(), "admin_retention_page.png");
  page_->ReleaseControls();
  // Releasing the controls also removes the spin button, while the page object itself is still
  // there to be asked.
  EXPECT_EQ(page_->GetDlgItem(kIdcBackupDaysKeptSpin), nullptr);

  Open<CMigrationOptionsPage>();
  test::ExpectControls(page_.get(), {{kIdcArchiveToAllSets, test::kCheck},    {kIdcSeparateArchives, test::kCheck},
                                     {kIdcNearLineSets, test::kCheck},        {kIdcPhantomFiles, test::kCheck},
                                     {kIdcDefaultMonitor, test::kCheck},      {kIdcDefaultAutoMigrate, test::kCheck},
                                     {kIdcDefaultDemigrate, test::kCheck},    {kIdcArchiveCopies, test::kNumber},
                                     {kIdcArchiveCopiesSpin, test::kSpin},    {kIdcSleepTime, test::kNumber},
                                     {kIdcSleepTimeSpin, test::kSpin},        {kIdcSortOrder, test::kDropList},
                                     {kIdcHighWaterMark, test::kNumber},      {kIdcHighWaterMarkSpin, test::kSpin},
                                     {kIdcLowWaterMark, test::kNumber},       {kIdcLowWaterMarkSpin, test::kSpin},
                                     {kIdcRestoreTimeout, test::kNumber},     {kIdcRestoreTimeoutSpin, test::kSpin}});
  // The time-out needs the field class that can show a word for a special value; the check for a
  // number field above does not tell the two apart.
  EXPECT_NE(dynamic_cast<CSpecialValueEdit*>(page_->GetDlgItem(kIdcRestoreTimeout)), nullptr);
  // The unlimited text fits its field.
  QLineEdit* timeout = qobject_cast<QLineEdit*>(page_->GetDlgItem(kIdcRestoreTimeout)->widget());
  ASSERT_NE(timeout, nullptr);
  EXPECT_EQ(timeout->text().toStdString(), "Unlimited");
  // Leaves 4 pixels of the field's width free, so that the text is not cut off at the frame.
  EXPECT_LT(timeout->fontMetrics().horizontalAdvance(timeout->text()), timeout->width() - 4);
  test::CheckDialogLayout(page_->widget(), "admin_migration_options_page.png");
  page_->ReleaseControls();

  Open<CVerifyOptionsPage>();
  test::ExpectControls(page_.get(), {{kIdcUseCompression, test::kCheck},
                                     {kIdcRestoreCrc, test::kCheck},
                                     {kIdcEjectMedia, test::kCheck},
                                     {kIdcCrcLevel, test::kDropList}});
  test::CheckDialogLayout(page_->widget(), "admin_verify_options_page.png");

  for (CConfigPage* page : {static_cast<CConfigPage*>(page_.get())}) {
    EXPECT_LE(page->form_width(), 640);
    EXPECT_LE(page->form_height(), 480);
  }

  CWaterMarksDlg dialog;
  dialog.SetValues(50, 40);
  // The dialog's window exists only while DoModal runs, so its controls, size and picture are all
  // checked inside the hook.
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    EXPECT_EQ(info.caption, "Water Marks");
    test::ExpectControls(info.window, {{kIdcHighWaterMark, test::kNumber},
                                       {kIdcHighWaterMarkSpin, test::kSpin},
                                       {kIdcLowWaterMark, test::kNumber},
                                       {kIdcLowWaterMarkSpin, test::kSpin}});
    EXPECT_LE(info.window->widget()->width(), 640);
    EXPECT_LE(info.window->widget()->height(), 480);
    test::CheckDialogLayout(info.window->widget(), "admin_water_marks_dlg.png");
    return gui::IDCANCEL;
  });
  dialog.DoModal();
}

}  // namespace
}  // namespace orv
