// The installation dialogs over real installations: the list with an empty
// registry reached through the installation choice, adding by browsing a
// computer in the browser's window (its reported path and job-queue name)
// and by locating on a share (Retry and Cancel for a directory without
// database files), OK with nothing chosen, removing with and without the
// job-queue database, the remembered login (user upper-cased, password as
// typed, fields empty), the computer browser's failures, the keyboard, and
// screenshots.
#include "admin/installation_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QEvent>
#include <QPointer>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "admin/dialog_support.h"
#include "adminlib/install_registry.h"
#include "adminlib/job_queue.h"
#include "guilib/login_dialogs.h"
#include "guilib/suite_app.h"
#include "platform/gui/combo_box.h"
#include "platform/gui/edit.h"
#include "platform/gui/list_box.h"
#include "platform/gui/message_box.h"
#include "service/channel_messages.h"
#include "service/message_header.h"
#include "tests/admin/support/admin_installation.h"
#include "tests/admin/support/admin_resources.h"
#include "tests/admin/support/control_checks.h"
#include "tests/admin/support/tab_order.h"
#include "tests/guilib/captured_statuses.h"
#include "tests/guilib/dialog_layout.h"
#include "tests/guilib/program_messages.h"
#include "tests/helpers/installation_service.h"

namespace orv {
namespace {

using gui::UINT;
namespace fs = std::filesystem;

// Gives the names in row order, so comparing the result with a vector checks the order of the list
// as well as its contents.
std::vector<std::string> Texts(QListWidget* list) {
  std::vector<std::string> texts;
  for (int i = 0; i < list->count(); ++i) texts.push_back(list->item(i)->text().toStdString());
  return texts;
}

// The cast is unchecked, as in ComboOf: `id` must name a control of that kind in the dialog now
// open. EditOf differs in that qobject_cast gives null when the control's widget is no line edit.
QListWidget* ListOf(const gui::ModalInfo& info, UINT id) {
  return static_cast<gui::CListBox*>(info.window->GetDlgItem(id))->list();
}
QComboBox* ComboOf(const gui::ModalInfo& info, UINT id) {
  return static_cast<gui::CComboBox*>(info.window->GetDlgItem(id))->combo();
}
QLineEdit* EditOf(const gui::ModalInfo& info, UINT id) {
  return qobject_cast<QLineEdit*>(info.window->GetDlgItem(id)->widget());
}
std::string TextOf(const gui::ModalInfo& info, UINT id) {
  return static_cast<gui::CDialog*>(info.window)->GetDlgItemText(id);
}
// The click is handled before this returns. When the button opens a child dialog, the modal hook
// runs again for that child, nested in the caller's handler, so the line after a Click already
// sees what the child did.
void Click(const gui::ModalInfo& info, UINT id) {
  QTest::mouseClick(info.window->GetDlgItem(id)->widget(), Qt::LeftButton);
}
// Clears the field first, so the text replaces whatever the dialog had filled in, and then sends
// real key events, so length limits and change handling apply as they do for a user.
void Type(const gui::ModalInfo& info, UINT id, const char* text) {
  QLineEdit* edit = EditOf(info, id);
  edit->setFocus();
  edit->clear();
  QTest::keyClicks(edit, text);
}

// The modal hook answers by template id (0: a message box).
using Handler = std::function<int(const gui::ModalInfo&)>;
// The hook owns a copy of the map, but the handlers inside capture the test's locals by reference.
// Those locals must outlive each DoModal, and a loop must call Answer again before the next turn
// opens a dialog. A handler returns the button that ends its dialog, or 0 when the keys it sent
// have already settled the outcome.
void Answer(std::map<UINT, Handler> handlers) {
  gui::SetModalHook([handlers](const gui::ModalInfo& info) {
    auto it = handlers.find(info.template_id);
    // A dialog without a handler fails the test and is cancelled, so that the run goes on instead
    // of waiting for input.
    if (it == handlers.end()) {
      ADD_FAILURE() << "unexpected dialog " << info.template_id << " " << info.text;
      return gui::IDCANCEL;
    }
    return it->second(info);
  });
}

// While alive: `act` runs on the computer browser's window each time it
// shows, queued behind its show event.
class BrowserShown : public QObject {
 public:
  explicit BrowserShown(std::function<void(QWidget*)> act) : act_(std::move(act)) {
    // A filter on the application object sees events on their way to other objects, which is how a
    // window created inside BrowseComputer is caught without a pointer to it.
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~BrowserShown() override { QCoreApplication::instance()->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(object);
    // The window is recognised by its object name alone. A renamed browser window would never
    // trigger `act_`, and the window would stay open waiting for a user.
    if (event->type() == QEvent::Show && widget != nullptr && widget->objectName() == "orv_computer_browser") {
      // The call runs later from the event loop, when the window may already be gone; the QPointer
      // turns null in that case and the action is skipped. With `this` as the context object, a
      // call still pending when the BrowserShown is destroyed is dropped too.
      QPointer<QWidget> browser(widget);
      QMetaObject::invokeMethod(
          this, [this, browser] { if (!browser.isNull()) act_(browser); }, Qt::QueuedConnection);
    }
    // False lets the show event go on to the window; the filter only watches.
    return false;
  }

 private:
  std::function<void(QWidget*)> act_;
};

// In the computer browser's window: the computer's name typed finds it in
// the list, and Enter takes it.
void ChooseComputer(QWidget* browser, const char* name) {
  auto* list = browser->findChild<QListWidget*>();
  // A failed ASSERT leaves only this helper, not the test that called it. The window then stays
  // open, which is why the callers close it if it is still visible afterwards.
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->findItems(name, Qt::MatchExactly).size(), 1);
  // The list's type-ahead makes the matching item current; nothing is selected directly, so this
  // also checks that the list takes the keys.
  QTest::keyClicks(list, name);
  ASSERT_NE(list->currentItem(), nullptr);
  EXPECT_EQ(list->currentItem()->text().toStdString(), name);
  QTest::keyClick(list, Qt::Key_Return);
}

// Holds what the tests share: a made world with its registry list and server lister, the loaded
// resources and the captured statuses. The modal hook, the list opener and the environment
// variable belong to the whole process, so they are reset after each test.
class InstallationDialogsTest : public ::testing::Test {
 protected:
  // The captured codes are static and would carry over from an earlier test, upsetting the checks
  // that no status was reported.
  void SetUp() override { test::CapturedStatuses::codes().clear(); }
  void TearDown() override {
    // The hook still refers to locals of the test that has just ended, so it must go before
    // another dialog can open.
    gui::SetModalHook(nullptr);
    LOGINDLG_SetInstallationListOpener(nullptr);
    unsetenv("ORV_BROWSE_COMPUTER");
  }

