// International settings of the system profile (see intl_settings.h).
#include "platform/gui/intl_settings.h"

#include "platform/gui/profile_file.h"
#include "platform/gui/win_types.h"
#include "platform/gui/wnd.h"

namespace orv::gui {
namespace {

// Moves the time settings between IntlSettings and the system profile. Reading starts from the
// defaults and replaces just what the profile holds; writing stores all four entries and then
// tells the windows. Cut is applied both ways, so an overlong text is shortened whether it comes
// from a caller or from the file.
std::string Cut(const std::string& text) { return text.substr(0, kIntlTextMax); }

}  // namespace

IntlSettings GetIntlSettings() {
  IntlSettings settings;
  ProfileData data;
  std::string path = ProfilePath(kSystemProfileName);
  if (path.empty() || !LoadProfile(path, &data)) return settings;
  if (const std::string* v = data.Find(kIntlSectionName, "s1159")) settings.morning = Cut(*v);
  if (const std::string* v = data.Find(kIntlSectionName, "s2359")) settings.afternoon = Cut(*v);
  // An empty separator keeps the default, while empty morning and afternoon texts are taken as
  // stored.
  if (const std::string* v = data.Find(kIntlSectionName, "sTime"); v != nullptr && !v->empty()) {
    settings.time_separator = Cut(*v);
  }
  if (const std::string* v = data.Find(kIntlSectionName, "iTime")) settings.hour24 = *v == "1" ? 1 : 0;
  return settings;
}

bool SetIntlSettings(const IntlSettings& settings) {
  std::string path = ProfilePath(kSystemProfileName);
  const std::pair<const char*, std::string> entries[] = {
      {"s1159", Cut(settings.morning)},
      {"s2359", Cut(settings.afternoon)},
      {"sTime", Cut(settings.time_separator)},
      {"iTime", settings.hour24 != 0 ? "1" : "0"},
  };
  for (const auto& [key, value] : entries) {
    // The first failure ends the loop; entries before it are not rolled back.
    if (path.empty() || !WriteProfileEntry(path, kIntlSectionName, key, value)) return false;
  }
  // Sent after the last write, so a window that reads the settings while handling it gets the
  // complete set.
  SendMessageToAllWindows(WM_WININICHANGE, 0, reinterpret_cast<LPARAM>(kIntlSectionName));
  return true;
}

}  // namespace orv::gui
