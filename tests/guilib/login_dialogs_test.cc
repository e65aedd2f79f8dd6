// The login and installation choice dialogs: one installation taken without
// a dialog, none opening the installation list first and then an empty
// choice whose OK ends as cancelled, state 3 never offered, the login
// dialog's upper-cased account and empty password, a user name typed in
// lower case returned upper-cased with the password as typed, the library
// seams, the message number value, and screenshots with layout checks (dialog_layout.h).
#include "guilib/login_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "adminlib/admin_session.h"
#include "adminlib/install_registry.h"
#include "adminlib/server_machine.h"
#include "guilib/resource_file_source.h"
#include "database/core/process_control_db.h"
#include "engine/ct_engine.h"
#include "platform/gui/edit.h"
#include "platform/gui/list_box.h"
#include "platform/gui/message_box.h"
#include "platform/gui/win_app.h"
#include "platform/host_path.h"
#include "tests/guilib/dialog_layout.h"
#include "tests/helpers/test_env.h"
#include "tests/helpers/test_messages.h"

namespace orv {
namespace {

using gui::UINT;

// For use inside a modal hook, while the dialog and its controls exist. The id must belong to an
// item of that dialog; the result is null if the item's widget is not a QLineEdit.
QLineEdit* EditOf(const gui::ModalInfo& info, UINT id) {
  return qobject_cast<QLineEdit*>(info.window->GetDlgItem(id)->widget());
}
// Only for the installation choice dialog: the static_cast relies on that item being a CListBox.
QListWidget* ListOf(const gui::ModalInfo& info) {
  return static_cast<gui::CListBox*>(info.window->GetDlgItem(kIdcInstallationChoices))->list();
}
std::vector<std::string> Names(QListWidget* list) {
  std::vector<std::string> names;
  for (int i = 0; i < list->count(); ++i) names.push_back(list->item(i)->text().toStdString());
  return names;
}

// The modal hook plays the user in these tests. It is called with the open dialog, can read and
// fill its controls, and the id it returns acts as the button that ends the dialog. The hook, the
// resource handle and the library seams are process-wide, so SetUp and TearDown bracket every test
// with a known state.
class LoginDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui::EnsureTestApplication();
    setenv("ORV_COMPUTERNAME", "TESTHOST", 1);
    unsetenv("ORV_NETWORK_FILE");
    // Tables left by an earlier test in the same process are dropped before CT_Init builds new
    // ones.
    CT_ReleaseTables();
    ASSERT_EQ(CT_Init(3, 132, 4), 0);
    // The directory has to exist before the registry is opened in it. Being under the test's
    // scratch directory, the registry starts empty.
    std::filesystem::create_directories(dir_.File("registry"));
    ASSERT_TRUE(list_.OpenRegistry(platform::HostDirectoryToSystem(dir_.File("registry")).c_str()).ok());
    // The templates as the build's family resource library has them.
    library_ = OpenFamilyResourceLibrary(ORV_RESOURCE_DIR);
    ASSERT_NE(library_, nullptr);
    gui::AfxSetResourceHandle(library_.get());
  }
  void TearDown() override {
    // Hooks capture locals of the test body by reference, and those are gone by now.
    gui::SetModalHook(nullptr);
    // The handle is a plain pointer to the library, so it is cleared before the library is
    // destroyed.
    gui::AfxSetResourceHandle(nullptr);
    library_.reset();
    LOGINDLG_SetInstallationListOpener(nullptr);
    NETWORK_SetLoginDialog(nullptr);
    ADMIN_SetInstallationChooser(nullptr);
    DB_SetProcessControlDatabase(nullptr);
    CT_CloseAll();
    CT_ReleaseTables();
    unsetenv("ORV_COMPUTERNAME");
  }

  // Returns the number the registry assigned, or 0 if registration failed without setting one. In
  // a new registry numbers follow the order of registration from 1, which the tests use when they
  // write or expect fixed numbers.
  uint32_t Register(const char* name, const char* path) {
    uint32_t number = 0;
    EXPECT_TRUE(list_.RegisterInstallation(path, name, &number).ok());
    return number;
  }

