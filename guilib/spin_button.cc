// The spin button (see spin_button.h).
#include "guilib/spin_button.h"

#include "platform/gui/system_metrics.h"

namespace orv {

BEGIN_MESSAGE_MAP(CSpinButton, gui::CWnd)
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_WM_MOUSEMOVE()
ON_WM_TIMER()
END_MESSAGE_MAP()

gui::BOOL CSpinButton::Create(const gui::RECT& rect, gui::CWnd* parent, gui::UINT id) {
  return gui::CWnd::Create(parent, rect, nullptr, id);
}

void CSpinButton::Notify() {
  if (buddy_ != nullptr) buddy_->SendMessage(gui::WM_VSCROLL, upper_ ? gui::SB_LINEUP : gui::SB_LINEDOWN, 0);
}

void CSpinButton::OnLButtonDown(gui::UINT flags, int x, int y) {
  if (disabled_) return;
  gui::RECT client;
  GetClientRect(&client);
  timer_ = SetTimer(kSpinTimer, gui::UINT(gui::KeyboardDelay() * 100));
  pressed_ = 1;
  upper_ = y < client.bottom / 2 ? 1 : 0;
  lower_ = upper_ ? 0 : 1;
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
  }
}

}  // namespace orv
