// The administration program's main window: the family's main frame with
// the program's toolbar (7 buttons) and status bar (one indicator); closing
// it asks every open configuration document first. The family's program
// help command (37023) is not offered here.
#pragma once

#include "guilib/main_frame.h"

namespace orv {

inline constexpr gui::UINT kIdbAdminToolbar = 18000;
inline constexpr int kAdminToolbarButtons = 7;
extern const uint32_t kAdminToolbarCommands[kAdminToolbarButtons];
extern const uint32_t kAdminStatusIndicators[1];

class CAdminMainFrame : public CSuiteMainFrame {
 public:
  void GetToolBarInfo(gui::BOOL large_buttons, ToolBarInfo* info) override;
  void GetStatusBarInfo(StatusBarInfo* info) override;

 protected:
  void OnClose();
  gui::LRESULT OnSysColorChange(gui::WPARAM, gui::LPARAM);
  void OnUpdateProgramHelp(gui::CCmdUI* ui);

 private:
  DECLARE_MESSAGE_MAP()
};

gui::CFrameWnd* NewAdminMainFrame();

}  // namespace orv
