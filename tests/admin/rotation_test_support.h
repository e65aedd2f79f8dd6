// Helpers of the rotation pages' tests: running a modal dialog with a body
// that acts as the user (message boxes recorded and answered OK), keys and
// clicks on its controls, and the texts and states of its items.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "platform/gui/dialog.h"
#include "platform/gui/message_box.h"
#include "platform/gui/resources.h"
#include "tests/admin/support/tab_order.h"

namespace orv::test {

inline std::string Text(gui::UINT id) {
  std::string text;
  gui::AfxLoadString(id, &text);
  return text;
}

inline gui::UINT FocusId() {
  gui::CWnd* wnd = gui::CWnd::FromWidget(QApplication::focusWidget());
  return wnd != nullptr ? wnd->GetDlgCtrlID() : 0;
}

// Records each message box's text in `boxes` and answers `box_answer`; when
// `dialog` opens, runs `body` (the button it answers is pressed, 0 none);
// other dialogs are cancelled.
inline void SetUserHook(gui::CDialog* dialog, std::function<int(gui::CDialog*)> body, std::vector<std::string>* boxes,
                        int box_answer = gui::IDOK) {
  gui::SetModalHook([dialog, body, boxes, box_answer](const gui::ModalInfo& info) {
    if (info.template_id == 0) {
      boxes->push_back(info.text);
      return box_answer;
    }
    if (info.window != dialog) return int(gui::IDCANCEL);
    Activate(info.window);
    return body(dialog);
  });
}

inline int RunDialog(gui::CDialog* dialog, std::function<int(gui::CDialog*)> body, std::vector<std::string>* boxes) {
  SetUserHook(dialog, std::move(body), boxes);
  const int result = dialog->DoModal();
  gui::SetModalHook(nullptr);
  return result;
}

inline void ClickBox(gui::CWnd* dialog, gui::UINT id) {
  gui::CWnd* item = dialog->GetDlgItem(id);
  ASSERT_NE(item, nullptr) << id;
  auto* button = qobject_cast<QAbstractButton*>(item->widget());
  ASSERT_NE(button, nullptr) << id;
  QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(6, button->height() / 2),
                    QApplication::doubleClickInterval() + 10);
}

inline void PressButton(gui::CWnd* dialog, gui::UINT id) { ClickBox(dialog, id); }

inline void KeyToFocus(gui::CWnd* dialog, Qt::Key key) {
  QWidget* focus = QApplication::focusWidget();
  QTest::keyClick(focus != nullptr ? focus : dialog->widget(), key);
}

// Focuses number field `id` (its text selected) and types `value`.
inline void SetField(gui::CDialog* dialog, gui::UINT id, int value) {
  gui::CWnd* field = dialog->GetDlgItem(id);
  ASSERT_NE(field, nullptr) << id;
  dialog->GotoDlgCtrl(field);
  auto* line = qobject_cast<QLineEdit*>(field->widget());
  ASSERT_NE(line, nullptr) << id;
  line->selectAll();
  QTest::keyClicks(field->widget(), QString::number(value));
}

// Types `keys` ('+' and '-') into field `id`.
inline void StepField(gui::CDialog* dialog, gui::UINT id, const char* keys) {
  gui::CWnd* field = dialog->GetDlgItem(id);
  ASSERT_NE(field, nullptr) << id;
  dialog->GotoDlgCtrl(field);
  QTest::keyClicks(field->widget(), keys);
}

inline void SetText(gui::CWnd* window, gui::UINT id, const char* text) {
  gui::CWnd* item = window->GetDlgItem(id);
  ASSERT_NE(item, nullptr) << id;
  item->SetWindowText(text);
}

inline std::string ItemText(const gui::CWnd* window, gui::UINT id) {
  gui::CWnd* item = window->GetDlgItem(id);
  return item != nullptr ? item->GetWindowText() : std::string();
}

inline int IsChecked(const gui::CWnd* window, gui::UINT id) {
  gui::CWnd* item = window->GetDlgItem(id);
  auto* button = item != nullptr ? qobject_cast<QAbstractButton*>(item->widget()) : nullptr;
  return button != nullptr && button->isChecked() ? 1 : 0;
}

}  // namespace orv::test
