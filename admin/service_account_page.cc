#include "admin/service_account_page.h"

namespace orv {

IMPLEMENT_DYNCREATE(CServiceAccountPage)

CServiceAccountPage::CServiceAccountPage() : CConfigPage(18812) {}

void CServiceAccountPage::LoadRecords() {}
void CServiceAccountPage::SaveRecords() {}
void CServiceAccountPage::ReleaseControls() {}

}  // namespace orv
