// A save that meets a page's correction dialog, worked as the user works it
// in the running program: Ctrl+S on the main window, the dialog's Cancel
// button clicked. Cancel saves nothing at all (not the other pages' edits
// either), the pages keep what was typed, and the next Ctrl+S asks again;
// with the correction made there, everything is saved. The refusal of a
// library name says why.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QtTest/QTest>

#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "admin/admin_app.h"
#include "admin/config_document.h"
#include "admin/config_notebook_view.h"
#include "admin/config_page.h"
#include "admin/control_ids.h"
#include "admin/page_controls.h"
#include "admin/rotation_ids.h"
#include "admin/service_account_page.h"
#include "admin/water_marks_dlg.h"
#include "database/control/library_settings_records.h"
#include "database/control/media_lib_record.h"
#include "database/control/rotation_record.h"
#include "platform/gui/dialog_items.h"
#include "platform/gui/message_box.h"
#include "platform/gui/win_app.h"
#include "tests/admin/rotation_test_support.h"
#include "tests/admin/support/admin_documents.h"
#include "tests/admin/support/admin_installation.h"
#include "tests/admin/support/admin_program.h"

namespace orv {
namespace {

using gui::UINT;
using test::AdminRecords;

constexpr AdminRecords kSaved[] = {AdminRecords::kSystem, AdminRecords::kMediaLib, AdminRecords::kRotation,
                                   AdminRecords::kRestore, AdminRecords::kHsm, AdminRecords::kBackup,
                                   AdminRecords::kArchive, AdminRecords::kMediaSet};

// The value a record dump shows for `label`.
std::string DumpedValue(const std::string& dump, const std::string& label) {
  const std::size_t at = dump.find("\n  " + label);
  if (at == std::string::npos) return "<none>";
  const std::size_t colon = dump.find(":  ", at);
  const std::size_t end = dump.find('\n', colon);
  return dump.substr(colon + 3, end == std::string::npos ? std::string::npos : end - colon - 3);
}

// The window's field `id` focused, its text selected and `text` typed.
void Type(gui::CWnd* window, UINT id, const char* text) {
  gui::CWnd* item = window->GetDlgItem(id);
  ASSERT_NE(item, nullptr) << id;
  auto* line = qobject_cast<QLineEdit*>(item->widget());
  ASSERT_NE(line, nullptr) << id;
  gui::FocusItem(item);
  line->selectAll();
  QTest::keyClicks(line, text);
}

class SaveCorrectionsTest : public test::AdminProgramTest {
 public:
  // Tab `index` shown; its page.
  CConfigPage* Tab(int index) {
    view_->SelectPage(index);
    return dynamic_cast<CConfigPage*>(view_->current_page());
  }

 protected:
  void SetUp() override {
    ASSERT_NE(world_.MakeInstallation("inst"), 0u);
    // Message boxes are recorded and answered OK; a dialog runs `user_`,
    // whose answer presses one of its buttons (0: the body pressed one).
    gui::SetModalHook([this](const gui::ModalInfo& info) {
      if (info.template_id == 0) {
        boxes_.push_back(info.text);
        return int(gui::IDOK);
      }
      dialogs_.push_back(info.template_id);
      test::Activate(info.window);
      return user_ ? user_(info.template_id, dynamic_cast<gui::CDialog*>(info.window)) : int(gui::IDCANCEL);
    });
    app_ = std::make_unique<CAdminApp>();
    ASSERT_TRUE(app_->InitInstance());
    view_ = test::OnlyConfigurationView(*app_);
    ASSERT_NE(view_, nullptr);
    document_ = view_->GetConfigDocument();
    QWidget* main = app_->m_pMainWnd->widget();
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main, 2000));
  }
  void TearDown() override {
    user_ = nullptr;
    if (app_ && app_->m_pMainWnd != nullptr) app_->m_pMainWnd->DestroyWindow();
    app_.reset();
    gui::SetModalHook(nullptr);
  }

  std::string Stored() {
    std::string all;
    for (AdminRecords records : kSaved) all += world_.Dump("inst", records);
    return all;
  }
  void OpenGroup(UINT command) { app_->m_pMainWnd->SendMessage(gui::WM_COMMAND, command, 0); }
  void PressCtrlS() { QTest::keyClick(app_->m_pMainWnd->widget(), Qt::Key_S, Qt::ControlModifier); }

  std::unique_ptr<CAdminApp> app_;
  CConfigDocument* document_ = nullptr;
  CConfigNotebookView* view_ = nullptr;
  std::vector<std::string> boxes_;
  std::vector<UINT> dialogs_;
  std::function<int(UINT, gui::CDialog*)> user_;
};

