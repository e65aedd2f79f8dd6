// The system page group over a loaded document of a real installation: the
// system limits (exception units, controllers against the restore timeout,
// '+' and '-'), the service account (password fields never filled, the
// stored password kept unless a confirmed one is typed, passwords as typed,
// the account check and its dialogs, the service account's own recipient),
// the notification page (Insert and Delete, the entry shown and stored, the
// owner-drawn list, the address book through the mail provider) and
// screenshots of the three pages.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "admin/config_document.h"
#include "admin/config_notebook_view.h"
#include "admin/control_ids.h"
#include "admin/notify_users_page.h"
#include "admin/service_account_page.h"
#include "admin/system_limits_page.h"
#include "database/control/notify_record.h"
#include "database/control/system_record.h"
#include "foundation/password.h"
#include "platform/gui/button.h"
#include "platform/gui/win_app.h"
#include "tests/admin/support/admin_installation.h"
#include "tests/admin/support/control_checks.h"
#include "tests/admin/support/page_host.h"
#include "tests/admin/support/tab_order.h"
#include "tests/guilib/captured_statuses.h"
#include "tests/guilib/dialog_layout.h"

namespace orv {
namespace {

using gui::ModalInfo;

// The exact prompt the mismatch dialog has to show; the test reads it from the open dialog and
// compares the whole string.
constexpr const char* kMismatch = "The password and its confirmation differ. Type it again.";

// A notebook whose system group holds the test's notification page, so that
// the service account page reaches it as in the program.
class TestNotebook : public CConfigNotebookView {
 public:
  // Puts a page made by the test where the notebook keeps its own, without passing ownership: the
  // page stays with the test's unique_ptr and has to outlive its use here.
  void Use(CNotifyUsersPage* page) {
    system_open_ = 1;
    notify_users_ = page;
  }
  // This body runs before the base class destructor, which therefore finds a null pointer instead
  // of a page that belongs to the test.
  ~TestNotebook() override { notify_users_ = nullptr; }
};

// Shared ground for the tests: one installation with a loaded document, direct access to its
// records, and a log of the boxes and dialogs opened. Tests drive a page through LoadRecords, key
// presses and SaveRecords, then read the records again, so that what they compare is what was
// stored and not what the page shows.
class SystemPagesTest : public ::testing::Test {
 protected:
  // Returns void because ASSERT_NE leaves the function it stands in with a plain return. Tests
  // that need other recipients pass their own options.
  void Open(const test::AdminInstallationOptions& options = {}) {
    document_ = world_.OpenNewDocument("inst", options, &number_);
    ASSERT_NE(document_, nullptr);
  }
  // Gives a copy of the record. Changes to it reach the document only through PutSystem, and a
  // copy taken before SaveRecords doesn't show what the page stored.
  DbSystemRecord System() { return DB_GetSystem(document_->GetSystemRecord()); }
  void PutSystem(const DbSystemRecord& r) { DB_PutSystem(document_->GetSystemRecord(), r); }
  // Copies the entries in list order, so the result stays valid when a page later adds or removes
  // entries.
  std::vector<DbNotifyRecord> Recipients() {
    std::vector<DbNotifyRecord> out;
    for (uint32_t i = 0; i < document_->GetNotifyList()->Count(); ++i) out.push_back(DB_GetNotify(document_->NotifyAt(i)));
    return out;
  }
  // Finds an entry by user name, letter case aside, or gives null. The result points to one static
  // record, since the list it was found in is gone on return. The next successful call overwrites
  // that record, so finish with one result, or copy the field needed, before looking up another
  // user.
  const DbNotifyRecord* Recipient(const std::string& user) {
    static DbNotifyRecord found;
    for (const DbNotifyRecord& r : Recipients()) {
      if (strcasecmp(r.user_name, user.c_str()) == 0) return &(found = r);
    }
    return nullptr;
  }
  // Turns a stored password back into text for comparison. The buffer starts zeroed, so it reads
  // as an empty string until something is written to it.
  static std::string Unscrambled(const uint8_t* stored) {
    char clear[129] = {};
    PWD_Unscramble(stored, clear);
    return clear;
  }
  // Message boxes are recorded and answered `box_answer`; dialogs go to
  // `dialogs` (answer 0 when there is none for the template).
  void Hook(std::function<int(const ModalInfo&)> dialogs = nullptr) {
    // Replaces whatever hook was set before, so a test may call Hook again for each case. It reads
    // box_answer_ through `this` when a box opens, which lets a test change the answer between two
    // key presses without a new hook.
    gui::SetModalHook([this, dialogs](const ModalInfo& info) -> int {
      // A template id of 0 marks a message box; a dialog carries the id of its template.
      if (info.template_id == 0) {
        boxes_.push_back(info.text);
        captions_.push_back(info.caption);
        return box_answer_;
      }
      // Recorded before the dialog's function runs, so the log holds the dialog however it is
      // answered. Without a function the answer is IDCANCEL.
      opened_.push_back(info.template_id);
      return dialogs ? dialogs(info) : gui::IDCANCEL;
    });
  }

