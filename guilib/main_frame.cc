// The main frame windows (see main_frame.h).
#include "guilib/main_frame.h"

#include "foundation/status_routing.h"
#include "guilib/program_channel.h"
#include "guilib/suite_app.h"
#include "guilib/wapp_codes.h"
#include "platform/clock.h"
#include "platform/gui/resources.h"
#include "platform/gui/system_metrics.h"

namespace orv {
namespace {

void ReportSettingsNotSaved() {
  StatusReporter* reporter = STATUS_GetReporter();
  Status status = STATUS_New(kWappSettingsNotSaved, nullptr, "");
  if (reporter != nullptr) EH_ReportStatus(reporter, std::move(status));
}

}  // namespace

BEGIN_MESSAGE_MAP(CBaseMainFrame, gui::CMDIFrameWnd)
ON_WM_CREATE()
ON_WM_CLOSE()
ON_WM_TIMER()
ON_COMMAND(kCmdLargeButtons, OnLargeButtons)
ON_COMMAND(kCmdCloseFrame, OnCloseCommand)
ON_UPDATE_COMMAND_UI(102, OnUpdateAlwaysEnabled)
ON_UPDATE_COMMAND_UI(kCmdLargeButtons, OnUpdateLargeButtons)
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(CSuiteMainFrame, CBaseMainFrame)
ON_MESSAGE(WM_CHANNEL_NOTIFY, OnChannelNotify)
END_MESSAGE_MAP()

CBaseMainFrame::CBaseMainFrame() : app_(dynamic_cast<CBaseApp*>(gui::AfxGetApp())) {}

int CBaseMainFrame::OnCreate() {
  CAppSettings* settings = app_ != nullptr ? app_->GetSettings() : nullptr;
  int style = settings != nullptr && settings->GetRememberSettings() ? settings->GetToolbarStyle() : 0;
  int result = CreateExtraWindows();
  ToolBarInfo toolbar;
  GetToolBarInfo(style, &toolbar);
  StatusBarInfo status_bar;
  GetStatusBarInfo(&status_bar);
  timer_id_ = SetTimer(kMainFrameTimer, kMainFrameTimerMillis);
  RecalcLayout(gui::TRUE);
  return result;
}

void CBaseMainFrame::OnClose() {
  if (app_ != nullptr) app_->OnMainFrameClose();
  CAppSettings* settings = app_ != nullptr ? app_->GetSettings() : nullptr;
  if (settings != nullptr && settings->GetRememberSettings()) {
    bool keep = settings->GetWindowFlag(kMainWindowKey) != 0;
    bool forced = (gui::GetKeyState(gui::VK_SHIFT) & 0x8000) != 0 &&
                  (gui::GetKeyState(gui::VK_CONTROL) & 0x8000) != 0;
    if (!keep || forced) {
      gui::RECT normal;
      int show = 0;
      GetWindowPlacement(&normal, &show);
      if (!settings->SetWindowPlacement(kMainWindowKey, normal.top, normal.left, normal.bottom,
                                        normal.right, show == gui::SW_SHOWMAXIMIZED)) {
        ReportSettingsNotSaved();
      }
    }
  }
  DestroyWindow();
}

void CBaseMainFrame::OnTimer(gui::UINT id) {
  if (id != timer_id_ || app_ == nullptr) return;
  int64_t last = app_->GetLastActivityTime();
  if (last != 0 && platform::CurrentClock().NowSeconds() - last > 1) app_->OnIdle(2);
}

void CBaseMainFrame::OnLargeButtons() {
  large_buttons_ = large_buttons_ ? gui::FALSE : gui::TRUE;
  CAppSettings* settings = app_ != nullptr ? app_->GetSettings() : nullptr;
  if (settings != nullptr && !settings->SetToolbarStyle(large_buttons_)) ReportSettingsNotSaved();
  ToolBarInfo toolbar;
  GetToolBarInfo(large_buttons_, &toolbar);
}

void CBaseMainFrame::OnUpdateLargeButtons(gui::CCmdUI* ui) {
  std::string text;
  gui::AfxLoadString(large_buttons_ ? kIdsLargeButtonsOn : kIdsLargeButtonsOff, &text);
  ui->SetText(text.c_str());
}

void CBaseMainFrame::OnCloseCommand() { SendMessage(gui::WM_CLOSE); }

void CBaseMainFrame::OnUpdateAlwaysEnabled(gui::CCmdUI* ui) { ui->Enable(gui::TRUE); }

gui::LRESULT CSuiteMainFrame::OnChannelNotify(gui::WPARAM key, gui::LPARAM) {
  if (auto* suite = dynamic_cast<CSuiteApp*>(GetApp())) suite->OnChannelNotify(key);
  return 0;
}

}  // namespace orv
