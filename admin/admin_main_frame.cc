/*
 * Gives the base frame its toolbar and status bar tables and lays a text window over the client
 * area whenever no MDI child is active. SetNextStep stores the text, CreateExtraWindows builds the
 * window from whatever is stored by then, and RecalcLayout alone decides whether it shows. On
 * closing, the documents of the application's template are asked in turn, and one refusal stops
 * the close.
 */
#include "admin/admin_main_frame.h"

#include <algorithm>

#include "admin/admin_app.h"
#include "admin/config_page.h"
#include "platform/gui/ctl3d.h"
#include "platform/gui/win_app.h"

namespace orv {

// The toolbar: installations, save, the three page groups, about and help.
const uint32_t kAdminToolbarCommands[kAdminToolbarButtons] = {
    kCmdInstallationList, kCmdSaveConfiguration, kCmdSystemGroup, kCmdOptionsGroup,
    kCmdRotationGroup,    kCmdAbout,             kCmdHelp};
// One pane: the command's help text.
const uint32_t kAdminStatusIndicators[1] = {0};

gui::CFrameWnd* NewAdminMainFrame() { return new CAdminMainFrame(); }

BEGIN_MESSAGE_MAP(CAdminMainFrame, CSuiteMainFrame)
ON_WM_CLOSE()
ON_MESSAGE(gui::WM_SYSCOLORCHANGE, OnSysColorChange)
ON_UPDATE_COMMAND_UI(kCmdHelpProgram, OnUpdateProgramHelp)
END_MESSAGE_MAP()

void CAdminMainFrame::GetToolBarInfo(gui::BOOL large_buttons, ToolBarInfo* info) {
  info->button_count = kAdminToolbarButtons;
  info->command_ids = kAdminToolbarCommands;
  info->bitmap_id = kIdbAdminToolbar;
  // Large buttons show the same images half as large again.
  info->image_width = large_buttons ? 48 : 32;
  info->image_height = large_buttons ? 45 : 30;
  info->bar_height = large_buttons ? 66 : 44;
}

void CAdminMainFrame::GetStatusBarInfo(StatusBarInfo* info) {
  info->indicator_count = 1;
  info->indicator_ids = kAdminStatusIndicators;
}

int CAdminMainFrame::CreateExtraWindows() {
  const gui::RECT none{0, 0, 0, 0};
  // Created with an empty rectangle and without WS_VISIBLE, since RecalcLayout sizes and shows it;
  // SS_NOPREFIX keeps an ampersand in the text as it is.
  return next_step_.Create(next_step_text_.c_str(), gui::WS_CHILD | gui::SS_LEFT | gui::SS_NOPREFIX, none, this) ? 0 : -1;
}

void CAdminMainFrame::RecalcLayout(gui::BOOL notify) {
  CSuiteMainFrame::RecalcLayout(notify);
  if (next_step_.GetSafeHwnd() == nullptr) return;
  const bool shown = MDIGetActive() == nullptr;
  if (shown) {
    constexpr int kMargin = 16;
    gui::RECT area = GetClientArea();
    area.left += kMargin;
    area.top += kMargin;
    // The limit keeps the rectangle from turning inside out in a small window: with a client area
    // from 0 to 20 the left edge is 16, the right would be 4 and becomes 16.
    area.right = std::max(area.left, area.right - kMargin);
    area.bottom = std::max(area.top, area.bottom - kMargin);
    next_step_.MoveWindow(area);
  }
  next_step_.ShowWindow(shown ? gui::SW_SHOW : gui::SW_HIDE);
  next_step_shown_ = shown;
}

void CAdminMainFrame::SetNextStep(const std::string& text) {
  next_step_text_ = text;
  // Before the window exists the text is just kept; CreateExtraWindows picks it up.
  if (next_step_.GetSafeHwnd() == nullptr) return;
  next_step_.SetWindowText(next_step_text_.c_str());
  RecalcLayout();
}

std::string CAdminMainFrame::ShownNextStep() const {
  return next_step_shown_ ? next_step_.GetWindowText() : std::string();
}

void CAdminMainFrame::OnClose() {
  // Every configuration document may keep the program open (unsaved
  // changes, Cancel).
  if (auto* app = dynamic_cast<CAdminApp*>(gui::AfxGetApp()); app != nullptr && app->GetDocTemplate() != nullptr) {
    gui::CMultiDocTemplate* doc_template = app->GetDocTemplate();
    gui::POSITION position = doc_template->GetFirstDocPosition();
    while (position != 0) {
      gui::CDocument* document = doc_template->GetNextDoc(position);
      gui::POSITION view_position = document->GetFirstViewPosition();
      gui::CView* view = document->GetNextView(view_position);
      // A refusal returns before the base class closes anything, but documents asked earlier may
      // already have been saved on a Yes, and those saves stay.
      if (!document->CanCloseFrame(view != nullptr ? view->GetParentFrame() : nullptr)) return;
    }
  }
  CBaseMainFrame::OnClose();
}

gui::LRESULT CAdminMainFrame::OnSysColorChange(gui::WPARAM, gui::LPARAM) {
  gui::Ctl3dColorChange();
  return 0;
}

void CAdminMainFrame::OnUpdateProgramHelp(gui::CCmdUI* ui) { ui->Enable(gui::FALSE); }

}  // namespace orv
