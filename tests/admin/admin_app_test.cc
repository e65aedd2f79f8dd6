// The administration program's start over real installations: which
// installation opens, opening it again, a non-administrator, the main
// frame's toolbar, menus and disabled program help, a second copy of the
// real program that ends at once, and the words of a refusal.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QWidget>
#include <QtTest/QTest>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "admin/admin_app.h"
#include "admin/admin_main_frame.h"
#include "admin/config_document.h"
#include "admin/config_notebook_view.h"
#include "admin/installation_dialogs.h"
#include "adminlib/install_registry.h"
#include "database/control/system_record.h"
#include "guilib/app_settings.h"
#include "guilib/wapp_codes.h"
#include "platform/gui/message_box.h"
#include "platform/gui/win_app.h"
#include "platform/msgbox/orvmsg.h"
#include "tests/admin/support/admin_documents.h"
#include "tests/admin/support/admin_installation.h"
#include "tests/admin/support/admin_program.h"
#include "tests/admin/support/menu_input.h"
#include "tests/guilib/captured_statuses.h"
#include "tests/guilib/dialog_layout.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

class AdminAppTest : public test::AdminProgramTest {
 protected:
  void SetUp() override {
    gui::SetModalHook([this](const gui::ModalInfo& info) {
      boxes_.push_back(info);
      return gui::IDCANCEL;
    });
  }
  void TearDown() override {
    // The main window goes first, with every configuration window in it.
    if (app_ && app_->m_pMainWnd != nullptr) app_->m_pMainWnd->DestroyWindow();
    app_.reset();
    gui::SetModalHook(nullptr);
  }

  // The profile of program 5 remembers `path`.
  void RememberPath(const std::string& path) {
    CAdminApp app;
    app.m_pszProfileName = "kestrali.ini";
    CAppSettings settings(&app);
    settings.SetProgramNumber(kAdminProgramNumber);
    ASSERT_TRUE(settings.SetInstallationPath(path));
  }
  void Start() {
    app_ = std::make_unique<CAdminApp>();
    ASSERT_TRUE(app_->InitInstance());
    ASSERT_NE(app_->m_pMainWnd, nullptr);
  }
  std::vector<CConfigDocument*> Documents() { return test::OpenDocuments(*app_); }
  static gui::CFrameWnd* FrameOf(CConfigDocument* document) {
    gui::POSITION position = document->GetFirstViewPosition();
    gui::CView* view = document->GetNextView(position);
    return view != nullptr ? view->GetParentFrame() : nullptr;
  }

  std::vector<gui::ModalInfo> boxes_;
  std::unique_ptr<CAdminApp> app_;
};

// The refusal's text: each part goes into its own place, also when a part
// itself says "%s".
TEST(AdminRefusalTextTest, EachPartTakesItsOwnPlace) {
  const struct {
    const char* message;
    const char* advice;
    const char* text;
  } cases[] = {
      {"Refused.", "Do this.", "Open: Refused. Do this. Then"},
      {"The file <%s> is gone.", "Do this.", "Open: The file <%s> is gone. Do this. Then"},
      {"Refused.", "Type %s.", "Open: Refused. Type %s. Then"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ADMIN_FillTextPlaces("Open: %s %s Then", {c.message, c.advice}), c.text) << c.message;
  }
  EXPECT_EQ(ADMIN_FillTextPlaces("Only %s", {"one", "two"}), "Only one");
}

TEST_F(AdminAppTest, TheOnlyInstallationOpensAtStart) {
  const uint32_t number = world_.MakeInstallation("inst");
  Start();
  const std::vector<CConfigDocument*> documents = Documents();
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_EQ(documents[0]->GetInstallation(), number);
  EXPECT_EQ(app_->m_pMainWnd->GetWindowText(), "Kestrali Administration");
  gui::CFrameWnd* frame = FrameOf(documents[0]);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetWindowText(), "System - Main office");
  EXPECT_EQ(world_.QueueState("inst"), 1);  // held while open
  EXPECT_TRUE(captured_.codes().empty());
  // The configuration window lies inside the main window's client area.
  auto* main = dynamic_cast<CAdminMainFrame*>(app_->m_pMainWnd);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->MDIGetActive(), frame);
  const gui::RECT area = main->GetClientArea();
  const QRect placed = frame->widget()->geometry();
  EXPECT_GE(placed.top(), area.top);
  EXPECT_GE(placed.left(), area.left);
  test::CheckDialogLayout(main->widget(), "admin_main_frame_document.png");
}

