// The main frame of every program of the family: saves its placement into
// the profile when it closes, toggles large toolbar buttons, and gives the
// application idle work from a 1.2-second timer once it has been inactive.
// The suite frame passes the program channel's notification to the suite
// application.
//
// Not yet built: the toolbar and status bar (and with them SetPaneText) and
// the message boxes of commands 37011 to 37014; they come with the tip
// toolbar and the status bars.
#pragma once

#include <cstdint>

#include "guilib/base_app.h"
#include "platform/gui/frame_wnd.h"

namespace orv {

inline constexpr gui::UINT kMainFrameTimer = 1;
inline constexpr gui::UINT kMainFrameTimerMillis = 1200;
inline constexpr gui::UINT kCmdLargeButtons = 37010;
inline constexpr gui::UINT kCmdCloseFrame = 37016;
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

 private:
  CBaseApp* app_ = nullptr;
  gui::UINT timer_id_ = 0;
  gui::BOOL large_buttons_ = gui::FALSE;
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