// Each case: two edits on two pages, one of which breaks its page's rule;
// the correction dialog that Ctrl+S opens, what the user does in it before
// Cancel, how the correction is made the second time, and what shows both
// edits were saved then.
struct Correction {
  const char* name;
  UINT group;
  void (*edit)(SaveCorrectionsTest*);
  UINT dialog;
  void (*before_cancel)(gui::CDialog*);
  void (*correct)(gui::CDialog*);
  void (*check_saved)(CConfigDocument*);
};

void PrintTo(const Correction& c, std::ostream* out) { *out << c.name; }

class SaveCorrectionCases : public SaveCorrectionsTest, public ::testing::WithParamInterface<Correction> {};

TEST_P(SaveCorrectionCases, CancelSavesNothingAndTheNextSaveAsksAgain) {
  const Correction& c = GetParam();
  const std::string before = Stored();
  OpenGroup(c.group);
  ASSERT_NO_FATAL_FAILURE(c.edit(this));

  // Ctrl+S; the correction dialog's Cancel clicked.
  user_ = [&c](UINT id, gui::CDialog* d) {
    EXPECT_EQ(id, c.dialog);
    if (c.before_cancel != nullptr) c.before_cancel(d);
    test::PressButton(d, gui::IDCANCEL);
    return 0;
  };
  PressCtrlS();
  EXPECT_EQ(dialogs_, std::vector<UINT>{c.dialog});
  EXPECT_EQ(Stored(), before);
  EXPECT_TRUE(captured_.codes().empty());
  if (c.dialog == kIddLibraryNameRefused) {
    EXPECT_EQ(boxes_, std::vector<std::string>{test::Text(kIdsLibraryNameShort)});
    EXPECT_EQ(test::ItemText(view_->Page(ConfigPageSlot::kMediaLibrary), kIdcLibraryName), "AB");
  } else {
    EXPECT_TRUE(boxes_.empty());
  }
  // Closing keeps the window: the page still asks for its correction.
  dialogs_.clear();
  QAction* close = test::MenuItem(app_->m_pMainWnd, kCmdFileClose);
  ASSERT_NE(close, nullptr);
  close->trigger();
  EXPECT_EQ(dialogs_, std::vector<UINT>{c.dialog});
  ASSERT_EQ(test::OpenDocuments(*app_), std::vector<CConfigDocument*>{document_});
  EXPECT_EQ(Stored(), before);

  // Corrected the next time: both edits are saved (a page after it may
  // ask about the archive copies: OK).
  dialogs_.clear();
  user_ = [&c](UINT id, gui::CDialog* d) {
    if (id != c.dialog) return int(gui::IDOK);
    c.correct(d);
    return 0;
  };
  PressCtrlS();
  ASSERT_FALSE(dialogs_.empty());
  EXPECT_EQ(dialogs_.front(), c.dialog);
  EXPECT_NE(Stored(), before);
  EXPECT_EQ(document_->HasChanges(), 0);
  c.check_saved(document_);
  EXPECT_TRUE(captured_.codes().empty());
}

