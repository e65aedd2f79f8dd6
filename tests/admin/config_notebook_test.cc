// The configuration page framework over real installations: the pages of
// each group and their load, save and release calls in order, the group
// commands and their menu checks, page changes, Alt+mnemonic, the rotation
// pages' switch, the busy window, and closing the configuration window.
#include <gtest/gtest.h>

#include <QWidget>
#include <QtTest/QTest>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "admin/busy_message_dlg.h"
#include "admin/config_document.h"
#include "admin/config_notebook_view.h"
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
#include "database/control/media_lib_record.h"
#include "platform/gui/document.h"
#include "platform/gui/message_box.h"
#include "platform/gui/win_app.h"
#include "platform/gui/window_styles.h"
#include "tests/admin/support/admin_installation.h"
#include "tests/admin/support/admin_program.h"
#include "tests/admin/support/notebook_host.h"
#include "tests/guilib/dialog_layout.h"

namespace orv {
namespace {

using Slot = ConfigPageSlot;

// Indexed by the numeric value of the slot, so the names must stay in the order of ConfigPageSlot.
// A slot inserted in the middle without its name here would put wrong names into the recorded
// calls.
constexpr const char* kSlotNames[] = {"account", "notify",  "limits", "retention", "migration", "verify",
                                      "library", "weekly",  "gfs",    "gfssets",   "hanoi",     "hanoisets"};

// The notebook creates the pages itself through their runtime class, so a test has no chance to
// hand them a place to write to. One list shared by all pages also keeps the order of calls
// between different pages.
std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}

// A page of the given class that records each call of the notebook's
// contract (then does what the page itself does).
template <class Base, Slot kSlot>
class Recording : public Base {
 public:
  // Each combination of base and slot is a class of its own and therefore has its own static
  // entry, with a factory that makes exactly that page. The name is the same for all of them, so
  // it does not tell them apart.
  static const gui::CRuntimeClass* Class() {
    static const gui::CRuntimeClass rc = {"Recording", []() -> gui::CCmdTarget* { return new Recording; }};
    return &rc;
  }
  ~Recording() override { Note("delete"); }
  // The note is written before the page does its work, so calls that the work sets off on other
  // pages appear behind it.
  void LoadRecords() override {
    Note("load");
    Base::LoadRecords();
  }
  void SaveRecords() override {
    Note("save");
    Base::SaveRecords();
  }
  void ReleaseControls() override {
    Note("release");
    Base::ReleaseControls();
  }
  void RefreshRecords() override {
    Note("refresh");
    Base::RefreshRecords();
  }

 private:
  // Joins the action and the slot's name, for example "load" and "account" to "load account", the
  // form the tests compare with.
  static void Note(const char* what) { Calls().push_back(std::string(what) + " " + kSlotNames[int(kSlot)]); }
};

// Only the choice of page classes is replaced. The order of creating, loading, saving and deleting
// pages remains that of CConfigNotebookView, which is what the tests examine.
class RecordingView : public CConfigNotebookView {
  DECLARE_DYNCREATE(RecordingView)

 public:
  const gui::CRuntimeClass* PageClass(ConfigPageSlot slot) const override {
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a new slot. The null below is reached only for a value that has no case.
    switch (slot) {
      case Slot::kServiceAccount: return Recording<CServiceAccountPage, Slot::kServiceAccount>::Class();
      case Slot::kNotifyUsers: return Recording<CNotifyUsersPage, Slot::kNotifyUsers>::Class();
      case Slot::kSystemLimits: return Recording<CSystemLimitsPage, Slot::kSystemLimits>::Class();
      case Slot::kRetention: return Recording<CRetentionPage, Slot::kRetention>::Class();
      case Slot::kMigrationOptions: return Recording<CMigrationOptionsPage, Slot::kMigrationOptions>::Class();
      case Slot::kVerifyOptions: return Recording<CVerifyOptionsPage, Slot::kVerifyOptions>::Class();
      case Slot::kMediaLibrary: return Recording<CMediaLibraryPage, Slot::kMediaLibrary>::Class();
      case Slot::kWeeklyOperations: return Recording<CWeeklyOperationsPage, Slot::kWeeklyOperations>::Class();
      case Slot::kGfsSchedule: return Recording<CGfsSchedulePage, Slot::kGfsSchedule>::Class();
      case Slot::kGfsMediaSets: return Recording<CGfsMediaSetsPage, Slot::kGfsMediaSets>::Class();
      case Slot::kHanoiSchedule: return Recording<CHanoiSchedulePage, Slot::kHanoiSchedule>::Class();
      case Slot::kHanoiMediaSets: return Recording<CHanoiMediaSetsPage, Slot::kHanoiMediaSets>::Class();
    }
    return nullptr;
  }
};

IMPLEMENT_DYNCREATE(RecordingView)

class NotebookTest : public test::AdminProgramTest {
 protected:
  void SetUp() override {
    // The list is static and outlives each test, so calls left by the test before have to be
    // dropped.
    Calls().clear();
    // A page's question, refusal or correction is recorded and answered
    // with its default button (a cancelled correction would stop the save).
    gui::SetModalHook([this](const gui::ModalInfo& info) {
      // A box made from a dialog template is recorded by its number, any other by its text.
      boxes_.push_back(info.template_id != 0 ? std::to_string(info.template_id) : info.text);
      return gui::IDOK;
    });
  }
  // The hook holds a pointer to this fixture. It must be gone before the members, host_ among
  // them, are destroyed.
  void TearDown() override { gui::SetModalHook(nullptr); }