  // Members are built in this order and destroyed in reverse: the world exists before the
  // resources that are read through its record engine, and the document goes before both.
  test::AdminWorld world_;
  test::ProgramResources resources_;
  uint32_t number_ = 0;
  // Pages keep a plain pointer to this document. They are locals of the test bodies, so they are
  // gone before the fixture destroys it.
  std::unique_ptr<CConfigDocument> document_;
  // Texts and captions of the message boxes, filled together: the same index in both vectors
  // belongs to the same box.
  std::vector<std::string> boxes_;
  std::vector<std::string> captions_;
  std::vector<gui::UINT> opened_;
  // The answer given to message boxes; tests set it to IDCANCEL to refuse a question.
  int box_answer_ = gui::IDOK;
};

// ---- system limits

TEST_F(SystemPagesTest, LimitsFollowTheRestoreTimeoutAndExceptionUnits) {
  Open();
  // The first three fields go into the record, the others are what the page must show and store
  // for them.
  struct Case {
    uint32_t restore_timeout;
    uint8_t controllers;
    uint16_t exceptions;
    const char* shown_controllers;
    int min_controllers;
    const char* shown_units;
    const char* shown_count;
    uint16_t saved_exceptions;
  };
  // A timeout of 3600 allows one controller and 3601 requires two, so a stored 1 is then shown as
  // 2. Exceptions are edited in units of 500, rounded down but never below one unit: 499 gives 1
  // unit and is saved as 500, while 1250 gives 2 units and is saved as 1000. The last row holds
  // the largest count here, 100 units for 50000.
  const Case cases[] = {
      {3600, 1, 0, "1", 1, "1", "500", 500},
      {3601, 1, 499, "2", 2, "1", "500", 500},
      {0xFFFFFFFF, 1, 1000, "2", 2, "2", "1000", 1000},
      {7200, 4, 1250, "4", 2, "2", "1000", 1000},
      {0, 8, 50000, "8", 1, "100", "50000", 50000},
  };
  for (const Case& c : cases) {
    // Starts from the record the previous case saved, so the fields under test are all set again
    // below.
    DbSystemRecord s = System();
    s.restore_timeout = c.restore_timeout;
    s.max_controllers = c.controllers;
    s.max_exceptions = c.exceptions;
    s.max_processes = 3;
    s.max_exception_age = 30;
    s.disable_text_log = 1;
    PutSystem(s);
    auto page = test::MakePage<CSystemLimitsPage>(document_.get());
    page->LoadRecords();
    EXPECT_EQ(page->controllers().edit().GetWindowText(), c.shown_controllers) << c.restore_timeout;
    EXPECT_EQ(page->controllers().edit().GetMin(), c.min_controllers) << c.restore_timeout;
    EXPECT_EQ(page->exception_units().edit().GetWindowText(), c.shown_units) << c.exceptions;
    EXPECT_EQ(page->GetDlgItem(kIdcExceptionCountText)->GetWindowText(), c.shown_count) << c.exceptions;
    EXPECT_EQ(test::EditOf(page.get(), kIdcProcessesField)->text().toStdString(), "3");
    // The check box has the opposite sense of the record's field: disable_text_log 1 shows as
    // unchecked, and must come back as 1 after the save.
    EXPECT_EQ(dynamic_cast<gui::CButton*>(page->GetDlgItem(kIdcTextLogCheck))->GetCheck(), 0);  // log disabled
    page->SaveRecords();
    const DbSystemRecord saved = System();
    EXPECT_EQ(saved.max_exceptions, c.saved_exceptions) << c.exceptions;
    // A value below the minimum is raised in the record too, though nobody edited the field:
    // timeout 3601 with 1 controller saves 2.
    EXPECT_EQ(saved.max_controllers, std::max<int>(c.controllers, c.min_controllers));
    EXPECT_EQ(saved.max_processes, 3);
    EXPECT_EQ(saved.max_exception_age, 30);
    EXPECT_EQ(saved.disable_text_log, 1);
    // Comes after the last look at the controls and while the page still exists; the unique_ptr
    // destroys it at the end of the pass.
    page->ReleaseControls();
  }
}

// Here the keys go to the fields themselves. '+' and '-' step the number instead of being entered
// as text, and the values reached are then saved and read back.
TEST_F(SystemPagesTest, LimitsStepWithPlusAndMinusAndShowTheCountAtOnce) {
  Open();
  DbSystemRecord s = System();
  // At 3600 the minimum stays at one controller, so the field can start from 1.
  s.restore_timeout = 3600;
  s.max_controllers = 1;
  s.max_processes = 8;
  s.max_exceptions = 1000;
  s.disable_text_log = 0;
  PutSystem(s);
  auto page = test::MakePage<CSystemLimitsPage>(document_.get());
  page->LoadRecords();
  EXPECT_EQ(dynamic_cast<gui::CButton*>(page->GetDlgItem(kIdcTextLogCheck))->GetCheck(), 1);
  QLineEdit* controllers = test::EditOf(page.get(), kIdcControllersField);
  controllers->setFocus();
  // Two steps up from 1 give 3; the '-' below then gives 2, the value expected in the record.
  QTest::keyClicks(controllers, "++");
  EXPECT_EQ(controllers->text().toStdString(), "3");
  QTest::keyClicks(controllers, "-");
  EXPECT_EQ(controllers->text().toStdString(), "2");
  QLineEdit* processes = test::EditOf(page.get(), kIdcProcessesField);
  processes->setFocus();
  QTest::keyClicks(processes, "+");  // past the maximum: round to the minimum
  EXPECT_EQ(processes->text().toStdString(), "1");
  // From 1 the first '-' wraps round to the maximum, 8, and the second gives 7.
  QTest::keyClicks(processes, "--");
  EXPECT_EQ(processes->text().toStdString(), "7");
  QLineEdit* units = test::EditOf(page.get(), kIdcUnitsField);
  units->setFocus();
  // Puts the cursor at the end with nothing selected, so that the digit is appended and doesn't
  // replace the text.
  units->end(false);
  QTest::keyClicks(units, "5");  // "2" becomes "25"
  // Read before SaveRecords: the count follows the typing at once, 25 units of 500 being 12500.
  EXPECT_EQ(page->GetDlgItem(kIdcExceptionCountText)->GetWindowText(), "12500");
  // The box was checked, so one click clears it and the save stores disable_text_log as 1.
  test::ClickItem(page.get(), kIdcTextLogCheck);
  page->SaveRecords();
  const DbSystemRecord saved = System();
  EXPECT_EQ(saved.max_controllers, 2);
  EXPECT_EQ(saved.max_processes, 7);
  EXPECT_EQ(saved.max_exceptions, 12500);
  EXPECT_EQ(saved.disable_text_log, 1);
  // The spins stand at their placeholders.
  EXPECT_NE(page->GetDlgItem(kIdcProcessesSpin), nullptr);
  EXPECT_NE(page->GetDlgItem(kIdcControllersSpin), nullptr);
  page->ReleaseControls();
}

// ---- service account

TEST_F(SystemPagesTest, PasswordFieldsStartEmptyAndUntouchedKeepTheStoredBytes) {
  Open();
  int checks = 0;
  // Accepts whatever it is asked and counts the calls, so an unwanted question shows up in the
  // count and not as a dialog.
  PageAccountServices().check = [&](std::string*, std::string*) { return ++checks, true; };
  Hook();
  uint8_t stored[129];
  // Keeps the scrambled bytes themselves. Comparing these shows that the password wasn't rewritten
  // at all, which equal clear text would not prove.
  std::memcpy(stored, System().password, sizeof(stored));
  ASSERT_EQ(Unscrambled(stored), "Secret pw");

  // Only the description, then only the levels: no account question.
  struct Case {
    const char* description;
    bool toggle_warning;
  };
  // Each pass makes a new page over the same document. The second pass types no description, so
  // the check of "Branch office" after the loop also shows that its save kept the first pass's
  // text.
  for (const Case& c : {Case{"Branch office", false}, Case{nullptr, true}}) {
    auto page = test::MakePage<CServiceAccountPage>(document_.get());
    page->LoadRecords();
    EXPECT_EQ(test::EditOf(page.get(), kIdcUserField)->text().toStdString(), "backup");
    for (gui::UINT id : {kIdcPasswordField, kIdcConfirmationField}) {
      EXPECT_TRUE(test::EditOf(page.get(), id)->text().isEmpty()) << id;
      EXPECT_EQ(test::EditOf(page.get(), id)->echoMode(), QLineEdit::Password) << id;
    }
    if (c.description != nullptr) {
      // TypeInto adds to what the field holds, so the loaded description is cleared first.
      test::EditOf(page.get(), kIdcDescriptionField)->clear();
      test::TypeInto(page.get(), kIdcDescriptionField, c.description);
    }
    if (c.toggle_warning) test::ClickItem(page.get(), kIdcWarningCheck);
    page->SaveRecords();
    EXPECT_EQ(std::memcmp(System().password, stored, sizeof(stored)), 0);
    // The fields stay empty after the save as well, so the next save again finds no typed
    // password.
    EXPECT_TRUE(test::EditOf(page.get(), kIdcPasswordField)->text().isEmpty());
  }
  // Counted over both passes: a save that changes neither the account nor its password asks
  // nothing.
  EXPECT_EQ(checks, 0);
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(boxes_.empty());
  EXPECT_STREQ(System().description, "Branch office");
  int note = 0, warning = 0, error = 0;
  document_->GetBroadcastLevels(&note, &warning, &error);
  // Adds the levels up as bits: with flags of 0 or 1, only all three on give 1 + 2 + 4 = 7. The
  // single click on the warning box has therefore turned that level on and left the others as they
  // were.
  EXPECT_EQ(note + warning * 2 + error * 4, 7);
  EXPECT_STREQ(System().user_name, "backup");
}

// The counterpart of the untouched fields: two equal entries replace the stored password without a
// dialog, with their letter case and spaces kept.
TEST_F(SystemPagesTest, TypedPasswordIsStoredAsTypedOnceConfirmed) {
  Open();
  std::vector<std::string> checked;
  // push_back returns nothing, so the comma expression is what makes the function answer true.
  PageAccountServices().check = [&](std::string* account, std::string*) { return checked.push_back(*account), true; };
  Hook();
  auto page = test::MakePage<CServiceAccountPage>(document_.get());
  page->LoadRecords();
  test::TypeInto(page.get(), kIdcPasswordField, "new lower pw");
  test::TypeInto(page.get(), kIdcConfirmationField, "new lower pw");
  page->SaveRecords();
  EXPECT_EQ(Unscrambled(System().password), "new lower pw");
  EXPECT_EQ(checked, std::vector<std::string>{"backup"});  // the password changed
  EXPECT_TRUE(opened_.empty());
  // After a successful save the typed password is no longer in the fields.
  for (gui::UINT id : {kIdcPasswordField, kIdcConfirmationField})
    EXPECT_TRUE(test::EditOf(page.get(), id)->text().isEmpty()) << id;
}

// The typed pair differs, so SaveRecords opens a dialog that asks for the password again. Cancel
// gives up the save; a matching pair typed in the dialog is what gets stored.
TEST_F(SystemPagesTest, MismatchAsksForTheConfirmationAndCancelKeepsTheStoredPassword) {
  Open();
  // The account is always accepted, so the mismatch dialog is the only one that can open.
  PageAccountServices().check = [](std::string*, std::string*) { return true; };
  uint8_t stored[129];
  std::memcpy(stored, System().password, sizeof(stored));
  struct Case {
    bool confirm;
    const char* expected;
  };
  // The cancelled case comes first because it leaves the stored password alone, and the second
  // case then starts from the same record.
  for (const Case& c : {Case{false, "Secret pw"}, Case{true, "again Typed"}}) {
    opened_.clear();
    // Runs inside SaveRecords while the dialog is open, and plays the user: it checks the dialog,
    // types into it and returns the button pressed. It is set again in each pass because it refers
    // to that pass's case.
    Hook([&](const ModalInfo& info) -> int {
      EXPECT_EQ(info.template_id, 18826u);
      EXPECT_EQ(info.window->GetDlgItem(kIdcPromptText)->GetWindowText(), kMismatch);
      EXPECT_TRUE(test::EditOf(info.window, kIdcPasswordField)->text().isEmpty());
      if (!c.confirm) return gui::IDCANCEL;
      test::TypeInto(info.window, kIdcPasswordField, "again Typed");
      test::TypeInto(info.window, kIdcConfirmationField, "again Typed");
      return gui::IDOK;
    });
    auto page = test::MakePage<CServiceAccountPage>(document_.get());
    page->LoadRecords();
    test::TypeInto(page.get(), kIdcPasswordField, "first");
    test::TypeInto(page.get(), kIdcConfirmationField, "frist");
    page->SaveRecords();
    // Exactly one dialog: a matching pair typed there is accepted without a second question.
    EXPECT_EQ(opened_, std::vector<gui::UINT>{18826});
    // Neither "first" nor "frist" may reach the record, whichever way the dialog is answered.
    EXPECT_EQ(Unscrambled(System().password), c.expected);
    if (!c.confirm) {
      EXPECT_EQ(std::memcmp(System().password, stored, sizeof(stored)), 0);
      // The save is cancelled; the page keeps what was typed.
      EXPECT_TRUE(page->TakeSaveCancelled());
      EXPECT_EQ(test::EditOf(page.get(), kIdcPasswordField)->text().toStdString(), "first");
    }
  }
}

// A new user name makes SaveRecords ask the account service. On refusal the service's message is
// shown in a box, then the account dialog opens with the refused name; its OK leads to a new check
// of what was entered there.
TEST_F(SystemPagesTest, RefusedAccountOffersTheAccountDialog) {
  Open();
  // Accepts one account, letter case aside, and refuses the others with a text the test expects to
  // find in the message box.
  PageAccountServices().check = [](std::string* account, std::string* message) {
    if (strcasecmp(account->c_str(), "KESTRALI\\ADMIN") == 0) return true;
    *message = "The account is not a member of the group.";
    return false;
  };
  struct Case {
    int answer;
    const char* user;
    const char* password;
  };
  // Cancel goes first here too: it stores nothing, so the second case still begins with "backup"
  // and its password.
  for (const Case& c : {Case{gui::IDCANCEL, "backup", "Secret pw"}, Case{gui::IDOK, "KESTRALI\\ADMIN", "admin Pw"}}) {
    boxes_.clear();
    opened_.clear();
    Hook([&](const ModalInfo& info) -> int {
      EXPECT_EQ(info.template_id, 18855u);
      // The dialog starts with the name that was refused, which is why the hook clears the field
      // before typing another.
      EXPECT_EQ(test::EditOf(info.window, kIdcAccountField)->text().toStdString(), "nobody");
      if (c.answer != gui::IDOK) return c.answer;
      test::EditOf(info.window, kIdcAccountField)->clear();
      test::TypeInto(info.window, kIdcAccountField, "KESTRALI\\ADMIN");
      test::TypeInto(info.window, kIdcPasswordField, "admin Pw");
      test::TypeInto(info.window, kIdcConfirmationField, "admin Pw");
      return gui::IDOK;
    });
    auto page = test::MakePage<CServiceAccountPage>(document_.get());
    page->LoadRecords();
    test::EditOf(page.get(), kIdcUserField)->clear();
    test::TypeInto(page.get(), kIdcUserField, "nobody");
    page->SaveRecords();
    // A single box shows that only "nobody" was refused; the account from the dialog passed its
    // own check.
    EXPECT_EQ(boxes_, std::vector<std::string>{"The account is not a member of the group."});
    EXPECT_EQ(captions_.back(), "Kestrali Configuration");
    EXPECT_EQ(opened_, std::vector<gui::UINT>{18855});
    EXPECT_STREQ(System().user_name, c.user);
    EXPECT_EQ(Unscrambled(System().password), c.password);
    // Cancel keeps what was typed for the next save; OK shows the account.
    EXPECT_EQ(test::EditOf(page.get(), kIdcUserField)->text().toStdString(),
              c.answer == gui::IDOK ? c.user : "nobody");
    EXPECT_EQ(page->TakeSaveCancelled(), c.answer != gui::IDOK);
  }
}

// Saving a changed account also updates the notification list: the account's entry gets type 3 and
// the entry that had it goes back to type 1. The account page reaches the list's page through the
// notebook, so both pages and the notebook are set up before the save.
TEST_F(SystemPagesTest, ChangedAccountBecomesTheServiceAccountsRecipient) {
  Open();
  PageAccountServices().check = [](std::string*, std::string*) { return true; };
  Hook();
  auto notify = test::MakePage<CNotifyUsersPage>(document_.get());
  notify->LoadRecords();
  auto page = test::MakePage<CServiceAccountPage>(document_.get());
  TestNotebook notebook;
  notebook.Use(notify.get());
  page->SetNotebook(&notebook);
  page->LoadRecords();
  const std::string account = world_.Account();

  // A listed user (letter case aside) becomes the service account's entry.
  test::EditOf(page.get(), kIdcUserField)->clear();
  // Typed in lower case while the list holds capitals. The count must stay 2: the entry is matched
  // and changed, not added a second time.
  test::TypeInto(page.get(), kIdcUserField, "kestrali\\operator");
  page->SaveRecords();
  ASSERT_EQ(Recipients().size(), 2u);
  EXPECT_EQ(Recipient("KESTRALI\\OPERATOR")->user_type, 3);
  EXPECT_EQ(Recipient(account)->user_type, 1);

  // Another account: a new entry of type 3, the former one back to Admin.
  test::EditOf(page.get(), kIdcUserField)->clear();
  // Saved from the same page, so the account stored a moment ago is now the former one, whose
  // entry loses type 3.
  test::TypeInto(page.get(), kIdcUserField, "KESTRALI\\NEWSVC");
  page->SaveRecords();
  ASSERT_EQ(Recipients().size(), 3u);
  const DbNotifyRecord* added = Recipient("KESTRALI\\NEWSVC");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->user_type, 3);
  // An entry made for the service account starts with all three send bits, 1 + 2 + 4; one added by
  // browsing starts with 6.
  EXPECT_EQ(added->send_mask, 7);
  EXPECT_EQ(added->mail_mask, 0);
  char server[49] = {};
  document_->GetSession()->location.GetServer(server, sizeof(server));
  EXPECT_STREQ(added->server_name, server);  // the installation's server
  // This lookup overwrites the record `added` points to, so it has to follow the checks on the new
  // entry.
  EXPECT_EQ(Recipient("KESTRALI\\OPERATOR")->user_type, 1);
  // The notification page wasn't loaded again: the save itself added the item there, selected it
  // and locked the two controls that don't apply to a type 3 entry.
  EXPECT_EQ(notify->recipients().GetCount(), 3);
  EXPECT_EQ(notify->GetDlgItem(kIdcUserText)->GetWindowText(), "KESTRALI\\NEWSVC");
  EXPECT_FALSE(notify->GetDlgItem(kIdcOperatorRadio)->IsWindowEnabled());
  EXPECT_FALSE(notify->GetDlgItem(kIdcRemoveButton)->IsWindowEnabled());
  // The notebook is declared after the page and so destroyed before it; the page must not keep a
  // pointer to it.
  page->SetNotebook(nullptr);
}

// ---- notification page

TEST_F(SystemPagesTest, InsertAndDeleteInTheRecipientList) {
  Open();
  // One pair for each Insert below: a new user, a user already listed in other letter case, and an
  // empty choice.
  std::vector<std::pair<std::string, std::string>> browsed = {{"KESTRALI\\ADMIN", "KESTRALI"},
                                                              {"kestrali\\operator", "KESTRALI"},
                                                              {"", ""}};
  size_t next = 0;
  PageAccountServices().browse = [&](int, std::string* user, std::string* server) {
    // at() throws if the page browses more often than the test planned, so an extra call can't
    // pass unnoticed.
    const auto& b = browsed.at(next++);
    *user = b.first;
    *server = b.second;
    return 1;
  };
  Hook();
  auto page = test::MakePage<CNotifyUsersPage>(document_.get());
  page->LoadRecords();
  QListWidget* list = test::ListOf(page.get(), kIdcRecipientList);
  const std::string account = world_.Account();
  // The default installation lists the operator and the account the test runs under.
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(page->shown_index(), 0);
  EXPECT_EQ(page->GetDlgItem(kIdcUserText)->GetWindowText(), "KESTRALI\\OPERATOR");

  // Insert: a new user is added, selected and shown.
  QTest::keyClick(list, Qt::Key_Insert);
  ASSERT_EQ(Recipients().size(), 3u);
  const DbNotifyRecord* added = Recipient("KESTRALI\\ADMIN");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->user_type, 1);
  EXPECT_EQ(added->send_mask, 6);
  EXPECT_EQ(added->mail_mask, 0);
  EXPECT_STREQ(added->server_name, "KESTRALI");
  EXPECT_EQ(page->GetDlgItem(kIdcUserText)->GetWindowText(), "KESTRALI\\ADMIN");
  EXPECT_EQ(test::Texts(list)[size_t(list->currentRow())], "KESTRALI\\ADMIN");
  // A listed user is selected instead; an empty browse does nothing.
  QTest::keyClick(list, Qt::Key_Insert);
  // The second and third browse together. The listed operator gets selected, and the empty choice
  // that follows leaves both the list and that selection alone.
  QTest::keyClick(list, Qt::Key_Insert);
  EXPECT_EQ(Recipients().size(), 3u);
  EXPECT_EQ(page->GetDlgItem(kIdcUserText)->GetWindowText(), "KESTRALI\\OPERATOR");

