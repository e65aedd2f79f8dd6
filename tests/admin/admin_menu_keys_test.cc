// The administration program's configuration window worked as its user
// works it, from the application's own start over a real installation: the
// File menu's Close item (its menu action triggered) closes the
// installation, asking first when something changed, and gives the job
// queue back; Ctrl+S pressed on the main window saves the configuration
// (the accelerators of the configuration window's menu are in force while
// it is shown, and go with it).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QShortcut>
#include <QWidget>
#include <QtTest/QTest>

#include <memory>
#include <string>
#include <vector>

#include "admin/admin_app.h"
#include "admin/config_document.h"
#include "admin/config_notebook_view.h"
#include "admin/config_page.h"
#include "admin/control_ids.h"
#include "admin/hanoi_schedule_page.h"
#include "admin/system_limits_page.h"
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

class AdminMenuKeysTest : public test::AdminProgramTest {
 protected:
  void SetUp() override {
    ASSERT_NE(world_.MakeInstallation("inst"), 0u);
    // Message boxes are recorded and answered by `answer_`.
    gui::SetModalHook([this](const gui::ModalInfo& info) {
      if (info.template_id == 0) boxes_.push_back(info.text);
      return answer_;
    });
    app_ = std::make_unique<CAdminApp>();
    ASSERT_TRUE(app_->InitInstance());
    ASSERT_NE(app_->m_pMainWnd, nullptr);
    view_ = test::OnlyConfigurationView(*app_);
    ASSERT_NE(view_, nullptr);
    document_ = view_->GetConfigDocument();
    ASSERT_EQ(world_.QueueState("inst"), 1);  // held while open
    QWidget* main = app_->m_pMainWnd->widget();
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main, 2000));
  }
  void TearDown() override {
    if (app_ && app_->m_pMainWnd != nullptr) app_->m_pMainWnd->DestroyWindow();
    app_.reset();
    gui::SetModalHook(nullptr);
  }

  QAction* MenuItem(UINT command) { return test::MenuItem(app_->m_pMainWnd, command); }
  // File > Close chosen: its menu item activated.
  void ChooseFileClose() {
    QAction* close = MenuItem(kCmdFileClose);
    ASSERT_NE(close, nullptr);
    ASSERT_TRUE(close->isEnabled());
    close->trigger();
  }
  // The processes field of the system limits page retyped.
  void TypeProcesses(const char* text) {
    view_->SelectPage(2);
    ASSERT_NE(view_->system_limits_page(), nullptr);
    auto* edit = qobject_cast<QLineEdit*>(view_->system_limits_page()->GetDlgItem(kIdcProcessesField)->widget());
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
  }
  void PressCtrlS() { QTest::keyClick(app_->m_pMainWnd->widget(), Qt::Key_S, Qt::ControlModifier); }

  std::unique_ptr<CAdminApp> app_;
  CConfigDocument* document_ = nullptr;
  CConfigNotebookView* view_ = nullptr;
  std::vector<std::string> boxes_;
  int answer_ = gui::IDNO;
};

TEST_F(AdminMenuKeysTest, FileCloseClosesTheInstallationAndGivesTheQueueBack) {
  // (The test installation's exception limit is shown in whole units, so
  // closing offers to save; No.)
  ASSERT_NO_FATAL_FAILURE(ChooseFileClose());
  EXPECT_TRUE(test::OpenDocuments(*app_).empty());
  EXPECT_EQ(world_.QueueState("inst"), 3);
  EXPECT_TRUE(captured_.codes().empty());
  // The main window's own menu is back, without the configuration window's
  // items.
  EXPECT_EQ(MenuItem(kCmdFileClose), nullptr);
  EXPECT_NE(MenuItem(kCmdInstallationList), nullptr);
}

