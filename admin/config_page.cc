/*
 * Passes menu commands and system keys that land on a page to the notebook, which does the actual
 * work. The message map picks a handler, the handler forwards to `notebook_`, and the update
 * handlers ask the same notebook whether a group's menu item is checked. Until SetNotebook has
 * supplied that pointer it is null: commands then do nothing and the check marks are cleared.
 */
#include "admin/config_page.h"

#include "admin/config_document.h"
#include "admin/config_notebook_view.h"

namespace orv {

BEGIN_MESSAGE_MAP(CConfigPage, gui::CFormView)
ON_MESSAGE(gui::WM_SYSCOMMAND, OnSysCommand)
ON_COMMAND(kCmdSystemGroup, OnSystemGroup)
ON_COMMAND(kCmdOptionsGroup, OnOptionsGroup)
ON_COMMAND(kCmdRotationGroup, OnRotationGroup)
ON_COMMAND(kCmdSaveConfiguration, OnSaveAll)
ON_UPDATE_COMMAND_UI(kCmdSystemGroup, OnUpdateSystemGroup)
ON_UPDATE_COMMAND_UI(kCmdOptionsGroup, OnUpdateOptionsGroup)
ON_UPDATE_COMMAND_UI(kCmdRotationGroup, OnUpdateRotationGroup)
END_MESSAGE_MAP()

CConfigPage::CConfigPage(gui::UINT template_id) : gui::CFormView(template_id) {}

CConfigDocument* CConfigPage::GetConfigDocument() const {
  // The cast gives null both for no document and for a document of another class, so callers test
  // the result before using it.
  return dynamic_cast<CConfigDocument*>(GetDocument());
}

void CConfigPage::OnInitialUpdate() {
  gui::CFormView::OnInitialUpdate();
  ResizeParentToFit(gui::FALSE);
}

gui::LRESULT CConfigPage::OnSysCommand(gui::WPARAM command, gui::LPARAM character) {
  // A nonzero answer means the notebook took the key, and returning 0 ends its handling. Otherwise
  // the default procedure gets the same arguments, so ordinary system commands keep working.
  if (notebook_ != nullptr && notebook_->OnSysCommandKey(gui::UINT(command), character) != 0) return 0;
  return gui::CFormView::DefWindowProc(gui::WM_SYSCOMMAND, command, character);
}

void CConfigPage::OnSystemGroup() {
  if (notebook_ != nullptr) notebook_->CreateSystemGroup();
}

void CConfigPage::OnOptionsGroup() {
  if (notebook_ != nullptr) notebook_->CreateOptionsGroup();
}

void CConfigPage::OnRotationGroup() {
  if (notebook_ != nullptr) notebook_->CreateRotationGroup();
}

void CConfigPage::OnSaveAll() {
  if (notebook_ != nullptr) notebook_->SaveAll();
}

void CConfigPage::OnUpdateSystemGroup(gui::CCmdUI* ui) {
  ui->SetCheck(notebook_ != nullptr && notebook_->IsSystemGroupOpen() ? 1 : 0);
}

void CConfigPage::OnUpdateOptionsGroup(gui::CCmdUI* ui) {
  ui->SetCheck(notebook_ != nullptr && notebook_->IsOptionsGroupOpen() ? 1 : 0);
}

void CConfigPage::OnUpdateRotationGroup(gui::CCmdUI* ui) {
  ui->SetCheck(notebook_ != nullptr && notebook_->IsRotationGroupOpen() ? 1 : 0);
}

}  // namespace orv
