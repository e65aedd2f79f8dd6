#include "admin/migration_options_page.h"

namespace orv {

IMPLEMENT_DYNCREATE(CMigrationOptionsPage)

CMigrationOptionsPage::CMigrationOptionsPage() : CConfigPage(18817) {}

void CMigrationOptionsPage::LoadRecords() {}
void CMigrationOptionsPage::SaveRecords() {}
void CMigrationOptionsPage::ReleaseControls() {}

}  // namespace orv
