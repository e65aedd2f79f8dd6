// For the administration program's dialog tests: the program's resources as
// its build has them, a suite application object so that dialogs report
// statuses, and checks of a dialog's controls by id and kind.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "engine/ct_engine.h"
#include "tests/admin/support/admin_resources.h"
#include "guilib/resource_file_source.h"
#include "guilib/suite_app.h"
#include "platform/gui/resources.h"
#include "platform/gui/win_app.h"
#include "platform/gui/wnd.h"

namespace orv::test {

// Every named control exists with the widget class its kind makes.
struct ControlKind {
  gui::UINT id;
  const char* widget_class;  // e.g. "QComboBox", "QListWidget", "QLineEdit"
};
inline void ExpectControls(const gui::CWnd* dialog, const std::vector<ControlKind>& controls) {
  for (const ControlKind& control : controls) {
    gui::CWnd* item = dialog->GetDlgItem(control.id);
    ASSERT_NE(item, nullptr) << control.id;
    ASSERT_NE(item->widget(), nullptr) << control.id;
    EXPECT_TRUE(item->widget()->inherits(control.widget_class))
        << control.id << " is " << item->widget()->metaObject()->className();
  }
}

// Tab moves the focus through the controls `ids` in that order and wraps
// back to the first; the dialog's window is made active first.
inline void ExpectTabOrder(gui::CWnd* dialog, const std::vector<gui::UINT>& ids) {
  ASSERT_FALSE(ids.empty());
  // A dialog opened over another is made the active window first.
  QApplication::setActiveWindow(dialog->widget());
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog->widget(), 2000));
  dialog->GetDlgItem(ids.front())->SetFocus();
  for (size_t i = 1; i <= ids.size(); ++i) {
    const gui::UINT id = ids[i % ids.size()];
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused, Qt::Key_Tab);
    QWidget* now = QApplication::focusWidget();
    gui::CWnd* at = now != nullptr ? gui::CWnd::FromWidget(now) : nullptr;
    EXPECT_TRUE(dialog->GetDlgItem(id)->widget()->hasFocus())
        << "expected " << id << ", focus on " << (at != nullptr ? int(at->GetDlgCtrlID()) : -1) << " "
        << (now != nullptr ? now->metaObject()->className() : "none");
  }
}

}  // namespace orv::test
