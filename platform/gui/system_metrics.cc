// Screen metrics seam (see system_metrics.h).
#include "platform/gui/system_metrics.h"

#include <QGuiApplication>
#include <QScreen>

#include <optional>

namespace orv::gui {
namespace {
// Answers questions about screen size, key state and keyboard timing from one optional override,
// which takes the place of Qt while it is set. A screen size of 0 in it still falls through to the
// primary screen, while its key states and keyboard values count as they stand.
std::optional<MetricsOverride> g_override;
}

void SetMetricsOverride(const MetricsOverride* metrics) {
  if (metrics != nullptr) {
    // The values are copied, so the caller's struct need not outlive the call.
    g_override = *metrics;
  } else {
    g_override.reset();
  }
}

int GetSystemMetrics(int index) {
  if (g_override && (index == SM_CXSCREEN ? g_override->screen_width : g_override->screen_height) != 0) {
    return index == SM_CXSCREEN ? g_override->screen_width : g_override->screen_height;
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  // Without a screen, width and height read as 0.
  if (screen == nullptr) return 0;
  QRect r = screen->geometry();
  switch (index) {
    case SM_CXSCREEN: return r.width();
    case SM_CYSCREEN: return r.height();
    default: return 0;
  }
}

int16_t GetKeyState(int virtual_key) {
  bool down = false;
  if (g_override) {
    down = virtual_key == VK_SHIFT ? g_override->shift_down
           : virtual_key == VK_CONTROL ? g_override->control_down : false;
  } else {
    Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
    down = virtual_key == VK_SHIFT ? (mods & Qt::ShiftModifier) != 0
           : virtual_key == VK_CONTROL ? (mods & Qt::ControlModifier) != 0 : false;
  }
  // As an int16_t, 0x8000 is negative, so a held key passes both a sign test and a mask of the
  // high bit.
  return down ? int16_t(0x8000) : int16_t(0);
}

int KeyboardDelay() { return g_override ? g_override->keyboard_delay : 1; }
int KeyboardSpeed() { return g_override ? g_override->keyboard_speed : 31; }

}  // namespace orv::gui
