#include "admin/config_document.h"

#include "adminlib/admin_session.h"

namespace orv {

IMPLEMENT_DYNCREATE(CConfigDocument)

CConfigDocument::CConfigDocument() = default;
CConfigDocument::~CConfigDocument() = default;

Status CConfigDocument::LoadConfiguration(CAdminSession* session, uint32_t installation) {
  session_.reset(session);
  installation_ = installation;
  return 0;
}
Status CConfigDocument::SaveConfiguration() { return 0; }
gui::BOOL CConfigDocument::CanCloseFrame(gui::CFrameWnd* frame) { return gui::TRUE; }
void CConfigDocument::OnFileClose() {}
int CConfigDocument::HasChanges() { return 0; }
bool CConfigDocument::IsGfsRotation() const { return false; }
std::string CConfigDocument::GetDisplayName() const { return {}; }
void CConfigDocument::SetBroadcastLevels(int, int, int) {}
void CConfigDocument::ClearBroadcastLevels() {}
void CConfigDocument::GetBroadcastLevels(int*, int*, int*) const {}
void CConfigDocument::ResetForRotationType(int) {}
int CConfigDocument::AcceptLibraryName(const char*, int) { return 1; }

}  // namespace orv
