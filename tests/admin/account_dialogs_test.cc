// The account browser (17994) and the membership check over the account
// stand-in's network file: the sources offered (no local computer on a
// domain controller), the accounts of a domain and of the computer in both
// modes, the logon and controller failures with their chains, OK and double
// click, the keyboard, and the membership cases as a table.
#include "admin/account_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "admin/dialog_support.h"
#include "guilib/suite_app.h"
#include "platform/gui/combo_box.h"
#include "platform/gui/list_box.h"
#include "platform/gui/message_box.h"
#include "tests/admin/support/admin_resources.h"
#include "tests/admin/support/control_checks.h"
#include "tests/admin/support/tab_order.h"
#include "tests/guilib/captured_statuses.h"
#include "tests/guilib/dialog_layout.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

using gui::UINT;

// The expected lists and row numbers below all come from this text. Operators is a member of
// Domain Admins but has no user entry, bob is a user outside that group, no server entry names
// NODC, and LABDC refuses with 1326. Adding, dropping or reordering an account or domain shifts
// what the tests expect.
constexpr const char* kNetwork = R"(langroup CORP
network Kestrali Network
  domain CORP
  domain LAB
  domain NODC
server TESTHOST
  user localadmin
  user guest
  localgroup Administrators
    member localadmin
    member CORP\Domain Admins
  localgroup Users
    member guest
    member localadmin
    member CORP\alice
server DC1
  type 0x8
  user alice
  user bob
  user svc
  group Domain Admins
    member alice
    member Operators
    member svc
  localgroup Administrators
    member CORP\Domain Admins
server BDC2
  type 0x10
server LABDC
  type 0x8
  domain LAB
  refuse 1326
)";

// Copies the rows in display order, so one comparison checks number, order and wording together.
std::vector<std::string> Texts(QComboBox* combo) {
  std::vector<std::string> texts;
  for (int i = 0; i < combo->count(); ++i) texts.push_back(combo->itemText(i).toStdString());
  return texts;
}
std::vector<std::string> Texts(QListWidget* list) {
  std::vector<std::string> texts;
  for (int i = 0; i < list->count(); ++i) texts.push_back(list->item(i)->text().toStdString());
  return texts;
}

class AccountDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ORV_COMPUTERNAME", "TESTHOST", 1);
    // The temporary stream closes at the end of this statement, so the whole text is on disk
    // before the next line publishes its path.
    std::ofstream(dir_.File("network")) << kNetwork;
    setenv("ORV_NETWORK_FILE", dir_.File("network").c_str(), 1);
    // The codes are shared through the class, not held per fixture, so leftovers would break the
    // tests that expect an empty or exact list.
    test::CapturedStatuses::codes().clear();
  }
  void TearDown() override {
    // The hooks capture the locals of a test body by reference; removing the last one keeps it
    // from being called once those are gone.
    gui::SetModalHook(nullptr);
    unsetenv("ORV_NETWORK_FILE");
    unsetenv("ORV_COMPUTERNAME");
  }

  static gui::CComboBox* Sources(const gui::ModalInfo& info) {
    // The cast is unchecked: the id must belong to a control of this type, and the pointer is for
    // use inside the hook, while the dialog exists.
    return static_cast<gui::CComboBox*>(info.window->GetDlgItem(kIdcAccountSources));
  }
  static gui::CListBox* Accounts(const gui::ModalInfo& info) {
    return static_cast<gui::CListBox*>(info.window->GetDlgItem(kIdcAccounts));
  }
  // Picks source `index` as the user does (the selection notifies).
  static void PickSource(const gui::ModalInfo& info, int index) {
    QComboBox* combo = Sources(info)->combo();
    combo->setFocus();
    combo->setCurrentIndex(index);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so it is
    // sent by hand. It goes out even when the index was already current.
    emit combo->activated(index);
  }

  // Members are built in this order and destroyed in reverse, so the resources are there before
  // the application and outlast it.
  test::AdminResources resources_;
  CSuiteApp app_{"admin"};
  test::CapturedStatuses statuses_;
  test::ScratchDir dir_;
};

TEST_F(AccountDialogsTest, GroupModeOffersTheComputerAndTheOwnDomainAndListsItsAdmins) {
  // The hook plays the user: it runs while BrowseAccount has its dialog up, and the button it
  // returns becomes the result.
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    EXPECT_EQ(info.template_id, kIddAccountBrowser);
    EXPECT_EQ(info.window->GetWindowText(), "Select Service Account");
    EXPECT_EQ(Texts(Sources(info)->combo()), (std::vector<std::string>{"TESTHOST", "CORP"}));
    // The program user's domain starts selected, its group's users listed:
    // a member that is no user account is left out.
    EXPECT_EQ(Sources(info)->GetCurSel(), 1);
    EXPECT_EQ(Texts(Accounts(info)->list()), (std::vector<std::string>{"alice", "svc"}));
    EXPECT_EQ(Accounts(info)->GetCurSel(), 0);
    // Row 0 is preselected, so moving to row 1 shows that the result follows the selection: svc
    // gives CORP\svc.
    Accounts(info)->SetCurSel(1);
    return gui::IDOK;
  });
  // Filled beforehand to show that OK overwrites both; the cancelled run further down shows the
  // opposite.
  std::string account = "unchanged", server = "unchanged";
  EXPECT_EQ(BrowseAccount(1, &account, &server), gui::IDOK);
  EXPECT_EQ(account, "CORP\\svc");
  // The server is the machine that holds the account: DC1 for a CORP account, the computer itself
  // for a local one.
  EXPECT_EQ(server, "DC1");
  EXPECT_TRUE(test::CapturedStatuses::codes().empty());
}

