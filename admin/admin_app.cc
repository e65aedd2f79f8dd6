/*
 * Starts the administration program and opens installations in it. Loading the settings checks
 * that the program's own resources are there; creating the objects sets up the document template
 * and the cache set, then looks for an installation to open. Each opened installation becomes one
 * document with its own session, and a second request brings that document to the front. When an
 * opening is refused, the reason is kept and shown in the main window as the next step until
 * another opening is tried.
 */
#include "admin/admin_app.h"

#include <cerrno>
#include <string>
#include <vector>

#include "admin/admin_main_frame.h"
#include "admin/busy_message_dlg.h"
#include "admin/config_child_frame.h"
#include "admin/config_document.h"
#include "admin/config_notebook_view.h"
#include "admin/installation_dialogs.h"
#include "database/messages/gui_records.h"
#include "database/messages/resource_file.h"
#include "foundation/error_report.h"
#include "foundation/status_routing.h"
#include "guilib/resource_file_source.h"
#include "guilib/wapp_codes.h"
#include "platform/gui/common_dialogs.h"
#include "platform/gui/dialog.h"
#include "platform/gui/resources.h"

namespace orv {

BEGIN_MESSAGE_MAP(CAdminApp, CSuiteApp)
ON_COMMAND(kCmdPrintSetup, OnPrintSetup)
ON_COMMAND(kCmdHelp, OnHelpCommand)
ON_COMMAND(kCmdAbout, OnShowDialog18800)
ON_COMMAND(kCmdInstallationList, OnInstallationList)
END_MESSAGE_MAP()

std::string ADMIN_FillTextPlaces(std::string form, const std::vector<std::string>& parts) {
  // Each place is looked for after the part put in before it, which may
  // itself say "%s".
  size_t from = 0;
  // With the form "%s: %s" and the parts "a %s" and "b" the result is "a %s: b". Parts without a
  // place are dropped, and places without a part stay as they are.
  for (const std::string& part : parts) {
    const size_t at = form.find("%s", from);
    if (at == std::string::npos) break;
    form.replace(at, 2, part);
    from = at + part.size();
  }
  return form;
}

CAdminApp::CAdminApp() : CSuiteApp("admin") { program_number_ = kAdminProgramNumber; }

// The cache set was built on the installation list and the network lister, which come from the
// base class, so it goes before the base class does.
CAdminApp::~CAdminApp() { cache_set_.reset(); }

Status CAdminApp::LoadSettings(const std::string& program_directory) {
  Status status = CSuiteApp::LoadSettings(program_directory);
  // The program's windows, menus and texts are its own resource file's:
  // without it the start would show nothing and end as if all went well.
  if (OwnResourcesFailed()) {
    // The base class's status gives way to the one below, which names the files and the directory.
    status.reset();
    const std::vector<std::string> missing =
        MissingProgramResourceFiles(program_directory, GetProgramNumber());
    std::string names;
    for (const std::string& name : missing) names += (names.empty() ? "" : " and ") + name;
    // The files are there but could not be used: both are named then, under a different status
    // code.
    if (missing.empty()) {
      names = RSC_GuiOwnIndexName(GetProgramNumber()) + kRscExtension + " and " +
              RSC_GuiOwnDataName(GetProgramNumber()) + kRscExtension;
    }
    return STATUS_New(missing.empty() ? kWappOwnResourcesUnread : kWappNoOwnResources, nullptr,
                      "%s%s", names.c_str(), program_directory.c_str());
  }
  // The spin button and the time-of-day control are plain windows of the
  // layer: nothing is registered for them.
  main_frame_id_ = kIdrAdminMainFrame;
  main_frame_class_ = &NewAdminMainFrame;
  return status;
}

void CAdminApp::OnExit() { CSuiteApp::OnExit(); }

Status CAdminApp::CreateObjects(const std::string& program_directory) {
  Status status = CSuiteApp::CreateObjects(program_directory);
  // The installation choice opens the installation list when none is
  // registered.
  ADMIN_InstallInstallationDialogs();
  SetDialogBkColor(gui::RGB(192, 192, 192), 0);
  std::string title;
  if (gui::AfxLoadString(kIdsAdminTitle, &title) && m_pMainWnd != nullptr) m_pMainWnd->SetWindowText(title.c_str());
  // Made once: a second call keeps the existing template and its open documents.
  if (doc_template_ == nullptr) {
    doc_template_ = new gui::CMultiDocTemplate(kIdrConfigDocument, RUNTIME_CLASS(CConfigDocument),
                                               RUNTIME_CLASS(CConfigChildFrame), RUNTIME_CLASS(CConfigNotebookView));
    AddDocTemplate(doc_template_);
  }
  CInstallationList* list = GetInstallationList();
  CNetworkLister* lister = GetNetworkLister();
  if (lister != nullptr && !cache_set_) {
    cache_set_ = std::make_unique<CDatabaseCacheSet>(list, lister);
    cache_set_->HistoryCache().SetOwnerValue(0);
  }
  // Looks for the installation to open in a fixed order: the current one if it can still be
  // loaded, else the only one registered, else the one at the remembered path. With two
  // registered, no valid current one and no path that matches, nothing is opened and the main
  // window says what to do.
  if (list != nullptr && cache_set_) {
    // A current installation that is no longer registered (removed
    // meanwhile) is no choice: the program offers the others.
    CInstallationSettings current;
    if (list->HasCurrentInstallation() &&
        list->LoadInstallation(list->GetCurrentInstallation(), &current, true).ok()) {
      OpenInstallation();
    } else {
      std::vector<CInstallationList::ListedInstallation> listed;
      Status listing = list->ListInstallations(&listed, true);
      if (!listing && listed.size() == 1) {
        list->SelectInstallation(listed[0].number);
        OpenInstallation();
      } else {
        // A failed listing is dropped: the remembered path decides.
        listing = nullptr;
        const std::string path = GetSettings() != nullptr ? GetSettings()->GetInstallationPath() : std::string();
        CInstallationSettings settings;
        if (!path.empty() && list->FindByPath(path.c_str(), &settings) != 0) {
          list->SelectInstallation(settings.number);
          OpenInstallation();
        }
      }
    }
  } else {
    STATUS_Chain(&status, STATUS_NewErrno(uint32_t(errno)));
  }
  // Errors are reported here and an empty status is returned, so the program goes on with its main
  // window even when no installation could be opened.
  if (status) EH_ReportStatus(STATUS_GetReporter(), std::move(status));
  ShowNextStep();
  return Status();
}

std::string CAdminApp::NextStepText() const {
  if (!refusal_.empty()) return refusal_;
  std::string text;
  std::vector<CInstallationList::ListedInstallation> listed;
  CInstallationList* list = GetInstallationList();
  // A failed listing does not count as "none registered"; the text for "none open" is shown then.
  const bool none = list != nullptr && !list->ListInstallations(&listed, false) && listed.empty();
  gui::AfxLoadString(none ? kIdsNoInstallationRegistered : kIdsNoInstallationOpen, &text);
  return text;
}

void CAdminApp::ShowNextStep() {
  // The text is computed here, where it can change (a refusal, the
  // registry's installations), not at each layout: it reads the registry.
  if (auto* frame = dynamic_cast<CAdminMainFrame*>(m_pMainWnd); frame != nullptr && frame->GetSafeHwnd() != nullptr) {
    // Does nothing while the main window is missing or has no handle yet.
    frame->SetNextStep(NextStepText());
  }
}

bool CAdminApp::IsInstallationOpen(uint32_t number) const {
  if (doc_template_ == nullptr) return false;
  gui::POSITION position = doc_template_->GetFirstDocPosition();
  while (position != 0) {
    auto* document = dynamic_cast<CConfigDocument*>(doc_template_->GetNextDoc(position));
    if (document != nullptr && document->GetInstallation() == number) return true;
  }
  return false;
}

// Opens the list's current installation in one of two ways: an existing document is brought
// forward, otherwise a session is opened, its role checked and a new document loaded with it.
// Callers select the installation in the list beforehand, since the number is read from there.
void CAdminApp::OpenInstallation() {
  CBusyMessageDlg busy(0);
  busy.SetTextId(kIdsOpeningInstallation);
  busy.Show(m_pMainWnd);
  BeginWaitCursor();
  Status status;
  CInstallationList* list = GetInstallationList();
  const uint32_t number = list != nullptr ? list->GetCurrentInstallation() : 0;
  // An installation with a document only comes to the front.
  gui::CDocument* found = nullptr;
  if (doc_template_ != nullptr) {
    gui::POSITION position = doc_template_->GetFirstDocPosition();
    while (position != 0 && found == nullptr) {
      auto* document = dynamic_cast<CConfigDocument*>(doc_template_->GetNextDoc(position));
      if (document != nullptr && document->GetInstallation() == number) found = document;
    }
  }
  if (found != nullptr) {
    gui::POSITION view_position = found->GetFirstViewPosition();
    gui::CView* view = found->GetNextView(view_position);
    gui::CFrameWnd* frame = view != nullptr ? view->GetParentFrame() : nullptr;
    if (frame != nullptr) {
      if (auto* child = dynamic_cast<gui::CMDIChildWnd*>(frame)) child->MDIActivate();
      frame->BringWindowToTop();
      // A minimized window would stay an icon after being activated, so it is restored.
      if (frame->IsIconic()) frame->ShowWindow(gui::SW_RESTORE);
    }
  } else if (!cache_set_) {
    status = STATUS_New(kVolumeNoList, nullptr, "");
  } else {
    auto session = std::make_unique<CAdminSession>();
    status = cache_set_->OpenInstallationSession(number, session.get());
    // Any role but administrator is refused. The session is still owned here, so it ends with this
    // block.
    if (!status && session->GetAccountRole() != kRoleAdministrator) {
      status = STATUS_New(kWappNotAdministrator, nullptr, "");
    } else if (!status && doc_template_ != nullptr) {
      // The session is released only once a document exists; without one it is destroyed here.
      auto* document = dynamic_cast<CConfigDocument*>(doc_template_->OpenDocumentFile(nullptr, gui::TRUE));
      // The document takes the session over, even when its load fails.
      if (document != nullptr) status = document->LoadConfiguration(session.release(), number);
    }
  }
  // The wait cursor and the busy message go before a refusal is reported.
  EndWaitCursor();
  busy.Hide();
  // Cleared on success too, so the text of an earlier refusal does not stay in the main window.
  refusal_.clear();
  if (status) {
    // The refusal stays in the main window, with what to do next.
    StatusObject* last = STATUS_Last(status.get());
    char message[1024] = {};
    EH_FormattedMessage(last, message, sizeof(message));
    std::string form;
    gui::AfxLoadString(kIdsInstallationRefused, &form);
    // The first place takes the message and the second the recommendation, which is empty when
    // there is none.
    refusal_ = ADMIN_FillTextPlaces(form, {message, EH_RecommendationText(last).value_or("")});
    EH_ReportStatus(STATUS_GetReporter(), std::move(status));
  }
  ShowNextStep();
}

void CAdminApp::OnPrintSetup() {
  gui::CPrintDialog dialog(gui::TRUE, gui::PD_ALLPAGES, m_pMainWnd);
  dialog.DoModal();
}

void CAdminApp::OnHelpCommand() { OnHelpIndex(); }

void CAdminApp::OnShowDialog18800() {
  gui::CDialog dialog(kIddAbout, m_pMainWnd);
  dialog.DoModal();
}

void CAdminApp::OnInstallationList() {
  OpenInstallationList();
  // The list may have changed which installations are registered, and the text depends on that.
  ShowNextStep();
}

}  // namespace orv
