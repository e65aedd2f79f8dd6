// The dialogs of the system pages, each on its own: the password
// confirmation (the caller's prompt on a mismatch, the dialog staying open),
// the account entry (the account check's message, the password compared with
// its confirmation under string 18458, never upper-cased), the e-mail name
// rule, and screenshots with layout and item checks.
#include "admin/password_dialogs.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <string>
#include <vector>

#include "admin/control_ids.h"
#include "admin/page_support.h"
#include "platform/gui/button.h"
#include "platform/gui/message_box.h"
#include "tests/admin/support/admin_installation.h"
#include "tests/admin/support/control_checks.h"
#include "tests/admin/support/page_host.h"
#include "tests/admin/support/tab_order.h"
#include "tests/guilib/dialog_layout.h"

namespace orv {
namespace {

using gui::ModalInfo;

// Puts the password, account and e-mail dialogs in front of a scripted user and compares what they
// show, accept and hand back. The tests that send OK as a command go through the fixture's Run,
// which installs a modal hook and starts DoModal; the hook fills the dialog and presses OK.
// Message boxes raised by that OK collect in boxes_, so a test reads the result, the texts and
// still_open_ together. The keyboard and screenshot tests install hooks of their own.
constexpr const char* kCaption = "Kestrali Configuration";
// Used in two roles: the confirmation dialog gets this text through SetPrompt, while the account
// entry is given no prompt and must come up with the same words itself.
constexpr const char* kMismatch = "The password and its confirmation differ. Type it again.";
constexpr const char* kEmailRule = "The e-mail name must have the form name@domain.";

class PasswordDialogsTest : public ::testing::Test {
 protected:
  // Runs the dialog: `fill` types into it, then OK is clicked; every message
  // box is recorded (OK). The hook then answers `final_answer`.
  template <class Dialog, class Fill>
  int Run(Dialog* dlg, Fill fill, int final_answer = gui::IDCANCEL) {
    // Message boxes and dialogs both arrive here, told apart by template_id 0. The OK command is
    // sent from inside the hook, so a box it raises enters the hook again before SendMessage
    // returns; that inner call must answer the box and not run `fill` a second time.
    gui::SetModalHook([&](const ModalInfo& info) -> int {
      if (info.template_id == 0) {
        boxes_.push_back(info.text);
        EXPECT_EQ(info.caption, kCaption);
        return gui::IDOK;
      }
      window_ = info.window;
      fill(info.window);
      info.window->SendMessage(gui::WM_COMMAND, gui::IDOK, 0);
      return final_answer;  // pressed only when OK left the dialog open
    });
    const int result = dlg->DoModal();
    // With Cancel as the final answer, a result other than IDOK means that the OK sent by the hook
    // did not close the dialog.
    still_open_ = result != gui::IDOK;
    return result;
  }

