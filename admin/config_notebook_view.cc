#include "admin/config_notebook_view.h"

#include "admin/config_document.h"

namespace orv {

IMPLEMENT_DYNCREATE(CConfigNotebookView)

void CPageNotebook::RemovePage(int index) {}

CConfigNotebookView::CConfigNotebookView() = default;
CConfigNotebookView::~CConfigNotebookView() = default;

CConfigDocument* CConfigNotebookView::GetConfigDocument() const {
  return dynamic_cast<CConfigDocument*>(GetDocument());
}
void CConfigNotebookView::OnInitialUpdate() { CNotebookWnd::OnInitialUpdate(); }
void CConfigNotebookView::ShowConfiguration() {}
void CConfigNotebookView::CreateSystemGroup() {}
void CConfigNotebookView::CreateOptionsGroup() {}
void CConfigNotebookView::CreateRotationGroup() {}
void CConfigNotebookView::SaveCurrentGroup() {}
void CConfigNotebookView::SaveAll() {}
void CConfigNotebookView::SaveConfiguration() {}
void CConfigNotebookView::CloseGroup() {}
void CConfigNotebookView::AddRecipient(DbTable*) {}
void CConfigNotebookView::SwitchRotationPages() {}
gui::BOOL CConfigNotebookView::OnPageChanged(gui::CWnd*, gui::CWnd*) { return gui::TRUE; }

}  // namespace orv