  std::unique_ptr<CResourceFileSource> library_;
  test::ScopedMessageDir messages_;  // the family's current installation, this test's own
  test::ScratchDir dir_;
  // Declared before list_, which holds its address: members are built in this order and destroyed
  // in reverse.
  CNetworkLister lister_;
  CInstallationList list_{&lister_};
};

TEST_F(LoginDialogsTest, OneInstallationIsTakenWithoutADialog) {
  Register("Hidden", "C:\\inst1");
  const uint32_t shown = Register("Main", "C:\\inst2");
  // Rewriting entry 1 with the hidden state leaves number 2 as the only one to offer.
  ASSERT_TRUE(INSTREG_Write(list_.Registry(), {1, kInstallHidden, "Hidden", "C:\\inst1"}).ok());
  int opened = 0;
  // A dialog opened by mistake would show twice: in the count, and as a cancelled result of 0
  // instead of 1.
  gui::SetModalHook([&](const gui::ModalInfo&) { return ++opened, gui::IDCANCEL; });
  EXPECT_EQ(ChooseInstallation(&list_), 1);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(list_.GetCurrentInstallation(), shown);
}

TEST_F(LoginDialogsTest, NoneOpensTheListDialogThenAnEmptyChoiceEndsAsCancelled) {
  // Static so that the opener, a lambda without captures, can reach it. It is set to 0 separately
  // because a static keeps its value if the test is repeated in one process.
  static int list_dialogs;
  list_dialogs = 0;
  LOGINDLG_SetInstallationListOpener([](CInstallationList*) { ++list_dialogs; });
  int opened = 0;
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    ++opened;
    EXPECT_EQ(info.template_id, kIddInstallationChoice);
    EXPECT_EQ(list_dialogs, 1);  // the list dialog came first
    EXPECT_EQ(ListOf(info)->count(), 0);
    return gui::IDOK;
  });
  EXPECT_EQ(ChooseInstallation(&list_), 0);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(list_dialogs, 1);
  EXPECT_EQ(ChooseInstallation(nullptr), 0);
}

TEST_F(LoginDialogsTest, InstallationRegisteredInTheListDialogIsTaken) {
  static CInstallationList* seen;
  seen = nullptr;
  // The opener registers the first installation while ChooseInstallation is still running. The
  // choices must therefore be read again after it returns; the single new entry is then taken
  // without a dialog.
  LOGINDLG_SetInstallationListOpener([](CInstallationList* list) {
    seen = list;
    uint32_t number = 0;
    EXPECT_TRUE(list->RegisterInstallation("C:\\new", "New", &number).ok());
  });
  // Any dialog here is a failure; the comma expression records it and still supplies an id to end
  // the dialog.
  gui::SetModalHook([&](const gui::ModalInfo&) { return ADD_FAILURE(), gui::IDCANCEL; });
  EXPECT_EQ(ChooseInstallation(&list_), 1);
  EXPECT_EQ(seen, &list_);
  EXPECT_EQ(list_.GetCurrentInstallation(), 1u);
}

// State 3 is never offered; the first entry starts selected; the chosen
// installation becomes current; Cancel leaves it as it was.
TEST_F(LoginDialogsTest, ChoiceOffersAllButStateThreeAndMakesTheChosenCurrent) {
  Register("Alpha", "C:\\a");
  Register("Hidden", "C:\\h");
  Register("Gamma", "C:\\g");
  ASSERT_TRUE(INSTREG_Write(list_.Registry(), {2, kInstallHidden, "Hidden", "C:\\h"}).ok());
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    QListWidget* list = ListOf(info);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"Alpha", "Gamma"}));
    EXPECT_EQ(list->currentRow(), 0);
    // Row 1 is Gamma, whose number is 3. The result must come from the entry's own number, since
    // counting rows would give 2, the hidden one.
    list->setCurrentRow(1);
    return gui::IDOK;
  });
  EXPECT_EQ(ChooseInstallation(&list_), 1);
  EXPECT_EQ(list_.GetCurrentInstallation(), 3u);

  gui::SetModalHook([&](const gui::ModalInfo&) { return gui::IDCANCEL; });
  EXPECT_EQ(ChooseInstallation(&list_), 0);
  EXPECT_EQ(list_.GetCurrentInstallation(), 3u);
}