  // Members are built in this order and destroyed in reverse, so the engine is there before
  // resources_ is built and until it is gone.
  test::AdminWorld world_;  // the record engine the resource files need
  test::ProgramResources resources_;
  std::vector<std::string> boxes_;
  gui::CWnd* window_ = nullptr;
  bool still_open_ = false;
};

TEST_F(PasswordDialogsTest, PasswordConfirmationStaysOpenWithThePromptOnAMismatch) {
  CPasswordConfirmDlg dlg;
  dlg.SetPrompt(kMismatch);
  const int result = Run(&dlg, [](gui::CWnd* w) {
    EXPECT_EQ(w->GetDlgItem(kIdcPromptText)->GetWindowText(), kMismatch);
    EXPECT_TRUE(test::EditOf(w, kIdcPasswordField)->text().isEmpty());  // never filled
    // The two entries differ only in the case of one letter, so a comparison that ignored case
    // would accept them and fail the test.
    test::TypeInto(w, kIdcPasswordField, "Secret");
    test::TypeInto(w, kIdcConfirmationField, "secret");
  });
  EXPECT_TRUE(still_open_);
  EXPECT_EQ(result, gui::IDCANCEL);
  EXPECT_EQ(boxes_, std::vector<std::string>{kMismatch});
}

TEST_F(PasswordDialogsTest, PasswordConfirmationReturnsThePasswordAsTyped) {
  CPasswordConfirmDlg dlg;
  dlg.SetPrompt(kMismatch);
  EXPECT_EQ(Run(&dlg,
                [](gui::CWnd* w) {
                  // Mixed case and blanks in the password would expose upper-casing or a cut at
                  // the first space.
                  test::TypeInto(w, kIdcPasswordField, "lower Case pw");
                  test::TypeInto(w, kIdcConfirmationField, "lower Case pw");
                }),
            gui::IDOK);
  EXPECT_FALSE(still_open_);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(dlg.password(), "lower Case pw");
}

TEST_F(PasswordDialogsTest, AccountEntryComparesPasswordAndConfirmation) {
  int checks = 0;
  // The comma expression counts the call and then returns true, so the stub would accept the
  // account; a refusal here can come only from the password comparison.
  PageAccountServices().check = [&](std::string*, std::string*) { return ++checks, true; };
  CAccountEntryDlg dlg;
  Run(&dlg, [](gui::CWnd* w) {
    test::TypeInto(w, kIdcAccountField, "KESTRALI\\backup");
    test::TypeInto(w, kIdcPasswordField, "one");
    test::TypeInto(w, kIdcConfirmationField, "two");
  });
  EXPECT_TRUE(still_open_);
  EXPECT_EQ(boxes_, std::vector<std::string>{kMismatch});
  EXPECT_EQ(checks, 0);  // the account is not even checked
}

TEST_F(PasswordDialogsTest, AccountEntryShowsTheCheckMessageAndTakesTheCompletedAccount) {
  // The stub works through both pointers: a refusal leaves its reason in message, a success
  // rewrites account in place, so "backup" gains its prefix and the dialog must hand back that
  // longer form.
  PageAccountServices().check = [](std::string* account, std::string* message) {
    if (*account == "nobody") {
      *message = "The account is not a member of the group.";
      return false;
    }
    *account = "KESTRALI\\" + *account;
    return true;
  };
  CAccountEntryDlg refused;
  // Both password fields stay empty and therefore equal, so the comparison passes and the refusal
  // comes from the account check.
  Run(&refused, [](gui::CWnd* w) { test::TypeInto(w, kIdcAccountField, "nobody"); });
  EXPECT_TRUE(still_open_);
  EXPECT_EQ(boxes_, std::vector<std::string>{"The account is not a member of the group."});

  // Recorded texts pile up over several Run calls; without this the refusal above would fail the
  // empty check below.
  boxes_.clear();
  CAccountEntryDlg accepted;
  EXPECT_EQ(Run(&accepted,
                [](gui::CWnd* w) {
                  test::TypeInto(w, kIdcAccountField, "backup");
                  test::TypeInto(w, kIdcPasswordField, "pw Mixed");
                  test::TypeInto(w, kIdcConfirmationField, "pw Mixed");
                }),
            gui::IDOK);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(accepted.account(), "KESTRALI\\backup");
  EXPECT_EQ(accepted.password(), "pw Mixed");
}

TEST_F(PasswordDialogsTest, EmailNameNeedsTheSeparatorInside) {
  struct Case {
    const char* name;
    bool accepted;
  };
  // The separator needs at least one character on either side: a@b passes, ops@ and @example.com
  // do not. A second separator does no harm, as in a@@b.
  const Case cases[] = {
      {"ops@example.com", true}, {"a@b", true},   {"@example.com", false}, {"ops@", false},
      {"ops.example.com", false}, {"", false},    {"a@@b", true},          {"@", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAcceptedEmailName(c.name, "@"), c.accepted) << c.name;
    boxes_.clear();
    CEmailAddressDlg dlg;
    dlg.SetTexts("KESTRALI\\OPERATOR", "TESTHOST");
    const int result = Run(&dlg, [&](gui::CWnd* w) {
      EXPECT_EQ(w->GetDlgItem(kIdcNamesText)->GetWindowText(), "KESTRALI\\OPERATOR on TESTHOST");
      test::TypeInto(w, kIdcEmailField, c.name);
    });
    EXPECT_EQ(result == gui::IDOK, c.accepted) << c.name;
    EXPECT_EQ(boxes_.size(), c.accepted ? 0u : 1u) << c.name;
    // EXPECT_EQ does not end the test, so the empty check keeps boxes_[0] from being read when no
    // box came up.
    if (!c.accepted && !boxes_.empty()) {
      EXPECT_EQ(boxes_[0], kEmailRule);
    }
    if (c.accepted) {
      EXPECT_EQ(dlg.email_name(), c.name);
    }
  }
}

TEST_F(PasswordDialogsTest, EnterPressesOk) {
  CEmailAddressDlg dlg;
  // The hook answers 0 and names no button, so IDOK can come only from the Return key.
  gui::SetModalHook([&](const ModalInfo& info) -> int {
    test::TypeInto(info.window, kIdcEmailField, "ops@example.com");
    QTest::keyClick(test::EditOf(info.window, kIdcEmailField), Qt::Key_Return);
    return 0;
  });
  EXPECT_EQ(dlg.DoModal(), gui::IDOK);
  EXPECT_EQ(dlg.email_name(), "ops@example.com");
}

TEST_F(PasswordDialogsTest, TabOrderAndEscape) {
  CAccountEntryDlg dlg;
  std::vector<gui::UINT> walk;
  gui::SetModalHook([&](const ModalInfo& info) -> int {
    // Five steps from the account field go once round the four other stops and back to it. The
    // walk must come before Escape, which closes the dialog.
    walk = test::TabWalk(info.window, kIdcAccountField, 5);
    // Escape presses Cancel.
    if (gui::CWnd* focused = gui::FocusedChild(info.window)) QTest::keyClick(focused->widget(), Qt::Key_Escape);
    return 0;
  });
  EXPECT_EQ(dlg.DoModal(), gui::IDCANCEL);
  EXPECT_EQ(walk, (std::vector<gui::UINT>{kIdcPasswordField, kIdcConfirmationField, gui::IDOK, gui::IDCANCEL,
                                          kIdcAccountField}));
}

TEST_F(PasswordDialogsTest, Screenshots) {
  struct Shot {
    gui::CDialog* dialog;
    const char* png;
    std::vector<test::ExpectedControl> items;
  };
  CPasswordConfirmDlg confirm;
  confirm.SetPrompt(kMismatch);
  CAccountEntryDlg account;
  CEmailAddressDlg email;
  email.SetTexts("KESTRALI\\OPERATOR", "TESTHOST");
  const std::vector<Shot> shots = {
      {&confirm,
       "admin_password_confirm_18826.png",
       {{kIdcPromptText, test::kLabel}, {kIdcPasswordField, test::kEdit}, {kIdcConfirmationField, test::kEdit},
        {gui::IDOK, test::kPush}, {gui::IDCANCEL, test::kPush}}},
      {&account,
       "admin_account_entry_18855.png",
       {{kIdcAccountField, test::kEdit}, {kIdcPasswordField, test::kEdit}, {kIdcConfirmationField, test::kEdit},
        {gui::IDOK, test::kPush}, {gui::IDCANCEL, test::kPush}}},
      {&email,
       "admin_email_name_18832.png",
       {{kIdcNamesText, test::kLabel}, {kIdcEmailField, test::kEdit}, {gui::IDOK, test::kPush},
        {gui::IDCANCEL, test::kPush}}},
  };
  for (const Shot& shot : shots) {
    gui::SetModalHook([&](const ModalInfo& info) -> int {
      QWidget* w = info.window->widget();
      EXPECT_LE(w->width(), 640);
      EXPECT_LE(w->height(), 480);
      test::ExpectControls(info.window, shot.items);
      // The e-mail dialog is expected to have neither field, so a null edit is skipped; in the
      // other two dialogs the entries must be masked and open empty.
      for (gui::UINT id : {kIdcPasswordField, kIdcConfirmationField}) {
        if (QLineEdit* edit = test::EditOf(info.window, id)) {
          EXPECT_EQ(edit->echoMode(), QLineEdit::Password) << id;
          EXPECT_TRUE(edit->text().isEmpty()) << id;
        }
      }
      test::CheckDialogLayout(w, shot.png);
      return gui::IDCANCEL;
    });
    EXPECT_EQ(shot.dialog->DoModal(), gui::IDCANCEL) << shot.png;
  }
}

}  // namespace
}  // namespace orv
