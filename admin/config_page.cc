#include "admin/config_page.h"

#include "admin/config_document.h"

namespace orv {

CConfigPage::CConfigPage(gui::UINT template_id) : gui::CFormView(template_id) {}

CConfigDocument* CConfigPage::GetConfigDocument() const {
  return dynamic_cast<CConfigDocument*>(GetDocument());
}

void CConfigPage::OnInitialUpdate() {
  gui::CFormView::OnInitialUpdate();
  ResizeParentToFit(gui::FALSE);
}

}  // namespace orv
