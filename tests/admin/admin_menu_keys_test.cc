// The administration program's configuration window worked as its user
// works it, from the application's own start over a real installation: the
// File menu's Close item (chosen with the mouse or the keys) closes the
// installation, asking first when something changed, and gives the job
// queue back, and its Exit item ends the main window; Ctrl+S pressed on the main window saves the configuration
// (the accelerators of the configuration window's menu are in force while
// it is shown, and go with it).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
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
#include "guilib/main_frame.h"
#include "platform/gui/message_box.h"
#include "platform/gui/win_app.h"
#include "tests/admin/rotation_test_support.h"
#include "tests/admin/support/admin_documents.h"
#include "tests/admin/support/admin_installation.h"
#include "tests/admin/support/admin_program.h"
#include "tests/admin/support/menu_input.h"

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
    ASSERT_NO_FATAL_FAILURE(Start());
  }
  // The program started anew: it opens the installation.
  void Restart() {
    if (app_->m_pMainWnd != nullptr) app_->m_pMainWnd->DestroyWindow();
    app_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_NO_FATAL_FAILURE(Start());
  }
  void Start() {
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
  // File > Close chosen with the mouse.
  void ChooseFileClose(test::MenuInput input = test::MenuInput::kMouse) {
    test::ChooseMenuItem(app_->m_pMainWnd, kCmdFileClose, input);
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

// File > Close and File > Exit, by mouse and by keys: the command closes
// the configuration window, whose going brings back the main window's own
// menu bar (Close) or destroys the main window (Exit), while the popup that
// chose it is still handling the click or the key; it goes on unharmed.
TEST_F(AdminMenuKeysTest, FileCloseAndExitByMouseAndByKeys) {
  struct Case {
    UINT command;
    test::MenuInput input;
  };
  const Case cases[] = {{kCmdFileClose, test::MenuInput::kMouse},
                        {kCmdFileClose, test::MenuInput::kKeys},
                        {kCmdCloseFrame, test::MenuInput::kMouse},
                        {kCmdCloseFrame, test::MenuInput::kKeys}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.command) + " by " + test::MenuInputName(c.input));
    if (test::OpenDocuments(*app_).empty()) {
      ASSERT_NO_FATAL_FAILURE(Restart());
    }
    boxes_.clear();
    const QPointer<QMenuBar> bar(test::ShownMenuBar(app_->m_pMainWnd));
    ASSERT_NO_FATAL_FAILURE(test::ChooseMenuItem(app_->m_pMainWnd, c.command, c.input));
    // (The test installation's exception limit is shown in whole units.)
    EXPECT_EQ(boxes_, std::vector<std::string>{test::Text(kIdsSaveChanges)});
    EXPECT_TRUE(test::OpenDocuments(*app_).empty());
    EXPECT_EQ(world_.QueueState("inst"), 3);
    if (c.command == kCmdCloseFrame) {
      EXPECT_EQ(app_->m_pMainWnd->GetSafeHwnd(), nullptr);
    } else {
      ASSERT_NE(app_->m_pMainWnd->GetSafeHwnd(), nullptr);
      EXPECT_EQ(MenuItem(kCmdFileClose), nullptr);
      EXPECT_NE(MenuItem(kCmdInstallationList), nullptr);
      // The main window's own menu answers the mouse.
      ASSERT_NO_FATAL_FAILURE(test::ChooseMenuItem(app_->m_pMainWnd, kCmdCloseFrame, c.input));
      EXPECT_EQ(app_->m_pMainWnd->GetSafeHwnd(), nullptr);
    }
    // The bar that went is deleted once the events are handled.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(bar.isNull());
    EXPECT_TRUE(captured_.codes().empty());
  }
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
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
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