TEST_F(AdminAppTest, MainFrameToolbarStatusBarAndDisabledProgramHelp) {
  Start();  // nothing registered: nothing opens
  EXPECT_TRUE(Documents().empty());
  EXPECT_TRUE(captured_.codes().empty());
  auto* main = dynamic_cast<CAdminMainFrame*>(app_->m_pMainWnd);
  ASSERT_NE(main, nullptr);
  ASSERT_NE(main->GetToolBar(), nullptr);
  ASSERT_EQ(main->GetToolBar()->GetCount(), kAdminToolbarButtons);
  for (int i = 0; i < kAdminToolbarButtons; ++i) EXPECT_EQ(main->GetToolBar()->GetItemID(i), kAdminToolbarCommands[i]);
  ASSERT_NE(main->GetStatusBar(), nullptr);
  EXPECT_EQ(main->GetStatusBar()->GetCount(), 1);
  EXPECT_EQ(main->GetClientArea().top - main->GetToolBar()->widget()->geometry().top(), 44);
  gui::CCmdUI help(kCmdHelpProgram);
  ASSERT_TRUE(main->OnCmdMsg(kCmdHelpProgram, &help));
  EXPECT_FALSE(help.enabled());
  EXPECT_LE(main->widget()->width(), 1024);
  test::CheckDialogLayout(main->widget(), "admin_main_frame.png");
  // The about box: the program's dialog 18800, closed with OK.
  main->SendMessage(gui::WM_COMMAND, kCmdAbout, 0);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].template_id, kIddAbout);
  // The installation list: dialog 17990.
  main->SendMessage(gui::WM_COMMAND, kCmdInstallationList, 0);
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[1].template_id, 17990u);
}

TEST_F(AdminAppTest, TwoInstallationsOpenTheRememberedOneOrNone) {
  struct Case {
    const char* remembered;  // directory of the path in the profile, "" none
    const char* opened;      // "" nothing
  };
  const Case cases[] = {{"second", "second"}, {"first", "first"}, {"", ""}, {"elsewhere", ""}};
  const uint32_t first = world_.MakeInstallation("first");
  test::AdminInstallationOptions options;
  options.name = "Branch office";
  const uint32_t second = world_.MakeInstallation("second", options);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remembered);
    RememberPath(*c.remembered != '\0' ? world_.SystemPath(c.remembered) : "");
    Start();
    const std::vector<CConfigDocument*> documents = Documents();
    if (*c.opened == '\0') {
      EXPECT_TRUE(documents.empty());
    } else {
      ASSERT_EQ(documents.size(), 1u);
      EXPECT_EQ(documents[0]->GetInstallation(), std::string(c.opened) == "first" ? first : second);
    }
    EXPECT_TRUE(captured_.codes().empty());
    TearDown();
    CInstallationList(nullptr).SelectInstallation(0);
    MSG_AtExit();
    gui::AfxSetResourceHandle(program_.source());
    SetUp();
  }
}

// A hidden installation (state 3) is left out of the count at start: with
// one other registered, that one opens alone.
TEST_F(AdminAppTest, AHiddenInstallationIsSkippedAtStart) {
  const uint32_t hidden = world_.MakeInstallation("hidden", {.name = "Hidden"});
  ASSERT_TRUE(INSTREG_Write(world_.list().Registry(),
                            {hidden, kInstallHidden, "Hidden", world_.SystemPath("hidden")}).ok());
  const uint32_t shown = world_.MakeInstallation("shown", {.name = "Shown"});
  Start();
  const std::vector<CConfigDocument*> documents = Documents();
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_EQ(documents[0]->GetInstallation(), shown);
  EXPECT_EQ(world_.QueueState("hidden"), 3);  // never opened
  EXPECT_TRUE(captured_.codes().empty());
}