const Correction kCorrections[] = {
    {"NoRotationDay", kCmdRotationGroup,
     [](SaveCorrectionsTest* t) {
       gui::CWnd* weekly = t->Tab(1);
       const int daily = test::IsChecked(weekly, kIdcChangeMediaDaily);
       test::ClickBox(weekly, kIdcChangeMediaDaily);
       ASSERT_NE(test::IsChecked(weekly, kIdcChangeMediaDaily), daily);
       gui::CWnd* schedule = t->Tab(2);
       for (UINT day = 0; day < 7; ++day) {
         if (test::IsChecked(schedule, kIdcHanoiFirstDay + day)) test::ClickBox(schedule, kIdcHanoiFirstDay + day);
       }
     },
     kIddOperationFlags, [](gui::CDialog* d) { test::ClickBox(d, kIdcFlagsDay[3]); },
     [](gui::CDialog* d) {
       test::ClickBox(d, kIdcFlagsDay[2]);
       test::PressButton(d, gui::IDOK);
     },
     [](CConfigDocument* doc) { EXPECT_EQ(DB_GetRotation(doc->GetRotationRecord()).rotation_days, 0x04); }},
    {"WaterMarks20Over80", kCmdOptionsGroup,
     [](SaveCorrectionsTest* t) {
       ASSERT_NO_FATAL_FAILURE(Type(t->Tab(0), kIdcBackupDaysKept, "45"));
       gui::CWnd* migration = t->Tab(1);
       // More copies than sets on site: the copies are not asked about.
       ASSERT_NO_FATAL_FAILURE(Type(migration, kIdcArchiveCopies, "3"));
       ASSERT_NO_FATAL_FAILURE(Type(migration, kIdcHighWaterMark, "20"));
       ASSERT_NO_FATAL_FAILURE(Type(migration, kIdcLowWaterMark, "80"));
     },
     kIddWaterMarks, nullptr,
     [](gui::CDialog* d) {
       test::SetField(d, kIdcHighWaterMark, 85);
       test::PressButton(d, gui::IDOK);
     },
     [](CConfigDocument* doc) {
       EXPECT_EQ(DB_GetRotation(doc->GetRotationRecord()).backup_days_kept, 45u * 86400u);
       DbHsmRecord hsm;
       DB_DecodeHsm(doc->GetHsmRecord()->record->buffer, &hsm);
       EXPECT_EQ(hsm.default_high_water_mark, 85);
       EXPECT_EQ(hsm.default_low_water_mark, 80);
     }},
    {"LibraryNameAB", kCmdRotationGroup,
     [](SaveCorrectionsTest* t) {
       test::ClickBox(t->Tab(1), kIdcChangeMediaDaily);
       ASSERT_NO_FATAL_FAILURE(Type(t->Tab(0), kIdcLibraryName, "AB"));
     },
     kIddLibraryNameRefused,
     [](gui::CDialog* d) {
       // Why the name cannot be used, in the dialog and again on OK.
       EXPECT_EQ(test::ItemText(d, kIdcLibraryNameDlgReason), test::Text(kIdsLibraryNameShort));
       test::PressButton(d, gui::IDOK);
       EXPECT_TRUE(d->IsWindowVisible());
     },
     [](gui::CDialog* d) {
       test::SetText(d, kIdcLibraryNameDlgName, "ABC");
       test::PressButton(d, gui::IDOK);
     },
     [](CConfigDocument* doc) { EXPECT_EQ(GetRecordLibraryName(doc->GetMediaLibRecord()), "ABC"); }},
};

INSTANTIATE_TEST_SUITE_P(Pages, SaveCorrectionCases, ::testing::ValuesIn(kCorrections),
                         [](const ::testing::TestParamInfo<Correction>& info) { return std::string(info.param.name); });

// The Tower of Hanoi sets on site never exceed the planned sets that are
// saved with them, even when the media sets page was not shown again after
// the planned sets were lowered.
TEST_F(SaveCorrectionsTest, SetsOnSiteAreSavedWithinThePlannedSets) {
  OpenGroup(kCmdRotationGroup);
  ASSERT_NO_FATAL_FAILURE(Type(Tab(3), kIdcSetsOnSite, "5"));
  // Leaving the page asks about the archive copies once: OK.
  user_ = [](UINT id, gui::CDialog* d) {
    EXPECT_EQ(id, kIddHanoiSetsCopies);
    return int(gui::IDOK);
  };
  ASSERT_NO_FATAL_FAILURE(Type(Tab(2), kIdcPlannedSets, "2"));
  dialogs_.clear();
  PressCtrlS();
  EXPECT_TRUE(dialogs_.empty());
  EXPECT_EQ(document_->HasChanges(), 0);
  const DbRotationRecord r = DB_GetRotation(document_->GetRotationRecord());
  EXPECT_EQ(r.planned_media_sets, 2);
  EXPECT_EQ(r.media_sets_on_site, 2);
  EXPECT_EQ(DumpedValue(world_.Dump("inst", AdminRecords::kRotation), "Media sets on site"), "2");
  EXPECT_EQ(DumpedValue(world_.Dump("inst", AdminRecords::kRotation), "Planned media sets"), "2");
}

// The service account's dialogs met during a save (the account refused,
// two passwords that differ): Cancel clicked or Escape pressed saves
// nothing, not the other pages' edits either, and the page keeps what was
// typed.
struct AccountDialog {
  const char* name;
  const char* user;          // typed into the user field (null: untouched)
  const char* password;      // typed into both password fields as given
  const char* confirmation;
  UINT dialog;
  bool escape;
};

void PrintTo(const AccountDialog& c, std::ostream* out) { *out << c.name; }

class AccountDialogCases : public SaveCorrectionsTest, public ::testing::WithParamInterface<AccountDialog> {};

