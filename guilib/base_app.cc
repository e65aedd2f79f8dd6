// The application base (see base_app.h).
#include "guilib/base_app.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "database/core/database.h"
#include "foundation/status_routing.h"
#include "engine/ct_engine.h"
#include "adminlib/date_format.h"
#include "database/messages/message_table.h"
#include "guilib/error_report_dlg.h"
#include "guilib/main_frame.h"
#include "guilib/resource_file_source.h"
#include "guilib/wapp_codes.h"
#include "foundation/error_report.h"
#include "foundation/status_codes.h"
#include "platform/gui/ctl3d.h"
#include "platform/gui/gdi.h"
#include "platform/gui/intl_settings.h"
#include "platform/gui/message_box.h"
#include "platform/gui/system_metrics.h"
#include "platform/gui/resources.h"
#include "platform/gui/wnd.h"
#include "platform/msgbox/orvmsg.h"
#include "platform/env_var.h"
#include "platform/host_path.h"
#include "runtime/memory.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"
#include "runtime/temp_record_store.h"
#include "service/reporter.h"

namespace orv {
namespace {

// The version the message resource file of the windowed programs carries.
constexpr const char* kMessageTableVersion = "4.0a";

// The program directory as a path of the system's notation; null when it
// does not parse.
PathName* ProgramDirectoryPath(const std::string& directory) {
  PathName* path = PATH_New(kPathDefaultCapacity);
  if (directory.empty() ||
      PATH_ParseFullName(path, platform::OwnDirectoryToSystem("PROGRAM", directory).c_str()) != 0) {
    PATH_Delete(path);
    return nullptr;
  }
  return path;
}

// The date and time texts follow the system's international settings.
void LoadIntlSettings() {
  DATEFMT_LoadIntlSettings();
  IntlSettings* intl = DATEFMT_GetIntlSettings();
  const gui::IntlSettings system = gui::GetIntlSettings();
  auto copy = [](char* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
  };
  copy(intl->morning, sizeof(intl->morning), system.morning);
  copy(intl->afternoon, sizeof(intl->afternoon), system.afternoon);
  if (!system.time_separator.empty()) copy(intl->time_separator, sizeof(intl->time_separator), system.time_separator);
  intl->clock_24 = system.hour24 == 1 ? 1 : 0;
}

// A start that cannot go on is told on standard error as well as in a
// window: a program started from a shell without a display is not silent.
void TellStartFailure(const std::string& program, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", program.c_str(), text.c_str());
  std::fflush(stderr);
}

// The temporary directory: the first of the two variables that is set,
// else the system's.
std::string TemporaryDirectory() {
  for (const char* name : {"ORV_TMPDIR", "TMPDIR"}) {
    std::string value = platform::GetEnvironment(name).value_or("");
    if (!value.empty()) return value;
  }
  return "/tmp";
}

}  // namespace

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

gui::CFrameWnd* NewBaseMainFrame() { return new CBaseMainFrame(); }

BEGIN_MESSAGE_MAP(CBaseApp, gui::CWinApp)
ON_COMMAND(kCmdOptions, OnOptions)
ON_COMMAND(gui::ID_HELP, OnHelp)
ON_COMMAND(gui::ID_HELP_INDEX, OnHelpIndex)
ON_COMMAND(gui::ID_HELP_USING, OnHelpUsing)
ON_COMMAND(gui::ID_CONTEXT_HELP, OnContextHelp)
END_MESSAGE_MAP()

CBaseApp::CBaseApp(const char* app_name) : gui::CWinApp(app_name) {
  MEM_SetFailHandler(&CBaseApp::OnAllocationFailure);
}

CBaseApp::~CBaseApp() {
  for (CIdleWork* item : idle_) delete item;
  idle_.clear();
  splash_.reset();
  font_.reset();
  if (m_pMainWnd == main_frame_.get()) m_pMainWnd = nullptr;
  main_frame_.reset();
  placements_.reset();
  settings_.reset();
  if (own_resources_ && gui::AfxGetResourceHandle() == own_resources_.get()) {
    gui::AfxSetResourceHandle(nullptr);
  }
  own_resources_.reset();
  if (reporter_ != nullptr) {
    if (STATUS_GetReporter() == reporter_) STATUS_SetReporter(nullptr);
    EHMGR_Delete(reporter_);
  }
  if (message_table_ != nullptr) RSC_DeleteTable(message_table_);
  if (engine_started_) CT_ReleaseTables();
  if (vmem_acquired_) VMEM_Release();
  MSG_AtExit();
}

gui::BOOL CBaseApp::InitInstance() {
  gui::BOOL result = gui::TRUE;
  Status status;
  // The temporary record store makes its file in the first of ORV_TMPDIR and
  // TMPDIR that is set, else in the system's temporary directory.
  if (!vmem_acquired_ && VMEM_Acquire() != nullptr) {
    vmem_acquired_ = true;
    temp_directory_ = TemporaryDirectory();
    PathName* directory = PATH_New(kPathDefaultCapacity);
    if (directory != nullptr && PATH_Set(directory, platform::FromHostPath(temp_directory_).c_str()) == 0) {
      VMEM_SetDirectory(directory);
    } else {
      PATH_Delete(directory);
      temp_directory_.clear();
      result = gui::FALSE;
    }
  }
  gui::Ctl3dRegister(nullptr);
  gui::Ctl3dAutoSubclass(nullptr);
  SetDialogBkColor(gui::RGB(192, 192, 192), 0);
  program_directory_ = ProgramDirectory();
  LoadIntlSettings();
  // The record engine, unless this process runs it already.
  if (CT_NodeSize() == 0) {
    CT_SetFatalHook([](int16_t code) { ReportEngineError(code); });
    const uint16_t code = CT_Init(3, isam_file_count_, 4);
    if (code != 0) {
      status = STATUS_New(DB_EngineStatusCode(code), nullptr, "");
    } else {
      engine_started_ = true;
    }
  }
  // The program's own resources are current unless a source is already
  // set; a resource library that loads replaces them (CSuiteApp).
  if (!status && gui::AfxGetResourceHandle() == nullptr) {
    own_resources_ = OpenProgramResources(program_directory_, program_number_);
    if (own_resources_) gui::AfxSetResourceHandle(own_resources_.get());
    own_resources_failed_ = !own_resources_;
  }
  if (!status) status = LoadSettings(program_directory_);
  if (!status && splash_id_ != 0 && !splash_) {
    splash_ = std::make_unique<CSplashWnd>(splash_id_, nullptr, splash_id_, kSplashSeconds);
    splash_->ShowWindow(gui::SW_SHOWNORMAL);
    splash_->UpdateWindow();
  }
  if (!status && !settings_) settings_ = std::make_unique<CAppSettings>(this);
  if (!status && settings_ && program_number_ != 0) settings_->SetProgramNumber(program_number_);
  if (!status && !placements_) placements_ = std::make_unique<CPlacementRegistry>(this);
  if (settings_) {
    std::string suffix;
    if (gui::AfxLoadString(kIdsStartupPathSuffix, &suffix)) {
      MSG_SetStartupPath((program_directory_ + suffix).c_str());
      MSG_SetStartupFlag(settings_->GetMessagingFlag());
    }
  }
  if (!status && !font_ready_) {
    std::string face;
    int16_t height = 0, weight = 0;
    font_ready_ = true;
    if (settings_ && settings_->GetFont(&face, &height, &weight) && height != 0 && !face.empty()) {
      gui::LOGFONT lf;
      lf.lfHeight = height;
      lf.lfWeight = weight;
      gui::SetFaceName(&lf, face.c_str());
      SetAppFont(lf);
    }
  }
  if (!status && main_frame_class_ != nullptr && m_pMainWnd == nullptr) {
    std::unique_ptr<gui::CFrameWnd> frame(main_frame_class_());
    if (auto* base = dynamic_cast<CBaseMainFrame*>(frame.get())) base->SetApp(this);
    if (!frame->LoadFrame(main_frame_id_, kMainFrameStyle)) {
      result = gui::FALSE;
    } else {
      int32_t top = 0, left = 0, bottom = 0, right = 0;
      gui::BOOL maximized = gui::FALSE;
      bool stored = settings_ && settings_->GetRememberSettings() &&
                    settings_->GetWindowPlacement(kMainWindowKey, &top, &left, &bottom, &right, &maximized);
      if (!stored) {
        DefaultPlacement p = DefaultMainWindowPlacement(int16_t(gui::GetSystemMetrics(gui::SM_CXSCREEN)),
                                                        int16_t(gui::GetSystemMetrics(gui::SM_CYSCREEN)));
        top = p.rect.top;
        left = p.rect.left;
        bottom = p.rect.bottom;
        right = p.rect.right;
        maximized = p.maximized;
      }
      frame->SetWindowPlacement(gui::RECT{left, top, right, bottom},
                                maximized ? gui::SW_SHOWMAXIMIZED : gui::SW_SHOWNORMAL);
      frame->ShowWindow(gui::SW_SHOW);
      main_frame_ = std::move(frame);
      m_pMainWnd = main_frame_.get();
    }
  }
  // The message table of the program directory, whatever went before. A
  // damaged or missing file ends the start: its texts are what every later
  // report would be told with, so this one is told in plain words.
  if (RSC_GetCurrent() == nullptr) {
    PathName* directory = ProgramDirectoryPath(program_directory_);
    Status checked = directory != nullptr ? Status() : STATUS_NewErrno(2);
    if (directory != nullptr) {
      message_table_ = RSC_NewTable(directory, kMessageTableVersion);
      checked = RSC_CheckTableFile(message_table_);
      if (checked) {
        RSC_DeleteTable(message_table_);
        message_table_ = nullptr;
      } else {
        RSC_SetCurrent(message_table_);
      }
    }
    if (checked) {
      if (splash_) splash_->Close();
      char code[32];
      const std::string text = "cannot start: its message file (KSTRNDX.RSF and KSTRDAT.RSF) is missing or "
                               "damaged in its directory " + program_directory_ + " (" +
                               EH_CodeText(checked.get(), code, sizeof code) + ")";
      TellStartFailure(m_pszAppName, text);
      // Where nobody could answer the box (no display), the line above is
      // all that is said, and the program ends.
      if (gui::ModalBoxesCanBeAnswered()) {
        gui::AfxMessageBox(m_pszAppName + " " + text, gui::MB_OK | gui::MB_ICONSTOP, 0);
      }
      start_failed_ = true;
      return gui::FALSE;
    }
  }
  // Statuses are shown in the error report dialog, never written to a text
  // log.
  if (STATUS_GetReporter() == nullptr && RSC_GetCurrent() != nullptr) {
    PathName* directory = ProgramDirectoryPath(program_directory_);
    if (directory != nullptr) {
      reporter_ = EHMGR_New(directory, nullptr, &ShowErrorReport);
      reporter_->text_log_flag = 0;
      reporter_->display_flag = 1;
      reporter_->prompt_flag = 1;
      STATUS_SetReporter(reporter_);
    }
  }
  if (!status) status = CreateObjects(program_directory_);
  if (status) {
    if (splash_) splash_->Close();
    result = gui::FALSE;
    bool second_start = false;
    for (StatusObject* s = status.get(); s != nullptr; s = s->next) {
      if (s->code == kWappAlreadyRunning) second_start = true;
    }
    if (!second_start) {
      start_failed_ = true;
      char code[32];
      // The message with its arguments, as the error report shows it.
      char message[kMessageBufferSize];
      TellStartFailure(m_pszAppName, std::string("cannot start: ") + EH_CodeText(status.get(), code, sizeof code) +
                                         " " + EH_FormattedMessage(status.get(), message, sizeof message));
    }
    StatusReporter* reporter = STATUS_GetReporter();
    // The program's own reporter shows the error report, a dialog: where
    // nobody could answer it, the start failure's line on standard error
    // says it, and the program ends.
    if (reporter != nullptr && reporter == reporter_ && start_failed_ &&
        !gui::ModalBoxesCanBeAnswered()) {
      reporter->display_flag = 0;
    }
    if (reporter != nullptr && !second_start) EH_ReportStatus(reporter, std::move(status));
  }
  return result;
}

gui::BOOL CBaseApp::PumpMessages() {
  if (!PumpMessage()) return gui::FALSE;
  OnIdle(0);
  OnIdle(1);
  return gui::TRUE;
}

gui::BOOL CBaseApp::OnIdle(long count) {
  gui::BOOL base = gui::CWinApp::OnIdle(count);
  if (idle_.empty()) return base;
  CIdleWork* first = idle_.front();
  if (!first->Run()) RemoveIdleWork(first, gui::TRUE);
  return idle_.empty() ? base : gui::TRUE;
}

int CBaseApp::ExitInstance() {
  if (splash_) splash_->Close();
  splash_.reset();
  // A start that failed after the main window was made ends with the
  // window still there: it goes now, while the windowed layer still stands.
  if (main_frame_ && main_frame_->GetSafeHwnd() != nullptr) main_frame_->DestroyWindow();
  OnExit();
  return start_failed_ ? kStartFailedExitCode : 0;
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

gui::CFont* CBaseApp::GetAppFont() const {
  if (font_) return font_.get();
  return font_ready_ ? dynamic_cast<gui::CFont*>(gui::GetStockObject(gui::SYSTEM_FONT)) : nullptr;
}

gui::BOOL CBaseApp::SetAppFont(const gui::LOGFONT& font) {
  font_ready_ = true;
  auto made = std::make_unique<gui::CFont>();
  // A font that cannot be made leaves the stock font, never a deleted one.
  if (font.lfFaceName[0] == '\0' || !made->CreateFontIndirect(&font)) {
    font_.reset();
    return gui::FALSE;
  }
  font_ = std::move(made);
  return gui::TRUE;
}

void CBaseApp::AddFontClient(CFontClient* client) {
  if (client == nullptr || std::find(font_clients_.begin(), font_clients_.end(), client) != font_clients_.end()) {
    return;
  }
  font_clients_.push_back(client);
}

void CBaseApp::RemoveFontClient(CFontClient* client) {
  auto it = std::find(font_clients_.begin(), font_clients_.end(), client);
  if (it != font_clients_.end()) font_clients_.erase(it);
}

void CBaseApp::RelayoutFontClients() {
  for (CFontClient* client : font_clients_) client->RecalcLayout();
}

void CBaseApp::ApplyFont() {
  gui::BOOL flag = settings_ ? settings_->GetTextPanelFlag() : gui::FALSE;
  for (CFontClient* client : font_clients_) client->SetFontFlag(flag);
}

StatusReporter* CBaseApp::GetReporter() const {
  return reporter_ != nullptr ? reporter_ : STATUS_GetReporter();
}

MessageTable* CBaseApp::GetMessageTable() const {
  return message_table_ != nullptr ? message_table_ : RSC_GetCurrent();
}

void CBaseApp::SetStatusText(gui::UINT pane_id, const char* text) {
  if (auto* frame = dynamic_cast<CBaseMainFrame*>(m_pMainWnd)) frame->SetPaneText(pane_id, text);
}

void CBaseApp::SetStatusColoredText(gui::UINT pane_id, const char* text, gui::COLORREF colour) {
  if (auto* frame = dynamic_cast<CBaseMainFrame*>(m_pMainWnd)) frame->SetPaneColoredText(pane_id, text, colour);
}

bool CBaseApp::IsMainWindowActive() const {
  return m_pMainWnd != nullptr && gui::GetActiveWindow() == m_pMainWnd && !m_pMainWnd->IsIconic();
}

void CBaseApp::OnOptions() {
  if (settings_) settings_->EditOptions();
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
