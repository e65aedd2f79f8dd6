#include "admin/gfs_schedule_page.h"

namespace orv {

IMPLEMENT_DYNCREATE(CGfsSchedulePage)

CGfsSchedulePage::CGfsSchedulePage() : CConfigPage(18821) {}

void CGfsSchedulePage::LoadRecords() {}
void CGfsSchedulePage::SaveRecords() {}
void CGfsSchedulePage::ReleaseControls() {}

}  // namespace orv