  // Delete asks; Cancel keeps the entry, OK removes it.
  box_answer_ = gui::IDCANCEL;
  QTest::keyClick(list, Qt::Key_Delete);
  EXPECT_EQ(Recipients().size(), 3u);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "Remove the selected entry from the list?");
  EXPECT_EQ(captions_[0], "Confirm Removal");
  box_answer_ = gui::IDOK;
  QTest::keyClick(list, Qt::Key_Delete);
  EXPECT_EQ(Recipients().size(), 2u);
  EXPECT_EQ(Recipient("KESTRALI\\OPERATOR"), nullptr);
  EXPECT_EQ(list->count(), 2);
  EXPECT_EQ(page->shown_index(), 0);  // the first item is shown

  // Removing the last ones leaves nothing shown; saving stores nothing.
  boxes_.clear();
  // box_answer_ is still IDOK, so every Delete is confirmed and the list shrinks by one each time
  // until the loop ends.
  while (list->count() > 0) {
    page->recipients().SetCurSel(0);
    QTest::keyClick(list, Qt::Key_Delete);
  }
  EXPECT_EQ(Recipients().size(), 0u);
  EXPECT_EQ(page->shown_index(), -1);
  EXPECT_EQ(page->GetDlgItem(kIdcUserText)->GetWindowText(), "");
  // With index -1 there is no entry to store the fields into; the save must not bring back or
  // create one.
  page->SaveRecords();
  EXPECT_EQ(Recipients().size(), 0u);
}

