// A frame's menu bar and accelerators from its resources: items and
// shortcuts reach the frame's handlers, popups run the update handlers.
#include "platform/gui/menu_bar.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QCoreApplication>
#include <QTest>

#include <vector>

#include "platform/gui/frame_wnd.h"
#include "platform/gui/resources.h"
#include "platform/gui/win_app.h"

namespace orv {
namespace {

// Menus and accelerators of a frame.

class CommandFrame : public gui::CFrameWnd {
 public:
  void OnExitCommand() { ++exits; }
  // The new text and the check mark are both visible on the menu item, which is how a test can
  // tell that this handler ran.
  void OnUpdateExit(gui::CCmdUI* ui) { ui->SetText(checked_text.c_str()); ui->SetCheck(1); }
  int exits = 0;
  std::string checked_text = "E&xit now";
  DECLARE_MESSAGE_MAP()
};

// One id serves the command and its update. The menu item and both accelerators carry it too, so
// exits counts the command whichever way it came.
BEGIN_MESSAGE_MAP(CommandFrame, gui::CFrameWnd)
ON_COMMAND(37016, OnExitCommand)
ON_UPDATE_COMMAND_UI(37016, OnUpdateExit)
END_MESSAGE_MAP()

QAction* FindAction(QWidget* window, const QString& text) {
  // The search goes through all descendants, so items inside popups are found. The text must match
  // exactly, ampersand included; an item whose update handler has changed its text is no longer
  // found by the old one, so callers keep the pointer.
  for (QAction* action : window->findChildren<QAction*>()) {
    if (action->text() == text) return action;
  }
  return nullptr;
}

class FrameMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui::EnsureTestApplication();
    gui::MenuTemplate menu;
    gui::MenuItem file{gui::MF_POPUP, 0, "&File", {}};
    file.items.push_back({0, 37016, "E&xit", {}});
    file.items.push_back({gui::MF_SEPARATOR, 0, "", {}});
    file.items.push_back({gui::MF_GRAYED, 37017, "&Later", {}});
    menu.items.push_back(file);
    strings_.AddMenu(17000, menu);
    // Two keys for one command: virtual key 0x74 is F5, and the second entry is Ctrl+Q, given as a
    // character.
    strings_.AddAccelerators(17000, {{gui::FVIRTKEY, 0x74, 37016}, {gui::FCONTROL, 'q', 37016}});
    gui::AfxSetResourceHandle(&strings_);
  }
  // The resource handle points at a member of the fixture, so it is cleared before that member is
  // destroyed.
  void TearDown() override { gui::AfxSetResourceHandle(nullptr); }
  gui::StringTableSource strings_;
};

TEST_F(FrameMenuTest, MenuItemReachesTheFramesHandler) {
  CommandFrame frame;
  ASSERT_TRUE(frame.LoadFrame(17000));
  QWidget* window = frame.widget();
  auto* bar = window->findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_GT(gui::MenuBarHeight(&frame), 0);
  EXPECT_EQ(bar->width(), window->width());
  ASSERT_EQ(bar->actions().size(), 1);
  EXPECT_EQ(bar->actions()[0]->text(), "&File");
  QAction* exit = FindAction(window, "E&xit");
  ASSERT_NE(exit, nullptr);
  exit->trigger();
  EXPECT_EQ(frame.exits, 1);
  QAction* later = FindAction(window, "&Later");
  ASSERT_NE(later, nullptr);
  EXPECT_FALSE(later->isEnabled());

  // Before the popup opens its items' update handlers run.
  QMenu* popup = bar->actions()[0]->menu();
  ASSERT_NE(popup, nullptr);
  // Emitting the signal runs what opening the popup would run, without putting a menu on the
  // screen.
  emit popup->aboutToShow();
  EXPECT_EQ(exit->text(), "E&xit now");
  EXPECT_TRUE(exit->isChecked());
  frame.DestroyWindow();
}

TEST_F(FrameMenuTest, AcceleratorsSendTheirCommand) {
  CommandFrame frame;
  ASSERT_TRUE(frame.LoadFrame(17000));
  QWidget* window = frame.widget();
  window->show();
  window->activateWindow();
  // Qt matches shortcuts against the active window, so keys sent before activation could be lost
  // and the counts below would be wrong.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window, 2000));
  QTest::keyClick(window, Qt::Key_F5);
  EXPECT_EQ(frame.exits, 1);
  QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(frame.exits, 2);
  // F6 has no accelerator, so the count stays at 2.
  QTest::keyClick(window, Qt::Key_F6);
  EXPECT_EQ(frame.exits, 2);
  frame.DestroyWindow();
}

// A frame's menu replaced twice before the event loop runs (the replaced
// bars are deleted only then): one bar is shown, the last one.
TEST_F(FrameMenuTest, AMenuReplacedTwiceBeforeTheLoopRunsLeavesOneBarShown) {
  CommandFrame frame;
  ASSERT_TRUE(frame.LoadFrame(17000));
  QWidget* window = frame.widget();
  window->show();
  // No events are processed between the two replacements, so the replaced bars still exist as
  // children when the visible ones are collected.
  for (const char* title : {"&Second", "&Third"}) {
    gui::MenuTemplate menu;
    gui::MenuItem popup{gui::MF_POPUP, 0, title, {}};
    popup.items.push_back({0, 37016, "E&xit", {}});
    menu.items.push_back(popup);
    gui::SetFrameMenu(&frame, menu);
  }
  std::vector<QString> shown;
  for (QMenuBar* bar : window->findChildren<QMenuBar*>(Qt::FindDirectChildrenOnly)) {
    // isVisibleTo asks whether the bar would show along with its window, so a bar hidden on its
    // own is left out. value(0) gives null for a bar without actions instead of reading past the
    // end.
    if (bar->isVisibleTo(window)) shown.push_back(bar->actions().value(0) ? bar->actions()[0]->text() : "");
  }
  EXPECT_EQ(shown, std::vector<QString>{"&Third"});
  EXPECT_GT(gui::MenuBarHeight(&frame), 0);
  // This delivers the pending deletions alone, for all objects, without running the rest of the
  // event loop. Afterwards only the last bar remains.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window->findChildren<QMenuBar*>(Qt::FindDirectChildrenOnly).size(), 1);
  frame.DestroyWindow();
}

TEST_F(FrameMenuTest, UnknownVirtualKeyAddsNoShortcut) {
  CommandFrame frame;
  ASSERT_TRUE(frame.LoadFrame(17001));  // no resources of this id: no bar
  EXPECT_EQ(gui::MenuBarHeight(&frame), 0);
  // A key with no known counterpart adds no shortcut, and the call reports that by returning
  // false.
  EXPECT_FALSE(gui::SetFrameAccelerators(&frame, {{gui::FVIRTKEY, 0xE7, 1}}));
  frame.DestroyWindow();
}

}  // namespace
}  // namespace orv
