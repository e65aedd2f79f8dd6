// The fly-by toolbar (see flyby_toolbar.h).
#include "guilib/flyby_toolbar.h"

namespace orv {

// Sends the owner the command ID of the enabled button under the mouse while flyby_ is set and no
// button is captured; other moves reach the base toolbar.
BEGIN_MESSAGE_MAP(CFlybyToolBar, gui::CToolBar)
ON_WM_MOUSEMOVE()
END_MESSAGE_MAP()

void CFlybyToolBar::OnMouseMove(gui::UINT flags, int x, int y) {
  if (CapturedButton() < 0 && flyby_) {
    int index = HitTest(x, y);
    if (index >= 0 && (GetButtonStyle(index) & gui::TBBS_DISABLED) == 0 && GetOwner() != nullptr) {
      GetOwner()->SendMessage(gui::WM_SETMESSAGESTRING, GetItemID(index));
      return;
    }
  }
  gui::CToolBar::OnMouseMove(flags, x, y);
}

}  // namespace orv
