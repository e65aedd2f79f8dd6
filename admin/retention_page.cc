#include "admin/retention_page.h"

namespace orv {

IMPLEMENT_DYNCREATE(CRetentionPage)

CRetentionPage::CRetentionPage() : CConfigPage(18818) {}

void CRetentionPage::LoadRecords() {}
void CRetentionPage::SaveRecords() {}
void CRetentionPage::ReleaseControls() {}

}  // namespace orv
