// The administration program's main window: the family's main frame with
// the program's toolbar (7 buttons) and status bar (one indicator); closing
// it asks every open configuration document first. The family's program
// help command (37023) is not offered here. While no configuration window
// is open its empty client area says what to do next (the application's
// NextStepText, given to SetNextStep).
#pragma once

#include <string>

#include "guilib/main_frame.h"
#include "platform/gui/static_ctrl.h"

namespace orv {

inline constexpr gui::UINT kIdbAdminToolbar = 18000;
inline constexpr int kAdminToolbarButtons = 7;
extern const uint32_t kAdminToolbarCommands[kAdminToolbarButtons];
extern const uint32_t kAdminStatusIndicators[1];

class CAdminMainFrame : public CSuiteMainFrame {
 public:
  void GetToolBarInfo(gui::BOOL large_buttons, ToolBarInfo* info) override;
  void GetStatusBarInfo(StatusBarInfo* info) override;
  int CreateExtraWindows() override;
  // Lays the frame out, and places the next step, shown while no
  // configuration window is active.
  void RecalcLayout(gui::BOOL notify = gui::TRUE) override;
  // The next step's text (computed where it can change, never on a resize),
  // laid out anew.
  void SetNextStep(const std::string& text);
  // The text shown in the empty client area (empty while hidden).
  std::string ShownNextStep() const;

 protected:
  void OnClose();
  gui::LRESULT OnSysColorChange(gui::WPARAM, gui::LPARAM);
  void OnUpdateProgramHelp(gui::CCmdUI* ui);

 private:
  gui::CStatic next_step_;
  std::string next_step_text_;
  bool next_step_shown_ = false;
  DECLARE_MESSAGE_MAP()
};

gui::CFrameWnd* NewAdminMainFrame();

}  // namespace orv