  // The share path through which the server reaches a made installation.
  std::string SharePath(const std::string& directory) const {
    return world_.SystemPath(directory);
  }
  // Names come in the registry's listing order. An entry written with kInstallHidden is included,
  // which the removal test relies on when it expects "Keep" to remain.
  std::vector<std::string> Registered(CInstallationList* list) {
    std::vector<CInstallationList::ListedInstallation> listed;
    EXPECT_TRUE(list->ListInstallations(&listed, false).ok());
    std::vector<std::string> names;
    for (const auto& entry : listed) names.push_back(entry.name);
    return names;
  }
  // Counts regular files directly in the directory and does not descend into subdirectories. A
  // directory that does not exist makes the iterator throw, so the installation must have been
  // made first.
  size_t FileCount(const std::string& directory) {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(world_.HostDirectory(directory))) {
      count += entry.is_regular_file() ? 1 : 0;
    }
    return count;
  }

  test::AdminWorld world_;
  test::AdminResources resources_;
  test::CapturedStatuses statuses_;
};

// An empty registry: the choice opens the installation list; Add browses the
// computer, which reports its installation with the job queue's name; OK
// registers it, the list shows it selected with its path, and the choice
// then takes it.
TEST_F(InstallationDialogsTest, EmptyRegistryListAddsByBrowsingAComputer) {
  const uint32_t made = world_.MakeInstallation("inst1", {.name = "Main office"});
  ASSERT_NE(made, 0u);
  // Making an installation also registers it. Deleting the entry empties the registry while the
  // files stay on disk, so the dialog has something to find.
  ASSERT_TRUE(world_.list().DeleteInstallation(made).ok());  // known to the server only
  // Answers the path request with this installation's share path. It must stay alive until the
  // dialogs are done, and it keeps the request type that is checked at the end.
  test::InstallationServiceStandIn service(test::kAdminServer,
                                          test::InstallationPathReply(SharePath("inst1")));
  // The program: its directory holds the registry and the network library.
  const std::string program = world_.HostDirectory("program");
  fs::create_directories(program);
  test::ProgramDirectory program_directory(program);
  // Browsing loads this library from the program directory; without the copy BrowseComputer
  // returns 2 and reports a status, as ComputerBrowserFailures shows.
  fs::copy_file(fs::path(ORV_ADMIN_DIR) / kNetworkUiLibrary, fs::path(program) / kNetworkUiLibrary);
  CSuiteApp app("admin");
  ASSERT_TRUE(app.CreateObjects(program).ok());
  // Must come before ChooseInstallation, which reaches the installation list through what is
  // installed here.
  ADMIN_InstallInstallationDialogs();
  // Browse shows the network's computers; the user picks the server.
  int browsers = 0;
  BrowserShown browser([&](QWidget* window) {
    ++browsers;
    ChooseComputer(window, "TESTHOST");
    // Closes a window that ChooseComputer failed to finish, so that the modal browser cannot hold
    // up the test.
    if (window->isVisible()) window->close();
  });

  int lists = 0;
  Answer({{kIddInstallations,
           [&](const gui::ModalInfo& info) {
             ++lists;
             // The checks up to the Add click describe the empty state: no rows, the "none
             // selected" text in place of a path, and Remove disabled.
             EXPECT_EQ(ListOf(info, kIdcInstallationNames)->count(), 0);
             EXPECT_EQ(TextOf(info, kIdcInstallationPath), ADMIN_LoadText(kIdsNoInstallationSelected));
             EXPECT_FALSE(info.window->GetDlgItem(kIdcInstallationRemove)->IsWindowEnabled());
             // The whole add dialog runs inside this click, through the other handler below. When
             // it returns, the installation is registered and the list refilled.
             Click(info, kIdcInstallationAdd);
             EXPECT_EQ(Texts(ListOf(info, kIdcInstallationNames)), std::vector<std::string>{"Main office"});
             EXPECT_EQ(ListOf(info, kIdcInstallationNames)->currentRow(), 0);
             EXPECT_EQ(TextOf(info, kIdcInstallationPath), SharePath("inst1"));
             EXPECT_TRUE(info.window->GetDlgItem(kIdcInstallationRemove)->IsWindowEnabled());
             return gui::IDOK;
           }},
          {kIddAddInstallation, [&](const gui::ModalInfo& info) {
             // The focus may be nowhere when no window of the application is active; focusWidget()
             // is then null and the check lets that pass.
             EXPECT_TRUE(info.window->GetDlgItem(kIdcAddBrowse)->widget()->hasFocus() ||
                         QApplication::focusWidget() == nullptr);
             // Returns once the browser's window has closed and the computer has answered, so the
             // server, path and name fields can be read straight away.
             Click(info, kIdcAddBrowse);
             EXPECT_EQ(browsers, 1);
             EXPECT_EQ(TextOf(info, kIdcAddServer), "TESTHOST");
             QComboBox* paths = ComboOf(info, kIdcAddPaths);
             EXPECT_EQ(paths->count(), 1);
             EXPECT_EQ(paths->currentText().toStdString(), SharePath("inst1"));
             EXPECT_EQ(TextOf(info, kIdcAddName), "Main office");
             return gui::IDOK;
           }}});
  EXPECT_EQ(ChooseInstallation(app.GetInstallationList()), 1);
  EXPECT_EQ(lists, 1);
  EXPECT_EQ(Registered(app.GetInstallationList()), std::vector<std::string>{"Main office"});
  EXPECT_EQ(service.request_type(), kMsgInstallationPathRequest);
  EXPECT_TRUE(test::CapturedStatuses::codes().empty());
}

// No path reported and a server typed: OK locates by hand. A directory
// without database files asks Retry or Cancel; Retry keeps the dialog for
// another directory, which is registered under its path text.
TEST_F(InstallationDialogsTest, LocatingOnAShareRetriesAndRegistersThePathAsName) {
  const uint32_t made = world_.MakeInstallation("inst2", {.name = "Branch"});
  ASSERT_NE(made, 0u);
  ASSERT_TRUE(world_.list().DeleteInstallation(made).ok());
  // The registry is compared with this count and not with zero, so the test does not depend on
  // what the world registers by itself.
  const size_t before = Registered(&world_.list()).size();
  int boxes = 0;
  Answer({{kIddAddInstallation,
           [&](const gui::ModalInfo& info) {
             // Only the server is filled in and no path is offered, so OK leads on to the path
             // dialog for that computer.
             Type(info, kIdcAddServer, "TESTHOST");
             return gui::IDOK;
           }},
          {kIddInstallationPath,
           [&](const gui::ModalInfo& info) {
             QComboBox* volumes = ComboOf(info, kIdcPathVolumes);
             // The computer's drives, then its shares; "C:" selected first.
             EXPECT_EQ(volumes->itemText(0).toStdString(), "C:");
             EXPECT_EQ(volumes->currentText().toStdString(), "C:");
             const std::string path = world_.SystemPath("inst2");
             // Splits a path of the form \\computer\share\rest. For \\TESTHOST\vol\inst2 the
             // search from 2 skips the leading backslashes and finds the one at 10, so share_at is
             // 11 and rest_at is 14: the share is "vol" and the rest is "\inst2", with its
             // backslash kept.
             const size_t share_at = path.find('\\', 2) + 1, rest_at = path.find('\\', share_at);
             const int share = volumes->findText(QString::fromStdString(path.substr(share_at, rest_at - share_at)));
             // findText gives -1 for a missing share, and row 0 is "C:", so a share must have a
             // row above 0.
             EXPECT_GT(share, 0);
             volumes->setCurrentIndex(share);
             Type(info, kIdcPathDirectory, "\\no\\such\\directory");
             // Enter acts as OK. The box opens and is answered with Retry before keyClick returns,
             // so `boxes` can be checked on the next line.
             QTest::keyClick(EditOf(info, kIdcPathDirectory), Qt::Key_Return);
             EXPECT_EQ(boxes, 1);  // Retry: still open
             // The share chosen above is still selected, so only the directory part is typed. It
             // is accepted without a second box: `boxes` is still 1 at the end.
             Type(info, kIdcPathDirectory, path.substr(rest_at).c_str());
             QTest::keyClick(EditOf(info, kIdcPathDirectory), Qt::Key_Return);
             // The second Enter has already ended the dialog, so the hook adds no answer of its
             // own.
             return 0;
           }},
          {0, [&](const gui::ModalInfo& info) {
             ++boxes;
             EXPECT_EQ(info.text, ADMIN_LoadText(kIdsLocateNoDatabase));
             EXPECT_EQ(info.caption, ADMIN_LoadText(kIdsLocateCaption));
             EXPECT_EQ(info.type, gui::MB_RETRYCANCEL | gui::MB_ICONSTOP);
             return gui::IDRETRY;
           }}});
  CAddInstallationDlg dialog(&world_.list(), &world_.lister(), nullptr);
  EXPECT_EQ(dialog.DoModal(), gui::IDOK);
  const std::vector<std::string> names = Registered(&world_.list());
  // Stops here on a wrong count, because back() on an empty vector is undefined.
  ASSERT_EQ(names.size(), before + 1);
  // Locating by hand yields no job-queue name: the entry is called by its path and not "Branch".
  EXPECT_EQ(names.back(), SharePath("inst2"));
  EXPECT_EQ(boxes, 1);
  // Every use of the server is released.
  ServerUseEntry entry;
  // The lister may have dropped the server altogether, which is just as good as a count of 0.
  if (world_.lister().FindServer(test::kAdminServer, &entry)) {
    EXPECT_EQ(entry.use_count, 0);
  }
}

// In both cases the add dialog is answered with OK, yet DoModal must give IDCANCEL: once because
// no server was typed, once because Cancel ended the search for a directory.
TEST_F(InstallationDialogsTest, CancelledLocatingOrNothingChosenRegistersNothing) {
  const size_t before = Registered(&world_.list()).size();
  struct Case {
    const char* server;     // typed into 104 (empty: none)
    int box_answer;         // the Retry/Cancel box's answer
  };
  for (const Case& c : {Case{"", 0}, Case{"TESTHOST", gui::IDCANCEL}}) {
    SCOPED_TRACE(c.server);
    Answer({{kIddAddInstallation,
             [&](const gui::ModalInfo& info) {
               if (c.server[0] != '\0') Type(info, kIdcAddServer, c.server);
               return gui::IDOK;
             }},
            {kIddInstallationPath,
             [&](const gui::ModalInfo& info) {
               // The volume is left as the dialog selected it; only the directory is typed.
               Type(info, kIdcPathDirectory, "\\empty");
               return gui::IDOK;
             }},
            {0, [&](const gui::ModalInfo&) { return c.box_answer; }}});
    CAddInstallationDlg dialog(&world_.list(), &world_.lister(), nullptr);
    EXPECT_EQ(dialog.DoModal(), gui::IDCANCEL);
    EXPECT_EQ(Registered(&world_.list()).size(), before);
  }
}

// The login the path dialog asks for when the server cannot be attached:
// Cancel closes the path dialog.
TEST_F(InstallationDialogsTest, CancelledLoginClosesThePathDialog) {
  // Installs the login dialog that the path dialog calls for; the last line of the test takes it
  // out again, since TearDown does not.
  LOGINDLG_Install();
  // Names S0, S1 and so on fill every slot. The table must be empty at the start, otherwise an
  // AddServer before the last would be refused and the ASSERT would stop the test.
  for (uint32_t i = 0; i < kServerTableCapacity; ++i) {  // a full table refuses the attachment
    ServerUseEntry entry{};
    std::snprintf(entry.name, sizeof(entry.name), "S%u", i);
    ASSERT_TRUE(world_.lister().AddServer(&entry).ok());
  }
  int logins = 0;
  // The path dialog's own handler returns 0, so the IDCANCEL that DoModal gives comes from the
  // cancelled login and not from the hook.
  Answer({{kIddLogin, [&](const gui::ModalInfo&) { return ++logins, gui::IDCANCEL; }},
          {kIddInstallationPath, [&](const gui::ModalInfo&) { return 0; }}});
  CInstallationPathDlg dialog(nullptr, test::kAdminServer, &world_.lister());
  EXPECT_EQ(dialog.DoModal(), gui::IDCANCEL);
  EXPECT_EQ(logins, 1);
  EXPECT_FALSE(dialog.machine().IsAttached());
  NETWORK_SetLoginDialog(nullptr);
}

// Removing: the registry entry always goes; the job-queue database only
// with the check box. The list shows every state and keeps its selection
// across a refill.
TEST_F(InstallationDialogsTest, RemoveWithAndWithoutTheJobQueueDatabase) {
  const uint32_t keep = world_.MakeInstallation("keep", {.name = "Keep"});
  const uint32_t plain = world_.MakeInstallation("plain", {.name = "Plain"});
  const uint32_t whole = world_.MakeInstallation("whole", {.name = "Whole"});
  // Writes the entry again under the number it already has, which changes its state to hidden
  // without adding a second "Keep".
  ASSERT_TRUE(INSTREG_Write(world_.list().Registry(),
                            {keep, kInstallHidden, "Keep", world_.SystemPath("keep")}).ok());
  // Taken before either removal, as the measure for what is left on disk afterwards.
  const size_t plain_files = FileCount("plain"), whole_files = FileCount("whole");
  struct Case {
    const char* name;
    bool job_queue;
  };
  // The turns build on each other and cannot be swapped: the first starts from Keep, Plain, Whole
  // and leaves Keep, Whole; the second starts from those two and leaves Keep.
  for (const Case& c : {Case{"Plain", false}, Case{"Whole", true}}) {
    SCOPED_TRACE(c.name);
    Answer({{kIddInstallations,
             [&](const gui::ModalInfo& info) {
               QListWidget* names = ListOf(info, kIdcInstallationNames);
               const std::vector<std::string> shown = Texts(names);
               EXPECT_EQ(shown.front(), "Keep");  // state 3 is listed too
               // The index of the name is its row: 1 for Plain in the first turn, and 1 again for
               // Whole in the second, since Plain is gone by then. A name not found gives the row
               // after the last.
               const int row = static_cast<int>(std::find(shown.begin(), shown.end(), c.name) - shown.begin());
               names->setCurrentRow(row);
               // Changing the row alone must update the path shown; no click or Enter is sent.
               EXPECT_EQ(TextOf(info, kIdcInstallationPath), world_.SystemPath(c.job_queue ? "whole" : "plain"));
               Click(info, kIdcInstallationRemove);
               // Refilled without the removed installation.
               const std::vector<std::string> left =
                   c.job_queue ? std::vector<std::string>{"Keep"} : std::vector<std::string>{"Keep", "Whole"};
               EXPECT_EQ(Texts(names), left);
               return gui::IDOK;
             }},
            {kIddRemoveInstallation, [&](const gui::ModalInfo& info) {
               EXPECT_EQ(TextOf(info, kIdcRemoveName), c.name);
               EXPECT_EQ(TextOf(info, kIdcRemovePath), world_.SystemPath(c.job_queue ? "whole" : "plain"));
               // The box is ticked for Whole only; for Plain it stays as the dialog opened it,
               // which must mean that the files are kept.
               if (c.job_queue) Click(info, kIdcRemoveJobQueue);
               return gui::IDOK;
             }}});
    CInstallationsDlg dialog(&world_.list(), &world_.lister(), nullptr);
    EXPECT_EQ(dialog.DoModal(), gui::IDOK);
  }
  EXPECT_EQ(Registered(&world_.list()), std::vector<std::string>{"Keep"});
  // Removing without the check box leaves each file in place. With it the directory has fewer
  // files but need not be empty, hence the looser comparison for Whole.
  EXPECT_EQ(FileCount("plain"), plain_files);
  EXPECT_LT(FileCount("whole"), whole_files);
  (void)plain;
  (void)whole;
  EXPECT_TRUE(test::CapturedStatuses::codes().empty());
}

// An installation is registered behind the open dialog's back and the list refilled; Beta, chosen
// before, must still be the current row.
TEST_F(InstallationDialogsTest, ListKeepsItsSelectionAcrossARefill) {
  world_.MakeInstallation("a", {.name = "Alpha"});
  world_.MakeInstallation("b", {.name = "Beta"});
  Answer({{kIddInstallations, [&](const gui::ModalInfo& info) {
             ListOf(info, kIdcInstallationNames)->setCurrentRow(1);
             uint32_t number = 0;
             EXPECT_TRUE(world_.list().RegisterInstallation("C:\\aa", "Aardvark", &number).ok());
             static_cast<CInstallationsDlg*>(info.window)->Fill();
             // The list follows the order of registration and not the alphabet: Aardvark comes
             // last, so Beta stays at row 1.
             EXPECT_EQ(Texts(ListOf(info, kIdcInstallationNames)),
                       (std::vector<std::string>{"Alpha", "Beta", "Aardvark"}));
             EXPECT_EQ(ListOf(info, kIdcInstallationNames)->currentRow(), 1);
             return gui::IDOK;
           }}});
  CInstallationsDlg dialog(&world_.list(), &world_.lister(), nullptr);
  EXPECT_EQ(dialog.DoModal(), gui::IDOK);
  CInstallationsDlg refused(nullptr, &world_.lister(), nullptr);
  gui::SetModalHook(nullptr);
}

// The remembered login: fields for the password start empty; the user
// name is upper-cased, the password kept exactly as typed; a confirmation
// that differs (in case too) shows 17986 and stays; untouched password
// fields keep the remembered password.
TEST_F(InstallationDialogsTest, RememberedLogin) {
  ASSERT_TRUE(world_.list().WriteRememberedLogin("OLDUSER", "Old-Secret").ok());
  struct Case {
    const char* user;
    const char* password;  // null: the fields left untouched
    const char* again;
    bool mismatch;
    const char* stored_user;
    const char* stored_password;
  };
  // Each row starts from what the one before stored. The first stores OPERATOR with lower-pw; the
  // second differs in case between its two passwords, so both values stay; the third changes the
  // user to THIRD and leaves the password fields alone, so lower-pw stays.
  const Case cases[] = {
      {"operator", "lower-pw", "lower-pw", false, "OPERATOR", "lower-pw"},
      {"other", "abc", "ABC", true, "OPERATOR", "lower-pw"},
      {"third", nullptr, nullptr, false, "THIRD", "lower-pw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    int boxes = 0;
    Answer({{kIddRememberedLogin,
             [&](const gui::ModalInfo& info) {
               // The remembered user is filled in, but the passwords are not. An empty pair of
               // password fields therefore stands for "unchanged".
               EXPECT_FALSE(EditOf(info, kIdcLoginUserName)->text().isEmpty());
               for (UINT id : {kIdcLoginPasswordFirst, kIdcLoginPasswordAgain}) {
                 EXPECT_TRUE(EditOf(info, id)->text().isEmpty());
                 EXPECT_EQ(EditOf(info, id)->echoMode(), QLineEdit::Password);
               }
               auto limit = [&](UINT id) { return static_cast<gui::CEdit*>(info.window->GetDlgItem(id))->GetLimitText(); };
               EXPECT_EQ(limit(kIdcLoginUserName), 256);
               EXPECT_EQ(limit(kIdcLoginPasswordFirst), 128);
               EXPECT_EQ(limit(kIdcLoginPasswordAgain), 128);
               Type(info, kIdcLoginUserName, c.user);
               if (c.password != nullptr) {
                 Type(info, kIdcLoginPasswordFirst, c.password);
                 Type(info, kIdcLoginPasswordAgain, c.again);
               }
               // Enter in the user field acts as OK, and a mismatch box has been shown and
               // answered by the time this returns.
               QTest::keyClick(EditOf(info, kIdcLoginUserName), Qt::Key_Return);
               EXPECT_EQ(boxes, c.mismatch ? 1 : 0);
               // After a mismatch the dialog is still open and has to be cancelled here; otherwise
               // Enter has already closed it with OK.
               return c.mismatch ? gui::IDCANCEL : 0;
             }},
            {0, [&](const gui::ModalInfo& info) {
               ++boxes;
               EXPECT_EQ(info.text, ADMIN_LoadText(kIdsLoginMismatch));
               return gui::IDOK;
             }}});
    CRememberedLoginDlg dialog(&world_.list(), &world_.lister(), nullptr);
    EXPECT_EQ(dialog.DoModal(), c.mismatch ? gui::IDCANCEL : gui::IDOK);
    char user[kServerAccountSize] = {}, password[kServerPasswordSize] = {};
    // Reads the login back from the registry, so the check covers what was stored and not what the
    // dialog held.
    ASSERT_TRUE(world_.list().ReadRememberedLogin(user, sizeof(user), password).ok());
    EXPECT_STREQ(user, c.stored_user);
    EXPECT_STREQ(password, c.stored_password);
    // An accepted login also becomes the lister's default for attaching to servers, with the same
    // upper-cased user and unchanged password.
    if (!c.mismatch) {
      EXPECT_STREQ(world_.lister().DefaultUser(), c.stored_user);
      EXPECT_STREQ(world_.lister().DefaultPassword(), c.stored_password);
    }
  }
}

// Return value 1 means a computer was chosen and its name written; 2 means none was, and the
// caller's name must stay "kept". A failure reports one status, while Escape reports nothing.
TEST_F(InstallationDialogsTest, ComputerBrowserFailures) {
  const std::string program = world_.HostDirectory("program");
  fs::create_directories(program);
  gui::CWinApp::SetProgramDirectory(program);
  CSuiteApp app("admin");  // statuses are reported
  std::string name = "kept";
  // Without the library.
  EXPECT_EQ(BrowseComputer(&name), 2);
  EXPECT_EQ(test::CapturedStatuses::codes(), std::vector<StatusCode>{0x880000 | 126});
  // Copied only now, after the call that had to fail. The later calls succeed in the same process,
  // so the failed load must not be remembered.
  fs::copy_file(fs::path(ORV_ADMIN_DIR) / kNetworkUiLibrary, fs::path(program) / kNetworkUiLibrary);
  // Without a pick named beforehand the browser's window shows the
  // network's computers; the user presses Escape in it, or types a
  // computer's name and Enter.
  auto escape = [](QWidget* browser) { QTest::keyClick(browser, Qt::Key_Escape); };
  auto choose = [](QWidget* browser) { ChooseComputer(browser, "TESTHOST"); };
  struct Case {
    const char* pick;  // null: the browser's window shows
    std::function<void(QWidget*)> user;
    int result;
    std::vector<StatusCode> reported;
    const char* name;
  };
  // A pick that is found is given back as the network's own name: "\\testhost" loses its
  // backslashes and comes out as "TESTHOST". "NOWHERE" is not found, so a status is reported and
  // the name is left alone.
  const Case cases[] = {
      {nullptr, escape, 2, {}, "kept"},
      {nullptr, choose, 1, {}, "TESTHOST"},
      {"NOWHERE", nullptr, 2, {0x7C0000 | 53}, "kept"},
      {"\\\\testhost", nullptr, 1, {}, "TESTHOST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pick != nullptr ? c.pick : "window");
    test::CapturedStatuses::codes().clear();
    // The variable outlives a turn, so the window cases must remove it or the browser would take
    // the pick without showing.
    if (c.pick != nullptr) setenv("ORV_BROWSE_COMPUTER", c.pick, 1);
    else unsetenv("ORV_BROWSE_COMPUTER");
    name = "kept";
    // The user acts once the browser's window has shown (an action queued
    // behind its show event); a window left open is closed, so that the
    // test goes on.
    int windows = 0;
    BrowserShown shown([&](QWidget* browser) {
      ++windows;
      // Rows with a pick have no user action, and calling an empty std::function would throw.
      if (c.user) c.user(browser);
      if (browser->isVisible()) browser->close();
    });
    EXPECT_EQ(BrowseComputer(&name), c.result);
    // The window shows exactly once when the user has to choose, and not at all when a pick is
    // named.
    EXPECT_EQ(windows, c.user ? 1 : 0);
    EXPECT_EQ(test::CapturedStatuses::codes(), c.reported);
    EXPECT_EQ(name, c.name);
  }
}

// Tab order, Enter and Escape of each dialog.
TEST_F(InstallationDialogsTest, Keyboard) {
  // The one installation is both the target of the type-ahead and what Remove would delete if
  // Escape were taken as OK.
  world_.MakeInstallation("k", {.name = "Keys"});
  const std::map<UINT, std::vector<UINT>> orders = {
      {kIddInstallations, {kIdcInstallationNames, kIdcInstallationAdd, kIdcInstallationRemove,
                           kIdcInstallationLogin, gui::IDOK}},
      {kIddAddInstallation, {kIdcAddServer, kIdcAddBrowse, kIdcAddPaths, gui::IDOK, gui::IDCANCEL}},
      {kIddInstallationPath, {kIdcPathVolumes, kIdcPathDirectory, gui::IDOK, gui::IDCANCEL}},
      {kIddRemoveInstallation, {kIdcRemoveJobQueue, gui::IDOK, gui::IDCANCEL}},
      {kIddRememberedLogin, {kIdcLoginUserName, kIdcLoginPasswordFirst, kIdcLoginPasswordAgain,
                             gui::IDOK, gui::IDCANCEL}},
  };
  std::vector<UINT> seen;
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    seen.push_back(info.template_id);
    // at() throws for a template without an entry, so an unexpected message box, whose id is 0,
    // does not pass unnoticed.
    test::ExpectTabOrder(info.window, orders.at(info.template_id));
    switch (info.template_id) {
      case kIddInstallations:
        // Type-ahead in the list, then each child dialog.
        ListOf(info, kIdcInstallationNames)->setFocus();
        // A small "k" finds "Keys", so the type-ahead ignores case; the row it makes current is
        // the one Remove then works on.
        QTest::keyClicks(ListOf(info, kIdcInstallationNames), "k");
        EXPECT_EQ(ListOf(info, kIdcInstallationNames)->currentItem()->text().toStdString(), "Keys");
        // The login dialog opens, is checked and escaped inside this click, and the remove dialog
        // inside the next. This fixes the order in `seen`: list, login, remove.
        Click(info, kIdcInstallationLogin);
        Click(info, kIdcInstallationRemove);
        QTest::keyClick(ListOf(info, kIdcInstallationNames), Qt::Key_Return);  // Close
        return 0;
      case kIddRemoveInstallation:
      case kIddRememberedLogin:
        // Sends Escape to the control that has the focus and not to the dialog, so the key has to
        // find its way up from there.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        return 0;
      default:
        // The add and path dialogs have only their tab order checked before they are cancelled.
        return gui::IDCANCEL;
    }
  });
  CInstallationsDlg list(&world_.list(), &world_.lister(), nullptr);
  EXPECT_EQ(list.DoModal(), gui::IDOK);
  // Compared before the two dialogs below are opened, since they add their own ids to `seen`.
  EXPECT_EQ(seen, (std::vector<UINT>{kIddInstallations, kIddRememberedLogin, kIddRemoveInstallation}));
  EXPECT_EQ(Registered(&world_.list()), std::vector<std::string>{"Keys"});  // Escape removed nothing

  CAddInstallationDlg add(&world_.list(), &world_.lister(), nullptr);
  EXPECT_EQ(add.DoModal(), gui::IDCANCEL);
  CInstallationPathDlg path(nullptr, test::kAdminServer, &world_.lister());
  EXPECT_EQ(path.DoModal(), gui::IDCANCEL);
}

// Every template rendered with its controls' ids and kinds checked.
TEST_F(InstallationDialogsTest, TemplateScreenshots) {
  world_.MakeInstallation("s", {.name = "Screenshot"});
  ASSERT_TRUE(world_.list().WriteRememberedLogin("ADMIN", "pw").ok());
  const std::map<UINT, std::vector<test::ExpectedControl>> controls = {
      {kIddInstallations, {{kIdcInstallationNames, test::kList}, {kIdcInstallationPath, test::kLabel},
                           {kIdcInstallationAdd, test::kPush}, {kIdcInstallationRemove, test::kPush},
                           {kIdcInstallationLogin, test::kPush}}},
      {kIddAddInstallation, {{kIdcAddBrowse, test::kPush}, {kIdcAddPaths, test::kCombo},
                             {kIdcAddName, test::kLabel}, {kIdcAddServer, test::kEdit}}},
      {kIddInstallationPath, {{kIdcPathVolumes, test::kCombo}, {kIdcPathDirectory, test::kEdit}}},
      {kIddRemoveInstallation, {{kIdcRemoveName, test::kLabel}, {kIdcRemovePath, test::kLabel},
                                {kIdcRemoveJobQueue, test::kCheck}}},
      {kIddRememberedLogin, {{kIdcLoginUserName, test::kEdit}, {kIdcLoginPasswordFirst, test::kEdit},
                             {kIdcLoginPasswordAgain, test::kEdit}}},
  };
  std::vector<UINT> shot;
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    shot.push_back(info.template_id);
    test::ExpectControls(info.window, controls.at(info.template_id));
    // Each dialog must fit a 640 by 480 screen.
    EXPECT_LE(info.window->widget()->width(), 640);
    EXPECT_LE(info.window->widget()->height(), 480);
    // Typed before the picture is taken, so the screenshot shows the field with text in it.
    if (info.template_id == kIddRememberedLogin) {
      Type(info, kIdcLoginPasswordFirst, "shown as bullets");
      EXPECT_EQ(EditOf(info, kIdcLoginPasswordFirst)->echoMode(), QLineEdit::Password);
    }
    // The template id in the file name gives each dialog a picture of its own.
    test::CheckDialogLayout(info.window->widget(),
                            ("installation_" + std::to_string(info.template_id) + ".png").c_str());
    if (info.template_id == kIddInstallations) {
      Click(info, kIdcInstallationLogin);
      // No row is chosen first, so the remove dialog appears only if the list opens with its entry
      // selected.
      Click(info, kIdcInstallationRemove);
    }
    return gui::IDCANCEL;
  });
  CInstallationsDlg list(&world_.list(), &world_.lister(), nullptr);
  list.DoModal();
  CAddInstallationDlg add(&world_.list(), &world_.lister(), nullptr);
  add.DoModal();
  CInstallationPathDlg path(nullptr, test::kAdminServer, &world_.lister());
  path.DoModal();
  // Three templates come from the list dialog and the two children it opens, and two from the add
  // and path dialogs; a child that failed to open would leave the count short.
  EXPECT_EQ(shot.size(), 5u);
}

}  // namespace
}  // namespace orv
