// The installation dialogs (see installation_dialogs.h).
#include "admin/installation_dialogs.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "admin/admin_app.h"
#include "admin/config_document.h"
#include "admin/dialog_support.h"
#include "admin/upper_text.h"
#include "adminlib/admin_helpers.h"
#include "adminlib/job_queue.h"
#include "adminlib/queue_hold.h"
#include "database/control/system_control_db.h"
#include "database/core/database.h"
#include "guilib/login_dialogs.h"
#include "guilib/suite_app.h"
#include "platform/dynamic_library.h"
#include "platform/gui/button.h"
#include "platform/gui/data_exchange.h"
#include "platform/gui/edit.h"
#include "platform/gui/list_box.h"
#include "platform/gui/message_box.h"
#include "platform/gui/win_app.h"
#include "runtime/net_location.h"
#include "runtime/path.h"

namespace orv {
namespace {

// Does not count the terminator: OnPathChange reads the name into a buffer of kNameMost + 1 = 128
// bytes, and OnOK cuts the text it registers to 127 characters.
constexpr size_t kNameMost = 127;            // an installation's name
// One less than the buffer size, which leaves room for the terminator; the two login limits below
// are derived the same way.
constexpr size_t kServerNameMost = kServerNameSize - 1;
constexpr int kLoginUserLimit = kServerAccountSize - 1;  // the registry keeps 256
constexpr int kLoginPasswordLimit = kServerPasswordSize - 1;

// The server part of a full path name's location.
std::string ServerOfPath(const char* text) {
  // The location is taken from the parsed path and the server from the location. The buffer starts
  // zeroed, so the result is an empty string if LOC_Server writes nothing.
  CLocalPath path;
  path.ParseFullName(text);
  NetLocation location;
  path.GetLocation(&location);
  char server[kLocServerBufferSize] = {};
  LOC_Server(&location, server, sizeof(server));
  return server;
}

// A job queue opened on an installation's directory for one handler, with
// the server connected around it.
class OpenedJobQueue {
 public:
  // The server is connected before the queue is opened, because the path may lie on it. Nothing is
  // thrown or reported here: the outcome waits in status_, and the caller must take it and find no
  // error before using api(). A Status tests true when it holds an error, so `!status_` means
  // success so far.
  OpenedJobQueue(CNetworkLister* lister, const char* path)
      : machine_(lister), api_(JOBQ_New()) {
    machine_.SetName(ServerOfPath(path).c_str());
    status_ = machine_.Connect();
    // Without a queue object there is nothing to initialise or open, so the failure joins whatever
    // Connect gave and the destructor skips the close.
    if (api_ == nullptr) {
      STATUS_Chain(&status_, STATUS_New(MakeStatusCode(kModuleNt, 12), nullptr, ""));
      return;
    }
    JOBQ_Init(api_);
    if (!status_) status_ = JOBQ_Open(api_, path);
  }
  // Undoes the constructor in reverse: the queue is closed and deleted while the server is still
  // connected, and the connection goes last. This also runs after a failed open.
  ~OpenedJobQueue() {
    if (api_ != nullptr) {
      JOBQ_Close(api_);
      JOBQ_Delete(api_);
    }
    (void)machine_.Disconnect();
  }
  // A copy would close and delete the same queue a second time.
  OpenedJobQueue(const OpenedJobQueue&) = delete;
  OpenedJobQueue& operator=(const OpenedJobQueue&) = delete;

  JobQueueApi* api() const { return api_; }
  // Moves the status out, so it is meant to be taken once, right after construction.
  Status TakeStatus() { return std::move(status_); }