TEST_F(AccountDialogsTest, LocalComputerListsItsGroupsUserAccountsOnly) {
  // 1 limits the list to administrators, 0 to users. Nothing is selected by hand here, so OK takes
  // the first row: localadmin for 1, guest for 0.
  for (int group : {1, 0}) {
    SCOPED_TRACE(group);
    gui::SetModalHook([&](const gui::ModalInfo& info) {
      PickSource(info, 0);
      // Administrators: localadmin (the domain group is no local user);
      // Users: guest and localadmin, not the domain's alice.
      EXPECT_EQ(Texts(Accounts(info)->list()),
                group ? std::vector<std::string>{"localadmin"}
                      : (std::vector<std::string>{"guest", "localadmin"}));
      return gui::IDOK;
    });
    std::string account, server;
    EXPECT_EQ(BrowseAccount(group, &account, &server), gui::IDOK);
    EXPECT_EQ(account, group ? "TESTHOST\\localadmin" : "TESTHOST\\guest");
    EXPECT_EQ(server, "TESTHOST");
  }
}

TEST_F(AccountDialogsTest, AllUsersModeOffersEveryDomainOfTheNetwork) {
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    EXPECT_EQ(info.window->GetWindowText(), "Select User Account");
    EXPECT_EQ(Texts(Sources(info)->combo()),
              (std::vector<std::string>{"TESTHOST", "CORP", "LAB", "NODC"}));
    // bob appears here although he is not in Domain Admins: with 0 a domain lists its users
    // without regard to that group.
    EXPECT_EQ(Texts(Accounts(info)->list()), (std::vector<std::string>{"alice", "bob", "svc"}));
    return gui::IDCANCEL;
  });
  std::string account = "kept", server = "kept";
  EXPECT_EQ(BrowseAccount(0, &account, &server), gui::IDCANCEL);
  EXPECT_EQ(account, "kept");
  EXPECT_EQ(server, "kept");
}

// A refused logon chains IN-62 behind the NT error; a domain without a
// controller IN-67; the list stays empty and OK does nothing.
TEST_F(AccountDialogsTest, SourceFailuresAreReportedWithTheirChains) {
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    PickSource(info, 2);  // LAB: its controller refuses the logon
    EXPECT_EQ(Accounts(info)->GetCount(), 0);
    // The NT error comes first and carries the 1326 of LABDC's refuse line; the second code ends
    // in 0x3E, which is 62. For NODC below, 0x43 is 67.
    EXPECT_EQ(test::CapturedStatuses::codes(),
              (std::vector<StatusCode>{0x7C0000 | 1326, 0x3003E}));
    // Without this the second pick would be compared with four codes instead of its own two.
    test::CapturedStatuses::codes().clear();
    PickSource(info, 3);  // NODC: no controller
    EXPECT_EQ(test::CapturedStatuses::codes(),
              (std::vector<StatusCode>{0x7C0000 | 2453, 0x30043}));
    Accounts(info)->SetFocus();
    QTest::keyClick(Accounts(info)->list(), Qt::Key_Return);  // OK without an account
    // Returning 0 presses no button, so the result shows whether the key itself closed the dialog.
    return 0;
  });
  std::string account, server;
  EXPECT_EQ(BrowseAccount(0, &account, &server), -1);  // still open after the hook
  EXPECT_TRUE(account.empty());
}

TEST_F(AccountDialogsTest, DomainControllerIsNoSourceOfItsOwn) {
  // Replaces the name from SetUp; TearDown unsets the variable, so nothing needs restoring.
  setenv("ORV_COMPUTERNAME", "BDC2", 1);
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    EXPECT_EQ(Texts(Sources(info)->combo()), (std::vector<std::string>{"CORP"}));
    return gui::IDCANCEL;
  });
  std::string account, server;
  EXPECT_EQ(BrowseAccount(1, &account, &server), gui::IDCANCEL);
}