  // Opens the installation into a configuration window as the program does.
  CConfigDocument* Open(uint32_t number) { return host_.OpenDocument(number); }
  // Gives null if the view is of another class, which a test that checks the pointer reports as a
  // failure.
  static RecordingView* ViewOf(CConfigDocument* document) {
    return dynamic_cast<RecordingView*>(test::NotebookHost::ViewOf(document));
  }
  static std::vector<std::string> Labels(CConfigNotebookView* view) {
    std::vector<std::string> labels;
    for (int i = 0; i < view->tab_count(); ++i) labels.push_back(view->tab(i).label);
    return labels;
  }
  // Hands over the calls recorded since the last time and empties the list, so each expectation
  // covers one step only. Tests also call it without using the result, to drop the calls made
  // while opening.
  static std::vector<std::string> Taken() {
    std::vector<std::string> calls = Calls();
    Calls().clear();
    return calls;
  }

  // world_ belongs to the base fixture, so it is built before the host and destroyed after it.
  test::NotebookHost host_{&world_, RUNTIME_CLASS(RecordingView)};
  std::vector<std::string> boxes_;
};

// The ampersand marks the letter that selects the tab together with Alt: N for "&Notification".
const std::vector<std::string> kSystemLabels = {"&Service Account", "&Notification", "&Other Settings"};
const std::vector<std::string> kOptionsLabels = {"&Retention", "&Migration", "&Other Settings"};

TEST_F(NotebookTest, OpensWithTheSystemGroupLoaded) {
  const uint32_t number = world_.MakeInstallation("inst");
  CConfigDocument* document = Open(number);
  ASSERT_NE(document, nullptr);
  RecordingView* view = ViewOf(document);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(Labels(view), kSystemLabels);
  EXPECT_TRUE(view->IsSystemGroupOpen());
  EXPECT_FALSE(view->IsOptionsGroupOpen() || view->IsRotationGroupOpen());
  EXPECT_EQ(view->current_index(), 0);
  // All pages of the group are loaded at once on opening, not only the one shown, since a later
  // save goes through all of them.
  EXPECT_EQ(Taken(), (std::vector<std::string>{"load account", "load notify", "load limits"}));
  // The frame shows the group and the installation; it cannot be resized
  // or maximized and fits the screen the program must run on.
  gui::CFrameWnd* frame = view->GetParentFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetWindowText(), "System - Main office");
  EXPECT_EQ(frame->GetStyle() & (gui::WS_THICKFRAME | gui::WS_MAXIMIZEBOX), 0u);
  EXPECT_EQ(dynamic_cast<gui::CMDIChildWnd*>(frame), host_.main().MDIGetActive());
  EXPECT_LE(frame->widget()->width(), 640);
  EXPECT_LE(frame->widget()->height(), 480);
  // Each page is one of the document's views, behind the notebook.
  EXPECT_EQ(document->ViewCount(), 4u);
  EXPECT_NE(view->service_account_page(), nullptr);
  EXPECT_EQ(view->service_account_page()->GetNotebook(), view);
}

