// Profile settings (see app_settings.h).
#include "guilib/app_settings.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/gui/resources.h"

namespace orv {
namespace {

// The number at the start of `text` (as atol would read it, kept to 32 bits).
int32_t LeadingNumber(const char* text) {
  // Reading stops at the first character that is not part of the number, so "12,34" gives 12, and
  // text without a leading number gives 0. Values too large for long long are pinned to its limits
  // by strtoll and then fall under the clamps below.
  long long value = std::strtoll(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return int32_t(value);
}

}  // namespace

std::string WindowPlacementText(int32_t top, int32_t left, int32_t bottom, int32_t right,
                                bool maximized, int32_t further1, int32_t further2) {
  char buffer[kPlacementTextSize];
  // The two further values come before the marker, unlike in the parameter list. Top 10, left 20,
  // bottom 300 and right 400 with zero further values give "10,20,300,400,0,0", and a maximized
  // window has the marker added directly behind the last number. GetWindowPlacement relies on this
  // order.
  std::snprintf(buffer, sizeof buffer, "%d,%d,%d,%d,%d,%d%s", int(top), int(left), int(bottom),
                int(right), int(further1), int(further2), maximized ? kMaximizedMarker : "");
  return buffer;
}

std::string CAppSettings::GetSection(const char* subsection) const {
  std::string name;
  std::string program;
  // The program's own prefix is used only when a program number is set and its name can be loaded;
  // otherwise the section falls back to kBaseSection. Reading and writing must happen under the
  // same program number to meet in the same section.
  if (program_number_ != 0 && gui::AfxLoadString(kIdsProgramSectionBase + program_number_, &program)) {
    name = program + kSectionSeparator;
  } else {
    name = kBaseSection;
  }
  // A null subsection yields the bare prefix.
  return name + (subsection != nullptr ? subsection : "");
}

gui::BOOL CAppSettings::GetFlag(const char* section, const char* key, const char* fallback) {
  // Without an application object the answer is FALSE whatever the fallback says, so even a flag
  // that defaults to yes reads as off.
  if (app_ == nullptr) return gui::FALSE;
  std::string text = app_->GetProfileString(section, key, fallback);
  // Case does not matter, but any text other than kYesText counts as off.
  return strcasecmp(text.c_str(), kYesText) == 0 ? gui::TRUE : gui::FALSE;
}

gui::BOOL CAppSettings::SetFlag(const char* section, const char* key, gui::BOOL on) {
  if (app_ == nullptr) return gui::FALSE;
  return app_->WriteProfileString(section, key, on ? kYesText : kNoText);
}

// The status bar, toolbar and tooltip flags are on until the profile says otherwise.
gui::BOOL CAppSettings::GetStatusBarShown() { return GetFlag(kSettingsSection, "StatusBar", kYesText); }
gui::BOOL CAppSettings::SetStatusBarShown(gui::BOOL on) { return SetFlag(kSettingsSection, "StatusBar", on); }
gui::BOOL CAppSettings::GetToolbarShown() { return GetFlag(kSettingsSection, "Toolbar", kYesText); }
gui::BOOL CAppSettings::SetToolbarShown(gui::BOOL on) { return SetFlag(kSettingsSection, "Toolbar", on); }
gui::BOOL CAppSettings::GetTooltips() { return GetFlag(kSettingsSection, "Tooltips", kYesText); }
gui::BOOL CAppSettings::SetTooltips(gui::BOOL on) { return SetFlag(kSettingsSection, "Tooltips", on); }
// From here on the flags fall back to no, so these features stay off until they are switched on.
gui::BOOL CAppSettings::GetRememberSettings() { return GetFlag(kSettingsSection, "RememberSettings", kNoText); }
gui::BOOL CAppSettings::SetRememberSettings(gui::BOOL on) { return SetFlag(kSettingsSection, "RememberSettings", on); }
// The profile key differs from the method's name. Getter and setter must keep using the same key,
// or values already stored are no longer found.
gui::BOOL CAppSettings::GetRememberChildPlacements() { return GetFlag(kSettingsSection, "RememberChildWindows", kNoText); }
gui::BOOL CAppSettings::SetRememberChildPlacements(gui::BOOL on) { return SetFlag(kSettingsSection, "RememberChildWindows", on); }
gui::BOOL CAppSettings::GetTextPanelFlag() { return GetFlag(kSettingsSection, "TextPanel", kNoText); }
gui::BOOL CAppSettings::SetTextPanelFlag(gui::BOOL on) { return SetFlag(kSettingsSection, "TextPanel", on); }
gui::BOOL CAppSettings::GetMessagingFlag() { return GetFlag(kSettingsSection, "Messaging", kNoText); }
gui::BOOL CAppSettings::SetMessagingFlag(gui::BOOL on) { return SetFlag(kSettingsSection, "Messaging", on); }
// The caller chooses the key here, and a section separate from the general settings holds these
// flags.
gui::BOOL CAppSettings::GetWindowFlag(const char* key) { return GetFlag(kWindowFlagSection, key, kNoText); }
gui::BOOL CAppSettings::SetWindowFlag(const char* key, gui::BOOL on) { return SetFlag(kWindowFlagSection, key, on); }

int CAppSettings::GetToolbarStyle() {
  if (app_ == nullptr) return 2;
  std::string text = app_->GetProfileString(kSettingsSection, "ToolbarStyle", "");
  // Unlike the yes/no flags, this comparison is case-sensitive. A missing entry arrives as "" and,
  // like any unknown text, ends as style 2, which is also the answer without an application
  // object.
  if (text == kToolbarStyleTexts[0]) return 0;
  if (text == kToolbarStyleTexts[1]) return 1;
  return 2;
}

gui::BOOL CAppSettings::SetToolbarStyle(int style) {
  if (app_ == nullptr) return gui::FALSE;
  // Every style other than 0 and 1 is stored as the third text, so setting 7 has the same effect
  // as setting 2.
  const char* text = style == 0 ? kToolbarStyleTexts[0] : style == 1 ? kToolbarStyleTexts[1] : kToolbarStyleTexts[2];
  return app_->WriteProfileString(kSettingsSection, "ToolbarStyle", text);
}

gui::BOOL CAppSettings::GetWindowPlacement(const char* key, int32_t* top, int32_t* left,
                                           int32_t* bottom, int32_t* right, gui::BOOL* maximized,
                                           int32_t* further1, int32_t* further2) {
  if (app_ == nullptr) return gui::FALSE;
  std::string text = app_->GetProfileString(GetSection(kPlacementSubsection).c_str(), key, "");
  // The empty default stands for "nothing stored"; the outputs are then left untouched, so callers
  // can fill them with their own defaults beforehand.
  if (text.empty()) return gui::FALSE;
  const char* p = text.c_str();
  // Same order as the numbers in the text. `top` and `maximized` must not be null, as both are
  // written without a test; a null among the others ends the reading at that place.
  int32_t* outputs[] = {top, left, bottom, right, further1, further2};
  *top = LeadingNumber(p);
  for (int i = 1; i < 6; ++i) {
    if (outputs[i] == nullptr) break;  // the second further value only after the first
    const char* comma = std::strchr(p, ',');
    // A shorter text is accepted: "5,6" sets top to 5 and left to 6, leaves the remaining numbers
    // as the caller had them, and the call still returns TRUE.
    if (comma == nullptr) break;
    p = comma + 1;
    *outputs[i] = LeadingNumber(p);
  }
  *maximized = text.find(kMaximizedMarker) != std::string::npos ? gui::TRUE : gui::FALSE;
  return gui::TRUE;
}

gui::BOOL CAppSettings::SetWindowPlacement(const char* key, int32_t top, int32_t left,
                                           int32_t bottom, int32_t right, gui::BOOL maximized,
                                           const int32_t* further1, const int32_t* further2) {
  if (app_ == nullptr) return gui::FALSE;
  // All six numbers are written every time, with 0 for a further value that is null. A later read
  // therefore cannot tell an omitted value from a stored 0.
  std::string text = WindowPlacementText(top, left, bottom, right, maximized != 0,
                                         further1 != nullptr ? *further1 : 0,
                                         further2 != nullptr ? *further2 : 0);
  return app_->WriteProfileString(GetSection(kPlacementSubsection).c_str(), key, text.c_str());
}

gui::BOOL CAppSettings::ReadFont(const char* prefix, std::string* face, int16_t* height,
                                 int16_t* weight, const std::string& default_face,
                                 int16_t default_height, int16_t default_weight) {
  if (app_ == nullptr) return gui::FALSE;
  // The prefix forms three keys, for example "FontFace", "FontHeight" and "FontWeight". Each falls
  // back to its default separately, so TRUE means only that there was a profile to ask, not that a
  // font was stored.
  std::string p(prefix);
  *face = app_->GetProfileString(kSettingsSection, (p + "Face").c_str(), default_face.c_str());
  *height = int16_t(app_->GetProfileInt(kSettingsSection, (p + "Height").c_str(), default_height));
  *weight = int16_t(app_->GetProfileInt(kSettingsSection, (p + "Weight").c_str(), default_weight));
  return gui::TRUE;
}

gui::BOOL CAppSettings::WriteFont(const char* prefix, const std::string& face, int16_t height,
                                  int16_t weight) {
  if (app_ == nullptr) return gui::FALSE;
  std::string p(prefix);
  // The writes stop at the first failure and nothing is undone: if the height cannot be written,
  // the new face is already stored while the old weight remains.
  return app_->WriteProfileString(kSettingsSection, (p + "Face").c_str(), face.c_str()) &&
                 app_->WriteProfileInt(kSettingsSection, (p + "Height").c_str(), height) &&
                 app_->WriteProfileInt(kSettingsSection, (p + "Weight").c_str(), weight)
             ? gui::TRUE
             : gui::FALSE;
}

gui::BOOL CAppSettings::GetFont(std::string* face, int16_t* height, int16_t* weight) {
  // With nothing stored the caller gets an empty face and zeros, whereas the notebook and tooltip
  // fonts below come with real defaults.
  return ReadFont("Font", face, height, weight, "", 0, 0);
}
gui::BOOL CAppSettings::SetFont(const std::string& face, int16_t height, int16_t weight) {
  return WriteFont("Font", face, height, weight);
}
gui::BOOL CAppSettings::GetNotebookFont(std::string* face, int16_t* height, int16_t* weight) {
  std::string def;
  // The default face comes from the string resources, while the default height and weight are
  // fixed in the call below.
  gui::AfxLoadString(kIdsNotebookFontFace, &def);
  return ReadFont("NotebookFont", face, height, weight, def, -13, 400);
}
gui::BOOL CAppSettings::SetNotebookFont(const std::string& face, int16_t height, int16_t weight) {
  return WriteFont("NotebookFont", face, height, weight);
}
gui::BOOL CAppSettings::GetTooltipFont(std::string* face, int16_t* height, int16_t* weight) {
  std::string def;
  gui::AfxLoadString(kIdsTooltipFontFace, &def);
  return ReadFont("TooltipFont", face, height, weight, def, -11, 400);
}
gui::BOOL CAppSettings::SetTooltipFont(const std::string& face, int16_t height, int16_t weight) {
  return WriteFont("TooltipFont", face, height, weight);
}

std::string CAppSettings::GetString() {
  std::string def;
  // Loaded before the application test, because the default is returned even without an
  // application object. The caller thus gets the same text as when the profile has no
  // "PrinterFont" entry.
  gui::AfxLoadString(kIdsReportFontFace, &def);
  if (app_ == nullptr) return def;
  return app_->GetProfileString(kSettingsSection, "PrinterFont", def.c_str());
}

gui::BOOL CAppSettings::SetString(const std::string& text) {
  if (app_ == nullptr) return gui::FALSE;
  return app_->WriteProfileString(kSettingsSection, "PrinterFont", text.c_str());
}

std::string CAppSettings::GetInstallationPath() {
  // An empty result covers both a missing application object and a path never stored.
  if (app_ == nullptr) return std::string();
  return app_->GetProfileString(GetSection(kInstallationSubsection).c_str(), "Path", "");
}

gui::BOOL CAppSettings::SetInstallationPath(const std::string& path) {
  if (app_ == nullptr) return gui::FALSE;
  // The section name depends on the program number, so programs with names of their own each keep
  // a separate path.
  return app_->WriteProfileString(GetSection(kInstallationSubsection).c_str(), "Path", path.c_str());
}

}  // namespace orv
