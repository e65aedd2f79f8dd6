// The spin button (see spin_button.h).
#include "guilib/spin_button.h"

#include "platform/gui/system_metrics.h"

namespace orv {

BEGIN_MESSAGE_MAP(CSpinButton, gui::CWnd)
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_WM_MOUSEMOVE()
ON_WM_TIMER()
ON_WM_PAINT()
END_MESSAGE_MAP()

gui::BOOL CSpinButton::Create(const gui::RECT& rect, gui::CWnd* parent, gui::UINT id) {
  return gui::CWnd::Create(parent, rect, nullptr, id);
}

void CSpinButton::EnableSpin(gui::BOOL enable) {
  disabled_ = !enable;
  Invalidate(gui::TRUE);
}

void CSpinButton::Notify() {
  if (buddy_ != nullptr) buddy_->SendMessage(gui::WM_VSCROLL, upper_ ? gui::SB_LINEUP : gui::SB_LINEDOWN, 0);
}

void CSpinButton::OnLButtonDown(gui::UINT flags, int x, int y) {
  if (disabled_) return;
  gui::RECT client;
  GetClientRect(&client);
  timer_ = SetTimer(kSpinTimer, gui::UINT(gui::KeyboardDelay() * 100));
  Invalidate(gui::TRUE);
  pressed_ = 1;
  upper_ = y < client.bottom / 2 ? 1 : 0;
  lower_ = upper_ ? 0 : 1;
  UpdateWindow();
  Notify();
}

void CSpinButton::OnTimer(gui::UINT id) {
  if (id != timer_ || !pressed_) return;
  KillTimer(timer_);
  if (disabled_) return;
  timer_ = SetTimer(kSpinTimer, gui::UINT(gui::KeyboardSpeed()));
  Notify();
}

void CSpinButton::OnLButtonUp(gui::UINT flags, int x, int y) {
  if (disabled_) return;
  if (pressed_) {
    KillTimer(timer_);
    pressed_ = upper_ = lower_ = 0;
  }
  Invalidate(gui::TRUE);
}

void CSpinButton::OnMouseMove(gui::UINT flags, int x, int y) {
  gui::RECT client;
  GetClientRect(&client);
  bool inside = x >= client.left && x < client.right && y >= client.top && y < client.bottom;
  if (inside && (flags & gui::MK_LBUTTON)) {
    if (!pressed_) SendMessage(gui::WM_LBUTTONDOWN, flags, gui::MAKELPARAM(uint16_t(x), uint16_t(y)));
  } else if (pressed_) {
    KillTimer(timer_);
    pressed_ = upper_ = lower_ = 0;
    Invalidate(gui::TRUE);
  }
}

// One half as a 3-D button holding its arrow: raised with highlight and
// shadow inside the dark outline, or flat with the outline only and the
// arrow moved one pixel right and down while pressed.
void CSpinButton::DrawHalf(gui::CDC* dc, int top, int bottom, bool pressed, bool upper) {
  gui::RECT client;
  GetClientRect(&client);
  int w = client.right, h = client.bottom;
  gui::CPen outline(gui::PS_SOLID, 0, gui::GetSysColor(kSpinColours.outline));
  gui::CPen light(gui::PS_SOLID, 0, gui::GetSysColor(kSpinColours.highlight));
  gui::CPen shadow(gui::PS_SOLID, 0, gui::GetSysColor(kSpinColours.shadow));
  gui::CPen arrow_pen(gui::PS_SOLID, 0, gui::GetSysColor(kSpinColours.arrow));
  gui::CBrush face(gui::GetSysColor(kSpinColours.face));
  gui::CBrush arrow_brush(gui::GetSysColor(kSpinColours.arrow));
  dc->SelectObject(&outline);
  dc->SelectObject(&face);
  dc->Rectangle(0, top, w, bottom);
  if (!pressed) {
    dc->SelectObject(&light);
    dc->MoveTo(1, bottom - 2);
    dc->LineTo(1, top + 1);
    dc->LineTo(w - 1, top + 1);
    dc->SelectObject(&shadow);
    dc->MoveTo(w - 2, top + 1);
    dc->LineTo(w - 2, bottom - 2);
    dc->LineTo(0, bottom - 2);
  }
  // The upper arrow: apex 2 pixels above a quarter of the height, base 1
  // below it, 3 pixels to each side; the lower one its mirror image.
  int cx = w / 2, apex = h / 4 - 2, base = h / 4 + 1;
  if (!upper) {
    apex = h - 1 - apex;
    base = h - 1 - base;
  }
  int shift = pressed ? 1 : 0;
  gui::POINT points[3] = {{cx + shift, apex + shift}, {cx - 3 + shift, base + shift}, {cx + 3 + shift, base + shift}};
  if (!disabled_) {
    dc->SelectObject(&arrow_pen);
    dc->SelectObject(&arrow_brush);
    dc->Polygon(points, 3);
    return;
  }
  // Disabled: an embossed outline, highlight below and right of the shadow.
  dc->SelectStockObject(gui::NULL_BRUSH);
  gui::POINT moved[3];
  for (int i = 0; i < 3; ++i) moved[i] = gui::POINT{points[i].x + 1, points[i].y + 1};
  dc->SelectObject(&light);
  dc->Polygon(moved, 3);
  dc->SelectObject(&shadow);
  dc->Polygon(points, 3);
}

void CSpinButton::OnPaint() {
  gui::CPaintDC dc(this);
  gui::RECT client;
  GetClientRect(&client);
  int half = client.bottom / 2;
  int saved = dc.SaveDC();
  DrawHalf(&dc, 0, half + 1, pressed_ && upper_, true);
  DrawHalf(&dc, half, client.bottom, pressed_ && lower_, false);
  dc.RestoreDC(saved);
}

}  // namespace orv
