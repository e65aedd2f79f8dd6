#include "admin/hanoi_media_sets_page.h"

namespace orv {

IMPLEMENT_DYNCREATE(CHanoiMediaSetsPage)

CHanoiMediaSetsPage::CHanoiMediaSetsPage() : CConfigPage(18814) {}

void CHanoiMediaSetsPage::LoadRecords() {}
void CHanoiMediaSetsPage::SaveRecords() {}
void CHanoiMediaSetsPage::ReleaseControls() {}

}  // namespace orv