// A type 3 entry shows as Admin, but its type can't be switched and neither the button nor the
// Delete key removes it.
TEST_F(SystemPagesTest, ServiceAccountEntryCannotBeRemovedOrMadeAnOperator) {
  test::AdminInstallationOptions options;
  options.recipients = {"KESTRALI\\OPERATOR"};
  Open(options);
  Hook();
  auto notify = test::MakePage<CNotifyUsersPage>(document_.get());
  notify->LoadRecords();
  // The account of the test becomes the service account's entry.
  DbTable* entry = nullptr;
  // Looks for the table itself and not for a copy, because the record has to be written back
  // through it.
  for (uint32_t i = 0; i < document_->GetNotifyList()->Count(); ++i) {
    if (world_.Account() == DB_GetNotify(document_->NotifyAt(i)).user_name) entry = document_->NotifyAt(i);
  }
  ASSERT_NE(entry, nullptr);
  DbNotifyRecord r = DB_GetNotify(entry);
  r.user_type = 3;
  DB_PutNotify(entry, r);
  const int index = notify->recipients().FindUser(world_.Account());
  notify->recipients().SetCurSel(index);
  // The test sends the selection notice itself after SetCurSel, so that the page handles the
  // change as it does a user's choice and shows the entry with its new type.
  gui::CWnd::NotifyParentOf(notify->recipients().GetSafeHwnd(), gui::LBN_SELCHANGE);
  EXPECT_EQ(dynamic_cast<gui::CButton*>(notify->GetDlgItem(kIdcAdminRadio))->GetCheck(), 1);
  EXPECT_FALSE(notify->GetDlgItem(kIdcOperatorRadio)->IsWindowEnabled());
  EXPECT_FALSE(notify->GetDlgItem(kIdcRemoveButton)->IsWindowEnabled());
  QTest::keyClick(test::ListOf(notify.get(), kIdcRecipientList), Qt::Key_Delete);
  // The default answer is OK, so a question would have removed the entry. No box and two entries
  // left show that the key was ignored outright.
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(Recipients().size(), 2u);
  notify->SaveRecords();
  EXPECT_EQ(DB_GetNotify(entry).user_type, 3);  // storing keeps type 3
}

