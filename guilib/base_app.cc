// The application base (see base_app.h).
#include "guilib/base_app.h"

#include <algorithm>

#include "database/core/database.h"
#include "foundation/status_routing.h"
#include "guilib/wapp_codes.h"
#include "platform/gui/resources.h"
#include "platform/gui/wnd.h"
#include "platform/msgbox/orvmsg.h"
#include "runtime/memory.h"

namespace orv {

DefaultPlacement DefaultMainWindowPlacement(int16_t cx, int16_t cy) {
  if (cx > 640) {
    int16_t top = int16_t(cy / 20);
    int16_t left = int16_t(cx / 20);
    int16_t bottom = int16_t(int16_t(cy * 8) / 10 + cy / 20);
    int16_t right = int16_t(int16_t(cx * 9) / 10 + cx / 20);
    return {gui::RECT{left, top, right, bottom}, false};
  }
  return {gui::RECT{2, 2, int16_t(cx - 2), int16_t(cy - 2)}, true};
}

CBaseApp::CBaseApp(const char* app_name) : gui::CWinApp(app_name) {
  MEM_SetFailHandler(&CBaseApp::OnAllocationFailure);
}

CBaseApp::~CBaseApp() {
  for (CIdleWork* item : idle_) delete item;
  idle_.clear();
  settings_.reset();
  MSG_AtExit();
}

gui::BOOL CBaseApp::InitInstance() {
  gui::BOOL result = gui::TRUE;
  Status status;
  program_directory_ = ProgramDirectory();
  if (!status) status = LoadSettings(program_directory_);
  if (!status && !settings_) settings_ = std::make_unique<CAppSettings>(this);
  if (!status && settings_ && program_number_ != 0) settings_->SetProgramNumber(program_number_);
  if (settings_) {
    std::string suffix;
    if (gui::AfxLoadString(kIdsStartupPathSuffix, &suffix)) {
      MSG_SetStartupPath((program_directory_ + suffix).c_str());
      MSG_SetStartupFlag(settings_->GetMessagingFlag());
    }
  }
  if (!status) status = CreateObjects(program_directory_);
  if (status) {
    result = gui::FALSE;
    bool second_start = false;
    for (StatusObject* s = status.get(); s != nullptr; s = s->next) {
      if (s->code == kWappAlreadyRunning) second_start = true;
    }
    StatusReporter* reporter = STATUS_GetReporter();
    if (reporter != nullptr && !second_start) EH_ReportStatus(reporter, std::move(status));
  }
  return result;
}

gui::BOOL CBaseApp::OnIdle(long count) {
  gui::BOOL base = gui::CWinApp::OnIdle(count);
  if (idle_.empty()) return base;
  CIdleWork* first = idle_.front();
  if (!first->Run()) RemoveIdleWork(first, gui::TRUE);
  return idle_.empty() ? base : gui::TRUE;
}

int CBaseApp::ExitInstance() {
  OnExit();
  return 0;
}

void CBaseApp::AddIdleWork(CIdleWork* item) {
  if (item == nullptr || std::find(idle_.begin(), idle_.end(), item) != idle_.end()) return;
  idle_.push_back(item);
}

void CBaseApp::RemoveIdleWork(CIdleWork* item, gui::BOOL destroy) {
  auto it = std::find(idle_.begin(), idle_.end(), item);
  if (it == idle_.end()) return;
  idle_.erase(it);
  if (destroy) delete item;
}

void CBaseApp::ReportEngineError(int engine_error) {
  Status status = STATUS_New(DB_EngineStatusCode(uint16_t(engine_error)), nullptr, "");
  StatusReporter* reporter = STATUS_GetReporter();
  if (reporter != nullptr) EH_ReportStatus(reporter, std::move(status));
}

void CBaseApp::OnAllocationFailure() {
  gui::CWinApp* app = gui::AfxGetApp();
  if (app != nullptr && app->m_pMainWnd != nullptr) app->m_pMainWnd->SendMessage(gui::WM_CLOSE);
}

}  // namespace orv
