// Whether the windowed layer has a display to show its windows on, asked
// before the layer starts: the toolkit ends the process (SIGABRT) when it
// cannot open its display, with nothing said that a user could act on.
#pragma once

#include <string>

namespace orv::gui {

// True when windows can be shown: a platform other than the X display is
// named in QT_QPA_PLATFORM (offscreen, for example), or the X display that
// DISPLAY names accepts a connection. Otherwise false, with `why` saying
// what is missing (DISPLAY not set, or the display it names not reachable).
bool DisplayUsable(std::string* why);

// What a program without a display says on standard error: `program`, why,
// and how to run it (set DISPLAY, or QT_QPA_PLATFORM=offscreen).
std::string NoDisplayAdvice(const char* program, const std::string& why);

}  // namespace orv::gui