// Selecting another item first writes the fields to the entry shown so far. There is no
// SaveRecords call here; the selection notice alone has to store the edits.
TEST_F(SystemPagesTest, ShownEntryIsStoredBeforeAnotherIsShown) {
  Open();
  Hook();
  auto page = test::MakePage<CNotifyUsersPage>(document_.get());
  page->LoadRecords();
  // Copies the number out at once, since the later lookup reuses the same static record.
  const uint16_t send_before = Recipient("KESTRALI\\OPERATOR")->send_mask;
  // The operator entry (first) becomes an Operator told of errors by mail.
  test::ClickItem(page.get(), kIdcOperatorRadio);
  test::ClickItem(page.get(), kIdcMailError);
  test::ClickItem(page.get(), kIdcSendNote);
  test::TypeInto(page.get(), kIdcEmailField, "ops@example.com");
  const std::string account = world_.Account();
  page->recipients().SetCurSel(1);
  gui::CWnd::NotifyParentOf(page->recipients().GetSafeHwnd(), gui::LBN_SELCHANGE);
  EXPECT_EQ(page->GetDlgItem(kIdcUserText)->GetWindowText(), account);
  const DbNotifyRecord* op = Recipient("KESTRALI\\OPERATOR");
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->user_type, 2);
  // Bit 4 stands for errors in the masks, as the click on the mail error box shows; the note box
  // clicked below it changes bit 1 of the send mask.
  EXPECT_EQ(op->mail_mask, 4);
  EXPECT_STREQ(op->email_name, "ops@example.com");
  EXPECT_EQ(op->send_mask, send_before ^ 1);
  // Shown again, the entry's values come back.
  page->recipients().SetCurSel(0);
  // Going back reads the entry from its record again, which proves the edits were stored and not
  // merely left in the controls.
  gui::CWnd::NotifyParentOf(page->recipients().GetSafeHwnd(), gui::LBN_SELCHANGE);
  EXPECT_EQ(dynamic_cast<gui::CButton*>(page->GetDlgItem(kIdcOperatorRadio))->GetCheck(), 1);
  EXPECT_EQ(test::EditOf(page.get(), kIdcEmailField)->text().toStdString(), "ops@example.com");
}

