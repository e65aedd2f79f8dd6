// Command routing of frames and views (see frame_wnd.h).
#include "platform/gui/frame_wnd.h"

#include "platform/gui/win_app.h"

namespace orv::gui {

BOOL CView::OnCmdMsg(UINT id, CCmdUI* ui) {
  if (CWnd::OnCmdMsg(id, ui)) return TRUE;
  return m_pDocument != nullptr && m_pDocument->OnCmdMsg(id, ui);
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