TEST_F(AdminMenuKeysTest, FileCloseWithAChangeAsksAndCancelKeepsTheInstallationOpen) {
  const std::string system = world_.Dump("inst", AdminRecords::kSystem);
  ASSERT_NO_FATAL_FAILURE(TypeProcesses("5"));
  answer_ = gui::IDCANCEL;
  ASSERT_NO_FATAL_FAILURE(ChooseFileClose());
  EXPECT_EQ(boxes_, std::vector<std::string>{test::Text(kIdsSaveChanges)});
  EXPECT_EQ(test::OpenDocuments(*app_), std::vector<CConfigDocument*>{document_});
  EXPECT_EQ(world_.QueueState("inst"), 1);
  // No: closed without saving.
  answer_ = gui::IDNO;
  boxes_.clear();
  ASSERT_NO_FATAL_FAILURE(ChooseFileClose());
  EXPECT_EQ(boxes_, std::vector<std::string>{test::Text(kIdsSaveChanges)});
  EXPECT_TRUE(test::OpenDocuments(*app_).empty());
  EXPECT_EQ(world_.Dump("inst", AdminRecords::kSystem), system);
  EXPECT_EQ(world_.QueueState("inst"), 3);
}

TEST_F(AdminMenuKeysTest, CtrlSSavesTheConfigurationWhileItsWindowIsShown) {
  const std::string before = world_.Dump("inst", AdminRecords::kSystem);
  ASSERT_NO_FATAL_FAILURE(TypeProcesses("5"));
  PressCtrlS();
  EXPECT_EQ(document_->HasChanges(), 0);
  const std::string after = world_.Dump("inst", AdminRecords::kSystem);
  EXPECT_NE(after, before);
  EXPECT_NE(after.find("Max. processes        :  5"), std::string::npos) << after;
  EXPECT_TRUE(captured_.codes().empty());
  // Closing asks nothing now; without a configuration window Ctrl+S is no
  // key of the main window's menu.
  ASSERT_NO_FATAL_FAILURE(ChooseFileClose());
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(test::OpenDocuments(*app_).empty());
  const QKeySequence ctrl_s(Qt::CTRL | Qt::Key_S);
  for (QShortcut* shortcut : app_->m_pMainWnd->widget()->findChildren<QShortcut*>()) {
    EXPECT_NE(shortcut->key(), ctrl_s);
  }
}

// The rotation time on the Tower of Hanoi schedule page, clicked where the
// user sees it in the main window: the hour takes the focus and the typing,
// the minute too, and the spin's arrows step the field clicked.
TEST_F(AdminMenuKeysTest, ClicksOnTheRotationTimeReachItsFieldsAndSpin) {
  app_->m_pMainWnd->SendMessage(gui::WM_COMMAND, kCmdRotationGroup, 0);
  ASSERT_TRUE(view_->IsRotationGroupOpen());
  view_->SelectPage(2);
  CHanoiSchedulePage* page = view_->hanoi_schedule_page();
  ASSERT_NE(page, nullptr);
  CTimeOfDayCtrl* time = page->time_control();
  ASSERT_NE(time, nullptr);
  QWidget* top = app_->m_pMainWnd->widget();
  auto click = [top](gui::CWnd* w, QPoint at = QPoint()) {
    QWidget* widget = w->widget();
    if (at.isNull()) at = widget->rect().center();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, widget->mapTo(top, at));
  };
  auto type = [](const char* text) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    QTest::keyClicks(QApplication::focusWidget(), text);
  };
  click(&time->hours());
  ASSERT_TRUE(time->hours().widget()->hasFocus());
  type("9");
  click(&time->minutes());
  ASSERT_TRUE(time->minutes().widget()->hasFocus());
  type("15");
  const QPoint up(time->spin().widget()->width() / 2, time->spin().widget()->height() / 4);
  click(&time->spin(), up);
  EXPECT_EQ(time->minutes().GetWindowText(), "16");
  click(&time->hours());
  click(&time->spin(), up);
  EXPECT_EQ(time->hours().GetWindowText(), "10");
}

}  // namespace
}  // namespace orv