TEST_F(NotebookTest, ChoosingTheShownGroupOnlySaves) {
  CConfigDocument* document = Open(world_.MakeInstallation("inst"));
  ASSERT_NE(document, nullptr);
  RecordingView* view = ViewOf(document);
  CServiceAccountPage* first = view->service_account_page();
  Taken();
  // The pages must survive this: the saves are the only calls, without load, release or delete,
  // and the pointer compared below is still the same page.
  view->CreateSystemGroup();
  EXPECT_EQ(Taken(), (std::vector<std::string>{"save account", "save notify", "save limits"}));
  EXPECT_EQ(view->service_account_page(), first);
  EXPECT_EQ(Labels(view), kSystemLabels);
}

// The order protects the data. The old pages write to the document before the new ones read from
// it, and they are released and deleted only after the new pages have loaded.
TEST_F(NotebookTest, GroupSwitchesSaveTheGroupLeftThenReleaseAndDeleteIt) {
  CConfigDocument* document = Open(world_.MakeInstallation("inst"));
  ASSERT_NE(document, nullptr);
  RecordingView* view = ViewOf(document);
  Taken();

  view->CreateRotationGroup();
  EXPECT_EQ(Taken(), (std::vector<std::string>{
                         "save account", "save notify", "save limits",       // the group left
                         "load library", "load weekly", "load hanoi", "load hanoisets",
                         "release account", "release notify", "release limits",
                         "delete account", "delete notify", "delete limits"}));
  EXPECT_EQ(Labels(view),
            (std::vector<std::string>{"Media &Library", "&Weekdays", "Hanoi S&chedule", "Media S&ets"}));
  EXPECT_EQ(view->GetParentFrame()->GetWindowText(), "Rotation - Main office");
  EXPECT_EQ(view->service_account_page(), nullptr);
  EXPECT_EQ(document->ViewCount(), 5u);

  // Rotation to options: all four rotation pages are saved first.
  view->CreateOptionsGroup();
  // The pages load in another order than their tabs: migration comes before retention here, while
  // the labels begin with Retention. Saving this group, as the next test shows, follows the tabs.
  EXPECT_EQ(Taken(), (std::vector<std::string>{
                         "save library", "save weekly", "save hanoi", "save hanoisets",
                         "load migration", "load retention", "load verify",
                         "release library", "release weekly", "release hanoi", "release hanoisets",
                         "delete library", "delete weekly", "delete hanoi", "delete hanoisets"}));
  EXPECT_EQ(Labels(view), kOptionsLabels);
  EXPECT_TRUE(view->IsOptionsGroupOpen());
  EXPECT_FALSE(view->IsRotationGroupOpen() || view->IsSystemGroupOpen());
  EXPECT_EQ(view->current_index(), 0);
  EXPECT_EQ(view->current_page(), view->retention_page());
  EXPECT_TRUE(view->retention_page()->IsWindowVisible());
  // The accessor must go back to null with the page, otherwise it would point to a deleted object.
  EXPECT_EQ(view->media_library_page(), nullptr);
  EXPECT_EQ(view->GetParentFrame()->GetWindowText(), "Options - Main office");
}

TEST_F(NotebookTest, GroupCommandsGoThroughTheMainFrameAndCheckTheOpenGroup) {
  CConfigDocument* document = Open(world_.MakeInstallation("inst"));
  ASSERT_NE(document, nullptr);
  RecordingView* view = ViewOf(document);
  // Sent to the main frame and not to the view, so that the way from the menu to the open notebook
  // is tested too.
  host_.main().SendMessage(gui::WM_COMMAND, kCmdOptionsGroup, 0);
  EXPECT_TRUE(view->IsOptionsGroupOpen());
  for (gui::UINT id : {kCmdSystemGroup, kCmdOptionsGroup, kCmdRotationGroup}) {
    // A new object for each command, because the handler leaves its check mark in it. Only the
    // options command may end up checked.
    gui::CCmdUI ui(id);
    EXPECT_TRUE(host_.main().OnCmdMsg(id, &ui)) << id;
    EXPECT_EQ(ui.checked(), id == kCmdOptionsGroup ? 1 : 0) << id;
  }
  Taken();
  // Save: the open group's pages, then the document.
  host_.main().SendMessage(gui::WM_COMMAND, kCmdSaveConfiguration, 0);
  // The pages are saved but neither loaded again nor released, so the user goes on in the same
  // window.
  EXPECT_EQ(Taken(), (std::vector<std::string>{"save retention", "save migration", "save verify"}));
}

