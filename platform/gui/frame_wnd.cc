// Command routing of frames and views (see frame_wnd.h).
#include "platform/gui/frame_wnd.h"

#include <QWidget>

#include <algorithm>

#include "platform/gui/control_bar.h"
#include "platform/gui/menu_bar.h"
#include "platform/gui/dc.h"
#include "platform/gui/resources.h"
#include "platform/gui/status_bar.h"
#include "platform/gui/system_metrics.h"
#include "platform/gui/win_app.h"
#include "platform/gui/window_styles.h"

namespace orv::gui {

CView::~CView() {
  // May delete the document: one that deletes itself closes when its last view leaves. RemoveView
  // clears m_pDocument, so nothing here may use it afterwards.
  if (m_pDocument != nullptr) m_pDocument->RemoveView(this);
}

void CView::PostNcDestroy() {
  // The object is gone after this line, so an auto-deleting view must come from new, and callers
  // that destroy its window must not use it again.
  if (auto_delete_) delete this;
}

BOOL CView::OnCmdMsg(UINT id, CCmdUI* ui) {
  if (CWnd::OnCmdMsg(id, ui)) return TRUE;
  // The document is asked only when the view has no handler of its own, so a view can override a
  // command of its document.
  return m_pDocument != nullptr && m_pDocument->OnCmdMsg(id, ui);
}

LRESULT CView::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  // OnDraw serves only classes without a WM_PAINT entry in their message map; an entry takes over
  // the painting entirely.
  if (message == WM_PAINT && FindMessageEntry(message) == nullptr) {
    CPaintDC dc(this);
    OnDraw(&dc);
    return 0;
  }
  return CWnd::WindowProc(message, wparam, lparam);
}

CFrameWnd* CView::GetParentFrame() const {
  // The walk starts at the parent and passes over windows that are not frames, so a view nested in
  // other windows still finds the frame around them.
  for (CWnd* w = GetParent(); w != nullptr; w = w->GetParent()) {
    if (auto* frame = dynamic_cast<CFrameWnd*>(w)) return frame;
  }
  return nullptr;
}

CDocument* CFrameWnd::GetActiveDocument() const {
  return active_view_ != nullptr ? active_view_->GetDocument() : nullptr;
}

BOOL CFrameWnd::LoadFrame(UINT resource_id, uint32_t style, CWnd* parent) {
  resource_id_ = resource_id;
  std::string title;
  if (!AfxLoadString(resource_id, &title) && AfxGetApp() != nullptr) title = AfxGetApp()->m_pszAppName;
  int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
  // The first size is the middle three quarters of the screen each way: on 1920 by 1080 the frame
  // spans (240, 135) to (1680, 945).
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
  // A maximized window reports the place it returns to, not the screen it fills. Right and bottom
  // are computed from the width and height because QRect::right() is one less than the exclusive
  // edge a RECT holds.
  QRect r = w == nullptr ? QRect() : (w->isMaximized() && w->normalGeometry().isValid() ? w->normalGeometry() : w->geometry());
  *normal = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
  *show_command = w != nullptr && w->isMaximized() ? SW_SHOWMAXIMIZED
                  : w != nullptr && w->isMinimized() ? SW_SHOWMINIMIZED : SW_SHOWNORMAL;
}

void CFrameWnd::SetWindowPlacement(const RECT& normal, int show_command) {
  QWidget* w = widget();
  if (w == nullptr) return;
  // The geometry is set before the maximized state, so that it is the place the window returns to
  // when restored.
  w->setGeometry(normal.left, normal.top, normal.right - normal.left, normal.bottom - normal.top);
  if (show_command == SW_SHOWMAXIMIZED) w->setWindowState(w->windowState() | Qt::WindowMaximized);
}

// The first target that handles the command ends the search: the active view with its document,
// then this frame, then the application.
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
  if (message == WM_SETMESSAGESTRING && FindMessageEntry(message) == nullptr) {
    auto* bar = dynamic_cast<CStatusBar*>(GetControlBar(AFX_IDW_STATUS_BAR));
    std::string text;
    AfxLoadString(UINT(wparam), &text);
    // Only the part of the string before the newline belongs in the status bar's first pane.
    text = text.substr(0, text.find('\n'));
    if (bar != nullptr) bar->SetPaneText(0, text.c_str());
    return 0;
  }
  // The bars are destroyed while the frame's window still exists, before the base class handles
  // the message.
  if (message == WM_DESTROY) DestroyBars();
  LRESULT result = CWnd::WindowProc(message, wparam, lparam);
  // The layout reads the client rectangle, so it waits until the base class has handled the new
  // size.
  if (message == WM_SIZE) RecalcLayout();
  return result;
}

// Covers a frame that goes without a WM_DESTROY; after one, the list is already empty and this
// does nothing.
CFrameWnd::~CFrameWnd() { DestroyBars(); }

void CFrameWnd::DestroyBars() {
  // Each bar leaves the list as it goes.
  std::vector<CControlBar*> bars = bars_;
  for (CControlBar* bar : bars) bar->DestroyWindow();
  bars_.clear();
}