TEST_F(SystemPagesTest, OwnerDrawnItemsAreTallEnoughForTheirPictures) {
  Open();
  auto page = test::MakePage<CNotifyUsersPage>(document_.get());
  page->LoadRecords();
  QListWidget* list = test::ListOf(page.get(), kIdcRecipientList);
  ASSERT_GT(list->count(), 0);
  (void)page->widget()->grab();  // paints the items
  EXPECT_GE(list->visualItemRect(list->item(0)).height(), 28);
  EXPECT_GT(page->recipients().GetHorizontalExtent(), 28);
  EXPECT_EQ(NotifyTypeBitmap(1), 18200u);
  EXPECT_EQ(NotifyTypeBitmap(2), 18201u);
  // A type without a picture of its own, such as 7, gets the one of type 2.
  EXPECT_EQ(NotifyTypeBitmap(7), 18201u);
  EXPECT_EQ(NotifyTypeBitmap(3), 18202u);
}

// The button works in two stages: the mail provider must accept the profile, and only then does
// the name list open. The environment variables supply both the known profiles and the addresses.
TEST_F(SystemPagesTest, AddressBookLogsOnWithTheServiceProfileAndPicksAnAddress) {
  Open();
  gui::CWinApp::SetProgramDirectory(ORV_ADMIN_DIR);
  const std::string book = world_.dir().File("address-book.txt");
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the provider reads it.
  std::ofstream(book) << "first@example.com\nsecond@example.com\n";
  setenv("ORV_MAIL_ADDRESS_BOOK", book.c_str(), 1);
  auto page = test::MakePage<CNotifyUsersPage>(document_.get());
  page->LoadRecords();
  {
    // An unknown profile: NFY-23, the field unchanged.
    setenv("ORV_MAIL_PROFILES", "someone;else", 1);
    // Collects the reported status codes while it is in scope; the block keeps the failed attempt
    // apart from the successful one.
    test::CapturedStatuses statuses;
    Hook();
    test::ClickItem(page.get(), kIdcAddressBookButton);
    EXPECT_EQ(test::CapturedStatuses::codes(), std::vector<StatusCode>{0x820017});
    // The failed logon stops the button's work before the address dialog opens.
    EXPECT_TRUE(opened_.empty());
  }
  setenv("ORV_MAIL_PROFILES", "Backup", 1);
  Hook([](const ModalInfo& info) -> int {
    EXPECT_EQ(info.template_id, 18837u);
    EXPECT_EQ(test::Texts(test::ListOf(info.window, kIdcNameList)),
              (std::vector<std::string>{"first@example.com", "second@example.com"}));
    QTest::keyClicks(test::ListOf(info.window, kIdcNameList), "s");  // type-ahead
    return gui::IDOK;
  });
  test::ClickItem(page.get(), kIdcAddressBookButton);
  EXPECT_EQ(opened_, std::vector<gui::UINT>{18837});
  EXPECT_EQ(test::EditOf(page.get(), kIdcEmailField)->text().toStdString(), "second@example.com");
  // The environment belongs to the whole process, so the variables are removed for the tests that
  // run later in it.
  unsetenv("ORV_MAIL_PROFILES");
  unsetenv("ORV_MAIL_ADDRESS_BOOK");
}

