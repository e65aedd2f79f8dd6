/*
 * Builds, fills, saves and tears down the notebook's pages, one group at a time. A page is
 * reachable through its tab in the strip and through a typed pointer for its slot, and both are
 * cleared before the page is deleted. A group switch saves the open pages, adds and loads the new
 * ones behind the old tabs, closes the old group by fixed tab indexes and only then marks the new
 * group open. Saving has two stages: the pages write to the document's working records, then the
 * document writes those to the database.
 */
#include "admin/config_notebook_view.h"

#include <QWidget>

#include <algorithm>
#include <vector>

#include "admin/busy_message_dlg.h"
#include "admin/config_document.h"
#include "admin/config_page.h"
#include "admin/gfs_media_sets_page.h"
#include "admin/gfs_schedule_page.h"
#include "admin/hanoi_media_sets_page.h"
#include "admin/hanoi_schedule_page.h"
#include "admin/media_library_page.h"
#include "admin/migration_options_page.h"
#include "admin/notify_users_page.h"
#include "admin/retention_page.h"
#include "admin/service_account_page.h"
#include "admin/system_limits_page.h"
#include "admin/verify_options_page.h"
#include "admin/weekly_operations_page.h"
#include "foundation/status_routing.h"
#include "guilib/suite_app.h"
#include "platform/gui/dc.h"
#include "platform/gui/resources.h"
#include "platform/gui/win_app.h"

