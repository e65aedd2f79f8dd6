// A command of a window's menu bar chosen as its user chooses it, with the
// toolkit's own mouse and key events: a click on the popup's title in the
// bar and a click on the item; or Alt with the popup's letter, Down until
// the item is the current one, and Enter. The command runs inside the
// popup's own handling of that click or key, as it does for the user.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>
#include <QtTest/QTest>

#include "platform/gui/wnd.h"
#include "tests/admin/support/menu_items.h"

namespace orv::test {

enum class MenuInput { kMouse, kKeys };

inline const char* MenuInputName(MenuInput input) { return input == MenuInput::kMouse ? "mouse" : "keys"; }

// Chooses `command` from the window's menu bar. The window must be the
// active one. The popup and the bar must outlive the click or key that
// chose the command, whatever the command did (the popup's own handling of
// that event goes on after the command has run).
inline void ChooseMenuItem(gui::CWnd* window, gui::UINT command, MenuInput input) {
  QMenu* popup = nullptr;
  QAction* item = nullptr;
  ASSERT_TRUE(FindMenuItem(window, command, &popup, &item)) << command;
  ASSERT_TRUE(item->isEnabled()) << command;
  QMenuBar* bar = ShownMenuBar(window);
  const QPointer<QMenuBar> bar_alive(bar);
  const QPointer<QMenu> popup_alive(popup);
  QAction* title = popup->menuAction();
  if (input == MenuInput::kMouse) {
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(title).center());
    ASSERT_TRUE(QTest::qWaitFor([popup] { return popup->isVisible(); }, 5000));
    // The item's update handlers ran as the popup opened.
    ASSERT_TRUE(item->isEnabled()) << command;
    QTest::mouseClick(popup, Qt::LeftButton, Qt::NoModifier, popup->actionGeometry(item).center());
  } else {
    QTest::keyClick(window->widget(), MnemonicKey(title->text()), Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([popup] { return popup->isVisible(); }, 5000));
    ASSERT_EQ(QApplication::activePopupWidget(), popup);
    ASSERT_TRUE(item->isEnabled()) << command;
    for (qsizetype i = 0; i < popup->actions().size() && popup->activeAction() != item; ++i) {
      QTest::keyClick(popup, Qt::Key_Down);
    }
    ASSERT_EQ(popup->activeAction(), item);
    QTest::keyClick(popup, Qt::Key_Return);
  }
  EXPECT_FALSE(popup_alive.isNull()) << "the popup was deleted while it handled the choice of " << command;
  EXPECT_FALSE(bar_alive.isNull()) << "the menu bar was deleted while its popup handled the choice of " << command;
}

}  // namespace orv::test
