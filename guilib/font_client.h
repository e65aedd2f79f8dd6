// A window that follows the application font: the text panel registers
// itself with the application, which lays it out again when the font
// changes and hands it the settings' text-panel flag.
#pragma once

#include "platform/gui/win_types.h"

namespace orv {

class CFontClient {
 public:
  virtual ~CFontClient() = default;
  virtual void RecalcLayout() = 0;
  virtual void SetFontFlag(gui::BOOL flag) = 0;
};

}  // namespace orv
