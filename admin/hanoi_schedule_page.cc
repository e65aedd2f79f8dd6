#include "admin/hanoi_schedule_page.h"

namespace orv {

IMPLEMENT_DYNCREATE(CHanoiSchedulePage)

CHanoiSchedulePage::CHanoiSchedulePage() : CConfigPage(18813) {}

void CHanoiSchedulePage::LoadRecords() {}
void CHanoiSchedulePage::SaveRecords() {}
void CHanoiSchedulePage::ReleaseControls() {}

}  // namespace orv
