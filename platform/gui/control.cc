// What every control shares: its making from a style word and its
// notifications to the parent window (see wnd.h).
#include <QWidget>

#include "platform/gui/window_styles.h"
#include "platform/gui/wnd.h"

namespace orv::gui {

BOOL CWnd::CreateControl(QWidget* widget, uint32_t style, const RECT& rect, CWnd* parent, UINT id) {
  widget->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  widget->setFocusPolicy((style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
  if (style & WS_DISABLED) widget->setEnabled(false);
  if (!Attach(widget, parent, id, true)) {
    delete widget;
    return FALSE;
  }
  style_ = style;
  widget->setVisible((style & WS_VISIBLE) != 0);
  return TRUE;
}

void CWnd::NotifyParent(UINT code) { NotifyParentOf(m_hWnd, code); }

void CWnd::NotifyParentOf(HWND control, UINT code) {
  CWnd* self = FromHandle(control);
  CWnd* parent = self != nullptr ? self->GetParent() : nullptr;
  if (parent == nullptr) return;
  parent->SendMessage(WM_COMMAND, MAKEWPARAM(uint16_t(self->GetDlgCtrlID()), uint16_t(code)),
                      reinterpret_cast<LPARAM>(self->m_hWnd));
}

}  // namespace orv::gui