// Tab goes combo, list, OK, Cancel; type-ahead picks an account; a double
// click takes it; Escape cancels.
TEST_F(AccountDialogsTest, KeyboardAndDoubleClick) {
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    QListWidget* list = Accounts(info)->list();
    test::ExpectTabOrder(info.window, {kIdcAccountSources, kIdcAccounts, gui::IDOK, gui::IDCANCEL});
    list->setFocus();
    // The selection starts on alice, so the letter has to move it to svc in row 1.
    QTest::keyClicks(list, "s");
    EXPECT_EQ(list->currentRow(), 1);
    QListWidgetItem* item = list->item(1);
    const QPoint centre = list->visualItemRect(item).center();
    // visualItemRect gives viewport coordinates, and the viewport is what receives the mouse in a
    // Qt item view.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    // No button is returned, so the IDOK expected below can come only from the double click.
    return 0;
  });
  std::string account, server;
  EXPECT_EQ(BrowseAccount(1, &account, &server), gui::IDOK);
  EXPECT_EQ(account, "CORP\\svc");

  gui::SetModalHook([&](const gui::ModalInfo& info) {
    // Focus takes effect only in an active window, so activation comes before SetFocus.
    info.window->widget()->activateWindow();
    Accounts(info)->SetFocus();
    QTest::keyClick(Accounts(info)->list(), Qt::Key_Escape);
    return 0;
  });
  EXPECT_EQ(BrowseAccount(1, &account, &server), gui::IDCANCEL);
}

TEST_F(AccountDialogsTest, MembershipCases) {
  // A message of 0 goes with a member; a null completed means the account must come back exactly
  // as typed.
  struct Case {
    const char* computer;
    const char* account;
    bool member;
    UINT message;
    const char* completed;
  };
  // corp\Bob is refused as a known user outside the group, unlike CORP\nobody, so names match
  // regardless of case while the typed spelling is kept.
  const Case cases[] = {
      {"TESTHOST", "CORP\\alice", true, 0, "CORP\\alice"},           // domain: global group
      {"TESTHOST", "alice", true, 0, "CORP\\alice"},                 // completed with the domain
      {"TESTHOST", "corp\\Bob", false, kIdsMembershipDomain, "corp\\Bob"},
      {"TESTHOST", "TESTHOST\\localadmin", true, 0, nullptr},        // local group
      {"TESTHOST", "testhost\\guest", false, kIdsMembershipLocal, nullptr},
      {"TESTHOST", "OTHER\\alice", false, kIdsMembershipNoDomain, nullptr},
      {"TESTHOST", "CORP\\nobody", false, kIdsMembershipNoGroups, nullptr},
      {"DC1", "CORP\\svc", true, 0, nullptr},                         // controller
      {"DC1", "CORP\\bob", false, kIdsMembershipController, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account);
    setenv("ORV_COMPUTERNAME", c.computer, 1);
    // The stale text and the 99 below show that a success also resets both outputs, to an empty
    // message and 0.
    std::string account = c.account, message = "old";
    UINT id = 99;
    EXPECT_EQ(CheckAccountMembership(&account, &message, &id), c.member);
    EXPECT_EQ(id, c.message);
    EXPECT_EQ(account, c.completed != nullptr ? c.completed : c.account);
    EXPECT_EQ(message, c.message != 0 ? MembershipMessage(c.message, account) : "");
    // A refusal names the account and what to do.
    if (c.message != 0) {
      EXPECT_NE(message.find("<" + account + ">"), std::string::npos) << message;
      // The first letter is left off so that the phrase matches with a capital or a small one.
      EXPECT_NE(message.find("ive an account"), std::string::npos) << message;
    }
  }
  // A domain whose controller cannot be found.
  std::ofstream(dir_.File("network")) << "langroup CORP\nserver TESTHOST\n";
  // The last table row left DC1 as the computer.
  setenv("ORV_COMPUTERNAME", "TESTHOST", 1);
  std::string account = "CORP\\alice", message;
  UINT id = 0;
  EXPECT_FALSE(CheckAccountMembership(&account, &message, &id));
  EXPECT_EQ(id, kIdsMembershipNoDomain);
  EXPECT_FALSE(message.empty());
  // Refusals come back through the message and id alone; neither the table nor the missing
  // controller raises a status.
  EXPECT_TRUE(test::CapturedStatuses::codes().empty());
}

TEST_F(AccountDialogsTest, TemplateScreenshot) {
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    test::ExpectControls(info.window, {{kIdcAccountSources, test::kCombo},
                                       {kIdcAccounts, test::kList},
                                       {gui::IDOK, test::kPush},
                                       {gui::IDCANCEL, test::kPush}});
    // The whole dialog has to fit a 640 by 480 screen.
    EXPECT_LE(info.window->widget()->width(), 640);
    EXPECT_LE(info.window->widget()->height(), 480);
    test::CheckDialogLayout(info.window->widget(), "account_browser_17994.png");
    return gui::IDCANCEL;
  });
  std::string account, server;
  // The result is not looked at, since the checks are all made inside the hook.
  BrowseAccount(1, &account, &server);
}

}  // namespace
}  // namespace orv