namespace orv {
namespace {

using Slot = ConfigPageSlot;

// The family's current installation list: the suite application's, else
// the process's.
CInstallationList* InstallationList() {
  if (auto* app = dynamic_cast<CSuiteApp*>(gui::AfxGetApp()); app != nullptr && app->GetInstallationList()) {
    return app->GetInstallationList();
  }
  return ADMIN_CurrentInstallationList();
}

std::string LoadText(gui::UINT id) {
  std::string text;
  gui::AfxLoadString(id, &text);
  return text;
}

}  // namespace

IMPLEMENT_DYNCREATE(CConfigNotebookView)

BEGIN_MESSAGE_MAP(CConfigNotebookView, CPageNotebook)
ON_WM_ERASEBKGND()
ON_MESSAGE(gui::WM_DESTROY, OnDestroyMessage)
END_MESSAGE_MAP()

void CPageNotebook::RemovePage(int index) { RemoveTab(index); }

// The brush is made once, in the button face colour, and OnEraseBkgnd reuses it for each erase.
CConfigNotebookView::CConfigNotebookView() : background_(gui::GetSysColor(gui::COLOR_BTNFACE)) {}
CConfigNotebookView::~CConfigNotebookView() = default;

// Null when the view has no document or one of another class, so callers test the result.
CConfigDocument* CConfigNotebookView::GetConfigDocument() const {
  return dynamic_cast<CConfigDocument*>(GetDocument());
}

// Virtual, so a derived view can supply its own page classes; such a class must derive from the
// slot's page class, or the cast in SetPage leaves the slot empty.
const gui::CRuntimeClass* CConfigNotebookView::PageClass(ConfigPageSlot slot) const {
  switch (slot) {
    case Slot::kServiceAccount: return RUNTIME_CLASS(CServiceAccountPage);
    case Slot::kNotifyUsers: return RUNTIME_CLASS(CNotifyUsersPage);
    case Slot::kSystemLimits: return RUNTIME_CLASS(CSystemLimitsPage);
    case Slot::kRetention: return RUNTIME_CLASS(CRetentionPage);
    case Slot::kMigrationOptions: return RUNTIME_CLASS(CMigrationOptionsPage);
    case Slot::kVerifyOptions: return RUNTIME_CLASS(CVerifyOptionsPage);
    case Slot::kMediaLibrary: return RUNTIME_CLASS(CMediaLibraryPage);
    case Slot::kWeeklyOperations: return RUNTIME_CLASS(CWeeklyOperationsPage);
    case Slot::kGfsSchedule: return RUNTIME_CLASS(CGfsSchedulePage);
    case Slot::kGfsMediaSets: return RUNTIME_CLASS(CGfsMediaSetsPage);
    case Slot::kHanoiSchedule: return RUNTIME_CLASS(CHanoiSchedulePage);
    case Slot::kHanoiMediaSets: return RUNTIME_CLASS(CHanoiMediaSetsPage);
  }
  return nullptr;
}

// A label does not identify a slot: 18487 serves both system limits and verify options, and 18401
// serves both media sets pages.
gui::UINT CConfigNotebookView::PageLabelId(ConfigPageSlot slot) {
  switch (slot) {
    case Slot::kServiceAccount: return 18403;
    case Slot::kNotifyUsers: return 18409;
    case Slot::kSystemLimits: return 18487;
    case Slot::kRetention: return 18404;
    case Slot::kMigrationOptions: return 18410;
    case Slot::kVerifyOptions: return 18487;
    case Slot::kMediaLibrary: return 18400;
    case Slot::kWeeklyOperations: return 18477;
    case Slot::kGfsSchedule: return 18440;
    case Slot::kGfsMediaSets: return 18401;
    case Slot::kHanoiSchedule: return 18402;
    case Slot::kHanoiMediaSets: return 18401;
  }
  return 0;
}

CConfigPage* CConfigNotebookView::Page(ConfigPageSlot slot) const {
  switch (slot) {
    case Slot::kServiceAccount: return service_account_;
    case Slot::kNotifyUsers: return notify_users_;
    case Slot::kSystemLimits: return system_limits_;
    case Slot::kRetention: return retention_;
    case Slot::kMigrationOptions: return migration_options_;
    case Slot::kVerifyOptions: return verify_options_;
    case Slot::kMediaLibrary: return media_library_;
    case Slot::kWeeklyOperations: return weekly_operations_;
    case Slot::kGfsSchedule: return gfs_schedule_;
    case Slot::kGfsMediaSets: return gfs_media_sets_;
    case Slot::kHanoiSchedule: return hanoi_schedule_;
    case Slot::kHanoiMediaSets: return hanoi_media_sets_;
  }
  return nullptr;
}

// Stores the pointer only: a page already in the slot is not deleted. Null clears the slot, and a
// page of another class than the slot's is stored as null too.
void CConfigNotebookView::SetPage(ConfigPageSlot slot, CConfigPage* page) {
  switch (slot) {
    case Slot::kServiceAccount: service_account_ = dynamic_cast<CServiceAccountPage*>(page); break;
    case Slot::kNotifyUsers: notify_users_ = dynamic_cast<CNotifyUsersPage*>(page); break;
    case Slot::kSystemLimits: system_limits_ = dynamic_cast<CSystemLimitsPage*>(page); break;
    case Slot::kRetention: retention_ = dynamic_cast<CRetentionPage*>(page); break;
    case Slot::kMigrationOptions: migration_options_ = dynamic_cast<CMigrationOptionsPage*>(page); break;
    case Slot::kVerifyOptions: verify_options_ = dynamic_cast<CVerifyOptionsPage*>(page); break;
    case Slot::kMediaLibrary: media_library_ = dynamic_cast<CMediaLibraryPage*>(page); break;
    case Slot::kWeeklyOperations: weekly_operations_ = dynamic_cast<CWeeklyOperationsPage*>(page); break;
    case Slot::kGfsSchedule: gfs_schedule_ = dynamic_cast<CGfsSchedulePage*>(page); break;
    case Slot::kGfsMediaSets: gfs_media_sets_ = dynamic_cast<CGfsMediaSetsPage*>(page); break;
    case Slot::kHanoiSchedule: hanoi_schedule_ = dynamic_cast<CHanoiSchedulePage*>(page); break;
    case Slot::kHanoiMediaSets: hanoi_media_sets_ = dynamic_cast<CHanoiMediaSetsPage*>(page); break;
  }
}

// Makes the page from the slot's run-time class as a view of the document, then records it in its
// slot and gives it its notebook. The page is not loaded here; callers call LoadRecords or
// OnInitialUpdate themselves.
CConfigPage* CConfigNotebookView::AddGroupPage(ConfigPageSlot slot) {
  const std::string label = LoadText(PageLabelId(slot));
  gui::CWnd* made = AddPage(PageClass(slot), GetDocument(), label.c_str(), gui::FALSE, gui::FALSE, kConfigTabExtent);
  auto* page = dynamic_cast<CConfigPage*>(made);
  if (page == nullptr && made != nullptr) {
    // Not a configuration page: it cannot serve in a group.
    for (int i = tab_count() - 1; i >= 0; --i) {
      // Counting down keeps the indexes still to be visited valid when a tab is removed.
      if (tab(i).page == made) RemovePage(i);
    }
    if (auto* view = dynamic_cast<gui::CView*>(made); view != nullptr && GetDocument() != nullptr) {
      GetDocument()->RemoveView(view);
    }
    made->DestroyWindow();
    delete made;
    return nullptr;
  }
  // When no page was made this stores null, so the slot never keeps an older pointer.
  SetPage(slot, page);
  if (page != nullptr) page->SetNotebook(this);
  return page;
}

// Does nothing for an empty slot, so callers may pass every slot of a group without knowing which
// pages exist. The slot is cleared first, so Page() no longer hands out the page while it is being
// taken apart.
void CConfigNotebookView::DeletePage(ConfigPageSlot slot) {
  CConfigPage* page = Page(slot);
  if (page == nullptr) return;
  SetPage(slot, nullptr);
  // A page still in the strip (one that never got its tab removed) leaves it.
  for (int i = tab_count() - 1; i >= 0; --i) {
    if (tab(i).page == page) RemovePage(i);
  }
  if (GetDocument() != nullptr) GetDocument()->RemoveView(page);
  gui::CFrameWnd* frame = GetParentFrame();
  // The frame would otherwise go on pointing at a deleted view.
  if (frame != nullptr && frame->GetActiveView() == page) frame->SetActiveView(nullptr);
  page->DestroyWindow();
  delete page;
}

void CConfigNotebookView::OnInitialUpdate() {
  // The pages are views of the same document, so the notebook names itself before adding them;
  // GetFirstView then answers the notebook and not a page.
  if (CConfigDocument* document = GetConfigDocument()) document->SetFirstView(this);
  // The first group is opened directly, without CloseGroup, because no group is open yet. Its
  // pages get their records later, in ShowConfiguration, once the document has read them.
  system_open_ = 1;
  options_open_ = 0;
  rotation_open_ = 0;
  for (Slot slot : {Slot::kServiceAccount, Slot::kNotifyUsers, Slot::kSystemLimits}) AddGroupPage(slot);
  CNotebookWnd::OnInitialUpdate();
  // The pages' own initial update: each fills its controls, and the frame
  // takes the page's size.
  for (Slot slot : {Slot::kServiceAccount, Slot::kNotifyUsers, Slot::kSystemLimits}) {
    if (CConfigPage* page = Page(slot)) page->OnInitialUpdate();
  }
  FitFrameToPages();
}

void CConfigNotebookView::SetGroupTitle(gui::UINT group_title) {
  std::string title = LoadText(group_title) + LoadText(kIdsTitleSeparator);
  char name[128] = {};
  if (CInstallationList* list = InstallationList()) {
    // A name that cannot be read stays empty.
    Status status = list->GetInstallationName(list->GetCurrentInstallation(), name, sizeof name);
    // A status that tests true is a failure; this also drops anything partly written to the
    // buffer.
    if (status) name[0] = '\0';
  }
  // Guarantees a terminated string, so at most 127 characters of the name reach the title.
  name[sizeof name - 1] = '\0';
  title += name;
  if (GetDocument() != nullptr) GetDocument()->SetTitle(title.c_str());
}

// Fills the system pages that OnInitialUpdate made; it adds no pages and does not touch the other
// groups.
void CConfigNotebookView::ShowConfiguration() {
  SetGroupTitle(kIdsSystemGroup);
  for (Slot slot : {Slot::kServiceAccount, Slot::kNotifyUsers, Slot::kSystemLimits}) {
    if (CConfigPage* page = Page(slot)) page->LoadRecords();
  }
  SelectPage(0);
}

void CConfigNotebookView::ShowFirstPage() {
  SelectPage(0);
  if (current_page() != nullptr) current_page()->ShowWindow(gui::SW_SHOW);
  FitFrameToPages();
}

// Takes the largest width and the largest height among the form pages, which may come from
// different pages, so that every page of the group fits without resizing at each tab change.
void CConfigNotebookView::FitFrameToPages() {
  gui::CFrameWnd* frame = GetParentFrame();
  if (frame == nullptr || frame->widget() == nullptr || widget() == nullptr) return;
  int width = 0, height = 0;
  for (int i = 0; i < tab_count(); ++i) {
    if (auto* form = dynamic_cast<gui::CFormView*>(tab(i).page)) {
      width = std::max(width, form->form_width());
      height = std::max(height, form->form_height());
    }
  }
  // Without a form page there is no size to fit, and the frame stays as it is.
  if (width == 0 || height == 0) return;
  // Around the page area the notebook keeps its margins, the frame of the
  // pages and the tab strip along the top, which may be wider than a page:
  // every tab must show whole.
  const int needed_width = std::max(width + 2 * (margin() + 5), StripLength());
  const int needed_height = height + 2 * (margin() + 5) + tab_depth();
  QWidget* f = frame->widget();
  // The frame changes by what the notebook lacks or has to spare, which keeps the frame's own
  // borders and bars out of the sum. With a 400 by 300 page, margin 8, tab depth 24 and a short
  // strip, the notebook needs 426 by 350; if it is 400 by 360 now, the frame grows by 26 and
  // shrinks by 10.
  const int dw = needed_width - widget()->width();
  const int dh = needed_height - widget()->height();
  if (dw == 0 && dh == 0) return;
  f->resize(std::max(1, f->width() + dw), std::max(1, f->height() + dh));
  frame->RecalcLayout();
}

void CConfigNotebookView::CreateSystemGroup() {
  // A cancelled correction keeps the group, with the edits of its pages.
  if (!SaveCurrentGroup()) return;
  // Choosing the group that is already open therefore only saves its pages.
  if (system_open_) return;
  SetGroupTitle(kIdsSystemGroup);
  for (Slot slot : {Slot::kServiceAccount, Slot::kNotifyUsers, Slot::kSystemLimits}) AddGroupPage(slot);
  for (Slot slot : {Slot::kServiceAccount, Slot::kNotifyUsers, Slot::kSystemLimits}) {
    if (CConfigPage* page = Page(slot)) page->LoadRecords();
  }
  // Must come before the flag is set: CloseGroup closes every group marked open and would delete
  // the pages just added.
  CloseGroup();
  system_open_ = 1;
  ShowFirstPage();
}

void CConfigNotebookView::CreateOptionsGroup() {
  if (!SaveCurrentGroup()) return;
  if (options_open_) return;
  // The save above comes before any new page loads, so these pages read the records with the edits
  // of the group being left.
  SetGroupTitle(kIdsOptionsGroup);
  AddGroupPage(Slot::kRetention);
  if (CConfigPage* page = AddGroupPage(Slot::kMigrationOptions)) page->LoadRecords();
  AddGroupPage(Slot::kVerifyOptions);
  for (Slot slot : {Slot::kRetention, Slot::kVerifyOptions}) {
    if (CConfigPage* page = Page(slot)) page->LoadRecords();
  }
  CloseGroup();
  options_open_ = 1;
  ShowFirstPage();
}

// The tab order made here is a contract: media library 0, weekly operations 1, then the two pages
// of the rotation type at 2 and 3. CloseGroup and SwitchRotationPages remove tabs by these
// numbers.
void CConfigNotebookView::CreateRotationGroup() {
  if (!SaveCurrentGroup()) return;
  if (rotation_open_) return;
  SetGroupTitle(kIdsRotationGroup);
  AddGroupPage(Slot::kMediaLibrary);
  AddGroupPage(Slot::kWeeklyOperations);
  for (Slot slot : {Slot::kMediaLibrary, Slot::kWeeklyOperations}) {
    if (CConfigPage* page = Page(slot)) page->LoadRecords();
  }
  AddRotationTypePages();
  CloseGroup();
  rotation_open_ = 1;
  ShowFirstPage();
}

void CConfigNotebookView::AddRotationTypePages() {
  static constexpr Slot kGfsPages[] = {Slot::kGfsSchedule, Slot::kGfsMediaSets};
  static constexpr Slot kHanoiPages[] = {Slot::kHanoiSchedule, Slot::kHanoiMediaSets};
  // Any type other than GFS, and a missing document, gives the Hanoi pages.
  const bool gfs = GetConfigDocument() != nullptr && GetConfigDocument()->IsGfsRotation();
  // Both arrays need the same length: with different lengths the conditional would yield a plain
  // pointer, which a range-based for cannot walk.
  for (Slot slot : gfs ? kGfsPages : kHanoiPages) {
    if (CConfigPage* page = AddGroupPage(slot)) page->LoadRecords();
  }
}

// Stops at the first cancelled page, without undoing the pages before it. If the page on tab 1 of
// three is cancelled, tab 0 has already been saved and tab 2 is not asked.
bool CConfigNotebookView::SaveCurrentGroup() {
  // Tab order: the open group's pages are the strip's tabs.
  for (int i = 0; i < tab_count(); ++i) {
    auto* page = dynamic_cast<CConfigPage*>(tab(i).page);
    if (page == nullptr) continue;
    page->SaveRecords();
    if (page->TakeSaveCancelled()) return false;
  }
  return true;
}

void CConfigNotebookView::SaveAll() {
  if (!SaveCurrentGroup()) return;
  SaveConfiguration();
}

void CConfigNotebookView::SaveConfiguration() {
  CConfigDocument* document = GetConfigDocument();
  if (document == nullptr) return;
  CBusyMessageDlg busy(1);
  busy.SetTextId(kIdsSavingConfiguration);
  busy.Show(GetParentFrame());
  gui::CWinApp* app = gui::AfxGetApp();
  if (app != nullptr) app->BeginWaitCursor();
  Status status = document->SaveConfiguration();
  // The wait cursor and the busy window are taken down first, so neither is still up while a
  // failure is reported.
  if (app != nullptr) app->EndWaitCursor();
  busy.Hide();
  if (status) EH_ReportStatus(STATUS_GetReporter(), std::move(status));
}

// Closes each group whose flag is set: its pages release their controls, their tabs leave the
// strip, and then the pages are deleted. The new group's pages may already stand behind the old
// tabs; they are spared because their flag is still 0.
void CConfigNotebookView::CloseGroup() {
  struct Group {
    uint8_t* open;
    std::vector<Slot> pages;
    std::vector<int> tabs;  // the tab indexes removed, in order
  };
  // Each index counts in the strip as it is after the removals before it, and assumes the closing
  // group stands first with all its tabs. With system tabs 0 to 2 and options tabs 3 to 5,
  // removing 0 three times leaves the options pages at 0 to 2. For rotation, 3 and 2 take the type
  // pages, then 0 twice takes the rest.
  const Group groups[] = {
      {&system_open_, {Slot::kServiceAccount, Slot::kNotifyUsers, Slot::kSystemLimits}, {0, 0, 0}},
      {&options_open_, {Slot::kRetention, Slot::kMigrationOptions, Slot::kVerifyOptions}, {0, 0, 0}},
      {&rotation_open_,
       {Slot::kMediaLibrary, Slot::kWeeklyOperations, Slot::kGfsSchedule, Slot::kGfsMediaSets, Slot::kHanoiSchedule,
        Slot::kHanoiMediaSets},
       {3, 2, 0, 0}},
  };
  for (const Group& group : groups) {
    if (*group.open == 0) continue;
    *group.open = 0;
    for (Slot slot : group.pages) {
      if (CConfigPage* page = Page(slot)) page->ReleaseControls();
    }
    for (int index : group.tabs) RemovePage(index);
    // The rotation list names the pages of both types; the slots of the type not shown are empty
    // and are skipped.
    for (Slot slot : group.pages) DeletePage(slot);
  }
}

// With the system group closed there is no page to tell, and the call does nothing.
void CConfigNotebookView::AddRecipient(DbTable* entry) {
  if (system_open_ && notify_users_ != nullptr) notify_users_->AddRecipient(entry);
}

// Needs the rotation group open and the new type already in the media library record, since
// AddRotationTypePages reads the type from the document.
void CConfigNotebookView::SwitchRotationPages() {
  if (weekly_operations_ != nullptr) weekly_operations_->ReloadFromRecord();
  // The higher index goes first; removing 2 first would move the last tab down to 2.
  RemovePage(3);
  RemovePage(2);
  // The record no longer tells the former type, so all four slots are cleared; the two empty ones
  // are skipped.
  for (Slot slot : {Slot::kGfsSchedule, Slot::kGfsMediaSets, Slot::kHanoiSchedule, Slot::kHanoiMediaSets}) {
    DeletePage(slot);
  }
  AddRotationTypePages();
  // The first tab stays the selected one.
  SelectPage(0);
}

// Saves the page being left before refreshing the one being entered, so the refresh comes after
// the old page's edits are written. The change of page is never refused.
gui::BOOL CConfigNotebookView::OnPageChanged(gui::CWnd* old_page, gui::CWnd* new_page) {
  if (auto* page = dynamic_cast<CConfigPage*>(old_page)) {
    // A page whose correction was cancelled wrote nothing and keeps what the
    // operator typed; the next save asks again.
    page->SaveRecords();
    (void)page->TakeSaveCancelled();
  }
  for (int i = 0; i < tab_count(); ++i) {
    if (tab(i).page != new_page) continue;
    if (auto* page = dynamic_cast<CConfigPage*>(new_page)) page->RefreshRecords();
    break;
  }
  return gui::TRUE;
}

gui::BOOL CConfigNotebookView::OnEraseBkgnd(gui::CDC* dc) {
  gui::RECT box{};
  dc->GetClipBox(&box);
  gui::CBrush* old = dc->SelectObject(&background_);
  dc->PatBlt(box.left, box.top, box.right - box.left, box.bottom - box.top, gui::PATCOPY);
  // Puts the former brush back, so the device context does not keep a brush that belongs to this
  // view.
  dc->SelectObject(old);
  return gui::TRUE;
}

// The pages release their controls and the link is closed while the pages and the document can
// still be reached; the base class handler comes after that.
gui::LRESULT CConfigNotebookView::OnDestroyMessage(gui::WPARAM wparam, gui::LPARAM lparam) {
  for (int i = 0; i < tab_count(); ++i) {
    if (auto* page = dynamic_cast<CConfigPage*>(tab(i).page)) page->ReleaseControls();
  }
  if (CConfigDocument* document = GetConfigDocument()) {
    Status status = document->GetLink()->Close();
    (void)status;  // the link's close is best effort as the window goes
  }
  // The pages are deleted in this call, so the slots are only set to null afterwards and
  // DeletePage must not be used on them. The loop below ends at kHanoiMediaSets, so a slot added
  // after that one would keep a dangling pointer.
  gui::LRESULT result = CNotebookWnd::OnDestroyMessage(wparam, lparam);
  // The notebook deleted the pages with their windows.
  for (int slot = 0; slot <= int(Slot::kHanoiMediaSets); ++slot) SetPage(Slot(slot), nullptr);
  system_open_ = options_open_ = rotation_open_ = 0;
  return result;
}

}  // namespace orv
