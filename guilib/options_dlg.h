// The options dialog: status bar, toolbar, tooltips, remembered settings
// and placements, the text-panel flag and the application font. OK writes
// the profile and applies the options to the running frame at once.
#pragma once

#include <cstdint>
#include <string>

#include "guilib/app_settings.h"
#include "platform/gui/dialog.h"
#include "platform/gui/gdi.h"

namespace orv {

inline constexpr gui::UINT kIddOptions = 17300;
inline constexpr gui::UINT kIdsDefaultFontFace = 17150;
inline constexpr int16_t kDefaultFontHeight = -16;

// Controls of the dialog.
inline constexpr gui::UINT kIdcOptionsRemember = 101;
inline constexpr gui::UINT kIdcOptionsToolbar = 103;
inline constexpr gui::UINT kIdcOptionsStatusBar = 104;
inline constexpr gui::UINT kIdcOptionsTooltips = 105;
inline constexpr gui::UINT kIdcOptionsFont = 106;
inline constexpr gui::UINT kIdcOptionsTextPanel = 107;

class COptionsDlg : public gui::CDialog {
 public:
  COptionsDlg(CAppSettings* settings, gui::UINT template_id = kIddOptions, gui::CWnd* parent = nullptr);

  gui::BOOL OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(gui::CDataExchange* dx) override;

  // For derived dialogs with more controls: after OnInitDialog, and after
  // OnOK wrote the flags.
  virtual gui::BOOL InitExtraControls() { return gui::TRUE; }
  virtual void ApplyExtraControls() {}
  // Button 106: the font dialog.
  virtual void ChooseFont();
  // Check box 103: check box 105 is enabled exactly while 103 is ticked.
  virtual void EnableTooltipCheck();

  const std::string& font_face() const { return font_face_; }
  int16_t font_height() const { return font_height_; }
  int16_t font_weight() const { return font_weight_; }
  bool font_changed() const { return font_changed_ != 0; }

 protected:
  DECLARE_MESSAGE_MAP()

 private:
  int32_t status_bar_ = 0;
  int32_t toolbar_ = 0;
  int32_t tooltips_ = 0;
  int32_t remember_children_ = 0;
  int32_t remember_settings_ = 0;
  int32_t font_changed_ = 0;
  int32_t text_panel_ = 0;
  std::string font_face_;
  int16_t font_height_ = 0;
  int16_t font_weight_ = 0;
  gui::LOGFONT chosen_{};
  CAppSettings* settings_;
};

}  // namespace orv
