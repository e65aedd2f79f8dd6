// The main frame windows (see main_frame.h).
#include "guilib/main_frame.h"

#include "foundation/status_routing.h"
#include "guilib/program_channel.h"
#include "guilib/suite_app.h"
#include "guilib/wapp_codes.h"
#include "platform/clock.h"
#include "platform/gui/message_box.h"
#include "platform/gui/resources.h"
#include "platform/gui/system_metrics.h"

namespace orv {
namespace {

// Builds the frame's bars at creation, rebuilds the toolbar when the button size is toggled, and
// saves the window placement on closing. The virtual GetToolBarInfo and GetStatusBarInfo decide
// what is built, and a count of zero means no such bar. OnCreate and OnLargeButtons both pass
// their toolbar description through SetUpToolBar. Settings are reached through app_, and the frame
// still works when either is null. A failed save ends in the function below, which drops the
// status when no reporter exists.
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
ON_COMMAND_RANGE(kCmdFrameBoxFirst, kCmdFrameBoxLast, OnFrameBox)
ON_UPDATE_COMMAND_UI(102, OnUpdateAlwaysEnabled)
ON_UPDATE_COMMAND_UI(kCmdLargeButtons, OnUpdateLargeButtons)
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(CSuiteMainFrame, CBaseMainFrame)
ON_MESSAGE(WM_CHANNEL_NOTIFY, OnChannelNotify)
END_MESSAGE_MAP()

CBaseMainFrame::CBaseMainFrame() : app_(dynamic_cast<CBaseApp*>(gui::AfxGetApp())) {}

int CBaseMainFrame::OnCreate() {
  CAppSettings* settings = app_ != nullptr ? app_->GetSettings() : nullptr;
  // Without settings, or when they are not to be remembered, the frame starts with style 0, the
  // small buttons.
  int style = settings != nullptr && settings->GetRememberSettings() ? settings->GetToolbarStyle() : 0;
  // The flag follows the style the toolbar is made with, so that the first
  // toggle changes the buttons.
  large_buttons_ = style == 1 ? gui::TRUE : gui::FALSE;
  // A bar that fails later turns the result into -1, but creation goes on to the end. The
  // framework takes -1 from this handler as a request to destroy the window.
  int result = CreateExtraWindows();
  ToolBarInfo toolbar;
  GetToolBarInfo(style, &toolbar);
  bool has_toolbar = false;
  if (toolbar.button_count > 0) {
    has_toolbar = toolbar_.Create(this, kToolBarStyle, gui::AFX_IDW_TOOLBAR) != gui::FALSE;
    if (!has_toolbar || !SetUpToolBar(toolbar)) result = -1;
  }
  StatusBarInfo status_bar;
  GetStatusBarInfo(&status_bar);
  bool has_status_bar = false;
  if (status_bar.indicator_count > 0) {
    has_status_bar = status_bar_.Create(this, kStatusBarStyle, gui::AFX_IDW_STATUS_BAR) != gui::FALSE;
    if (!has_status_bar ||
        !status_bar_.SetIndicators(status_bar.indicator_ids, status_bar.indicator_count)) {
      result = -1;
    }
    if (has_status_bar) {
      // Pane 0 takes the spare width. The loop starts at 1 and so leaves the text of pane 0 alone.
      status_bar_.SetPaneInfo(0, status_bar.indicator_ids[0], gui::SBPS_STRETCH, 0);
      for (int i = 1; i < status_bar_.GetCount(); ++i) status_bar_.SetPaneText(i, kInitialPaneText);
      status_bar_.UpdateWindow();
    }
  }
  if (settings != nullptr) {
    if (has_toolbar) {
      gui::BOOL tips = settings->GetTooltips();
      toolbar_.EnableTips(tips);
      // Exactly one kind of help is active: fly-by text in the status bar is on only when tooltips
      // are off.
      toolbar_.EnableFlyby(tips ? gui::FALSE : gui::TRUE);
      toolbar_.ShowWindow(settings->GetToolbarShown() ? gui::SW_SHOW : gui::SW_HIDE);
    }
    if (has_status_bar) status_bar_.ShowWindow(settings->GetStatusBarShown() ? gui::SW_SHOW : gui::SW_HIDE);
  }
  timer_id_ = SetTimer(kMainFrameTimer, kMainFrameTimerMillis);
  RecalcLayout(gui::TRUE);
  return result;
}

void CBaseMainFrame::OnClose() {
  // The application is told first, while the frame and its windows still exist.
  if (app_ != nullptr) app_->OnMainFrameClose();
  CAppSettings* settings = app_ != nullptr ? app_->GetSettings() : nullptr;
  if (settings != nullptr && settings->GetRememberSettings()) {
    // The window flag protects a stored placement from being overwritten; holding Shift and Ctrl
    // while closing saves the new one anyway. Bit 0x8000 of the key state means the key is down.
    bool keep = settings->GetWindowFlag(kMainWindowKey) != 0;
    bool forced = (gui::GetKeyState(gui::VK_SHIFT) & 0x8000) != 0 &&
                  (gui::GetKeyState(gui::VK_CONTROL) & 0x8000) != 0;
    if (!keep || forced) {
      gui::RECT normal;
      int show = 0;
      GetWindowPlacement(&normal, &show);
      // The edges are passed as top, left, bottom, right, which is not the member order of RECT.
      // The maximized state is saved beside them.
      if (!settings->SetWindowPlacement(kMainWindowKey, normal.top, normal.left, normal.bottom,
                                        normal.right, show == gui::SW_SHOWMAXIMIZED)) {
        ReportSettingsNotSaved();
      }
    }
  }
  // The window closes even when the placement could not be saved.
  DestroyWindow();
}

void CBaseMainFrame::OnTimer(gui::UINT id) {
  if (id != timer_id_ || app_ == nullptr) return;
  int64_t last = app_->GetLastActivityTime();
  // With a last activity at 100, idle work runs at 102 but not at 101. A time of 0 means there is
  // nothing to measure from, so the tick is skipped.
  if (last != 0 && platform::CurrentClock().NowSeconds() - last > 1) app_->OnIdle(2);
}

void CBaseMainFrame::OnLargeButtons() {
  large_buttons_ = large_buttons_ ? gui::FALSE : gui::TRUE;
  CAppSettings* settings = app_ != nullptr ? app_->GetSettings() : nullptr;
  // The flag is stored as 1 or 0, and OnCreate reads style 1 back as large buttons.
  if (settings != nullptr && !settings->SetToolbarStyle(large_buttons_)) ReportSettingsNotSaved();
  ToolBarInfo toolbar;
  GetToolBarInfo(large_buttons_, &toolbar);
  // The toolbar window is missing when OnCreate was given no buttons, so the handle is checked
  // before it is set up again.
  if (toolbar.button_count > 0 && toolbar_.GetSafeHwnd() != nullptr && SetUpToolBar(toolbar)) {
    // The frame lays its bars and windows out again as it stands: a window
    // minimized for that may stay so under a window manager, hiding the
    // program while it holds the installation's job queue.
    RecalcLayout();
  }
}

gui::BOOL CBaseMainFrame::SetUpToolBar(const ToolBarInfo& info) {
  // The bitmap is loaded first, so a failure returns before the sizes and buttons are changed.
  if (!toolbar_.LoadBitmap(info.bitmap_id)) return gui::FALSE;
  // The button is larger than its image to leave room for the border: a 16 by 15 image gets a 24
  // by 22 button.
  toolbar_.SetSizes(info.image_width + 8, info.image_height + 7, info.image_width, info.image_height);
  toolbar_.SetHeight(info.bar_height);
  std::vector<gui::UINT> ids(info.command_ids, info.command_ids + info.button_count);
  return toolbar_.SetButtons(ids.data(), int(ids.size()));
}

void CBaseMainFrame::SetPaneText(gui::UINT pane_id, const char* text) {
  int index = status_bar_.CommandToIndex(pane_id);
  // UpdateWindow paints the new text at once, so it appears even while a long operation keeps the
  // message loop from running.
  if (status_bar_.SetPaneText(index, text, gui::TRUE)) status_bar_.UpdateWindow();
}

void CBaseMainFrame::SetPaneColoredText(gui::UINT pane_id, const char* text, gui::COLORREF colour) {
  int index = status_bar_.CommandToIndex(pane_id);
  if (status_bar_.SetColoredPane(index, text, colour, gui::TRUE)) status_bar_.UpdateWindow();
}

void CBaseMainFrame::OnFrameBox(gui::UINT id) {
  // Each command owns two consecutive strings: 37013 gives 17170 + 2 * 2 = 17174 for the text and
  // 17175 for the caption.
  gui::UINT text_id = kIdsFrameBoxBase + 2 * (id - kCmdFrameBoxFirst);
  std::string text, caption;
  gui::AfxLoadString(text_id, &text);
  gui::AfxLoadString(text_id + 1, &caption);
  gui::MessageBox(text, caption.c_str(), gui::MB_ICONEXCLAMATION);
}

void CBaseMainFrame::OnUpdateLargeButtons(gui::CCmdUI* ui) {
  std::string text;
  gui::AfxLoadString(large_buttons_ ? kIdsLargeButtonsOn : kIdsLargeButtonsOff, &text);
  ui->SetText(text.c_str());
}

// Going through WM_CLOSE makes the command run OnClose, including the placement save, instead of
// destroying the window directly.
void CBaseMainFrame::OnCloseCommand() { SendMessage(gui::WM_CLOSE); }

void CBaseMainFrame::OnUpdateAlwaysEnabled(gui::CCmdUI* ui) { ui->Enable(gui::TRUE); }

gui::LRESULT CSuiteMainFrame::OnChannelNotify(gui::WPARAM key, gui::LPARAM) {
  // The notification is dropped when the application is null or not a CSuiteApp.
  if (auto* suite = dynamic_cast<CSuiteApp*>(GetApp())) suite->OnChannelNotify(key);
  return 0;
}

}  // namespace orv