TEST_F(LoginDialogsTest, RefillKeepsTheSelectedInstallation) {
  CInstallationChoiceDlg::Choices choices{{4, "Four"}, {7, "Seven"}};
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    ListOf(info)->setCurrentRow(1);
    // The dialog works on the caller's container through a pointer, so this insertion is visible
    // to Fill. The container must outlive the dialog.
    choices.insert(choices.begin(), {2, "Two"});
    static_cast<CInstallationChoiceDlg*>(info.window)->Fill();
    EXPECT_EQ(Names(ListOf(info)), (std::vector<std::string>{"Two", "Four", "Seven"}));
    // Seven was selected at row 1 and now stands at row 2. Fill restores the selection by
    // installation number; by row it would land on Four.
    EXPECT_EQ(ListOf(info)->currentRow(), 2);
    return gui::IDOK;
  });
  CInstallationChoiceDlg dialog(kIddInstallationChoice, nullptr, &choices);
  EXPECT_EQ(dialog.DoModal(), 1);
  EXPECT_EQ(dialog.chosen(), 7u);
}

// The machine's account shows upper-cased and the password empty, though
// the caller holds one; a lower-case name comes back upper-cased and the
// password exactly as typed.
TEST_F(LoginDialogsTest, LoginShowsTheAccountUpperCasedAndReturnsThePasswordAsTyped) {
  SetDialogParent(nullptr);
  // Both buffers are read and written: they carry the caller's values in and, after OK, the
  // entered ones out. The size constants are the lengths RunLoginDialog works with.
  char user[kLoginDlgUserSize] = "admin";
  char password[kLoginDlgPasswordSize] = "Held-Secret";
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    EXPECT_EQ(info.template_id, kIddLogin);
    EXPECT_EQ(static_cast<gui::CDialog*>(info.window)->GetDlgItemText(kIdcLoginServer), "SERVER1");
    QLineEdit* name = EditOf(info, kIdcLoginUser);
    QLineEdit* secret = EditOf(info, kIdcLoginPassword);
    EXPECT_EQ(name->text().toStdString(), "ADMIN");
    EXPECT_EQ(secret->text().toStdString(), "");
    EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
    EXPECT_EQ(static_cast<gui::CEdit*>(info.window->GetDlgItem(kIdcLoginUser))->GetLimitText(), 256);
    EXPECT_EQ(static_cast<gui::CEdit*>(info.window->GetDlgItem(kIdcLoginPassword))->GetLimitText(), 128);
    // The field already holds ADMIN, so it is emptied before typing; otherwise the new name would
    // be joined to the old one.
    name->clear();
    QTest::keyClicks(name, "operator");
    QTest::keyClicks(secret, "MixedCase-pw");
    return gui::IDOK;
  });
  EXPECT_EQ(RunLoginDialog("SERVER1", user, password, 1), 1);
  EXPECT_STREQ(user, "OPERATOR");
  EXPECT_STREQ(password, "MixedCase-pw");

  // Without the flag the name stays as typed; Cancel copies nothing.
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    // The name returned by the first run is still in the buffer and is what the second run shows.
    EXPECT_EQ(EditOf(info, kIdcLoginUser)->text().toStdString(), "OPERATOR");
    EditOf(info, kIdcLoginUser)->setText("lower");
    return gui::IDOK;
  });
  // The password buffer may be null, in which case only the name is returned. The last argument,
  // 0, turns off upper-casing of the result.
  EXPECT_EQ(RunLoginDialog("SERVER1", user, nullptr, 0), 1);
  EXPECT_STREQ(user, "lower");
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    EditOf(info, kIdcLoginUser)->setText("other");
    return gui::IDCANCEL;
  });
  EXPECT_EQ(RunLoginDialog("SERVER1", user, password, 1), 0);
  EXPECT_STREQ(user, "lower");
  EXPECT_STREQ(password, "MixedCase-pw");
}

