// The suite application (see suite_app.h).
#include "guilib/error_report_dlg.h"
#include "guilib/suite_app.h"

#include "adminlib/registry_place.h"
#include "guilib/login_dialogs.h"
#include "guilib/resource_file_source.h"
#include "guilib/wapp_codes.h"
#include "platform/gui/message_box.h"
#include "platform/gui/resources.h"
#include "platform/gui/wnd.h"
#include "platform/msgbox/orvmsg.h"

namespace orv {
namespace {

// The family's library first; what it lacks (the program's own dialogs,
// menus and strings) comes from the source it replaced.
class LibraryThenOwn : public gui::ResourceSource {
 public:
  // Neither pointer is owned, so both sources must outlive this object. The library must not be
  // null, since the lookups use it without a test; the own source may be null, and then the
  // library answers alone.
  LibraryThenOwn(const gui::ResourceSource* library, const gui::ResourceSource* own) : library_(library), own_(own) {}
  bool LoadString(gui::UINT id, std::string* text) const override {
    // The own source is asked only after the library has failed, so an id present in both gives
    // the library's text. False means that neither has it. The other lookups follow the same rule.
    return library_->LoadString(id, text) || (own_ != nullptr && own_->LoadString(id, text));
  }
  bool LoadDialog(gui::UINT id, gui::DialogTemplate* dialog) const override {
    return library_->LoadDialog(id, dialog) || (own_ != nullptr && own_->LoadDialog(id, dialog));
  }
  bool LoadBitmap(gui::UINT id, gui::Bitmap* bitmap) const override {
    return library_->LoadBitmap(id, bitmap) || (own_ != nullptr && own_->LoadBitmap(id, bitmap));
  }
  bool LoadMenu(gui::UINT id, gui::MenuTemplate* menu) const override {
    return library_->LoadMenu(id, menu) || (own_ != nullptr && own_->LoadMenu(id, menu));
  }
  bool LoadAccelerators(gui::UINT id, gui::AcceleratorTable* table) const override {
    return library_->LoadAccelerators(id, table) || (own_ != nullptr && own_->LoadAccelerators(id, table));
  }

