// The spin button: an upper and a lower arrow half that step the attached
// buddy window (WM_VSCROLL line-up or line-down) once at the press and then
// at the keyboard repeat rate while the button is held. It paints itself:
// two 3-D halves, each with an arrow, the pressed half flat.
#pragma once

#include "platform/gui/dc.h"
#include "platform/gui/wnd.h"

namespace orv {

inline constexpr gui::UINT kSpinTimer = 1;

// The spin's colours by role: system colour ids.
struct SpinColours {
  int outline, face, highlight, shadow, arrow;
};
inline constexpr SpinColours kSpinColours = {gui::COLOR_WINDOWFRAME, gui::COLOR_BTNFACE, gui::COLOR_BTNHIGHLIGHT,
                                             gui::COLOR_BTNSHADOW, gui::COLOR_BTNTEXT};

class CSpinButton : public gui::CWnd {
 public:
  gui::BOOL Create(const gui::RECT& rect, gui::CWnd* parent, gui::UINT id);
  void SetBuddy(gui::CWnd* buddy) {
    buddy_ = buddy;
    has_buddy_ = buddy != nullptr;
  }
  void EnableSpin(gui::BOOL enable);

  bool pressed() const { return pressed_ != 0; }
  bool upper() const { return upper_ != 0; }
  bool lower() const { return lower_ != 0; }

 protected:
  void OnLButtonDown(gui::UINT flags, int x, int y);
  void OnLButtonUp(gui::UINT flags, int x, int y);
  void OnMouseMove(gui::UINT flags, int x, int y);
  void OnTimer(gui::UINT id);
  void OnPaint();

 private:
  void Notify();
  void DrawHalf(gui::CDC* dc, int top, int bottom, bool pressed, bool upper);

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
