// Command routing of frames and views (see frame_wnd.h).
#include "platform/gui/frame_wnd.h"

#include <QWidget>

#include "platform/gui/dc.h"
#include "platform/gui/menu_bar.h"
#include "platform/gui/resources.h"
#include "platform/gui/system_metrics.h"
#include "platform/gui/win_app.h"

namespace orv::gui {

BOOL CView::OnCmdMsg(UINT id, CCmdUI* ui) {
  if (CWnd::OnCmdMsg(id, ui)) return TRUE;
  return m_pDocument != nullptr && m_pDocument->OnCmdMsg(id, ui);
}

LRESULT CView::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT && FindMessageEntry(message) == nullptr) {
    CPaintDC dc(this);
    OnDraw(&dc);
    return 0;
  }
  return CWnd::WindowProc(message, wparam, lparam);
}

CFrameWnd* CView::GetParentFrame() const {
  for (CWnd* w = GetParent(); w != nullptr; w = w->GetParent()) {
    if (auto* frame = dynamic_cast<CFrameWnd*>(w)) return frame;
  }
  return nullptr;
}

BOOL CFrameWnd::LoadFrame(UINT resource_id, uint32_t style, CWnd* parent) {
  std::string title;
  if (!AfxLoadString(resource_id, &title) && AfxGetApp() != nullptr) title = AfxGetApp()->m_pszAppName;
  int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
  if (!Create(parent, RECT{cx / 8, cy / 8, cx * 7 / 8, cy * 7 / 8}, title.c_str())) return FALSE;
  // The menu and the shortcuts of the same resource id, when there are any.
  MenuTemplate menu;
  if (AfxLoadMenu(resource_id, &menu)) SetFrameMenu(this, menu);
  AcceleratorTable accelerators;
  if (AfxLoadAccelerators(resource_id, &accelerators)) (void)SetFrameAccelerators(this, accelerators);
  return TRUE;
}

void CFrameWnd::GetWindowPlacement(RECT* normal, int* show_command) const {
  QWidget* w = widget();
  QRect r = w == nullptr ? QRect() : (w->isMaximized() && w->normalGeometry().isValid() ? w->normalGeometry() : w->geometry());
  *normal = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
  *show_command = w != nullptr && w->isMaximized() ? SW_SHOWMAXIMIZED
                  : w != nullptr && w->isMinimized() ? SW_SHOWMINIMIZED : SW_SHOWNORMAL;
}

void CFrameWnd::SetWindowPlacement(const RECT& normal, int show_command) {
  QWidget* w = widget();
  if (w == nullptr) return;
  w->setGeometry(normal.left, normal.top, normal.right - normal.left, normal.bottom - normal.top);
  if (show_command == SW_SHOWMAXIMIZED) w->setWindowState(w->windowState() | Qt::WindowMaximized);
}

BOOL CFrameWnd::OnCmdMsg(UINT id, CCmdUI* ui) {
  if (active_view_ != nullptr && active_view_->OnCmdMsg(id, ui)) return TRUE;
  if (CWnd::OnCmdMsg(id, ui)) return TRUE;
  CWinApp* app = AfxGetApp();
  return app != nullptr && app->OnCmdMsg(id, ui);
}

LRESULT CFrameWnd::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_IDLEUPDATECMDUI && FindMessageEntry(message) == nullptr) {
    OnUpdateCmdUI();
    return 0;
  }
  return CWnd::WindowProc(message, wparam, lparam);
}

CCmdUI* CFrameWnd::AddCommandItem(std::unique_ptr<CCmdUI> item) {
  items_.push_back(std::move(item));
  return items_.back().get();
}

void CFrameWnd::OnUpdateCmdUI() {
  for (auto& item : items_) OnCmdMsg(item->m_nID, item.get());
}

}  // namespace orv::gui