// ---- layout

TEST_F(SystemPagesTest, ScreenshotsTabOrderAndItems) {
  Open();
  auto account = test::MakePage<CServiceAccountPage>(document_.get());
  account->LoadRecords();
  auto notify = test::MakePage<CNotifyUsersPage>(document_.get());
  notify->LoadRecords();
  auto limits = test::MakePage<CSystemLimitsPage>(document_.get());
  limits->LoadRecords();
  struct Shot {
    gui::CWnd* page;
    const char* png;
    std::vector<test::ExpectedControl> items;
    gui::UINT first;
    // The ids after each Tab press, not counting the start. Each list ends with `first`, so a walk
    // of that many presses also checks that Tab wraps round.
    std::vector<gui::UINT> tabs;
  };
  // The Operator radio is an expected item but not a Tab stop: the pair of radio buttons is
  // entered once, at Admin.
  const std::vector<Shot> shots = {
      {account.get(),
       "admin_service_account_18812.png",
       {{kIdcUserField, test::kEdit}, {kIdcPasswordField, test::kEdit}, {kIdcConfirmationField, test::kEdit},
        {kIdcDescriptionField, test::kEdit}, {kIdcNoteCheck, test::kCheck}, {kIdcWarningCheck, test::kCheck},
        {kIdcErrorCheck, test::kCheck}},
       kIdcUserField,
       {kIdcPasswordField, kIdcConfirmationField, kIdcDescriptionField, kIdcNoteCheck, kIdcWarningCheck,
        kIdcErrorCheck, kIdcUserField}},
      {notify.get(),
       "admin_notify_users_18820.png",
       {{kIdcRecipientList, test::kList}, {kIdcAddButton, test::kPush}, {kIdcRemoveButton, test::kPush},
        {kIdcUserText, test::kLabel}, {kIdcAdminRadio, test::kRadio}, {kIdcOperatorRadio, test::kRadio},
        {kIdcSendNote, test::kCheck}, {kIdcSendWarning, test::kCheck}, {kIdcSendError, test::kCheck},
        {kIdcMailNote, test::kCheck}, {kIdcMailWarning, test::kCheck}, {kIdcMailError, test::kCheck},
        {kIdcEmailField, test::kEdit}, {kIdcAddressBookButton, test::kPush}},
       kIdcRecipientList,
       {kIdcAddButton, kIdcRemoveButton, kIdcAdminRadio, kIdcSendNote, kIdcSendWarning, kIdcSendError, kIdcMailNote,
        kIdcMailWarning, kIdcMailError, kIdcEmailField, kIdcAddressBookButton, kIdcRecipientList}},
      {limits.get(),
       "admin_system_limits_18819.png",
       {{kIdcProcessesField, test::kEdit}, {kIdcAgeField, test::kEdit}, {kIdcUnitsField, test::kEdit},
        {kIdcControllersField, test::kEdit}, {kIdcTextLogCheck, test::kCheck},
        {kIdcExceptionCountText, test::kLabel}},
       kIdcProcessesField,
       {kIdcControllersField, kIdcAgeField, kIdcUnitsField, kIdcTextLogCheck, kIdcProcessesField}},
  };
  for (const Shot& shot : shots) {
    QWidget* w = shot.page->widget();
    // MakePage resizes the page to its form's own size, so these limits test the form and not the
    // rectangle it was created with.
    EXPECT_LE(w->width(), 640) << shot.png;
    EXPECT_LE(w->height(), 480) << shot.png;
    test::ExpectControls(shot.page, shot.items);
    for (gui::UINT id : {kIdcPasswordField, kIdcConfirmationField}) {
      // EditOf gives null where a page has no such field, so the loop can run over all three
      // pages.
      if (QLineEdit* edit = test::EditOf(shot.page, id)) {
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
      }
    }
    test::CheckDialogLayout(w, shot.png);
    // The number of presses comes from the expected list, so the two vectors match in length
    // unless the focus is lost on the way.
    EXPECT_EQ(test::TabWalk(shot.page, shot.first, int(shot.tabs.size())), shot.tabs) << shot.png;
  }
  limits->ReleaseControls();
}

}  // namespace
}  // namespace orv
