// For the administration program's template tests: a window's controls by
// id, each shown (or hidden) inside the window with the class its kind makes and, when
// given, the text it shows.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QWidget>

#include <string>
#include <vector>

#include "guilib/filter_edit.h"
#include "guilib/spin_button.h"
#include "guilib/time_of_day.h"
#include "platform/gui/button.h"
#include "platform/gui/combo_box.h"
#include "platform/gui/resources.h"
#include "platform/gui/window_styles.h"
#include "platform/gui/wnd.h"

namespace orv::test {

enum ControlKind {
  kEdit,      // a text field
  kNumber,    // a number field with its range
  kCheck,     // a check box that checks itself when clicked
  kRadio,     // a radio button
  kPush,      // a push button
  kLabel,     // a static text
  kCombo,     // a combo box
  kDropList,  // a combo box whose list is the only choice
  kList,      // a list box
  kSpin,      // a spin button
  kTime,      // a time-of-day field
};

struct ExpectedControl {
  gui::UINT id;
  ControlKind kind;
  const char* text = nullptr;  // the window text it shows; null: not checked
  bool shown = true;           // false: the template holds it, the window hides it
};

inline bool IsOfKind(gui::CWnd* item, ControlKind kind) {
  QWidget* w = item->widget();
  switch (kind) {
    case kEdit: return qobject_cast<QLineEdit*>(w) != nullptr;
    case kNumber: return qobject_cast<QLineEdit*>(w) != nullptr && dynamic_cast<CRangeEdit*>(item) != nullptr;
    case kCheck: {
      auto* button = dynamic_cast<gui::CButton*>(item);
      return qobject_cast<QCheckBox*>(w) != nullptr && button != nullptr &&
             button->GetButtonStyle() == gui::BS_AUTOCHECKBOX;
    }
    case kRadio: return w->inherits("QRadioButton");
    case kPush: return qobject_cast<QPushButton*>(w) != nullptr;
    case kLabel: return qobject_cast<QLabel*>(w) != nullptr;
    case kCombo: return qobject_cast<QComboBox*>(w) != nullptr;
    case kDropList:
      return qobject_cast<QComboBox*>(w) != nullptr && dynamic_cast<gui::CComboBox*>(item) != nullptr &&
             (item->GetStyle() & 0x3) == gui::CBS_DROPDOWNLIST;
    case kList: return qobject_cast<QListWidget*>(w) != nullptr;
    case kSpin: return dynamic_cast<CSpinButton*>(item) != nullptr;
    case kTime: return dynamic_cast<CTimeOfDayCtrl*>(item) != nullptr;
  }
  return false;
}

// Each control exists, is shown (or hidden, as it says), lies inside
// `window` and is of its kind; `what` names the window in the failures.
inline void ExpectControls(gui::CWnd* window, const std::vector<ExpectedControl>& controls,
                           const std::string& what = std::string()) {
  const QRect client = window->widget()->rect();
  for (const ExpectedControl& c : controls) {
    gui::CWnd* item = window->GetDlgItem(c.id);
    ASSERT_NE(item, nullptr) << what << " " << c.id;
    QWidget* w = item->widget();
    ASSERT_NE(w, nullptr) << what << " " << c.id;
    EXPECT_EQ(bool(item->IsWindowVisible()), c.shown) << what << " " << c.id;
    EXPECT_TRUE(IsOfKind(item, c.kind)) << what << " " << c.id << " is " << w->metaObject()->className();
    EXPECT_TRUE(client.contains(w->geometry())) << what << " " << c.id;
    if (c.text != nullptr) {
      EXPECT_EQ(item->GetWindowText(), c.text) << what << " " << c.id;
    }
  }
}

}  // namespace orv::test