 private:
  CServerMachine machine_;
  JobQueueApi* api_;
  Status status_;
};

// The suite application's objects, when it is one and has both.
CSuiteApp* ReadyApp() {
  // The cast gives null both for an application of another class and for no application at all, so
  // one test covers both.
  auto* app = dynamic_cast<CSuiteApp*>(gui::AfxGetApp());
  if (app == nullptr || app->GetNetworkLister() == nullptr || app->GetInstallationList() == nullptr) {
    return nullptr;
  }
  return app;
}

// A drive of the server ("X:") is reached through its administrative share.
std::string VolumeOfEntry(std::string entry) {
  // For example "C:" becomes "C$", while a share such as "DATA" or an empty entry passes
  // unchanged; the suffix is then appended to either. The cast to unsigned char is needed because
  // isalpha is undefined for negative values.
  if (entry.size() == 2 && entry[1] == ':' && std::isalpha(static_cast<unsigned char>(entry[0]))) {
    entry[1] = '$';
  }
  return entry + kVolumeSuffix;
}

}  // namespace

void OpenInstallationList() {
  CSuiteApp* app = ReadyApp();
  if (app == nullptr) return;
  auto dialog = std::make_unique<CInstallationsDlg>(app->GetInstallationList(),
                                                    app->GetNetworkLister(), app->m_pMainWnd);
  dialog->DoModal();
}

void ADMIN_InstallInstallationDialogs() {
  // The list handed to the opener is ignored: OpenInstallationList takes the list from the running
  // application.
  LOGINDLG_SetInstallationListOpener([](CInstallationList*) { OpenInstallationList(); });
}

// Loads the library for this one call and closes it again on both paths. A cancel and a failure
// both return 2, but only a failure is reported, so callers need no message of their own. `name`
// is written only when 1 is returned.
int BrowseComputer(std::string* name) {
  uint32_t error = 0;
  void* library = platform::LoadLibraryFrom(gui::CWinApp::ProgramDirectory(), kNetworkUiLibrary, &error);
  auto entry = library != nullptr
                   ? reinterpret_cast<BrowseComputerEntry>(platform::LibrarySymbol(library, kBrowseComputerEntry))
                   : nullptr;
  if (entry == nullptr) {
    // The library loaded but lacks the entry point, so the loader left no error to report and one
    // is supplied here.
    if (library != nullptr) error = platform::kWinProcNotFound;
    platform::CloseLibrary(library);
    ADMIN_ReportDialogStatus(STATUS_New(MakeStatusCode(kModuleWin32, error), nullptr, ""));
    return 2;
  }
  gui::CWinApp* app = gui::AfxGetApp();
  void* owner = app != nullptr && app->m_pMainWnd != nullptr ? app->m_pMainWnd->GetSafeHwnd() : nullptr;
  char buffer[kBrowseBufferSize] = {};
  error = entry(owner, buffer, sizeof(buffer), 0);
  platform::CloseLibrary(library);
  if (error == 0) {
    // Ends the text even if the browser filled the whole buffer. The two leading backslashes are
    // then skipped, so "\\SERVER1" is returned as "SERVER1".
    buffer[sizeof(buffer) - 1] = '\0';
    const char* text = buffer;
    if (std::strncmp(text, "\\\\", 2) == 0) text += 2;
    *name = text;
    return 1;
  }
  if (error != kBrowseCancelled) {
    ADMIN_ReportDialogStatus(STATUS_New(MakeStatusCode(kModuleNt, error), nullptr, ""));
  }
  return 2;
}

// ---------------------------------------------------------------------------
// The installation list.

BEGIN_MESSAGE_MAP(CInstallationsDlg, gui::CDialog)
ON_LBN_SELCHANGE(kIdcInstallationNames, OnSelectionChange)
ON_BN_CLICKED(kIdcInstallationAdd, OnAdd)
ON_BN_CLICKED(kIdcInstallationRemove, OnRemove)
ON_BN_CLICKED(kIdcInstallationLogin, OnLogin)
END_MESSAGE_MAP()

CInstallationsDlg::CInstallationsDlg(CInstallationList* list, CNetworkLister* lister, gui::CWnd* parent)
    : gui::CDialog(kIddInstallations, parent), list_(list), lister_(lister) {}

gui::BOOL CInstallationsDlg::OnInitDialog() {
  gui::CDialog::OnInitDialog();
  if (list_ == nullptr || lister_ == nullptr) return gui::FALSE;
  Fill();
  return gui::TRUE;
}

// Rebuilds the list box from the registry. The selection is remembered by installation number, not
// by row, because rows shift when entries are added or removed.
void CInstallationsDlg::Fill() {
  auto* names = static_cast<gui::CListBox*>(GetDlgItem(kIdcInstallationNames));
  // Selection and number are read before ResetContent, which discards both.
  const int selected = names->GetCurSel();
  const uintptr_t kept = selected >= 0 ? names->GetItemData(selected) : 0;
  names->ResetContent();
  std::vector<CInstallationList::ListedInstallation> installations;
  (void)list_->ListInstallations(&installations, false);  // every state
  int reselect = -1;
  for (const auto& installation : installations) {
    const int index = names->AddString(installation.name);
    if (index < 0) continue;
    names->SetItemData(index, installation.number);
    // The test of `selected` matters: `kept` is also 0 when nothing was selected, and must not
    // then match an entry numbered 0.
    if (selected >= 0 && installation.number == kept) reselect = index;
  }
  // If the former selection is gone, the first row is chosen; an empty list keeps -1, which means
  // no selection.
  if (reselect < 0 && names->GetCount() > 0) reselect = 0;
  names->SetCurSel(reselect);
  // Called directly so that the path text and the Remove button match the new selection, including
  // when there is none.
  OnSelectionChange();
}

void CInstallationsDlg::OnSelectionChange() {
  auto* names = static_cast<gui::CListBox*>(GetDlgItem(kIdcInstallationNames));
  gui::CWnd* remove = GetDlgItem(kIdcInstallationRemove);
  const int selected = names->GetCurSel();
  if (selected < 0) {
    remove->EnableWindow(gui::FALSE);
    SetDlgItemText(kIdcInstallationPath, ADMIN_LoadText(kIdsNoInstallationSelected).c_str());
    return;
  }
  CInstallationSettings settings;
  if (list_->LoadInstallation(static_cast<uint32_t>(names->GetItemData(selected)), &settings, true).ok()) {
    SetDlgItemText(kIdcInstallationPath, PATH_FullText(settings.path.GetPath()));
  }
  // Enabled even if the settings could not be loaded: OnRemove can still delete such an entry from
  // the registry.
  remove->EnableWindow(gui::TRUE);
}

void CInstallationsDlg::OnAdd() {
  CAddInstallationDlg dialog(list_, lister_, this);
  // CAddInstallationDlg ends with IDOK only when an installation was registered, so the list is
  // rebuilt only when it has changed.
  if (dialog.DoModal() == gui::IDOK) Fill();
}

void CInstallationsDlg::OnLogin() {
  CRememberedLoginDlg dialog(list_, lister_, this);
  dialog.DoModal();
}

// Works in stages: refuse if the installation is in use, ask the user, remove the job queue if
// chosen, then delete the registry entry. Errors from loading, attaching, opening and removing
// gather in one status that is reported at the end.
void CInstallationsDlg::OnRemove() {
  auto* names = static_cast<gui::CListBox*>(GetDlgItem(kIdcInstallationNames));
  const int selected = names->GetCurSel();
  if (selected < 0) return;
  const auto number = static_cast<uint32_t>(names->GetItemData(selected));
  std::string name;
  names->GetText(selected, &name);
  // The installation being edited stays: its window is closed first.
  if (auto* app = dynamic_cast<CAdminApp*>(gui::AfxGetApp()); app != nullptr && app->IsInstallationOpen(number)) {
    ADMIN_ReportDialogStatus(STATUS_New(kApInstallationOpen, nullptr, "%s%s", name.c_str(), "this program"));
    return;
  }
  CInstallationSettings settings;
  Status status = list_->LoadInstallation(number, &settings, true);
  const std::string path = PATH_FullText(settings.path.GetPath());
  // Nor is it removed while another program has it open or a job of it
  // runs: its hold is taken for the removal, as for editing, and kept until
  // the removal is done (a hold file that is not there holds nothing, and is
  // made only to remove the job queue).
  CQueueHold hold;
  // Returns true when another holder or an unusable hold file stops the removal, after telling the
  // user. False means go on, which does not prove that the hold was taken: without a hold file and
  // with `create` false nothing is held. After a failed load no hold is tried.
  const auto refused = [&](bool create) {
    // Required by the call; whether the earlier holder died makes no difference to a removal.
    bool dead_holder = false;
    if (!status.ok()) return false;
    Status taken = hold.TakeForAdministration(path, &dead_holder, create);
    if (!taken) return false;
    // A hold file this account cannot lock says so itself; a holder is named.
    if (STATUS_HasCode(taken.get(), kJobqExclusive)) {
      ADMIN_ReportDialogStatus(std::move(taken));
    } else {
      ADMIN_ReportDialogStatus(
          STATUS_New(kApInstallationOpen, nullptr, "%s%s", name.c_str(), hold.refused_by().c_str()));
    }
    return true;
  };
  if (refused(false)) return;
  CRemoveInstallationDlg dialog(name, path, this);
  // On a cancel nothing has been deleted, but an error from loading the settings is still
  // reported.
  if (dialog.DoModal() != gui::IDOK) {
    ADMIN_ReportDialogStatus(std::move(status));
    return;
  }
  // The first attempt does not create a hold file. If it left nothing held and the queue is to be
  // deleted, the hold is tried again with creation allowed, so that no other program can open the
  // queue meanwhile. If the first attempt took the hold, this step is skipped.
  if (dialog.remove_job_queue() && !hold.held() && refused(true)) return;
  if (dialog.remove_job_queue()) {
    CServerMachine machine(lister_);
    machine.SetName(settings.Server().c_str());
    Status attached = machine.Attach();
    // Read before the status is moved into the chain on the next line. It decides whether Detach
    // is called below, so that only a successful attach is undone.
    const bool held = attached.ok();
    STATUS_Chain(&status, std::move(attached));
    JobQueueApi* api = JOBQ_New();
    if (api != nullptr) {
      JOBQ_Init(api);
      Status opened = JOBQ_Open(api, path.c_str());
      // Also read before the move; the database is removed only through a queue that opened.
      const bool open = opened.ok();
      STATUS_Chain(&status, std::move(opened));
      if (open) STATUS_Chain(&status, JOBQ_RemoveDatabase(api));
    }
    if (held) machine.Detach();
    if (api != nullptr) {
      JOBQ_Close(api);
      JOBQ_Delete(api);
    }
  }
  // The registry entry goes whatever the removal gave; the family's
  // current installation is no longer this one.
  STATUS_Chain(&status, list_->DeleteInstallation(number));
  // Clears the current installation if it is the one just deleted, so that the number does not
  // point to a missing entry.
  if (list_->HasCurrentInstallation() && list_->GetCurrentInstallation() == number) {
    list_->SelectInstallation(0);
  }
  // Must be read before the report, which takes the status over.
  const bool clean = !status;
  ADMIN_ReportDialogStatus(std::move(status));
  if (clean) Fill();
}

// ---------------------------------------------------------------------------
// Adding an installation.

BEGIN_MESSAGE_MAP(CAddInstallationDlg, gui::CDialog)
ON_BN_CLICKED(kIdcAddBrowse, OnBrowse)
ON_CBN_SELCHANGE(kIdcAddPaths, OnPathChange)
END_MESSAGE_MAP()

CAddInstallationDlg::CAddInstallationDlg(CInstallationList* list, CNetworkLister* lister, gui::CWnd* parent)
    : gui::CDialog(kIddAddInstallation, parent), list_(list), lister_(lister) {}

gui::BOOL CAddInstallationDlg::OnInitDialog() {
  gui::CDialog::OnInitDialog();
  if (auto* server = static_cast<gui::CEdit*>(GetDlgItem(kIdcAddServer))) {
    server->LimitText(kServerNameMost);
  }
  GotoDlgCtrl(GetDlgItem(kIdcAddBrowse));
  return gui::FALSE;  // the focus is set
}

// Fills the path list with what the chosen server reports. A cancelled or failed browse leaves the
// server and paths as they were.
void CAddInstallationDlg::OnBrowse() {
  std::string server;
  if (BrowseComputer(&server) != 1) return;
  SetDlgItemText(kIdcAddServer, server.c_str());
  auto* paths = static_cast<gui::CComboBox*>(GetDlgItem(kIdcAddPaths));
  // Kept until the end, so that the controls are up to date and the busy cursor is gone before a
  // message appears.
  Status status;
  {
    CBusyCursor busy;
    paths->ResetContent();
    std::vector<std::string> reported;
    // Paths that were returned are added even when the query also gives an error.
    status = list_->QueryServerInstallations(server.c_str(), &reported);
    for (const std::string& path : reported) paths->AddString(path);
  }
  if (paths->GetCount() > 0) {
    GotoDlgCtrl(paths);
    paths->SetCurSel(0);
  } else {
    GotoDlgCtrl(GetDlgItem(kIdcAddBrowse));
  }
  // Run even with no path to select, since it also clears the name of an earlier choice.
  OnPathChange();
  ADMIN_ReportDialogStatus(std::move(status));
}

// Reads the installation's name from its job queue. The placeholder is set first, so it stays when
// there is no server or path, or when the queue cannot be opened or read.
void CAddInstallationDlg::OnPathChange() {
  SetDlgItemText(kIdcAddName, ADMIN_LoadText(kIdsNoInstallationSelected).c_str());
  auto* paths = static_cast<gui::CComboBox*>(GetDlgItem(kIdcAddPaths));
  const int selected = paths->GetCurSel();
  if (GetDlgItemText(kIdcAddServer).empty() || selected < 0) return;
  std::string path;
  paths->GetLBText(selected, &path);
  // Open only for this call: the queue closes and the server disconnects when the function
  // returns.
  OpenedJobQueue queue(lister_, path.c_str());
  Status status = queue.TakeStatus();
  if (!status) {
    char name[kNameMost + 1] = {};
    status = JOBQ_GetName(queue.api(), name, sizeof(name));
    if (!status) SetDlgItemText(kIdcAddName, name);
  }
  ADMIN_ReportDialogStatus(std::move(status));
}

// Registers in one of two ways: a path selected in the list is used with its displayed name, while
// a server without a selected path leads to locating the directory by hand. With neither, nothing
// is registered.
void CAddInstallationDlg::OnOK() {
  auto* paths = static_cast<gui::CComboBox*>(GetDlgItem(kIdcAddPaths));
  const int selected = paths->GetCurSel();
  const std::string server = GetDlgItemText(kIdcAddServer);
  Status status;
  bool registered = false;
  if (selected >= 0) {
    std::string path;
    paths->GetLBText(selected, &path);
    // Opened only as a check: a directory whose job queue cannot be opened is not registered.
    OpenedJobQueue queue(lister_, path.c_str());
    status = queue.TakeStatus();
    if (!status) {
      const std::string name = GetDlgItemText(kIdcAddName).substr(0, kNameMost);
      status = list_->RegisterInstallation(path.c_str(), name.c_str(), &registered_);
      registered = !status;
    }
  } else if (!server.empty()) {
    CInstallationPathDlg locate(this, server.c_str(), lister_);
    if (locate.DoModal() == gui::IDOK) {
      CLocalPath located;
      locate.GetPath(&located);
      const char* text = PATH_FullText(located.GetPath());
      // Located by hand, the installation is named by its path.
      status = list_->RegisterInstallation(text, text, &registered_);
      registered = !status;
    }
  }
  ADMIN_ReportDialogStatus(std::move(status));
  // The dialog closes in every case, also after an error or a cancelled search. IDOK is kept for a
  // completed registration because the installation list refreshes on it.
  EndDialog(registered ? gui::IDOK : gui::IDCANCEL);
}

// ---------------------------------------------------------------------------
// Locating an installation on a server.

CInstallationPathDlg::CInstallationPathDlg(gui::CWnd* parent, const char* server, CNetworkLister* lister)
    : gui::CDialog(kIddInstallationPath, parent),
      server_(server != nullptr ? server : ""),
      machine_(lister),
      lister_(lister) {
  machine_.SetName(server_.c_str());
}

// Covers a dialog that ends without passing through Finish or OnCancel; the test keeps it from
// detaching twice.
CInstallationPathDlg::~CInstallationPathDlg() {
  if (machine_.IsAttached()) machine_.Detach();
}

void CInstallationPathDlg::DoDataExchange(gui::CDataExchange* dx) {
  gui::DDX_Text(dx, kIdcPathDirectory, directory_);
}

// Attaches to the server, asking once for a login if the first try fails, and fills the volume
// list from its drives. The attachment then stays for as long as the dialog is open, since OnOK
// looks for files on the server.
gui::BOOL CInstallationPathDlg::OnInitDialog() {
  gui::CDialog::OnInitDialog();
  Status status = machine_.Attach();
  if (status) {
    // The first error is dropped, as the login prompt takes its place; only the second attempt's
    // result counts.
    status.reset();
    if (machine_.AskLogin(1) != 1) {
      EndDialog(gui::IDCANCEL);
      return gui::TRUE;
    }
    status = machine_.Attach();
  }
  volumes_.SubclassDlgItem(kIdcPathVolumes, this);
  if (!status) {
    const std::string first = ADMIN_LoadText(kIdsLocateFirstVolume);
    CArrayHandle drives;
    status = lister_->ListDrives(machine_, &drives);
    // An error from ListDrives skips the loop. A failing Get ends it quietly, keeping the volumes
    // already added.
    for (uint32_t i = 0; !status && i < drives.Count(); ++i) {
      char entry[kDriveListElement] = {};
      if (drives.Get(i, entry)) break;
      entry[sizeof(entry) - 1] = '\0';
      volumes_.AddString(entry);
    }
    if (!first.empty() && volumes_.GetCount() > 0) volumes_.SelectString(0, first);
  }
  if (status) {
    ADMIN_ReportDialogStatus(std::move(status));
    Finish(gui::IDCANCEL);
  }
  return gui::TRUE;
}

// Gives up the server before closing the dialog. A retry in OnOK must not come through here,
// because it needs the attachment again.
void CInstallationPathDlg::Finish(int result) {
  if (machine_.IsAttached()) machine_.Detach();
  EndDialog(result);
}

// Builds the path from server, volume and directory, then looks for a system control database
// there. Found ends with IDOK and leaves the result in path_ for GetPath; an error ends with
// IDCANCEL; a mere absence offers another try.
void CInstallationPathDlg::OnOK() {
  if (!UpdateData(gui::TRUE)) return;
  std::string entry;
  if (const int selected = volumes_.GetCurSel(); selected >= 0) volumes_.GetLBText(selected, &entry);
  const std::string volume = VolumeOfEntry(entry);
  NetLocation location;
  std::memset(&location, 0, sizeof(location));
  Status status;
  // Removes what an earlier try left, since the dialog stays open on Retry.
  path_.Clear();
  if (LOC_Build(&location, server_.c_str(), volume.c_str(), nullptr, 4) != 0) {
    status = STATUS_New(MakeStatusCode(kModuleNt, 22), nullptr, "");  // not a share location
  } else {
    path_.SetLocation(&location);
    // Appended, not inserted in front: g++ 12 at -O3 takes an insert at 0
    // for an overlapping copy (-Wrestrict).
    std::string directory;
    // The directory must start at the root of the volume: "orv" becomes "\orv", "\orv" stays, and
    // an empty field becomes "\".
    if (directory_.empty() || directory_.front() != '\\') directory = "\\";
    directory += directory_;
    path_.SetText(directory.c_str());
  }
  bool found = false;
  if (!status) {
    // The database gets a clone of the path, so path_ remains for GetPath after the database is
    // deleted.
    SystemControlDatabase* db = DB_NewSystemControlDatabase(
        PATH_Clone(path_.GetPath()), kScdCurrentVersion, kDbAllocateBase, kScdExtension, &status);
    if (db != nullptr) {
      CBusyCursor busy;
      uint32_t exists = 0;
      status = DB_ForEachFileUntilFlag(db, &DB_FileExistsCallback, &exists);
      found = exists != 0;
      DB_DeleteDatabase(db);
    }
  }
  if (status) {
    ADMIN_ReportDialogStatus(std::move(status));
    Finish(gui::IDCANCEL);
    return;
  }
  if (found) {
    Finish(gui::IDOK);
    return;
  }
  const std::string caption = ADMIN_LoadText(kIdsLocateCaption);
  const int answer = gui::MessageBox(ADMIN_LoadText(kIdsLocateNoDatabase), caption.c_str(),
                                     gui::MB_RETRYCANCEL | gui::MB_ICONSTOP);
  // On Retry nothing is closed: the server stays attached and the user can correct the volume or
  // directory.
  if (answer != gui::IDRETRY) Finish(gui::IDCANCEL);
}

// Closes through the base class instead of Finish, so it has to detach by itself.
void CInstallationPathDlg::OnCancel() {
  if (machine_.IsAttached()) machine_.Detach();
  gui::CDialog::OnCancel();
}

// ---------------------------------------------------------------------------
// Removing an installation.

CRemoveInstallationDlg::CRemoveInstallationDlg(const std::string& name, const std::string& path,
                                               gui::CWnd* parent)
    : gui::CDialog(kIddRemoveInstallation, parent), name_(name), path_(path) {}

gui::BOOL CRemoveInstallationDlg::OnInitDialog() {
  gui::CDialog::OnInitDialog();
  SetDlgItemText(kIdcRemoveName, name_.c_str());
  SetDlgItemText(kIdcRemovePath, path_.c_str());
  return gui::TRUE;
}

void CRemoveInstallationDlg::OnOK() {
  // Only a checked box, value 1, counts. The field starts at 0, so it also reads 0 after a cancel.
  remove_job_queue_ = IsDlgButtonChecked(kIdcRemoveJobQueue) == 1 ? 1 : 0;
  EndDialog(gui::IDOK);
}

// ---------------------------------------------------------------------------
// The remembered login.

BEGIN_MESSAGE_MAP(CRememberedLoginDlg, gui::CDialog)
ON_EN_CHANGE(kIdcLoginPasswordFirst, OnPasswordChange)
ON_EN_CHANGE(kIdcLoginPasswordAgain, OnPasswordChange)
END_MESSAGE_MAP()

CRememberedLoginDlg::CRememberedLoginDlg(CInstallationList* list, CNetworkLister* lister, gui::CWnd* parent)
    : gui::CDialog(kIddRememberedLogin, parent), list_(list), lister_(lister) {}

gui::BOOL CRememberedLoginDlg::OnInitDialog() {
  gui::CDialog::OnInitDialog();
  if (list_ == nullptr || lister_ == nullptr) return gui::FALSE;
  // The limits match the fixed buffers used to read the stored login, less the terminator.
  static_cast<gui::CEdit*>(GetDlgItem(kIdcLoginUserName))->LimitText(kLoginUserLimit);
  static_cast<gui::CEdit*>(GetDlgItem(kIdcLoginPasswordFirst))->LimitText(kLoginPasswordLimit);
  static_cast<gui::CEdit*>(GetDlgItem(kIdcLoginPasswordAgain))->LimitText(kLoginPasswordLimit);
  char user[kServerAccountSize] = {};
  char password[kServerPasswordSize] = {};
  if (list_->ReadRememberedLogin(user, sizeof(user), password).ok()) SetDlgItemText(kIdcLoginUserName, user);
  // The remembered password is never shown.
  ADMIN_Wipe(password, sizeof(password));
  // Cleared after the controls are set up, so that a change notice sent during setup does not
  // count as typing.
  password_typed_ = false;
  return gui::TRUE;
}

// Serves both password fields. Deleting the typed text does not reset the flag, so two emptied
// fields count as a new, empty password.
void CRememberedLoginDlg::OnPasswordChange() { password_typed_ = true; }

void CRememberedLoginDlg::OnOK() {
  std::string user = GetDlgItemText(kIdcLoginUserName);
  std::string password = GetDlgItemText(kIdcLoginPasswordFirst);
  std::string again = GetDlgItemText(kIdcLoginPasswordAgain);
  // Only the user name is upper-cased; passwords count exactly as typed.
  user = UpperText(user);
  // Fields that were never touched are not compared. On a mismatch both copies are wiped and the
  // dialog stays open for another try.
  if (password_typed_ && password != again) {
    gui::AfxMessageBox(ADMIN_LoadText(kIdsLoginMismatch), gui::MB_OK | gui::MB_ICONEXCLAMATION);
    ADMIN_Wipe(password.data(), password.size());
    ADMIN_Wipe(again.data(), again.size());
    return;
  }
  char stored_user[kServerAccountSize] = {};
  char stored[kServerPasswordSize] = {};
  // User name and password are written together, so changing only the name requires the stored
  // password to be read back first.
  if (!password_typed_) {
    // Left untouched: the remembered password stays as it is.
    (void)list_->ReadRememberedLogin(stored_user, sizeof(stored_user), stored);
    password = stored;
  }
  Status status = list_->WriteRememberedLogin(user.c_str(), password.c_str());
  if (status) {
    ADMIN_ReportDialogStatus(std::move(status));
  } else {
    // The new login is used for connections only once the registry has accepted it, which keeps
    // the two in step.
    lister_->SetDefaultLogin(user.c_str(), password.c_str());
  }
  // Each copy of a password made here is wiped before the dialog closes, whether or not the write
  // succeeded.
  ADMIN_Wipe(stored, sizeof(stored));
  ADMIN_Wipe(password.data(), password.size());
  ADMIN_Wipe(again.data(), again.size());
  EndDialog(gui::IDOK);
}

}  // namespace orv
