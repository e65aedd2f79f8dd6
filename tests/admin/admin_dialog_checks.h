// For the administration program's dialog tests: the program's resources as
// its build has them, a suite application object so that dialogs report
// statuses, and the order Tab walks a dialog's controls in.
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
