#include "admin/media_library_page.h"

namespace orv {

IMPLEMENT_DYNCREATE(CMediaLibraryPage)

CMediaLibraryPage::CMediaLibraryPage() : CConfigPage(18815) {}

void CMediaLibraryPage::LoadRecords() {}
void CMediaLibraryPage::SaveRecords() {}
void CMediaLibraryPage::ReleaseControls() {}

}  // namespace orv
