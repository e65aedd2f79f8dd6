// For the administration program's keyboard tests: the order in which Tab
// walks a window's items, as the user presses it.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <vector>

#include "platform/gui/dialog_items.h"
#include "platform/gui/resources.h"
#include "platform/gui/wnd.h"

namespace orv::test {

// Makes the window that holds `window` the active one (a dialog opened over
// another too), so that keys reach it.
inline void Activate(gui::CWnd* window) {
  QWidget* top = window->widget()->window();
  top->activateWindow();
  QApplication::setActiveWindow(top);
  EXPECT_TRUE(QTest::qWaitForWindowActive(top, 2000));
}

// The ids of the items Tab reaches from `first`, at most `count` presses
// (0 for a press that leaves the window's items); with `until_back`, the
// walk ends when it reaches `first` again.
inline std::vector<gui::UINT> PressTabs(gui::CWnd* window, gui::CWnd* first, int count, bool until_back) {
  std::vector<gui::UINT> ids;
  Activate(window);
  gui::FocusItem(first);
  for (int i = 0; i < count; ++i) {
    gui::CWnd* focused = gui::FocusedChild(window);
    if (focused == nullptr || focused->widget() == nullptr) break;
    QTest::keyClick(focused->widget(), Qt::Key_Tab);
    gui::CWnd* now = gui::FocusedChild(window);
    ids.push_back(now != nullptr ? now->GetDlgCtrlID() : 0);
    if (until_back && now == first) break;
  }
  return ids;
}

// The ids Tab reaches from item `first`, `count` presses.
inline std::vector<gui::UINT> TabWalk(gui::CWnd* window, gui::UINT first, int count) {
  gui::CWnd* item = window->GetDlgItem(first);
  if (item == nullptr) return {};
  return PressTabs(window, item, count, false);
}

// The Tab stops of `window` in order, from its first one round to it again.
inline std::vector<gui::UINT> TabOrder(gui::CWnd* window) {
  gui::CWnd* first = gui::NextTabItem(window, nullptr, false);
  if (first == nullptr) return {};
  std::vector<gui::UINT> ids = {first->GetDlgCtrlID()};
  std::vector<gui::UINT> walk = PressTabs(window, first, 30, true);
  // The press back to the first stop (or out of the window) ends the round.
  if (!walk.empty() && (walk.back() == ids.front() || walk.back() == 0)) walk.pop_back();
  ids.insert(ids.end(), walk.begin(), walk.end());
  return ids;
}

// Tab moves the focus through the items `ids` in that order and wraps back
// to the first.
inline void ExpectTabOrder(gui::CWnd* window, const std::vector<gui::UINT>& ids) {
  ASSERT_FALSE(ids.empty());
  std::vector<gui::UINT> wrapped(ids.begin() + 1, ids.end());
  wrapped.push_back(ids.front());
  EXPECT_EQ(TabWalk(window, ids.front(), int(ids.size())), wrapped);
}

}  // namespace orv::test
