// The spin button: an upper and a lower arrow half that step the attached
// buddy window (WM_VSCROLL line-up or line-down) once at the press and then
// at the keyboard repeat rate while the button is held.
//
// Not yet built: its painting (the two 3-D halves and their arrows), which
// comes with the layer's device contexts.
#pragma once

#include "platform/gui/wnd.h"

namespace orv {

inline constexpr gui::UINT kSpinTimer = 1;

class CSpinButton : public gui::CWnd {
 public:
  gui::BOOL Create(const gui::RECT& rect, gui::CWnd* parent, gui::UINT id);
  void SetBuddy(gui::CWnd* buddy) {
    buddy_ = buddy;
    has_buddy_ = buddy != nullptr;
  }
  void EnableSpin(gui::BOOL enable) { disabled_ = !enable; }

  bool pressed() const { return pressed_ != 0; }
  bool upper() const { return upper_ != 0; }
  bool lower() const { return lower_ != 0; }

 protected:
  void OnLButtonDown(gui::UINT flags, int x, int y);
  void OnLButtonUp(gui::UINT flags, int x, int y);
  void OnMouseMove(gui::UINT flags, int x, int y);
  void OnTimer(gui::UINT id);

 private:
  void Notify();

  int pressed_ = 0;
  int has_buddy_ = 0;
  int upper_ = 0;
  int lower_ = 0;
  int disabled_ = 0;
  gui::CWnd* buddy_ = nullptr;
  gui::UINT timer_ = 0;
  DECLARE_MESSAGE_MAP()
};

}  // namespace orv
