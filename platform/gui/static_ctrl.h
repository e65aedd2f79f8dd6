// The static control: a label (SS_LEFT, SS_CENTER, SS_RIGHT, wrapping unless
// SS_LEFTNOWORDWRAP or SS_SIMPLE), or a frame or filled rectangle. An '&' in
// a label marks the next letter as the mnemonic and is not shown ("&&"
// shows one '&'), unless SS_NOPREFIX; the window text keeps it.
#pragma once

#include <cstdint>

#include "platform/gui/window_styles.h"
#include "platform/gui/wnd.h"

namespace orv::gui {

class CStatic : public CWnd {
 public:
  BOOL Create(const char* text, uint32_t style, const RECT& rect, CWnd* parent, UINT id = 0xFFFF);

  LRESULT DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;
};

// The text a label shows for `text`: mnemonic marks taken out.
std::string LabelDisplayText(const std::string& text);

}  // namespace orv::gui
