// The tip toolbar and its tip window (see tip_toolbar.h).
#include "guilib/tip_toolbar.h"

#include "guilib/base_app.h"
#include "platform/gui/resources.h"
#include "platform/gui/system_metrics.h"
#include "platform/gui/win_app.h"

namespace orv {

BEGIN_MESSAGE_MAP(CToolTipWnd, gui::CPaintedWnd)
ON_WM_CREATE()
END_MESSAGE_MAP()

CToolTipWnd::CToolTipWnd(gui::CWnd* owner) : owner_(owner) {
  // Starts as an empty rectangle, and the style has no WS_VISIBLE, so nothing appears until
  // ShowTip gives it a size and a place.
  CreatePainted(owner, gui::RECT{0, 0, 0, 0}, kTipWindowStyle, 0);
}

CToolTipWnd::~CToolTipWnd() { DestroyWindow(); }

int CToolTipWnd::OnCreate() {
  // Points become pixels at 72 to the inch: at 96 dpi, 96 * 9 / 72 = 12, stored as -12 because a
  // negative lfHeight asks for character height rather than cell height.
  int height = -(gui::CClientDC(this).GetDeviceCaps(gui::LOGPIXELSY) * 9 / 72);
  int weight = 400;
  std::string face;
  auto* app = dynamic_cast<CBaseApp*>(gui::AfxGetApp());
  if (app != nullptr && app->GetSettings() != nullptr) {
    int16_t h = 0, w = 0;
    app->GetSettings()->GetTooltipFont(&face, &h, &w);
    height = h;
    weight = w;
  } else {
    gui::AfxLoadString(kIdsTooltipFontFace, &face);
  }
  gui::LOGFONT font;
  font.lfHeight = height;
  font.lfWeight = weight;
  font.lfOutPrecision = kOutStrokePrecis;
  gui::SetFaceName(&font, face.c_str());
  SetFont(font);
  return 0;
}

gui::BOOL CToolTipWnd::SetFont(const gui::LOGFONT& font) {
  auto made = std::make_unique<gui::CFont>();
  gui::BOOL result = made->CreateFontIndirect(&font);
  // Without the font the system font stands in.
  if (result) {
    font_ = std::move(made);
  } else {
    font_.reset();
  }
  return result;
}

// Id 0 stands for the hidden state, so a call with the id already shown returns early. HideTip has
// to reset the id, or the same button's tip could not come back.
void CToolTipWnd::ShowTip(gui::UINT id, const std::string& text, int x) {
  if (id == id_) return;
  id_ = id;
  text_ = text;
  gui::SIZE extent = gui::MeasureText(this, font_.get(), text_);
  int width = int(extent.cx) + 2 * margin_;
  int height = int(extent.cy) + 2 * margin_;
  int screen_width = gui::GetSystemMetrics(gui::SM_CXSCREEN);
  int screen_height = gui::GetSystemMetrics(gui::SM_CYSCREEN);
  // Moves the tip left when it would cross the right edge: x 980 with width 90 on a 1024-pixel
  // screen becomes 934.
  if (x + width > screen_width) x = screen_width - width;
  gui::RECT owner{0, 0, 0, 0};
  if (owner_ != nullptr) owner_->GetWindowRect(&owner);
  int y = 0;
  // Below the bar is preferred, 3 pixels off: a bar ending at 60 puts the tip at 63. Failing that
  // it goes above, and with room on neither side y stays 0, the top of the screen.
  if (owner.bottom + height + 3 < screen_height) {
    y = owner.bottom + 3;
  } else if (height + 3 < owner.top) {
    y = owner.top - (height + 3);
  }
  ShowNoActivate(gui::RECT{x, y, x + width, y + height});
  Invalidate();
  UpdateWindow();
}

void CToolTipWnd::HideTip() {
  if (IsWindowVisible()) ShowWindow(gui::SW_HIDE);
  id_ = 0;
}

gui::BOOL CToolTipWnd::OnEraseBkgnd(gui::CDC* dc) {
  gui::RECT r;
  GetClientRect(&r);
  dc->FillSolidRect(r, kTipBackground);
  return gui::TRUE;
}

void CToolTipWnd::OnDraw(gui::CDC* dc) {
  if (font_ != nullptr) dc->SelectObject(font_.get());
  dc->SetBkMode(gui::TRANSPARENT);
  dc->SetTextColor(gui::RGB(0, 0, 0));
  gui::RECT r;
  GetClientRect(&r);
  dc->DrawText(text_, &r, gui::DT_CENTER | gui::DT_VCENTER | gui::DT_SINGLELINE);
}

BEGIN_MESSAGE_MAP(CTipToolBar, CFlybyToolBar)
ON_WM_MOUSEMOVE()
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_WM_TIMER()
ON_MESSAGE(gui::WM_IDLEUPDATECMDUI, OnIdleUpdateCmdUI)
END_MESSAGE_MAP()

CTipToolBar::CTipToolBar() { EnableFlyby(gui::FALSE); }

// The tip holds this toolbar as its owner, so it goes first, while the toolbar still exists.
CTipToolBar::~CTipToolBar() { tip_.reset(); }

gui::BOOL CTipToolBar::Create(gui::CWnd* parent, uint32_t style, gui::UINT id) {
  gui::BOOL made = gui::CToolBar::Create(parent, style, id);
  if (made) {
    tip_ = std::make_unique<CToolTipWnd>(this);
    // The constructor returns no result, so a missing window handle is the sign of failure; the
    // toolbar then works without tips.
    if (tip_->GetSafeHwnd() == nullptr) tip_.reset();
  }
  tips_enabled_ = tip_ != nullptr ? gui::TRUE : gui::FALSE;
  return made;
}

void CTipToolBar::SetTipMargin(int margin) {
  if (tip_ != nullptr) tip_->SetMargin(margin);
}

int CTipToolBar::GetTipMargin() const { return tip_ != nullptr ? tip_->GetMargin() : 0; }

gui::BOOL CTipToolBar::SetTipFont(const gui::LOGFONT& font) {
  return tip_ != nullptr ? tip_->SetFont(font) : gui::FALSE;
}

gui::UINT CTipToolBar::ButtonUnderCursor() const {
  int cx = 0, cy = 0;
  gui::GetCursorPos(&cx, &cy);
  for (int i = 0; i < GetCount(); ++i) {
    if ((GetButtonStyle(i) & gui::TBBS_SEPARATOR) != 0) continue;
    gui::RECT r;
    GetItemRect(i, &r);
    ClientToScreen(&r.left, &r.top);
    ClientToScreen(&r.right, &r.bottom);
    // Right and bottom edges are excluded, so a point on the border of two adjoining buttons
    // belongs to only one of them.
    if (cx >= r.left && cx < r.right && cy >= r.top && cy < r.bottom) return GetItemID(i);
  }
  return 0;
}

gui::BOOL CTipToolBar::GetTipText(gui::UINT id, std::string* text) {
  return gui::AfxLoadString(id, text) ? gui::TRUE : gui::FALSE;
}

void CTipToolBar::HideTip() {
  if (tip_ != nullptr) tip_->HideTip();
}

bool CTipToolBar::MainWindowActive() const {
  gui::CWinApp* app = gui::AfxGetApp();
  gui::CWnd* main = app != nullptr ? app->m_pMainWnd : nullptr;
  return main != nullptr && gui::GetActiveWindow() == main;
}

void CTipToolBar::OnMouseMove(gui::UINT flags, int x, int y) {
  CFlybyToolBar::OnMouseMove(flags, x, y);
  gui::UINT id = ButtonUnderCursor();
  if (id != 0) {
    if (tip_ != nullptr && tip_->ShownId() != 0 && tip_->ShownId() != id) HideTip();
    if (tips_enabled_) {
      last_x_ = x;
      last_y_ = y;
      tip_button_id_ = id;
      int sx = x, sy = y;
      ClientToScreen(&sx, &sy);
      tip_x_ = sx;
      // Setting a timer that is already running restarts its delay, so each move over a button
      // puts the tip off until the mouse rests.
      SetTimer(kTipTimer, delay_);
    }
    return;
  }
  HideTip();
}

void CTipToolBar::OnTimer(gui::UINT id) {
  if (id != kTipTimer) return;
  gui::CWinApp* app = gui::AfxGetApp();
  gui::CWnd* main = app != nullptr ? app->m_pMainWnd : nullptr;
  // MainWindowActive is true only when there is a main window, so it must stay ahead of the call
  // through `main`.
  if (tip_ != nullptr && MainWindowActive() && !main->IsIconic() && !mouse_down_) {
    int cx = 0, cy = 0;
    gui::GetCursorPos(&cx, &cy);
    ScreenToClient(&cx, &cy);
    std::string text;
    // The cursor must still be where the last move left it; both positions are in client
    // coordinates.
    if (cx == last_x_ && cy == last_y_ && GetTipText(tip_button_id_, &text)) {
      tip_->ShowTip(tip_button_id_, text, tip_x_);
    }
  }
  // A window timer repeats by itself. Killing it allows one try per rest, and the next move over a
  // button arms it again.
  KillTimer(kTipTimer);
}

void CTipToolBar::OnLButtonDown(gui::UINT flags, int x, int y) {
  gui::CToolBar::OnLButtonDown(flags, x, y);
  mouse_down_ = gui::TRUE;
  HideTip();
}

void CTipToolBar::OnLButtonUp(gui::UINT flags, int x, int y) {
  gui::CToolBar::OnLButtonUp(flags, x, y);
  mouse_down_ = gui::FALSE;
  HideTip();
}

gui::LRESULT CTipToolBar::OnIdleUpdateCmdUI(gui::WPARAM wparam, gui::LPARAM lparam) {
  if (tip_ != nullptr) {
    int cx = 0, cy = 0;
    gui::GetCursorPos(&cx, &cy);
    gui::RECT r;
    GetWindowRect(&r);
    bool inside = cx >= r.left && cx < r.right && cy >= r.top && cy < r.bottom;
    // Once the cursor has left the bar, mouse moves no longer arrive to hide the tip, so the idle
    // pass does it, and likewise when the main window is not the active one.
    if (!inside || !MainWindowActive()) HideTip();
  }
  return gui::CToolBar::DefWindowProc(gui::WM_IDLEUPDATECMDUI, wparam, lparam);
}

}  // namespace orv