TEST_P(AccountDialogCases, CancelOrEscapeSavesNothingAndKeepsTheEdits) {
  const AccountDialog& c = GetParam();
  const std::string before = Stored() + world_.Dump("inst", AdminRecords::kNotify);
  OpenGroup(kCmdOptionsGroup);
  ASSERT_NO_FATAL_FAILURE(Type(Tab(0), kIdcBackupDaysKept, "45"));
  // Leaving the group may ask about the archive copies: OK.
  user_ = [](UINT, gui::CDialog*) { return int(gui::IDOK); };
  OpenGroup(kCmdSystemGroup);
  ASSERT_TRUE(view_->IsSystemGroupOpen());
  view_->SelectPage(0);
  gui::CWnd* account = view_->service_account_page();
  ASSERT_NE(account, nullptr);
  if (c.user != nullptr) {
    ASSERT_NO_FATAL_FAILURE(Type(account, kIdcUserField, c.user));
  }
  if (c.password != nullptr) {
    ASSERT_NO_FATAL_FAILURE(Type(account, kIdcPasswordField, c.password));
    ASSERT_NO_FATAL_FAILURE(Type(account, kIdcConfirmationField, c.confirmation));
  }
  user_ = [&c](UINT id, gui::CDialog* d) {
    EXPECT_EQ(id, c.dialog);
    if (c.escape) {
      QTest::keyClick(d->widget(), Qt::Key_Escape);
    } else {
      test::PressButton(d, gui::IDCANCEL);
    }
    return 0;
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    dialogs_.clear();
    PressCtrlS();
    EXPECT_EQ(dialogs_, std::vector<UINT>{c.dialog});
    EXPECT_EQ(Stored() + world_.Dump("inst", AdminRecords::kNotify), before);
    if (c.user != nullptr) {
      EXPECT_EQ(test::ItemText(account, kIdcUserField), c.user);
    }
    if (c.password != nullptr) {
      EXPECT_EQ(test::ItemText(account, kIdcPasswordField), c.password);
    }
  }
  EXPECT_EQ(test::ItemText(account, kIdcUserField), c.user != nullptr ? c.user : "backup");
  EXPECT_NE(document_->HasChanges(), 0);
  EXPECT_TRUE(captured_.codes().empty());
}

const AccountDialog kAccountDialogs[] = {
    {"RefusedAccountCancel", "nosuchuser", nullptr, nullptr, 18855, false},
    {"RefusedAccountEscape", "nosuchuser", nullptr, nullptr, 18855, true},
    {"PasswordsDifferCancel", nullptr, "aaa", "bbb", 18826, false},
    {"PasswordsDifferEscape", nullptr, "aaa", "bbb", 18826, true},
};

INSTANTIATE_TEST_SUITE_P(Dialogs, AccountDialogCases, ::testing::ValuesIn(kAccountDialogs),
                         [](const ::testing::TestParamInfo<AccountDialog>& info) {
                           return std::string(info.param.name);
                         });

// A save writes the operator's changes onto the records as they are stored
// when it runs: what a job (the library's rotation state and time) or
// another program (the rotation's hour) wrote since the load stays.
TEST_F(SaveCorrectionsTest, ASaveKeepsWhatOthersWroteSinceTheLoad) {
  OpenGroup(kCmdOptionsGroup);
  ASSERT_NO_FATAL_FAILURE(Type(Tab(0), kIdcBackupDaysKept, "45"));
  constexpr uint32_t kJobRotationTime = 1701000000;
  world_.ChangeEach("inst", AdminRecords::kMediaLib, [](DbTable* t) {
    DbMediaLibRecord library = DB_GetMediaLib(t);
    library.rotation_state = 0x2D;
    library.last_rotation_time = kJobRotationTime;
    DB_PutMediaLib(t, library);
  });
  world_.ChangeEach("inst", AdminRecords::kRotation, [](DbTable* t) {
    DbRotationRecord rotation = DB_GetRotation(t);
    rotation.rotation_hour = 21;
    DB_PutRotation(t, rotation);
  });
  // The page may ask about the archive copies: OK.
  user_ = [](UINT, gui::CDialog*) { return int(gui::IDOK); };
  PressCtrlS();
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(document_->HasChanges(), 0);
  EXPECT_EQ(DB_GetRotation(document_->GetRotationRecord()).backup_days_kept, 45u * 86400u);
  EXPECT_EQ(DB_GetRotation(document_->GetRotationRecord()).rotation_hour, 21);
  EXPECT_EQ(DB_GetMediaLib(document_->GetMediaLibRecord()).rotation_state, 0x2Du);
  EXPECT_EQ(DB_GetMediaLib(document_->GetMediaLibRecord()).last_rotation_time, kJobRotationTime);
  // What the document holds is what is stored.
  world_.ChangeEach("inst", AdminRecords::kMediaLib, [&](DbTable* t) {
    EXPECT_EQ(DB_GetMediaLib(t).rotation_state, 0x2Du);
    EXPECT_EQ(DB_GetMediaLib(t).last_rotation_time, kJobRotationTime);
  });
  world_.ChangeEach("inst", AdminRecords::kRotation, [&](DbTable* t) {
    EXPECT_EQ(DB_GetRotation(t).backup_days_kept, 45u * 86400u);
    EXPECT_EQ(DB_GetRotation(t).rotation_hour, 21);
  });
}

}  // namespace
}  // namespace orv
