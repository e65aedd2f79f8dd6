// The application object (see win_app.h).
#include "platform/gui/win_app.h"

#include <QApplication>
#include <QDialog>
#include <QMetaObject>
#include <QCursor>
#include <QFont>
#include <QPalette>
#include <QPointer>
#include <QWhatsThis>

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/gui/document.h"
#include "platform/gui/help_file.h"
#include "platform/gui/dialog.h"
#include "platform/gui/message_box.h"
#include "platform/gui/profile_file.h"
#include "platform/gui/wnd.h"
#include "platform/signals.h"

namespace orv::gui {
namespace {

CWinApp* g_app = nullptr;
// Set by a stop signal (any thread); the message loop ends the session.
std::atomic<bool> g_end_session{false};
// From the request until EndSession has run: every modal box answers Cancel.
std::atomic<bool> g_session_ending{false};
// Requests are taken while an application object stands; its destructor
// closes them under the mutex, so that the signal thread never posts to a
// QApplication that is going.
std::mutex g_request_mutex;
bool g_requests_open = false;
// Made at first use: a program's application object is built during static
// initialisation and asks for the directory before this file's own globals
// may exist.
std::string& ProgramDirectoryText() {
  static std::string directory;
  return directory;
}

int g_argc = 1;
char g_arg0[] = "kestrali";
char* g_argv[] = {g_arg0, nullptr};

// Disabled text is drawn in the platform's grey text colour (128, 128, 128):
// Qt's own light grey vanishes on the dialog colour (192, 192, 192).
void UseGreyDisabledText() {
  QPalette palette = QApplication::palette();
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
    palette.setColor(QPalette::Disabled, role, QColor(128, 128, 128));
  }
  QApplication::setPalette(palette);
}

}  // namespace

CWinApp::CWinApp(const char* app_name) : m_pszAppName(app_name != nullptr ? app_name : "") {
  if (QApplication::instance() == nullptr) {
    owned_app_ = std::make_unique<QApplication>(g_argc, g_argv);
    UseGreyDisabledText();
  }
  g_app = this;
  {
    std::lock_guard<std::mutex> lock(g_request_mutex);
    g_requests_open = true;
  }
  // The library's defaults: a profile and a help file named after the program.
  if (!m_pszAppName.empty()) {
    m_pszProfileName = m_pszAppName + ".ini";
    m_pszHelpFilePath = ProgramDirectory() + "/" + m_pszAppName + ".hlp";
  }
}

CWinApp::~CWinApp() {
  {
    std::lock_guard<std::mutex> lock(g_request_mutex);
    g_requests_open = false;
  }
  templates_.clear();
  if (g_app == this) g_app = nullptr;
  if (owned_app_ == nullptr) return;
  // The windowed layer goes with this object: what windows are left (a help
  // window still open, a window nobody destroyed) go first, while it stands.
  DestroyAllWindows();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  std::vector<QPointer<QWidget>> left;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->parentWidget() == nullptr) left.emplace_back(window);
  }
  for (QPointer<QWidget>& window : left) delete window.data();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void CWinApp::AddDocTemplate(CDocTemplate* doc_template) {
  if (doc_template != nullptr) templates_.emplace_back(doc_template);
}

int AfxWinMain() {
  CWinApp* app = AfxGetApp();
  if (app == nullptr) return 1;
  // A stop signal ends the session in order instead of killing the process
  // with whatever it holds.
  (void)platform::TakeStopSignals([](int) { CWinApp::RequestEndSession(); });
  const int code = app->InitInstance() ? app->Run() : app->ExitInstance();
  // Windows destroyed without a message loop after them (a start that
  // failed) are deleted now, while the windowed layer still stands, not by
  // the application's end at the process's exit.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return code;
}

CWinApp* AfxGetApp() { return g_app; }

void AfxPostQuitMessage(int code) {
  if (g_app != nullptr) g_app->PostQuit(code);
}

void CWinApp::PostQuit(int code) {
  quitting_ = true;
  exit_code_ = code;
}

BOOL CWinApp::PumpMessage() {
  QApplication::processEvents(QEventLoop::AllEvents);
  return quitting_ ? FALSE : TRUE;
}

BOOL CWinApp::OnIdle(long count) {
  if (count == 0 && m_pMainWnd != nullptr) m_pMainWnd->SendMessage(WM_IDLEUPDATECMDUI, TRUE);
  return FALSE;
}

long CWinApp::RunIdle(long limit) {
  long count = 0;
  while (count < limit && OnIdle(count)) ++count;
  return count < limit ? count + 1 : count;
}

