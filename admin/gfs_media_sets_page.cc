#include "admin/gfs_media_sets_page.h"

namespace orv {

IMPLEMENT_DYNCREATE(CGfsMediaSetsPage)

CGfsMediaSetsPage::CGfsMediaSetsPage() : CConfigPage(18833) {}

void CGfsMediaSetsPage::LoadRecords() {}
void CGfsMediaSetsPage::SaveRecords() {}
void CGfsMediaSetsPage::ReleaseControls() {}

}  // namespace orv
