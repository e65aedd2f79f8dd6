#include "admin/system_limits_page.h"

namespace orv {

IMPLEMENT_DYNCREATE(CSystemLimitsPage)

CSystemLimitsPage::CSystemLimitsPage() : CConfigPage(18819) {}

void CSystemLimitsPage::LoadRecords() {}
void CSystemLimitsPage::SaveRecords() {}
void CSystemLimitsPage::ReleaseControls() {}

}  // namespace orv
