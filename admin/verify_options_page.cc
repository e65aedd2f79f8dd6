#include "admin/verify_options_page.h"

namespace orv {

IMPLEMENT_DYNCREATE(CVerifyOptionsPage)

CVerifyOptionsPage::CVerifyOptionsPage() : CConfigPage(18839) {}

void CVerifyOptionsPage::LoadRecords() {}
void CVerifyOptionsPage::SaveRecords() {}
void CVerifyOptionsPage::ReleaseControls() {}

}  // namespace orv
