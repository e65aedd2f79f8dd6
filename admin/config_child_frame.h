// The frame of a configuration window: an MDI child that the user can
// neither resize nor maximize; its size follows the pages it shows.
#pragma once

#include "platform/gui/frame_wnd.h"
#include "platform/gui/runtime_class.h"

namespace orv {

class CConfigChildFrame : public gui::CMDIChildWnd {
  DECLARE_DYNCREATE(CConfigChildFrame)

 public:
  gui::BOOL PreCreateWindow(gui::CREATESTRUCT& cs) override;
};

}  // namespace orv