TEST_F(NotebookTest, PageChangesSaveTheOldPageAndRefreshTheNew) {
  CConfigDocument* document = Open(world_.MakeInstallation("inst"));
  ASSERT_NE(document, nullptr);
  RecordingView* view = ViewOf(document);
  Taken();
  view->SelectPage(2);
  // From tab 0 to tab 2 only these two pages take part: the page left is saved and the page shown
  // is refreshed, not loaded anew. The notification page between them gets no call.
  EXPECT_EQ(Taken(), (std::vector<std::string>{"save account", "refresh limits"}));
  EXPECT_EQ(view->GetParentFrame()->GetActiveView(), view->system_limits_page());
}

TEST_F(NotebookTest, AltMnemonicOnAPageSelectsItsTab) {
  CConfigDocument* document = Open(world_.MakeInstallation("inst"));
  ASSERT_NE(document, nullptr);
  RecordingView* view = ViewOf(document);
  // The key goes to the page and not to the tab strip, since the page has the focus while the user
  // works. The page has to pass it on to its notebook.
  QWidget* page = view->service_account_page()->widget();
  QTest::keyClick(page, Qt::Key_N, Qt::AltModifier);
  EXPECT_EQ(view->current_index(), 1);
  EXPECT_EQ(view->current_page(), view->notify_users_page());
  // Sent to the page now shown, so each jump starts from a different page.
  QTest::keyClick(view->notify_users_page()->widget(), Qt::Key_O, Qt::AltModifier);
  EXPECT_EQ(view->current_index(), 2);
  // A letter no tab has changes nothing.
  QTest::keyClick(view->system_limits_page()->widget(), Qt::Key_Z, Qt::AltModifier);
  EXPECT_EQ(view->current_index(), 2);
}

TEST_F(NotebookTest, SwitchingTheRotationTypeKeepsFourTabs) {
  CConfigDocument* document = Open(world_.MakeInstallation("inst"));
  ASSERT_NE(document, nullptr);
  RecordingView* view = ViewOf(document);
  view->CreateRotationGroup();
  CMediaLibraryPage* library = view->media_library_page();
  Taken();
  DbMediaLibRecord lib = DB_GetMediaLib(document->GetMediaLibRecord());
  lib.rotation_type = kRotationGfs;
  // The new type has to be in the document's record before the switch; in this test nothing else
  // tells the notebook about it.
  DB_PutMediaLib(document->GetMediaLibRecord(), lib);
  view->SwitchRotationPages();
  // The former type's pages go without a release; the new ones load.
  EXPECT_EQ(Taken(), (std::vector<std::string>{"delete hanoi", "delete hanoisets", "load gfs", "load gfssets"}));
  EXPECT_EQ(Labels(view),
            (std::vector<std::string>{"Media &Library", "&Weekdays", "GFS S&chedule", "Media S&ets"}));
  EXPECT_EQ(view->current_index(), 0);
  // The page on which the type is chosen must remain the same object, because the switch happens
  // while it is in use.
  EXPECT_EQ(view->current_page(), library);
  EXPECT_EQ(view->hanoi_schedule_page(), nullptr);
  ASSERT_NE(view->gfs_media_sets_page(), nullptr);
  // Pages added by the switch need the link to their notebook just as those made with the group
  // do.
  EXPECT_EQ(view->gfs_media_sets_page()->GetNotebook(), view);
}

TEST_F(NotebookTest, ClosingTheWindowReleasesThePagesAndGivesTheQueueBack) {
  CConfigDocument* document = Open(world_.MakeInstallation("inst"));
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(world_.QueueState("inst"), 1);
  gui::CFrameWnd* frame = ViewOf(document)->GetParentFrame();
  Taken();
  // Closing destroys the window, the pages and the document, so the checks below ask only the host
  // and the world and no longer use the earlier pointers.
  frame->SendMessage(gui::WM_CLOSE);
  // The document saved the pages into its records before it let go.
  EXPECT_EQ(Taken(), (std::vector<std::string>{"save account", "save notify", "save limits", "release account",
                                               "release notify", "release limits", "delete account",
                                               "delete notify", "delete limits"}));
  EXPECT_EQ(host_.doc_template().DocumentCount(), 0u);  // the document went with its view
  EXPECT_EQ(host_.main().MDIGetActive(), nullptr);
  // The state was 1 while the window was open; the 3 shows that closing changed it in the
  // installation itself.
  EXPECT_EQ(world_.QueueState("inst"), 3);
}

