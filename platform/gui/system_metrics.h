// Screen metrics, keyboard delay and speed through one seam: the screen of
// the display by default; a test sets fixed values.
#pragma once

#include <cstdint>

#include "platform/gui/win_types.h"

namespace orv::gui {

inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;

int GetSystemMetrics(int index);

inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;

struct MetricsOverride {
  int screen_width = 0;  // 0: the display's
  int screen_height = 0;
  int keyboard_delay = 1;
  int keyboard_speed = 31;
  bool shift_down = false;  // key state while the override is in force
  bool control_down = false;
};
// Installs fixed metrics (null: the display's again).
void SetMetricsOverride(const MetricsOverride* metrics);
// The state of a key: the high bit (0x8000) set while it is held down.
int16_t GetKeyState(int virtual_key);
int KeyboardDelay();
int KeyboardSpeed();

}  // namespace orv::gui
