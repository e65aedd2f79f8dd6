// The toolbar that tells the frame which button the mouse is over: the
// frame shows that command's status text (fly-by help).
#pragma once

#include "platform/gui/tool_bar.h"

namespace orv {

class CFlybyToolBar : public gui::CToolBar {
 public:
  void EnableFlyby(gui::BOOL on) { flyby_ = on; }
  gui::BOOL IsFlybyEnabled() const { return flyby_; }

 protected:
  void OnMouseMove(gui::UINT flags, int x, int y);

 private:
  gui::BOOL flyby_ = gui::TRUE;
  DECLARE_MESSAGE_MAP()
};

}  // namespace orv