 private:
  const gui::ResourceSource* library_;
  const gui::ResourceSource* own_;
};

}  // namespace

BEGIN_MESSAGE_MAP(CSuiteApp, CBaseApp)
ON_COMMAND_RANGE(kCmdSwitchFirst, kCmdSwitchLast, OnSwitchCommand)
ON_UPDATE_COMMAND_UI_RANGE(kCmdSwitchFirst, kCmdSwitchLast, OnUpdateSwitch)
ON_COMMAND_RANGE(kCmdHelpContext1, kCmdHelpContext2, OnHelpContext)
ON_COMMAND(gui::ID_HELP_INDEX, OnHelpIndexCommand)
ON_COMMAND(kCmdHelpProgram, OnHelpProgram)
ON_COMMAND(kCmdChooseInstallation, OnChooseInstallation)
END_MESSAGE_MAP()

CSuiteApp::~CSuiteApp() {
  // The installation list was built over the lister's raw pointer, so it goes before the lister.
  channel_.reset();
  installations_.reset();
  lister_.reset();
  FreeResourceLibrary();
}

// Runs from OnExit and again from the destructor; the second call finds no library and returns at
// once.
void CSuiteApp::FreeResourceLibrary() {
  if (!library_) return;
  // The replaced source comes back only while the current one is still ours, so a source set later
  // by other code stays in place. This must come before the resets, or the current handle would
  // point at a freed object.
  if (gui::AfxGetResourceHandle() == library_.get() || gui::AfxGetResourceHandle() == chain_.get()) {
    gui::AfxSetResourceHandle(replaced_source_);
  }
  // The chain holds a raw pointer to the library, so it is freed first.
  chain_.reset();
  library_.reset();
  replaced_source_ = nullptr;
}

// A status that is set means failure. The base's failure skips the check for a running copy and
// the naming of the help file and profile, but the resource library is still opened and installed.
Status CSuiteApp::LoadSettings(const std::string& program_directory) {
  Status status = CBaseApp::LoadSettings(program_directory);
  uint16_t number = GetProgramNumber();
  // Program number 0 takes no part in the single-copy rule. The test has to come before
  // CreateObjects opens this process's own channel, or the program could find its own number
  // registered.
  if (!status && number != 0 && MSG_IsRegistered(number)) {
    // A second copy: the running one comes to the front, this one ends.
    (void)MSG_Send(number, number, 1, 0, nullptr);
    status = STATUS_New(kWappAlreadyRunning, nullptr, "");
  }
  // The family's resource library, from the program's directory only.
  if (!library_) {
    // A null result leaves the current source untouched, and the program's own resources go on
    // answering.
    library_ = OpenFamilyResourceLibrary(program_directory);
    if (library_) {
      // The current source is saved before the chain is installed: the chain falls back on it, and
      // FreeResourceLibrary puts it back.
      replaced_source_ = gui::AfxGetResourceHandle();
      chain_ = std::make_unique<LibraryThenOwn>(library_.get(), replaced_source_);
      gui::AfxSetResourceHandle(chain_.get());
    }
  }
  if (!status && !m_pszHelpFilePath.empty()) {
    std::string name;
    // This lookup already goes through the chain, so the library must be installed by now. A help
    // path left empty by the base skips the step, and then a missing string is no error.
    if (!gui::AfxLoadString(kIdsHelpFileName, &name)) {
      status = STATUS_New(kWappNoHelpFileName, nullptr, "%lu", kIdsHelpFileName);
    } else {
      // Only from the program's own directory.
      size_t slash = name.find_last_of("/\\");
      // Both kinds of slash count: "help\suite.hlp" becomes "suite.hlp" before the directory is
      // put in front.
      if (slash != std::string::npos) name = name.substr(slash + 1);
      m_pszHelpFilePath = program_directory + "/" + name;
    }
  }
  if (!status && !m_pszProfileName.empty()) {
    std::string name;
    // Unlike the help file name, a missing profile name is no failure; the earlier name stays.
    if (gui::AfxLoadString(kIdsProfileName, &name)) m_pszProfileName = name;
  }
  return status;
}

// With a failed base status the reporter, the channel and the dialogs are still set up, but the
// lister and the installation list are not made. Objects that exist already are kept on a further
// call.
Status CSuiteApp::CreateObjects(const std::string& program_directory) {
  Status status = CBaseApp::CreateObjects(program_directory);
  // The family's programs answer statuses in the error report dialog that
  // can print with the installation's name.
  if (StatusReporter* reporter = STATUS_GetReporter()) reporter->display_callback = &ShowErrorReportEx;
  if (!channel_) {
    channel_ = std::make_unique<CProgramChannel>();
    MSG_SetNotifier(&gui::PostFromAnyThread);
    (void)channel_->Open(GetProgramNumber(), m_pMainWnd != nullptr ? m_pMainWnd->GetSafeHwnd() : nullptr);
  }
  if (!status && !lister_) {
    lister_ = std::make_unique<CNetworkLister>();
    lister_->SetFlag();
  }
  // The registry of installations lies in the user's own configuration,
  // where orvinst registers the installations it makes.
  if (!status && lister_ && !installations_) {
    installations_ = std::make_unique<CInstallationList>(lister_.get());
    // A failure to open the registry becomes the returned status, while the list object itself
    // stays.
    status = installations_->OpenRegistry(INSTREG_SystemDirectory().c_str());
  }
  // The library layer's login and choice dialogs open under the main window.
  LOGINDLG_Install();
  if (m_pMainWnd != nullptr) SetDialogParent(m_pMainWnd);
  return status;
}

void CSuiteApp::OnExit() {
  // The base's exit runs first, while the family's library still answers lookups.
  CBaseApp::OnExit();
  FreeResourceLibrary();
}

// Code 1 is what SwitchToProgram and a second copy's LoadSettings send. It counts as handled even
// when there is no main window to raise.
gui::BOOL CSuiteApp::OnChannelMessage(const CChannelMessage& message) {
  if (message.GetCode() != 1) return gui::FALSE;
  if (m_pMainWnd != nullptr) {
    m_pMainWnd->ShowWindow(gui::SW_SHOW);
    // Showing a minimized window leaves it minimized, so it needs the restore as well.
    if (m_pMainWnd->IsIconic()) m_pMainWnd->ShowWindow(gui::SW_RESTORE);
    m_pMainWnd->BringWindowToTop();
    m_pMainWnd->SetForegroundWindow();
  }
  return gui::TRUE;
}

void CSuiteApp::OnChannelNotify(uintptr_t key) {
  if (!channel_) return;
  CChannelMessage message;
  // A result of 0 means a message was received. The call is virtual, so a derived program can
  // handle further codes.
  if (channel_->Receive(key, &message) == 0) OnChannelMessage(message);
}

void CSuiteApp::SwitchToProgram(uint16_t number) {
  if (!channel_) return;
  uint16_t result = channel_->Send(number, CChannelMessage(1));
  if (result == 0) return;
  // The send results fall into three texts: no such program or own channel not open, no answer,
  // and any other failure.
  gui::UINT id = (result == kMsgNoMailbox || result == kMsgOwnNotOpen) ? kIdsSwitchNoProgram
                 : (result == kMsgRefused || result == kMsgTimedOut) ? kIdsSwitchNoAnswer
                                                                      : kIdsSwitchFailed;
  std::string text;
  gui::AfxLoadString(id, &text);
  gui::AfxMessageBox(text, gui::MB_OK, 0);
}

void CSuiteApp::OnSwitchCommand(gui::UINT id) {
  // The table index is not tested here; the range in the message map keeps it within 0 to 5.
  // Command 37202 has index 2 and goes to program 6. A wider range needs a longer table.
  SwitchToProgram(kSwitchTargets[id - kCmdSwitchFirst]);
}

void CSuiteApp::OnUpdateSwitch(gui::CCmdUI* ui) {
  // The program's own entry carries the check mark: in program 3 that is command 37203. Program
  // number 0 matches no entry.
  ui->SetCheck(kSwitchTargets[ui->m_nID - kCmdSwitchFirst] == GetProgramNumber() ? 1 : 0);
}

void CSuiteApp::OnChooseInstallation() {
  // A result of 0 from the choice opens nothing.
  if (installations_ && ChooseInstallation(installations_.get()) != 0) OpenInstallation();
}

// The command id itself serves as the help context number.
void CSuiteApp::OnHelpContext(gui::UINT id) { WinHelp(id, gui::HELP_CONTEXT); }

void CSuiteApp::OnHelpIndexCommand() {
  if (GetProgramNumber() == 0) {
    OnHelpIndex();
  } else {
    // Each program has its own index topic: program 3 asks for 17220 + 3 = 17223. Number 0 has
    // none and uses the base's index.
    WinHelp(kHelpIndexBase + GetProgramNumber(), gui::HELP_CONTEXT);
  }
}

void CSuiteApp::OnHelpProgram() {
  if (GetProgramNumber() == 0) {
    OnHelpIndex();
  } else {
    WinHelp(kHelpProgramBase + GetProgramNumber(), gui::HELP_CONTEXT);
  }
}

}  // namespace orv
