// The 3-D controls calls of the windowed programs. Qt draws every control
// in its own style already, so each call answers success and changes
// nothing.
#pragma once

#include "platform/gui/win_types.h"

namespace orv::gui {

inline BOOL Ctl3dRegister(const void* /*instance*/) { return TRUE; }
inline BOOL Ctl3dAutoSubclass(const void* /*instance*/) { return TRUE; }
inline BOOL Ctl3dUnregister(const void* /*instance*/) { return TRUE; }
inline BOOL Ctl3dColorChange() { return TRUE; }
inline BOOL Ctl3dWinIniChange() { return TRUE; }

}  // namespace orv::gui
