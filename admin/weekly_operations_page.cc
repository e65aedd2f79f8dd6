#include "admin/weekly_operations_page.h"

namespace orv {

IMPLEMENT_DYNCREATE(CWeeklyOperationsPage)

CWeeklyOperationsPage::CWeeklyOperationsPage() : CConfigPage(18824) {}

void CWeeklyOperationsPage::LoadRecords() {}
void CWeeklyOperationsPage::SaveRecords() {}
void CWeeklyOperationsPage::ReleaseControls() {}

}  // namespace orv
