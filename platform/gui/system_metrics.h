// Screen metrics, keyboard delay and speed through one seam: the screen of
// the display by default; a test sets fixed values.
#pragma once

#include "platform/gui/win_types.h"

namespace orv::gui {

inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;

int GetSystemMetrics(int index);

struct MetricsOverride {
  int screen_width = 0;  // 0: the display's
  int screen_height = 0;
  int keyboard_delay = 1;
  int keyboard_speed = 31;
};
// Installs fixed metrics (null: the display's again).
void SetMetricsOverride(const MetricsOverride* metrics);
int KeyboardDelay();
int KeyboardSpeed();

}  // namespace orv::gui
