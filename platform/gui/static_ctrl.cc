// The static control (see static_ctrl.h).
#include "platform/gui/static_ctrl.h"

#include <QLabel>

namespace orv::gui {
namespace {

// The window text as set, kept beside what the label shows.
const char kTextProperty[] = "orv_text";

// Both forms of the text are set together: the property keeps the marks for WM_GETTEXT, and the
// label gets the text as it should be seen.
void ShowText(QLabel* label, uint32_t style, const std::string& text) {
  label->setProperty(kTextProperty, QString::fromStdString(text));
  label->setText(QString::fromStdString((style & SS_NOPREFIX) ? text : LabelDisplayText(text)));
}

}  // namespace

// "&Save && E&xit" becomes "Save & Exit". A lone '&' at the very end marks nothing and is kept.
std::string LabelDisplayText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;  // "&x" shows x; "&&" shows '&'
    out += text[i];
  }
  return out;
}

BOOL CStatic::Create(const char* text, uint32_t style, const RECT& rect, CWnd* parent, UINT id) {
  auto* label = new QLabel(parent != nullptr ? parent->widget() : nullptr);
  label->setTextFormat(Qt::PlainText);
  // The type is a number within the masked bits, not a set of flags, so it is compared whole.
  uint32_t type = style & SS_TYPEMASK;
  switch (type) {
    case SS_BLACKRECT:
    case SS_GRAYRECT:
    case SS_WHITERECT: {
      QPalette p = label->palette();
      p.setColor(QPalette::Window, type == SS_BLACKRECT ? Qt::black : type == SS_GRAYRECT ? Qt::gray : Qt::white);
      label->setPalette(p);
      // A label leaves its background unpainted by default; without this the colour set above
      // would not show.
      label->setAutoFillBackground(true);
      break;
    }
    case SS_BLACKFRAME:
    case SS_GRAYFRAME:
    case SS_WHITEFRAME:
      // The three frame types look the same here; no colour is chosen for them.
      label->setFrameShape(QFrame::Box);
      break;
    default: {
      // Types other than centre and right, such as SS_SIMPLE, align left, but only the three named
      // below wrap.
      Qt::Alignment h = type == SS_CENTER ? Qt::AlignHCenter : type == SS_RIGHT ? Qt::AlignRight : Qt::AlignLeft;
      label->setAlignment(h | Qt::AlignTop);
      label->setWordWrap(type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT);
      ShowText(label, style, text != nullptr ? text : "");
      break;
    }
  }
  // A label never takes the focus.
  if (!CreateControl(label, style & ~WS_TABSTOP, rect, parent, id)) return FALSE;
  label->setFocusPolicy(Qt::NoFocus);
  return TRUE;
}

LRESULT CStatic::DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  // Without a QLabel behind the window, as before Create, the messages go to the base class.
  auto* label = qobject_cast<QLabel*>(widget());
  if (label == nullptr) return CWnd::DefWindowProc(message, wparam, lparam);
  switch (message) {
    case WM_SETTEXT:
      ShowText(label, GetStyle(), reinterpret_cast<const char*>(lparam));
      return TRUE;
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
      // Answered from the property, not the label: after "&Name" is set the label shows "Name" and
      // the caller still reads "&Name".
      return AnswerGetText(label->property(kTextProperty).toString().toStdString(), message, wparam, lparam);
    default:
      return CWnd::DefWindowProc(message, wparam, lparam);
  }
}

}  // namespace orv::gui
