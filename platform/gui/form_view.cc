// The form view (see form_view.h).
#include "platform/gui/form_view.h"

#include <QWidget>

#include "platform/gui/resources.h"

namespace orv::gui {

BOOL CFormView::Create(uint32_t style, const RECT& rect, CWnd* parent, UINT id) {
  DialogTemplate t;
  if (m_hWnd != nullptr || !AfxLoadDialog(template_id_, &t)) return FALSE;
  auto* w = new QWidget(parent != nullptr ? parent->widget() : nullptr);
  units_ = ApplyTemplateFont(w, t);
  RECT size = DialogUnitsToPixels(RECT{0, 0, t.cx, t.cy}, units_);
  width_ = size.right;
  height_ = size.bottom;
  if (!CreateControl(w, style & ~WS_TABSTOP, rect, parent, id)) return FALSE;
  items_.clear();
  if (!CreateTemplateItems(this, t, units_, &items_)) {
    DestroyWindow();
    return FALSE;
  }
  return TRUE;
}

void CFormView::OnInitialUpdate() { UpdateData(FALSE); }

void CFormView::ResizeParentToFit(BOOL shrink_only) {
  // The frame the view lies in (a page inside a notebook too), else the
  // plain parent window.
  CWnd* frame = GetParentFrame();
  if (frame == nullptr) frame = GetParent();
  if (frame == nullptr || frame->widget() == nullptr || widget() == nullptr) return;
  QWidget* f = frame->widget();
  // The frame keeps what lies around the view (bars, borders).
  int dw = width_ - widget()->width();
  int dh = height_ - widget()->height();
  if (shrink_only) {
    dw = dw < 0 ? dw : 0;
    dh = dh < 0 ? dh : 0;
  }
  f->resize(f->width() + dw, f->height() + dh);
  widget()->resize(widget()->width() + dw, widget()->height() + dh);
}

BOOL CFormView::PreTranslateMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_KEYDOWN || m_hWnd == nullptr) return FALSE;
  return MoveFocusByKey(this, UINT(wparam));
}

}  // namespace orv::gui