// Each bar takes a strip off what the ones before it left, so list order decides which bar lies
// outermost. In an 800 by 600 client area, a 20-pixel menu, a 30-pixel top bar and a 20-pixel
// status bar leave (0, 50) to (800, 580).
void CFrameWnd::RecalcLayout(BOOL) {
  RECT area;
  GetClientRect(&area);
  // The menu bar spans the top of the client area; the bars go below it.
  area.top += MenuBarHeight(this);
  for (CControlBar* bar : bars_) {
    // isHidden() is true only for a bar that was itself hidden. Testing isVisible() would also
    // skip every bar while the frame is not shown yet, and the first layout would leave them no
    // room.
    if (bar->widget() == nullptr || bar->widget()->isHidden()) continue;
    int height = bar->CalcFixedHeight();
    if ((bar->GetBarStyle() & CBRS_ALIGN_BOTTOM) != 0) {
      bar->MoveWindow(RECT{area.left, area.bottom - height, area.right, area.bottom});
      area.bottom -= height;
    } else {
      bar->MoveWindow(RECT{area.left, area.top, area.right, area.top + height});
      area.top += height;
    }
  }
  // In a window too small for its bars the area ends up with no height, never a negative one.
  if (area.bottom < area.top) area.bottom = area.top;
  client_area_ = area;
}

CControlBar* CFrameWnd::GetControlBar(UINT id) const {
  for (CControlBar* bar : bars_) {
    if (bar->GetDlgCtrlID() == id) return bar;
  }
  return nullptr;
}

void CFrameWnd::ShowControlBar(CControlBar* bar, BOOL show, BOOL delay) {
  if (bar == nullptr) return;
  bar->ShowWindow(show ? SW_SHOW : SW_HIDE);
  // With `delay` the client area keeps its old value until the caller, or the next WM_SIZE, lays
  // the frame out again.
  if (!delay) RecalcLayout();
}

void CFrameWnd::AddControlBar(CControlBar* bar) {
  // A bar listed twice would take its height from the client area twice.
  if (std::find(bars_.begin(), bars_.end(), bar) == bars_.end()) bars_.push_back(bar);
}

void CFrameWnd::RemoveControlBar(CControlBar* bar) {
  bars_.erase(std::remove(bars_.begin(), bars_.end(), bar), bars_.end());
}

// The frame owns the item. The returned pointer stays good when items_ grows, since only the
// owning pointers move, not the items.
CCmdUI* CFrameWnd::AddCommandItem(std::unique_ptr<CCmdUI> item) {
  items_.push_back(std::move(item));
  return items_.back().get();
}

void CFrameWnd::OnUpdateCmdUI() {
  // Each item takes the same route as a command, so the target that would handle it also decides
  // its state. Update handlers must not add command items here, as that could invalidate the loop.
  for (auto& item : items_) OnCmdMsg(item->m_nID, item.get());
  // A copy: an update handler may destroy a bar.
  std::vector<CControlBar*> bars = bars_;
  for (CControlBar* bar : bars) bar->SendMessage(WM_IDLEUPDATECMDUI, TRUE);
}

BOOL CMDIChildWnd::Create(const char* title, CFrameWnd* parent) {
  CREATESTRUCT cs;
  cs.style = WS_CHILD | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
  // A derived class may change the style and the place here, or refuse the window by returning
  // FALSE.
  if (!PreCreateWindow(cs)) return FALSE;
  RECT area = parent != nullptr ? parent->GetClientArea() : RECT{0, 0, 640, 480};
  RECT rect;
  if (cs.cx > 0) {
    rect = RECT{cs.x, cs.y, cs.x + cs.cx, cs.y + cs.cy};
  } else {
    // Cascade: each open child moves the next one a step down and right.
    int open = 0;
    if (parent != nullptr) {
      // This child has no window yet, so it does not count itself.
      for (CWnd* child : parent->GetChildWindows()) open += dynamic_cast<CMDIChildWnd*>(child) != nullptr;
    }
    // The step starts over after eight children. In an 800 by 600 area at the origin with two
    // open, the next child lies at (48, 48) and measures 600 by 450; with eight open it is back at
    // (0, 0).
    const int step = 24 * (open % 8);
    const int width = std::max(1, int(area.right - area.left) * 3 / 4);
    const int height = std::max(1, int(area.bottom - area.top) * 3 / 4);
    rect = RECT{area.left + step, area.top + step, area.left + step + width, area.top + step + height};
  }
  if (!CWnd::Create(parent, rect, title)) return FALSE;
  // CWnd::Create is not given the style, so it is set once the window exists.
  SetStyle(cs.style);
  constexpr uint32_t kMaximize = 0x01000000;  // WS_MAXIMIZE
  if (cs.style & kMaximize) {
    // The child's state carries the marker; its geometry stays the normal
    // place, which the placement reports.
    widget()->setWindowState(widget()->windowState() | Qt::WindowMaximized);
  }
  return TRUE;
}

CMDIFrameWnd* CMDIChildWnd::GetMDIFrame() const { return dynamic_cast<CMDIFrameWnd*>(GetParent()); }