int CWinApp::Run() {
  while (!quitting_) {
    if (g_end_session.exchange(false)) EndSession();
    if (m_pMainWnd == nullptr || m_pMainWnd->GetSafeHwnd() == nullptr) break;
    RunIdle();
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return ExitInstance();
}

bool CWinApp::EndSessionPending() { return g_session_ending; }

void CWinApp::RequestEndSession() {
  std::lock_guard<std::mutex> lock(g_request_mutex);
  if (!g_requests_open) return;
  g_end_session = true;
  g_session_ending = true;
  // Wakes the message loop; the loops of the modal windows shown are left
  // first (as cancelled), so that the main loop gets to run the end.
  QCoreApplication* core = QCoreApplication::instance();
  if (core == nullptr) return;
  QMetaObject::invokeMethod(core, [] { CancelModalWindows(); }, Qt::QueuedConnection);
}

void CWinApp::CancelModalWindows() {
  if (!g_end_session) return;
  // Every one, not only the topmost: a box over a dialog (a refusal over
  // the dialog that asked for it) would leave the dialog's own loop
  // running once the box has gone, and the main loop would never get to
  // end the session. Each loop ends when the ones above it have returned.
  std::vector<QPointer<QWidget>> modal;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->isVisible() && window->isModal()) modal.emplace_back(window);
  }
  for (QPointer<QWidget>& window : modal) {
    if (window == nullptr) continue;
    if (auto* dialog = dynamic_cast<CDialog*>(CWnd::FromWidget(window))) {
      dialog->EndDialog(IDCANCEL);
    } else if (auto* box = qobject_cast<QDialog*>(window.data())) {
      box->reject();
    }
  }
}

void CWinApp::EndSession() {
  if (m_pMainWnd != nullptr) m_pMainWnd->SendMessage(WM_ENDSESSION, TRUE, 0);
  // Closing a document may close others with it: walk a snapshot, and close
  // only those still registered.
  for (const auto& doc_template : templates_) {
    std::vector<CDocument*> documents;
    POSITION position = doc_template->GetFirstDocPosition();
    while (position != 0) documents.push_back(doc_template->GetNextDoc(position));
    for (CDocument* document : documents) {
      bool still_open = false;
      POSITION p = doc_template->GetFirstDocPosition();
      while (p != 0) still_open = still_open || doc_template->GetNextDoc(p) == document;
      if (still_open) document->OnCloseDocument();
    }
  }
  if (m_pMainWnd != nullptr && m_pMainWnd->GetSafeHwnd() != nullptr) m_pMainWnd->DestroyWindow();
  g_session_ending = false;
}

void CWinApp::BeginWaitCursor() {
  if (wait_cursor_++ == 0) QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void CWinApp::EndWaitCursor() {
  if (wait_cursor_ > 0 && --wait_cursor_ == 0) QApplication::restoreOverrideCursor();
}

std::string CWinApp::GetProfileString(const char* section, const char* key, const char* fallback) {
  ProfileData data;
  std::string path = ProfilePath(m_pszProfileName);
  if (!path.empty() && LoadProfile(path, &data)) {
    if (const std::string* value = data.Find(section, key)) return *value;
  }
  return fallback != nullptr ? fallback : "";
}

BOOL CWinApp::WriteProfileString(const char* section, const char* key, const char* value) {
  return WriteProfileEntry(ProfilePath(m_pszProfileName), section, key, value != nullptr ? value : "")
             ? TRUE
             : FALSE;
}

UINT CWinApp::GetProfileInt(const char* section, const char* key, int fallback) {
  std::string text = GetProfileString(section, key, "");
  if (text.empty()) return UINT(fallback);
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str()) return 0;
  if (value > INT_MAX || value < INT_MIN) return UINT(fallback);
  return UINT(int(value));
}

BOOL CWinApp::WriteProfileInt(const char* section, const char* key, int value) {
  return WriteProfileString(section, key, std::to_string(value).c_str());
}

void CWinApp::SetDialogBkColor(uint32_t background, uint32_t text) { orv::gui::SetDialogBkColor(background, text); }

BOOL CWinApp::WinHelp(uint32_t context, UINT command) {
  if (RunHelpHook(context, command)) return TRUE;
  if (command == HELP_HELPONHELP) {
    ShowHelpTopic(HelpOnHelpTopic());
    return TRUE;
  }
  HelpTopic topic;
  if (!FindHelpTopic(m_pszHelpFilePath, command == HELP_CONTENTS ? 0 : context, &topic)) return FALSE;
  ShowHelpTopic(topic);
  return TRUE;
}

void CWinApp::OnContextHelp() { QWhatsThis::enterWhatsThisMode(); }

const std::string& CWinApp::ProgramDirectory() {
  std::string& program_directory = ProgramDirectoryText();
  if (program_directory.empty()) {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string path = n > 0 ? std::string(buffer, size_t(n)) : std::string(".");
    size_t slash = path.rfind('/');
    program_directory = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  }
  return program_directory;
}

void CWinApp::SetProgramDirectory(const std::string& directory) { ProgramDirectoryText() = directory; }

void EnsureTestApplication() {
  if (QApplication::instance() != nullptr) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QT_FONT_DPI", "96", 0);
  static QApplication* app = new QApplication(g_argc, g_argv);
  QApplication::setFont(QFont("DejaVu Sans", 8));
  UseGreyDisabledText();
  (void)app;
}

}  // namespace orv::gui
