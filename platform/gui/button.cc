// The button control (see button.h).
#include "platform/gui/button.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

#include "platform/gui/dialog_items.h"

namespace orv::gui {
namespace {

bool IsAuto(uint32_t type) {
  return type == BS_AUTOCHECKBOX || type == BS_AUTO3STATE || type == BS_AUTORADIOBUTTON;
}

// Check boxes and radio buttons whose check only the program changes unless
// the style is one of the automatic forms.
class CheckBox : public QCheckBox {
 public:
  CheckBox(QWidget* parent, bool automatic) : QCheckBox(parent), automatic_(automatic) {}

 protected:
  // Qt calls this during a click, before it emits clicked(). Doing nothing keeps the check as it
  // was, while the click still reaches the parent.
  void nextCheckState() override {
    if (automatic_) QCheckBox::nextCheckState();
  }

 private:
  bool automatic_;
};

class RadioButton : public QRadioButton {
 public:
  // Qt's own exclusivity would span the radio buttons of one parent, whatever their WS_GROUP
  // bounds, and would refuse to uncheck the checked one, so SetCheck(BST_UNCHECKED) would have no
  // effect on it.
  explicit RadioButton(QWidget* parent) : QRadioButton(parent) { setAutoExclusive(false); }

 protected:
  // The check changes only by the program or the group rule of Clicked.
  void nextCheckState() override {}
};

// Handles the click of any button but a group box. The checks are settled before the parent is
// told, so its BN_CLICKED handler reads the new state: with A checked in a group of A, B and C, a
// click on C clears A and B, checks C and then notifies. Nothing here touches wnd after the
// notification.
void Clicked(HWND hwnd) {
  CWnd* wnd = CWnd::FromHandle(hwnd);
  if (wnd == nullptr) return;
  if ((wnd->GetStyle() & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
    for (CWnd* other : DialogGroupOf(wnd)) {
      // The group may hold controls of other kinds; the test guards the cast as well as the check.
      if (other != wnd && IsRadioButton(other)) static_cast<CButton*>(other)->SetCheck(BST_UNCHECKED);
    }
    static_cast<CButton*>(wnd)->SetCheck(BST_CHECKED);
  }
  CWnd::NotifyParentOf(hwnd, BN_CLICKED);
}

}  // namespace

// Goes by the Qt widget and not by the style bits, so it is also true for a type that Create does
// not list and turns into a push button.
bool IsPushButton(const CWnd* wnd) { return wnd != nullptr && qobject_cast<QPushButton*>(wnd->widget()) != nullptr; }
bool IsRadioButton(const CWnd* wnd) { return wnd != nullptr && qobject_cast<QRadioButton*>(wnd->widget()) != nullptr; }

// The low style bits choose the Qt widget, which CreateControl then ties to this window. The click
// is connected only afterwards, because it needs the window handle.
BOOL CButton::Create(const char* text, uint32_t style, const RECT& rect, CWnd* parent, UINT id) {
  QWidget* host = parent != nullptr ? parent->widget() : nullptr;
  QString label = QString::fromUtf8(text != nullptr ? text : "");
  uint32_t type = style & BS_TYPEMASK;
  QWidget* w = nullptr;
  switch (type) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_3STATE:
    case BS_AUTO3STATE: {
      auto* box = new CheckBox(host, IsAuto(type));
      box->setTristate(type == BS_3STATE || type == BS_AUTO3STATE);
      box->setText(label);
      if (style & BS_LEFTTEXT) box->setLayoutDirection(Qt::RightToLeft);
      w = box;
      break;
    }
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: {
      auto* radio = new RadioButton(host);
      radio->setText(label);
      if (style & BS_LEFTTEXT) radio->setLayoutDirection(Qt::RightToLeft);
      w = radio;
      break;
    }
    case BS_GROUPBOX: {
      auto* group = new QGroupBox(label, host);
      w = group;
      break;
    }
    default: {
      auto* push = new QPushButton(label, host);
      // Enter is the dialog's to handle, not the button's.
      push->setAutoDefault(false);
      push->setDefault(type == BS_DEFPUSHBUTTON);
      w = push;
      break;
    }
  }
  // Taken out before CreateControl sees the style, so that a group box is no tab stop.
  if (type == BS_GROUPBOX) style &= ~WS_TABSTOP;
  if (!CreateControl(w, style, rect, parent, id)) return FALSE;
  if (type == BS_GROUPBOX) {
    // A group box frames the items drawn over it and never takes the focus.
    w->setFocusPolicy(Qt::NoFocus);
    w->lower();
  } else {
    // The lambda keeps the handle and not this: Clicked looks the window up anew and drops the
    // click when there is none. The cast holds because each type except the group box made a
    // QAbstractButton.
    HWND hwnd = m_hWnd;
    QObject::connect(static_cast<QAbstractButton*>(w), &QAbstractButton::clicked, w, [hwnd] { Clicked(hwnd); });
  }
  return TRUE;
}

// Check boxes are asked first because isChecked() has only two answers and could not report the
// third state. Push buttons and group boxes count as unchecked.
int CButton::GetCheck() const {
  auto* button = qobject_cast<QAbstractButton*>(widget());
  if (button == nullptr || !button->isCheckable()) return BST_UNCHECKED;
  if (auto* box = qobject_cast<QCheckBox*>(button)) {
    Qt::CheckState s = box->checkState();
    return s == Qt::Checked ? BST_CHECKED : s == Qt::PartiallyChecked ? BST_INDETERMINATE : BST_UNCHECKED;
  }
  return button->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

// BST_INDETERMINATE on a box with two states, or on a radio button, ends as unchecked. The parent
// is not notified, and the other radio buttons of the group keep their checks.
void CButton::SetCheck(int check) {
  if (auto* box = qobject_cast<QCheckBox*>(widget())) {
    Qt::CheckState s = check == BST_CHECKED ? Qt::Checked : Qt::Unchecked;
    if (check == BST_INDETERMINATE && box->isTristate()) s = Qt::PartiallyChecked;
    box->setCheckState(s);
  } else if (auto* radio = qobject_cast<QRadioButton*>(widget())) {
    radio->setChecked(check == BST_CHECKED);
  }
}

// Changes only the type bits, and keeps the stored style in step with the widget, since
// GetButtonStyle reads the style.
void CButton::SetButtonStyle(uint32_t type) {
  auto* push = qobject_cast<QPushButton*>(widget());
  if (push == nullptr || (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON)) return;
  SetStyle((GetStyle() & ~BS_TYPEMASK) | type);
  push->setDefault(type == BS_DEFPUSHBUTTON);
}

// Qt's click() emits clicked(), so this takes the same path through Clicked as the mouse does.
void CButton::Click() {
  auto* button = qobject_cast<QAbstractButton*>(widget());
  if (button != nullptr && button->isEnabled()) button->click();
}

// A QGroupBox is no QAbstractButton, so button is null for it and the text messages handle its
// title separately.
LRESULT CButton::DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  auto* button = qobject_cast<QAbstractButton*>(widget());
  switch (message) {
    case BM_GETCHECK:
      return GetCheck();
    case BM_SETCHECK:
      SetCheck(int(wparam));
      return 0;
    case BM_CLICK:
      Click();
      return 0;
    case WM_SETTEXT:
      if (button != nullptr) button->setText(QString::fromUtf8(reinterpret_cast<const char*>(lparam)));
      if (auto* group = qobject_cast<QGroupBox*>(widget())) {
        group->setTitle(QString::fromUtf8(reinterpret_cast<const char*>(lparam)));
      }
      return TRUE;
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: {
      QString text = button != nullptr ? button->text() : QString();
      if (auto* group = qobject_cast<QGroupBox*>(widget())) text = group->title();
      return AnswerGetText(text.toStdString(), message, wparam, lparam);
    }
    default:
      return CWnd::DefWindowProc(message, wparam, lparam);
  }
}

}  // namespace orv::gui
