// The display check before the windowed layer starts (see display_check.h).
#include "platform/gui/display_check.h"

#include <xcb/xcb.h>

#include "platform/env_var.h"

namespace orv::gui {

bool DisplayUsable(std::string* why) {
  const std::string platform = platform::GetEnvironment("QT_QPA_PLATFORM").value_or("");
  // Another platform plugin (offscreen, vnc, ...) needs no X display; the
  // toolkit checks it itself.
  if (!platform.empty() && platform.rfind("xcb", 0) != 0) return true;
  const std::string display = platform::GetEnvironment("DISPLAY").value_or("");
  if (display.empty()) {
    *why = "no display: DISPLAY is not set";
    return false;
  }
  // The connection the toolkit would make, made and dropped.
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  const bool usable = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  if (!usable) *why = "the display DISPLAY=" + display + " cannot be reached";
  return usable;
}

std::string NoDisplayAdvice(const char* program, const std::string& why) {
  return std::string(program) + ": cannot start: " + why +
         ". Run it on a display (DISPLAY set, e.g. DISPLAY=:0), under xvfb-run, or without a display "
         "with QT_QPA_PLATFORM=offscreen.\n";
}

}  // namespace orv::gui
