// A frame's menu bar and keyboard accelerators from their resources.
//
// Each menu item sends WM_COMMAND with its id to the frame, so the command
// takes the frame's routing (view, document, frame, application). Before a
// popup opens, the update-UI handlers of its items run (enable, check,
// text), as the library does on WM_INITMENUPOPUP. An accelerator becomes a
// shortcut of the frame's window that sends WM_COMMAND with the command id
// and 1 in the high word, as a translated accelerator does.
#pragma once

#include "platform/gui/resource_types.h"
#include "platform/gui/win_types.h"

namespace orv::gui {

class CWnd;

// Replaces the window's menu bar with one built from `menu`; it spans the
// top of the window (its height: MenuBarHeight).
void SetFrameMenu(CWnd* frame, const MenuTemplate& menu);
// Height of the window's menu bar in pixels; 0 without one.
int MenuBarHeight(const CWnd* frame);

// Makes the table's shortcuts the window's accelerators, in place of those
// of an earlier table (an empty table leaves none). FALSE (the earlier ones
// kept) when an entry names a key the layer does not know.
BOOL SetFrameAccelerators(CWnd* frame, const AcceleratorTable& table);

}  // namespace orv::gui
