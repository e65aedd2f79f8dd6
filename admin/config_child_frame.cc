/*
 * Strips the sizing border and the maximize box from the style before the window is created.
 */
#include "admin/config_child_frame.h"

#include "platform/gui/window_styles.h"

namespace orv {

IMPLEMENT_DYNCREATE(CConfigChildFrame)

gui::BOOL CConfigChildFrame::PreCreateWindow(gui::CREATESTRUCT& cs) {
  cs.style &= ~(gui::WS_THICKFRAME | gui::WS_MAXIMIZEBOX);
  return gui::CMDIChildWnd::PreCreateWindow(cs);
}

}  // namespace orv