TEST_F(NotebookTest, NotebookOfEachGroupTakesTheSizeOfItsPages) {
  // The options are made in a lambda called on the spot. With the GFS type, the rotation group
  // opens with the GFS pages instead of the Hanoi pages of the other tests.
  CConfigDocument* document = Open(world_.MakeInstallation("gfs", [] {
    test::AdminInstallationOptions options;
    options.rotation_type = kRotationGfs;
    return options;
  }()));
  ASSERT_NE(document, nullptr);
  RecordingView* view = ViewOf(document);
  struct Group {
    // A pointer to the member function that opens the group, so one loop can run the same checks
    // on all three. The system group is already open when its turn comes.
    void (CConfigNotebookView::*open)();
    const char* png;
  };
  const Group groups[] = {{&CConfigNotebookView::CreateSystemGroup, "admin_notebook_system.png"},
                          {&CConfigNotebookView::CreateOptionsGroup, "admin_notebook_options.png"},
                          {&CConfigNotebookView::CreateRotationGroup, "admin_notebook_rotation.png"}};
  for (const Group& group : groups) {
    (view->*group.open)();
    QWidget* frame = view->GetParentFrame()->widget();
    test::CheckDialogLayout(frame, group.png);
    // The page area holds the largest page whole, and the frame is just
    // that with the notebook's margins and tab strip around it, or the tab
    // strip with its margins where that is wider: every tab shows whole.
    const gui::RECT area = view->PageArea();
    // The largest width and the largest height are taken separately and may come from different
    // pages.
    int width = 0, height = 0;
    for (int i = 0; i < view->tab_count(); ++i) {
      auto* page = dynamic_cast<gui::CFormView*>(view->tab(i).page);
      ASSERT_NE(page, nullptr);
      EXPECT_LE(page->form_width(), area.right - area.left) << group.png << " " << i;
      EXPECT_LE(page->form_height(), area.bottom - area.top) << group.png << " " << i;
      width = std::max(width, page->form_width());
      height = std::max(height, page->form_height());
    }
    int strip = 2 * view->margin() + 1;  // the last tab's closing edge lies on its end
    for (int i = 0; i < view->tab_count(); ++i) strip += view->tab(i).extent;
    // With a margin of 8, a widest page of 280 and tab extents of 100, 90 and 110, the pages need
    // 280 + 2 * 13 = 306 and the strip needs 2 * 8 + 1 + 300 = 317, so the frame is 317 wide. The
    // height has no such choice: the strip's depth is always added.
    EXPECT_EQ(frame->width(), std::max(width + 2 * (view->margin() + 5), strip)) << group.png;
    EXPECT_EQ(frame->height(), height + 2 * (view->margin() + 5) + view->tab_depth()) << group.png;
  }
  // The rotation group was opened last, so its labels are the ones still shown.
  EXPECT_EQ(Labels(view)[2], "GFS S&chedule");
}

// Runs without the notebook fixture, so it has to set up the application, the world and the
// program directory itself before the dialog is made.
TEST(BusyMessageTest, ShowsItsTextAndIgnoresEscape) {
  gui::EnsureTestApplication();
  test::AdminWorld world;
  test::AdminProgramDirectory program(&world);
  CBusyMessageDlg busy(1);
  busy.SetTextId(18482);
  busy.Show(nullptr);
  ASSERT_NE(busy.GetSafeHwnd(), nullptr);
  EXPECT_TRUE(busy.shown());
  EXPECT_EQ(busy.GetDlgItemText(kIdcBusyText), "Opening the installation...");
  // The busy window holds the mouse capture while it is shown, so mouse input goes to it and not
  // to the windows behind.
  EXPECT_EQ(gui::CWnd::GetCapture(), &busy);
  // The text can be changed while the window is up, so one window can serve several steps in turn.
  busy.SetTextId(18478);
  EXPECT_EQ(busy.GetDlgItemText(kIdcBusyText), "Saving the configuration...");
  test::CheckDialogLayout(busy.widget(), "admin_busy_window.png");
  // Escape normally cancels a dialog. Here it must not, because the work it announces goes on
  // regardless.
  QTest::keyClick(busy.widget(), Qt::Key_Escape);
  EXPECT_NE(busy.GetSafeHwnd(), nullptr);
  EXPECT_TRUE(busy.IsWindowVisible());
  busy.Hide();
  // Hide destroys the window rather than making it invisible, and the capture has to be given up
  // with it, or the program would get no more mouse input.
  EXPECT_EQ(busy.GetSafeHwnd(), nullptr);
  EXPECT_EQ(gui::CWnd::GetCapture(), nullptr);
}

}  // namespace
}  // namespace orv
