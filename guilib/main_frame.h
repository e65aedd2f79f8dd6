// The main frame of every program of the family: builds its toolbar and
// status bar from the descriptions the concrete frame supplies, shows or
// hides them as the profile says, saves its placement into the profile when
// it closes, toggles large toolbar buttons, and gives the application idle
// work from a 1.2-second timer once it has been inactive. The suite frame
// passes the program channel's notification to the suite application.
#pragma once

#include <cstdint>

#include "guilib/base_app.h"
#include "guilib/status_bars.h"
#include "guilib/tip_toolbar.h"
#include "platform/gui/frame_wnd.h"

namespace orv {

inline constexpr gui::UINT kMainFrameTimer = 1;
inline constexpr gui::UINT kMainFrameTimerMillis = 1200;
inline constexpr gui::UINT kCmdLargeButtons = 37010;
inline constexpr gui::UINT kCmdCloseFrame = 37016;
// Commands 37011 to 37014 each show a message box: the text is string
// kIdsFrameBoxBase + 2 * (command - 37011), the caption the string after it.
inline constexpr gui::UINT kCmdFrameBoxFirst = 37011;
inline constexpr gui::UINT kCmdFrameBoxLast = 37014;
inline constexpr gui::UINT kIdsFrameBoxBase = 17170;
// The styles of the frame's bars: WS_CHILD, WS_VISIBLE and CBRS_TOP or
// CBRS_BOTTOM.
inline constexpr uint32_t kToolBarStyle = 0x50002800;
inline constexpr uint32_t kStatusBarStyle = 0x50008200;
// The first text of every status pane after the first.
inline constexpr const char* kInitialPaneText = "";
inline constexpr gui::UINT kIdsLargeButtonsOff = 17130;
inline constexpr gui::UINT kIdsLargeButtonsOn = 17131;
// The main window's keys in the profile (placement and keep-position flag).
inline constexpr const char* kMainWindowKey = "MainWindow";

struct ToolBarInfo {
  uint16_t button_count = 0;
  const uint32_t* command_ids = nullptr;
  uint32_t bitmap_id = 0;
  int32_t image_width = 0;
  int32_t image_height = 0;
  int32_t bar_height = 0;
};

struct StatusBarInfo {
  uint16_t indicator_count = 0;
  const uint32_t* indicator_ids = nullptr;
};

class CBaseMainFrame : public gui::CMDIFrameWnd {
 public:
  // Takes the running application when it is a CBaseApp.
  CBaseMainFrame();
  explicit CBaseMainFrame(CBaseApp* app) : app_(app) {}
  void SetApp(CBaseApp* app) { app_ = app; }
  CBaseApp* GetApp() const { return app_; }
  gui::BOOL LargeButtons() const { return large_buttons_; }

  // Sets the text of the pane of indicator `pane_id` and redraws the bar.
  void SetPaneText(gui::UINT pane_id, const char* text);
  // The same on the pane's own background colour.
  void SetPaneColoredText(gui::UINT pane_id, const char* text, gui::COLORREF colour);
  CGaugeStatusBar* GetStatusBar() { return status_bar_.GetSafeHwnd() != nullptr ? &status_bar_ : nullptr; }
  CTipToolBar* GetToolBar() { return toolbar_.GetSafeHwnd() != nullptr ? &toolbar_ : nullptr; }

  virtual int CreateExtraWindows() { return 0; }
  virtual void GetToolBarInfo(gui::BOOL large_buttons, ToolBarInfo* info) { info->button_count = 0; }
  virtual void GetStatusBarInfo(StatusBarInfo* info) { info->indicator_count = 0; }

 protected:
  int OnCreate();
  void OnClose();
  void OnTimer(gui::UINT id);
  void OnLargeButtons();
  void OnUpdateLargeButtons(gui::CCmdUI* ui);
  void OnCloseCommand();
  void OnUpdateAlwaysEnabled(gui::CCmdUI* ui);
  void OnFrameBox(gui::UINT id);

 private:
  // Sets the toolbar's bitmap, sizes, height and buttons from `info`; FALSE
  // when the bitmap does not load.
  gui::BOOL SetUpToolBar(const ToolBarInfo& info);

  CBaseApp* app_ = nullptr;
  gui::UINT timer_id_ = 0;
  CGaugeStatusBar status_bar_;
  CTipToolBar toolbar_;
  gui::BOOL large_buttons_ = gui::FALSE;  // set from the stored style at creation
  DECLARE_MESSAGE_MAP()
};

class CSuiteMainFrame : public CBaseMainFrame {
 public:
  using CBaseMainFrame::CBaseMainFrame;

 protected:
  gui::LRESULT OnChannelNotify(gui::WPARAM key, gui::LPARAM);

 private:
  DECLARE_MESSAGE_MAP()
};

}  // namespace orv
