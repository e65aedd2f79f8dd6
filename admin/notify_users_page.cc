#include "admin/notify_users_page.h"

namespace orv {

IMPLEMENT_DYNCREATE(CNotifyUsersPage)

CNotifyUsersPage::CNotifyUsersPage() : CConfigPage(18820) {}

void CNotifyUsersPage::LoadRecords() {}
void CNotifyUsersPage::SaveRecords() {}
void CNotifyUsersPage::ReleaseControls() {}

}  // namespace orv
