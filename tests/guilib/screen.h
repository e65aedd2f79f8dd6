// For the windowed tests: a screen of a fixed size (and the shift and
// control keys held or not) in place of the display's, until
// gui::SetMetricsOverride(nullptr).
#pragma once

#include "platform/gui/system_metrics.h"

namespace orv::test {

inline void SetScreen(int cx, int cy, bool shift = false, bool control = false) {
  gui::MetricsOverride m;
  m.screen_width = cx;
  m.screen_height = cy;
  m.shift_down = shift;
  m.control_down = control;
  gui::SetMetricsOverride(&m);
}

}  // namespace orv::test
