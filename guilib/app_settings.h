// Typed access to the program's profile: yes/no flags, the toolbar style,
// window placements, three fonts, one string setting and the remembered
// installation path, read and written through the application's profile
// functions.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gui/win_app.h"

namespace orv {

// Fixed texts of the profile. Flags are stored as the yes or no text; a flag
// reads as set only when the stored text is the yes text (letter case aside).
inline constexpr const char* kSettingsSection = "Settings";
inline constexpr const char* kWindowFlagSection = "Windows";
inline constexpr const char* kBaseSection = "Kestrali - ";
inline constexpr const char* kSectionSeparator = " - ";
inline constexpr const char* kPlacementSubsection = "Placement";
inline constexpr const char* kInstallationSubsection = "Installation";
inline constexpr const char* kYesText = "Yes";
inline constexpr const char* kNoText = "No";
inline constexpr const char* kToolbarStyleTexts[3] = {"Normal", "Large", "Default"};
inline constexpr const char* kMaximizedMarker = ",Maximized";

// String ids of the profile's defaults and program sections.
inline constexpr gui::UINT kIdsReportFontFace = 17151;
inline constexpr gui::UINT kIdsNotebookFontFace = 17152;
inline constexpr gui::UINT kIdsTooltipFontFace = 17153;
inline constexpr gui::UINT kIdsProgramSectionBase = 17200;

// Room for six signed 32-bit numbers, five commas, the marker and the end.
inline constexpr size_t kPlacementTextSize = 6 * 11 + 5 + 16 + 1;

// The stored form of a window placement: top, left, bottom, right, further
// value 1 and 2, then the maximized marker when maximized.
std::string WindowPlacementText(int32_t top, int32_t left, int32_t bottom, int32_t right,
                                bool maximized, int32_t further1, int32_t further2);

class CAppSettings {
 public:
  explicit CAppSettings(gui::CWinApp* app) : app_(app) {}
  virtual ~CAppSettings() = default;
  // Runs the options dialog over the main window; TRUE when it ended with OK.
  virtual gui::BOOL EditOptions();

  void SetProgramNumber(uint16_t number) { program_number_ = number; }
  uint16_t GetProgramNumber() const { return program_number_; }
  // The program's section for `subsection`.
  std::string GetSection(const char* subsection) const;

  gui::BOOL GetStatusBarShown();
  gui::BOOL SetStatusBarShown(gui::BOOL on);
  gui::BOOL GetToolbarShown();
  gui::BOOL SetToolbarShown(gui::BOOL on);
  gui::BOOL GetTooltips();
  gui::BOOL SetTooltips(gui::BOOL on);
  gui::BOOL GetRememberSettings();
  gui::BOOL SetRememberSettings(gui::BOOL on);
  gui::BOOL GetRememberChildPlacements();
  gui::BOOL SetRememberChildPlacements(gui::BOOL on);
  gui::BOOL GetTextPanelFlag();
  gui::BOOL SetTextPanelFlag(gui::BOOL on);
  gui::BOOL GetMessagingFlag();
  gui::BOOL SetMessagingFlag(gui::BOOL on);
  gui::BOOL GetWindowFlag(const char* key);
  gui::BOOL SetWindowFlag(const char* key, gui::BOOL on);

  int GetToolbarStyle();
  gui::BOOL SetToolbarStyle(int style);

  // TRUE when a non-empty placement is stored under `key`; the further
  // values are read only when places for them are given.
  gui::BOOL GetWindowPlacement(const char* key, int32_t* top, int32_t* left, int32_t* bottom,
                               int32_t* right, gui::BOOL* maximized, int32_t* further1 = nullptr,
                               int32_t* further2 = nullptr);
  gui::BOOL SetWindowPlacement(const char* key, int32_t top, int32_t left, int32_t bottom,
                               int32_t right, gui::BOOL maximized, const int32_t* further1 = nullptr,
                               const int32_t* further2 = nullptr);

  gui::BOOL GetFont(std::string* face, int16_t* height, int16_t* weight);
  gui::BOOL SetFont(const std::string& face, int16_t height, int16_t weight);
  gui::BOOL GetNotebookFont(std::string* face, int16_t* height, int16_t* weight);
  gui::BOOL SetNotebookFont(const std::string& face, int16_t height, int16_t weight);
  gui::BOOL GetTooltipFont(std::string* face, int16_t* height, int16_t* weight);
  gui::BOOL SetTooltipFont(const std::string& face, int16_t height, int16_t weight);

  std::string GetString();
  gui::BOOL SetString(const std::string& text);
  std::string GetInstallationPath();
  gui::BOOL SetInstallationPath(const std::string& path);

 private:
  gui::BOOL GetFlag(const char* section, const char* key, const char* fallback);
  gui::BOOL SetFlag(const char* section, const char* key, gui::BOOL on);
  gui::BOOL ReadFont(const char* prefix, std::string* face, int16_t* height, int16_t* weight,
                     const std::string& default_face, int16_t default_height,
                     int16_t default_weight);
  gui::BOOL WriteFont(const char* prefix, const std::string& face, int16_t height, int16_t weight);

  gui::CWinApp* app_;
  uint16_t program_number_ = 0;
};

}  // namespace orv
