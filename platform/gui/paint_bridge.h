// The step from a window's Qt paint event to its WM_ERASEBKGND and WM_PAINT
// (used by the window's event bridge).
#pragma once

#include <QRect>

#include "platform/gui/wnd.h"

namespace orv::gui {

// Paints `wnd` inside its widget's paint event: WM_ERASEBKGND with the
// paint's context, then WM_PAINT, whose CPaintDC draws on the same surface.
bool PaintWindow(CWnd* wnd, const QRect& update);

}  // namespace orv::gui