// Installations > Remove of the installation being edited is refused with
// the reason, and the installation stays registered and open. A start whose
// current installation was removed meanwhile offers the others (here the
// only one left opens), with no error.
TEST_F(AdminAppTest, TheOpenInstallationIsNotRemovedAndAGoneCurrentOneOpensTheOthers) {
  const uint32_t number = world_.MakeInstallation("inst");
  const uint32_t other = world_.MakeInstallation("other", {.name = "Other"});
  CInstallationList(nullptr).SelectInstallation(number);
  Start();
  ASSERT_EQ(Documents().size(), 1u);
  ASSERT_EQ(Documents()[0]->GetInstallation(), number);
  int lists = 0;
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    boxes_.push_back(info);
    if (info.template_id != kIddInstallations) return int(gui::IDCANCEL);
    ++lists;
    auto* names = qobject_cast<QListWidget*>(info.window->GetDlgItem(kIdcInstallationNames)->widget());
    EXPECT_NE(names, nullptr);
    if (names == nullptr) return int(gui::IDCANCEL);
    const QList<QListWidgetItem*> rows = names->findItems("Main office", Qt::MatchExactly);
    EXPECT_EQ(rows.size(), 1);
    if (rows.size() != 1) return int(gui::IDCANCEL);
    names->setCurrentItem(rows[0]);
    QTest::mouseClick(info.window->GetDlgItem(kIdcInstallationRemove)->widget(), Qt::LeftButton);
    return int(gui::IDCANCEL);
  });
  QWidget* main = app_->m_pMainWnd->widget();
  main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(main, 2000));
  ASSERT_NO_FATAL_FAILURE(test::ChooseMenuItem(app_->m_pMainWnd, kCmdInstallationList, test::MenuInput::kMouse));
  EXPECT_EQ(lists, 1);
  ASSERT_EQ(captured_.codes().size(), 1u);
  EXPECT_EQ(captured_.codes()[0], kApInstallationOpen);
  for (const gui::ModalInfo& box : boxes_) EXPECT_NE(box.template_id, kIddRemoveInstallation);
  CInstallationSettings settings;
  EXPECT_TRUE(world_.list().LoadInstallation(number, &settings, true).ok());
  ASSERT_EQ(Documents().size(), 1u);

  // Removed while no program has it open; it stays the family's current one.
  TearDown();
  SetUp();
  ASSERT_TRUE(world_.list().DeleteInstallation(number).ok());
  ASSERT_EQ(MSG_GetCurrentInstallation(), number);
  captured_.codes().clear();
  Start();
  EXPECT_TRUE(captured_.codes().empty());
  ASSERT_EQ(Documents().size(), 1u);
  EXPECT_EQ(Documents()[0]->GetInstallation(), other);
}

TEST_F(AdminAppTest, OpeningAgainBringsTheWindowBack) {
  world_.MakeInstallation("inst");
  Start();
  ASSERT_EQ(Documents().size(), 1u);
  gui::CFrameWnd* frame = FrameOf(Documents()[0]);
  frame->ShowWindow(gui::SW_SHOWMINIMIZED);
  ASSERT_TRUE(frame->IsIconic());
  app_->OpenInstallation();
  ASSERT_EQ(Documents().size(), 1u);
  EXPECT_EQ(FrameOf(Documents()[0]), frame);
  EXPECT_FALSE(frame->IsIconic());
  EXPECT_TRUE(captured_.codes().empty());
}

TEST_F(AdminAppTest, ClosingWithChangesAndCancelKeepsEverythingOpen) {
  const uint32_t first = world_.MakeInstallation("inst");
  test::AdminInstallationOptions options;
  options.name = "Branch office";
  const uint32_t second = world_.MakeInstallation("second", options);
  Start();
  ASSERT_EQ(Documents().size(), 0u);  // two registered, no path remembered
  world_.list().SelectInstallation(first);
  app_->OpenInstallation();
  world_.list().SelectInstallation(second);
  app_->OpenInstallation();
  ASSERT_EQ(Documents().size(), 2u);
  // An edit in the second document's records.
  DbTable* system = Documents()[1]->GetSystemRecord();
  DbSystemRecord record = DB_GetSystem(system);
  record.backup_timeout += 60;
  DB_PutSystem(system, record);
  gui::CWnd* main = app_->m_pMainWnd;
  boxes_.clear();
  main->SendMessage(gui::WM_CLOSE);
  ASSERT_EQ(boxes_.size(), 1u);  // the first document has nothing to save
  EXPECT_EQ(boxes_[0].type & 0xF, gui::MB_YESNOCANCEL);
  EXPECT_NE(main->GetSafeHwnd(), nullptr);
  EXPECT_TRUE(main->IsWindowVisible());
  EXPECT_EQ(Documents().size(), 2u);
  EXPECT_EQ(world_.QueueState("inst"), 1);
  EXPECT_EQ(world_.QueueState("second"), 1);
}

TEST_F(AdminAppTest, AnAccountThatIsNoAdministratorOpensNothing) {
  test::AdminInstallationOptions options;
  options.account_is_admin = false;
  world_.MakeInstallation("inst", options);
  Start();
  EXPECT_TRUE(Documents().empty());
  EXPECT_EQ(captured_.codes(), std::vector<StatusCode>{kWappNotAdministrator});
  EXPECT_EQ(world_.QueueState("inst"), 3);
}

TEST_F(AdminAppTest, ASecondRealProgramEndsAtOnceAndRaisesTheFirst) {
  Start();
  app_->m_pMainWnd->ShowWindow(gui::SW_SHOWMINIMIZED);
  test::ChildOptions options;
  options.env = {"ORV_MSG_DIR=" + program_.mailboxes(), "ORV_PROFILE_DIR=" + program_.path(),
                 "QT_QPA_PLATFORM=offscreen"};
  test::ChildProcess second({std::string(ORV_ADMIN_DIR) + "/admin"}, options);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.Wait(20000), 0);
  // The first copy is told to come to the front.
  for (int i = 0; i < 500 && app_->m_pMainWnd->IsIconic(); ++i) QTest::qWait(10);
  EXPECT_FALSE(app_->m_pMainWnd->IsIconic());
}

