// The items of a window's menu bar as its user sees them: the bar shown,
// the popup and item of a command, the letter Alt takes a title by. Free of
// the test framework, for the program's own state driver too.
#pragma once

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include "platform/gui/wnd.h"

namespace orv::test {

// The menu bar the window shows (one it has replaced may not be deleted
// yet, but is hidden); null without one.
inline QMenuBar* ShownMenuBar(gui::CWnd* window) {
  QWidget* widget = window->widget();
  if (widget == nullptr) return nullptr;
  for (QMenuBar* bar : widget->findChildren<QMenuBar*>(Qt::FindDirectChildrenOnly)) {
    if (bar->isVisibleTo(widget)) return bar;
  }
  return nullptr;
}

// The item of `command` in the shown menu bar's popups and the popup that
// holds it; false when there is none.
inline bool FindMenuItem(gui::CWnd* window, gui::UINT command, QMenu** popup, QAction** item) {
  QMenuBar* bar = ShownMenuBar(window);
  if (bar == nullptr) return false;
  for (QAction* title : bar->actions()) {
    QMenu* menu = title->menu();
    if (menu == nullptr) continue;
    for (QAction* action : menu->actions()) {
      if (action->property("orv_command").toUInt() != command) continue;
      *popup = menu;
      *item = action;
      return true;
    }
  }
  return false;
}

// The letter Alt takes a menu title by.
inline Qt::Key MnemonicKey(const QString& text) {
  const int at = text.indexOf('&');
  if (at < 0 || at + 1 >= text.size()) return Qt::Key_unknown;
  return Qt::Key(QKeySequence(text.mid(at + 1, 1).toUpper())[0].key());
}

}  // namespace orv::test
