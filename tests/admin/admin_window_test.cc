// The administration program's main window worked with the mouse and keys
// over a real installation: View > Large Buttons makes the toolbar's
// buttons larger and back without ever minimizing the window; the toolbar
// turned off in View > Options leaves no empty band above the configuration
// window; Escape closes the help window however it was opened.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <QtTest/QTest>

#include <functional>
#include <memory>
#include <vector>

#include "admin/admin_app.h"
#include "admin/config_document.h"
#include "guilib/base_app.h"
#include "guilib/main_frame.h"
#include "guilib/options_dlg.h"
#include "guilib/suite_app.h"
#include "guilib/tip_toolbar.h"
#include "platform/gui/message_box.h"
#include "platform/gui/win_app.h"
#include "tests/admin/rotation_test_support.h"
#include "tests/admin/support/admin_documents.h"
#include "tests/admin/support/admin_installation.h"
#include "tests/admin/support/admin_program.h"

namespace orv {
namespace {

using gui::UINT;

constexpr UINT kCmdHelpContents = 0xE142;

class AdminWindowTest : public test::AdminProgramTest {
 protected:
  void SetUp() override {
    ASSERT_NE(world_.MakeInstallation("inst"), 0u);
    gui::SetModalHook([this](const gui::ModalInfo& info) {
      if (info.template_id == 0) return int(gui::IDOK);
      test::Activate(info.window);
      return dialog_ ? dialog_(info) : int(gui::IDCANCEL);
    });
    app_ = std::make_unique<CAdminApp>();
    ASSERT_TRUE(app_->InitInstance());
    frame_ = dynamic_cast<CBaseMainFrame*>(app_->m_pMainWnd);
    ASSERT_NE(frame_, nullptr);
    CConfigNotebookView* view = test::OnlyConfigurationView(*app_);
    ASSERT_NE(view, nullptr);
    child_ = view->GetParentFrame();
    ASSERT_NE(child_, nullptr);
    QWidget* main = frame_->widget();
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main, 2000));
    // Every state the main window passes through.
    QObject::connect(main->windowHandle(), &QWindow::windowStateChanged,
                     [this](Qt::WindowState state) { states_.push_back(state); });
  }
  void TearDown() override {
    dialog_ = nullptr;
    if (app_ && app_->m_pMainWnd != nullptr) app_->m_pMainWnd->DestroyWindow();
    app_.reset();
    gui::SetModalHook(nullptr);
  }

  // The menu bar's item of `command` chosen with the mouse: its menu's
  // title clicked, then the item in the menu that opens.
  void ChooseWithMouse(UINT command) {
    QMenuBar* bar = frame_->widget()->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    QAction* item = test::MenuItem(frame_, command);
    ASSERT_NE(item, nullptr) << command;
    QAction* title = nullptr;
    for (QAction* top : bar->actions()) {
      if (top->menu() != nullptr && top->menu()->actions().contains(item)) title = top;
    }
    ASSERT_NE(title, nullptr) << command;
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(title).center());
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_EQ(popup, title->menu());
    QTest::mouseClick(popup, Qt::LeftButton, Qt::NoModifier, popup->actionGeometry(item).center());
  }
  // The configuration window's distance below the top of the main window's
  // client area.
  int ChildOffset() const { return child_->widget()->y() - frame_->GetClientArea().top; }
  bool EverMinimized() const {
    for (Qt::WindowState state : states_) {
      if (state == Qt::WindowMinimized) return true;
    }
    return false;
  }

  std::unique_ptr<CAdminApp> app_;
  CBaseMainFrame* frame_ = nullptr;
  gui::CFrameWnd* child_ = nullptr;
  std::vector<Qt::WindowState> states_;
  std::function<int(const gui::ModalInfo&)> dialog_;
};

TEST_F(AdminWindowTest, ViewMenuResizesAndHidesTheToolbarWithTheWindowShown) {
  CTipToolBar* toolbar = frame_->GetToolBar();
  ASSERT_NE(toolbar, nullptr);
  const int small_height = toolbar->ButtonHeight();
  const int small_width = toolbar->ButtonWidth();
  const int offset = ChildOffset();
  struct Step {
    const char* name;
    UINT command;
    bool uncheck_toolbar;  // in the options dialog
    int button_width;      // 0: the toolbar is hidden
    int button_height;
  };
  const Step steps[] = {
      {"large", kCmdLargeButtons, false, 48 + 8, 45 + 7},
      {"small again", kCmdLargeButtons, false, small_width, small_height},
      {"large again", kCmdLargeButtons, false, 48 + 8, 45 + 7},
      {"toolbar off", kCmdOptions, true, 0, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    dialog_ = [&s](const gui::ModalInfo& info) {
      EXPECT_EQ(info.template_id, kIddOptions);
      if (s.uncheck_toolbar) test::ClickBox(info.window, kIdcOptionsToolbar);
      test::PressButton(info.window, gui::IDOK);
      return 0;
    };
    ASSERT_NO_FATAL_FAILURE(ChooseWithMouse(s.command));
    EXPECT_FALSE(EverMinimized());
    EXPECT_FALSE(frame_->IsIconic());
    EXPECT_TRUE(frame_->widget()->isVisible());
    if (s.button_width == 0) {
      EXPECT_FALSE(toolbar->widget()->isVisible());
    } else {
      EXPECT_EQ(toolbar->ButtonWidth(), s.button_width);
      EXPECT_EQ(toolbar->ButtonHeight(), s.button_height);
      EXPECT_GE(toolbar->widget()->height(), s.button_height);
      EXPECT_EQ(frame_->GetClientArea().top, toolbar->widget()->geometry().bottom() + 1);
    }
    // The configuration window keeps its place below the bars: no band
    // where a bar was, and never under one.
    EXPECT_EQ(ChildOffset(), offset);
  }
}

TEST_F(AdminWindowTest, EscapeClosesTheHelpWindow) {
  struct Way {
    const char* name;
    UINT command;  // chosen with the mouse; 0: F1 pressed
  };
  const Way ways[] = {{"Help > Contents", kCmdHelpContents},
                      {"Help > Using Help", kCmdHelpContext1},
                      {"Help > Glossary", kCmdHelpContext2},
                      {"F1", 0}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    if (way.command != 0) {
      ASSERT_NO_FATAL_FAILURE(ChooseWithMouse(way.command));
    } else {
      QTest::keyClick(frame_->widget(), Qt::Key_F1);
    }
    QPointer<QWidget> help;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() == "orv_help_window" && top->isVisible()) help = top;
    }
    ASSERT_NE(help, nullptr);
    help->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(help, 2000));
    QTest::keyClick(help, Qt::Key_Escape);
    EXPECT_TRUE(help.isNull() || !help->isVisible());
    frame_->widget()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame_->widget(), 2000));
  }
}

}  // namespace
}  // namespace orv