TEST_F(AdminAppTest, TheEndOfTheSessionClosesWithoutSavingAndGivesTheQueueBack) {
  world_.MakeInstallation("inst");
  Start();
  ASSERT_EQ(Documents().size(), 1u);
  ASSERT_EQ(world_.QueueState("inst"), 1);
  const std::string stored = world_.Dump("inst", test::AdminRecords::kSystem);
  // An edit that is not saved.
  DbTable* system = Documents()[0]->GetSystemRecord();
  DbSystemRecord record = DB_GetSystem(system);
  record.backup_timeout += 60;
  DB_PutSystem(system, record);
  boxes_.clear();
  app_->EndSession();
  EXPECT_TRUE(boxes_.empty());  // nobody is asked
  EXPECT_EQ(app_->m_pMainWnd->GetSafeHwnd(), nullptr);
  EXPECT_TRUE(Documents().empty());
  EXPECT_EQ(world_.QueueState("inst"), 3);
  EXPECT_EQ(world_.Dump("inst", test::AdminRecords::kSystem), stored);
  EXPECT_TRUE(captured_.codes().empty());
}

// A stop signal (a logout, a service stop) to the real program while it
// holds the queue of its open configuration: it ends as on exit.
TEST_F(AdminAppTest, AStopSignalEndsTheRealProgramAndGivesTheQueueBack) {
  const uint32_t number = world_.MakeInstallation("inst");
  // The program finds its registry and resources beside its own file.
  const std::string program = program_.path() + "/admin";
  std::filesystem::copy_file(std::string(ORV_ADMIN_DIR) + "/admin", program,
                             std::filesystem::copy_options::overwrite_existing);
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    test::ChildOptions options;
    options.default_signals = true;
    options.env = {"ORV_MSG_DIR=" + program_.mailboxes(), "ORV_PROFILE_DIR=" + program_.path(),
                   "QT_QPA_PLATFORM=offscreen"};
    test::ChildProcess admin({program}, options);
    ASSERT_TRUE(admin.started());
    for (int i = 0; i < 3000 && world_.QueueState("inst") != 1 && admin.Running(); ++i) QTest::qWait(10);
    ASSERT_EQ(world_.QueueState("inst"), 1);  // held while its configuration is open
    // The installation it chose at start is the family's current one, for
    // every program of the family to see.
    EXPECT_EQ(MSG_GetCurrentInstallation(), number);
    admin.Signal(signal);
    EXPECT_EQ(admin.Wait(30000), 0);
    EXPECT_EQ(world_.QueueState("inst"), 3);
  }
}

// The real program (its own main, with a driver that brings it into a
// state with the toolkit's key events) ended by a stop signal in each state:
// it ends cleanly (exit 0), its windows and its application gone before the
// process's exit handlers run (the help window stays open until then), and
// gives the queue back.
TEST_F(AdminAppTest, AStopSignalEndsTheRealProgramCleanlyInEveryState) {
  world_.MakeInstallation("inst");
  const std::string program = program_.path() + "/admin_state_child";
  std::filesystem::copy_file(ADMIN_STATE_CHILD, program, std::filesystem::copy_options::overwrite_existing);
  const char* const kStates[] = {"open", "help"};
  for (const char* state : kStates) {
    for (int signal : {SIGTERM, SIGINT}) {
      SCOPED_TRACE(std::string(state) + " " + std::to_string(signal));
      test::ChildOptions options;
      options.default_signals = true;
      options.pipe_stdout = true;
      options.stderr_file = program_.path() + "/child.err";
      options.env = {"ORV_MSG_DIR=" + program_.mailboxes(), "ORV_PROFILE_DIR=" + program_.path(),
                     "QT_QPA_PLATFORM=offscreen", std::string("ORV_TEST_ADMIN_STATE=") + state};
      test::ChildProcess admin({program}, options);
      ASSERT_TRUE(admin.started());
      ASSERT_EQ(admin.ReadLine(60000), "ready") << test::ReadText(program_.path() + "/child.err");
      EXPECT_EQ(world_.QueueState("inst"), 1);
      admin.Signal(signal);
      EXPECT_EQ(admin.Wait(30000), 0) << test::ReadText(program_.path() + "/child.err");
      EXPECT_EQ(world_.QueueState("inst"), 3);
    }
  }
}

}  // namespace
}  // namespace orv
