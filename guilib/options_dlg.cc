// The options dialog (see options_dlg.h) and the settings' command that
// runs it.
#include "guilib/options_dlg.h"

#include "guilib/base_app.h"
#include "guilib/main_frame.h"
#include "platform/gui/button.h"
#include "platform/gui/common_dialogs.h"
#include "platform/gui/data_exchange.h"
#include "platform/gui/resources.h"
#include "platform/gui/win_app.h"

namespace orv {

// Lets the user edit the application's options and carries them from the settings to the controls
// and back. OnInitDialog copies the settings into member flags and DoDataExchange moves these to
// and from the check boxes, so nothing reaches the settings before OnOK. OnOK then stores the
// flags, updates the main frame's bars and, if a font was picked, sets the new font before the
// frame is laid out again.
BEGIN_MESSAGE_MAP(COptionsDlg, gui::CDialog)
ON_BN_CLICKED(kIdcOptionsFont, ChooseFont)
ON_BN_CLICKED(kIdcOptionsToolbar, EnableTooltipCheck)
END_MESSAGE_MAP()

COptionsDlg::COptionsDlg(CAppSettings* settings, gui::UINT template_id, gui::CWnd* parent)
    : gui::CDialog(template_id, parent), settings_(settings) {}

void COptionsDlg::DoDataExchange(gui::CDataExchange* dx) {
  int value = 0;
  auto check = [&](gui::UINT id, int32_t& flag) {
    value = flag != 0 ? 1 : 0;
    gui::DDX_Check(dx, id, value);
    // Only state 1 counts as ticked, and the flag changes only while saving, so filling the
    // controls leaves it as it was.
    if (dx->m_bSaveAndValidate) flag = value == 1 ? 1 : 0;
  };
  check(kIdcOptionsStatusBar, status_bar_);
  check(kIdcOptionsToolbar, toolbar_);
  check(kIdcOptionsTooltips, tooltips_);
  // Box 101 stands for both remember flags: it shows the settings flag
  // (exchanged last) and OK gives its state to both.
  check(kIdcOptionsRemember, remember_children_);
  check(kIdcOptionsRemember, remember_settings_);
  check(kIdcOptionsTextPanel, text_panel_);
}

gui::BOOL COptionsDlg::OnInitDialog() {
  for (gui::UINT id : {kIdcOptionsStatusBar, kIdcOptionsToolbar, kIdcOptionsTooltips,
                       kIdcOptionsRemember, kIdcOptionsTextPanel}) {
    // Without settings or with one of these boxes missing, the dialog opens with nothing loaded,
    // and the later GetDlgItem call can rely on its control.
    if (settings_ == nullptr || GetDlgItem(id) == nullptr) return gui::TRUE;
  }
  CenterWindow();
  status_bar_ = settings_->GetStatusBarShown() ? 1 : 0;
  toolbar_ = settings_->GetToolbarShown() ? 1 : 0;
  tooltips_ = settings_->GetTooltips() ? 1 : 0;
  remember_children_ = settings_->GetRememberChildPlacements() ? 1 : 0;
  remember_settings_ = settings_->GetRememberSettings() ? 1 : 0;
  text_panel_ = settings_->GetTextPanelFlag() ? 1 : 0;
  font_face_.clear();
  font_height_ = 0;
  font_weight_ = 0;
  settings_->GetFont(&font_face_, &font_height_, &font_weight_);
  // An empty face or a zero height from the settings is replaced by a default, so the font dialog
  // starts from a usable font.
  if (font_face_.empty()) gui::AfxLoadString(kIdsDefaultFontFace, &font_face_);
  if (font_height_ == 0) font_height_ = kDefaultFontHeight;
  UpdateData(gui::FALSE);
  // EnableTooltipCheck runs only on a click, so the starting state is set here from the loaded
  // flag.
  GetDlgItem(kIdcOptionsTooltips)->EnableWindow(toolbar_ != 0 ? gui::TRUE : gui::FALSE);
  if (gui::CDialog::OnInitDialog()) InitExtraControls();
  return gui::TRUE;
}

void COptionsDlg::EnableTooltipCheck() {
  gui::CWnd* tips = GetDlgItem(kIdcOptionsTooltips);
  if (tips != nullptr) tips->EnableWindow(IsDlgButtonChecked(kIdcOptionsToolbar) == 1 ? gui::TRUE : gui::FALSE);
}

void COptionsDlg::ChooseFont() {
  gui::LOGFONT lf;
  lf.lfHeight = font_height_;
  lf.lfWeight = font_weight_;
  gui::SetFaceName(&lf, font_face_.c_str());
  gui::CFontDialog dialog(&lf, gui::CF_SCREENFONTS, nullptr, this);
  // Cancel leaves the font and the changed flag as they were.
  if (dialog.DoModal() != gui::IDOK) return;
  // OnOK stores and applies a font only when this is set, so other option changes do not rewrite
  // it.
  font_changed_ = 1;
  dialog.GetCurrentFont(&chosen_);
  font_height_ = int16_t(chosen_.lfHeight);
  font_weight_ = int16_t(chosen_.lfWeight);
  font_face_ = chosen_.lfFaceName;
}

void COptionsDlg::OnOK() {
  // When the exchange fails, the dialog stays open and nothing is stored.
  if (!UpdateData(gui::TRUE)) return;
  if (settings_ != nullptr) {
    settings_->SetStatusBarShown(status_bar_);
    settings_->SetToolbarShown(toolbar_);
    settings_->SetTooltips(tooltips_);
    settings_->SetRememberChildPlacements(remember_children_);
    settings_->SetRememberSettings(remember_settings_);
    settings_->SetTextPanelFlag(text_panel_);
  }
  ApplyExtraControls();
  auto* app = dynamic_cast<CBaseApp*>(gui::AfxGetApp());
  if (app != nullptr && settings_ != nullptr) {
    auto* frame = dynamic_cast<CBaseMainFrame*>(app->GetMainWindow());
    if (frame != nullptr) {
      if (CTipToolBar* bar = frame->GetToolBar()) {
        gui::BOOL tips = settings_->GetTooltips();
        bar->EnableTips(tips);
        // Flyby is switched opposite to the tips, so exactly one of the two is on.
        bar->EnableFlyby(tips ? gui::FALSE : gui::TRUE);
        bar->ShowWindow(settings_->GetToolbarShown() ? gui::SW_SHOW : gui::SW_HIDE);
      }
      if (CGaugeStatusBar* bar = frame->GetStatusBar()) {
        bar->ShowWindow(settings_->GetStatusBarShown() ? gui::SW_SHOW : gui::SW_HIDE);
      }
    }
    if (font_changed_) {
      settings_->SetFont(font_face_, font_height_, font_weight_);
      // A font that cannot be made leaves the stock font in use.
      if (app->SetAppFont(chosen_)) app->RelayoutFontClients();
    }
    app->ApplyFont();
    // Comes after the bars were shown or hidden and the font applied, as these can change the room
    // left for the view.
    if (frame != nullptr) frame->RecalcLayout(gui::TRUE);
  }
  EndDialog(gui::IDOK);
}

gui::BOOL CAppSettings::EditOptions() {
  gui::CWinApp* app = gui::AfxGetApp();
  COptionsDlg dialog(this, kIddOptions, app != nullptr ? app->m_pMainWnd : nullptr);
  return dialog.DoModal() == gui::IDOK ? gui::TRUE : gui::FALSE;
}

}  // namespace orv
