// The system's international settings that the windowed programs show times
// with: the morning and afternoon texts, the time separator and the 24-hour
// flag. The layer keeps them as the "intl" section of the system profile
// (kestrali-system.ini in the profile directory, see profile_file.h), under
// the keys s1159, s2359, sTime and iTime. Changing them sends
// WM_WININICHANGE with the section name "intl" to the windows, so a control
// that shows a time reads them again.
#pragma once

#include <string>

namespace orv::gui {

inline constexpr const char* kSystemProfileName = "kestrali-system.ini";
inline constexpr const char* kIntlSectionName = "intl";
// The longest text kept of each setting; longer stored texts are cut.
inline constexpr size_t kIntlTextMax = 8;

struct IntlSettings {
  std::string morning = "AM";
  std::string afternoon = "PM";
  std::string time_separator = ":";
  int hour24 = 0;  // 1: 24-hour clock
};

// The settings as stored; each missing entry has the default above. The
// 24-hour flag is 1 only for a stored "1".
IntlSettings GetIntlSettings();

// Stores the settings and tells the windows (WM_WININICHANGE, "intl");
// false, and nothing is sent, when the profile could not be written.
bool SetIntlSettings(const IntlSettings& settings);

}  // namespace orv::gui