void CMDIChildWnd::MDIActivate() {
  if (CMDIFrameWnd* main = GetMDIFrame()) {
    main->MDIActivate(this);
  } else {
    ShowWindow(SW_SHOW);
    BringWindowToTop();
  }
}

void CMDIChildWnd::PostNcDestroy() {
  if (auto_delete_) delete this;
}

void CMDIChildWnd::RecalcLayout(BOOL notify) {
  CFrameWnd::RecalcLayout(notify);
  // The frame's own views (not the views inside them) fill the client area.
  for (CWnd* child : GetChildWindows()) {
    if (child->GetParent() == this && dynamic_cast<CView*>(child) != nullptr) child->MoveWindow(GetClientArea());
  }
}

LRESULT CMDIChildWnd::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE && FindMessageEntry(message) == nullptr) {
    // The document may keep its frame open (unsaved changes, Cancel).
    CDocument* document = GetActiveDocument();
    // Only WM_CLOSE asks the document. A direct DestroyWindow, as in CDocument::OnCloseDocument,
    // closes the frame without asking.
    if (document != nullptr && !document->CanCloseFrame(this)) return 0;
    DestroyWindow();
    return 0;
  }
  if (message == WM_DESTROY) {
    // The main frame is told first, while this child still has its parent and can be found through
    // it.
    if (CMDIFrameWnd* main = GetMDIFrame()) main->OnChildDestroyed(this);
  }
  return CFrameWnd::WindowProc(message, wparam, lparam);
}

std::vector<CMDIChildWnd*> CMDIFrameWnd::GetMDIChildren() const {
  std::vector<CMDIChildWnd*> children;
  for (CWnd* child : GetChildWindows()) {
    // The parent check leaves out child frames that lie deeper than directly in this frame.
    if (auto* frame = dynamic_cast<CMDIChildWnd*>(child); frame != nullptr && frame->GetParent() == this) {
      children.push_back(frame);
    }
  }
  return children;
}

void CMDIFrameWnd::ShowMenu(UINT id) {
  if (id == 0 || id == shown_menu_) return;
  MenuTemplate menu;
  // When the menu cannot be loaded, the old menu, its shortcuts and shown_menu_ all stay, so the
  // three keep matching.
  if (!AfxLoadMenu(id, &menu)) return;
  SetFrameMenu(this, menu);
  // The menu's shortcuts go with it (Ctrl+S of a configuration window's
  // menu); a menu without a table of its own leaves none.
  AcceleratorTable accelerators;
  if (!AfxLoadAccelerators(id, &accelerators)) accelerators.clear();
  (void)SetFrameAccelerators(this, accelerators);
  shown_menu_ = id;
  // The new menu bar may have another height, which moves the client area and, through
  // RecalcLayout, the children.
  RecalcLayout();
}

void CMDIFrameWnd::MDIActivate(CMDIChildWnd* child) {
  if (child == nullptr || child->GetMDIFrame() != this) return;
  active_child_ = child;
  child->ShowWindow(SW_SHOW);
  child->BringWindowToTop();
  // A child without a menu of its own brings back the main frame's.
  ShowMenu(child->GetMenuId() != 0 ? child->GetMenuId() : GetResourceId());
}

void CMDIFrameWnd::OnChildDestroyed(CMDIChildWnd* child) {
  // The loss of an inactive child changes neither the active one nor the menu.
  if (active_child_ != child) return;
  active_child_ = nullptr;
  // The child's window is still listed while it goes.
  for (CMDIChildWnd* other : GetMDIChildren()) {
    // There is no break, so the last remaining child in the list becomes the active one.
    if (other != child && other->GetSafeHwnd() != nullptr) active_child_ = other;
  }
  if (active_child_ != nullptr) {
    MDIActivate(active_child_);
  } else if (GetSafeHwnd() != nullptr) {
    // With no child left the main frame's own menu returns, unless the main frame's window is gone
    // as well.
    ShowMenu(GetResourceId());
  }
}

BOOL CMDIFrameWnd::OnCmdMsg(UINT id, CCmdUI* ui) {
  // The active child's route ends at the application, so the application is asked before the main
  // frame's own handlers.
  if (active_child_ != nullptr && active_child_->OnCmdMsg(id, ui)) return TRUE;
  return CFrameWnd::OnCmdMsg(id, ui);
}

void CMDIFrameWnd::RecalcLayout(BOOL notify) {
  // Read before the base class computes the new area, so that the children can follow the move of
  // its corner. When a 30-pixel top bar is hidden, dy is -30 and each child moves up by 30; a
  // change at the bottom edge moves none.
  const RECT before = GetClientArea();
  CFrameWnd::RecalcLayout(notify);
  const RECT after = GetClientArea();
  const int dx = after.left - before.left;
  const int dy = after.top - before.top;
  // Before the first layout there is no place to keep.
  if ((dx == 0 && dy == 0) || (before.right <= before.left && before.bottom <= before.top)) return;
  for (CMDIChildWnd* child : GetMDIChildren()) {
    if (child->widget() == nullptr) continue;
    child->widget()->move(child->widget()->pos() + QPoint(dx, dy));
  }
}

}  // namespace orv::gui