// Installed into the library, the server machine asks through the dialog.
TEST_F(LoginDialogsTest, InstalledSeamsReachTheDialogs) {
  // Connects the library's own entry points to the dialogs: below, AskLogin on the machine and
  // ChooseInstallation on the list both end up in the modal hook.
  LOGINDLG_Install();
  CServerMachine machine(&lister_);
  machine.SetName("SERVER2");
  machine.SetLogin("guest", "old");
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    // The machine's stored account is shown upper-cased, but its stored password is not shown.
    // After OK both entries are written back to the machine.
    EXPECT_EQ(EditOf(info, kIdcLoginUser)->text().toStdString(), "GUEST");
    EXPECT_EQ(EditOf(info, kIdcLoginPassword)->text().toStdString(), "");
    EditOf(info, kIdcLoginPassword)->setText("New-Pw");
    return gui::IDOK;
  });
  EXPECT_EQ(machine.AskLogin(1), 1);
  EXPECT_STREQ(machine.GetAccount(), "GUEST");
  EXPECT_STREQ(machine.GetPassword(), "New-Pw");

  Register("One", "C:\\one");
  Register("Two", "C:\\two");
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    ListOf(info)->setCurrentRow(1);
    return gui::IDOK;
  });
  uint32_t number = 0;
  // This is the list's member, not the free function used above; it reports the chosen number
  // through its argument.
  EXPECT_TRUE(list_.ChooseInstallation(&number).ok());
  EXPECT_EQ(number, 2u);
}

TEST_F(LoginDialogsTest, DialogParentIsKept) {
  gui::CWnd parent;
  SetDialogParent(&parent);
  EXPECT_EQ(GetDialogParent(), &parent);
  // The parent is a local window, so the stored pointer must be cleared before it goes out of
  // scope.
  SetDialogParent(nullptr);
  EXPECT_EQ(GetDialogParent(), nullptr);
}

// The value is read from a message text on each call: "1024 installations" gives 1024 because
// reading stops at the first non-digit, while "none" and a missing message both give 0.
TEST(MsgNumberValueTest, LeadingDigitsOrZero) {
  {
    test::TestMessages messages;
    EXPECT_EQ(MsgNumberValue(), 0u);  // missing
    messages.Text(1, 0x800A0, "1024 installations");
    EXPECT_EQ(MsgNumberValue(), 1024u);
    messages.Text(1, 0x800A0, "none");
    EXPECT_EQ(MsgNumberValue(), 0u);
  }
}

TEST_F(LoginDialogsTest, Screenshots) {
  // The layout is checked while the dialog is open; Cancel then closes it without copying anything
  // back.
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    test::CheckDialogLayout(info.window->widget(), "login_dialog.png");
    return gui::IDCANCEL;
  });
  char user[kLoginDlgUserSize] = "ADMINISTRATOR";
  EXPECT_EQ(RunLoginDialog("KESTRALI-SERVER", user, nullptr, 1), 0);
  CInstallationChoiceDlg::Choices choices{{1, "Head office"}, {2, "Branch archive"}};
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    test::CheckDialogLayout(info.window->widget(), "installation_choice_dialog.png");
    return gui::IDCANCEL;
  });
  CInstallationChoiceDlg dialog(kIddInstallationChoice, nullptr, &choices);
  // DoModal gives the closing id itself, whereas RunLoginDialog and ChooseInstallation turn a
  // cancel into 0.
  EXPECT_EQ(dialog.DoModal(), gui::IDCANCEL);
}

}  // namespace
}  // namespace orv
