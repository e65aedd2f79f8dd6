// The name-list page over a real installation and its pick dialogs: the
// accounts and other names listed, a name added from the pick dialog or
// selected when it is listed (whole name, letter case aside), removal after
// the question, the empty list of other names, the server pick leading to
// the account pick, type-ahead and screenshots.
#include "admin/name_list_page.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QTest>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "admin/control_ids.h"
#include "admin/pick_dialogs.h"
#include "adminlib/name_entry.h"
#include "tests/admin/support/admin_installation.h"
#include "tests/admin/support/control_checks.h"
#include "tests/admin/support/page_host.h"
#include "tests/admin/support/tab_order.h"
#include "tests/guilib/dialog_layout.h"

namespace orv {
namespace {

using gui::ModalInfo;

// The page with the names the pick dialogs would give scripted.
class ScriptedNameListPage : public CNameListPage {
 public:
  // Names are used up from the front, one for each pick. An empty string in the queue stands for a
  // dialog left without a choice, while an empty queue lets the real dialog open.
  std::deque<std::string> picks;
  // Records the kind asked for at each pick, scripted or real: 1 for accounts and 2 for other
  // names.
  std::vector<uint8_t> kinds;

 protected:
  std::string PickName(uint8_t kind) override {
    kinds.push_back(kind);
    if (picks.empty()) return CNameListPage::PickName(kind);
    std::string name = picks.front();
    picks.pop_front();
    return name;
  }
};

class NameListPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    document_ = world_.OpenNewDocument("inst");
    ASSERT_NE(document_, nullptr);
    // Message boxes and dialogs come through the same hook, told apart by template 0. Boxes are
    // kept with text and caption and get the prepared answer. Dialogs are kept by template number
    // and are cancelled when the test has set no handler.
    gui::SetModalHook([this](const ModalInfo& info) -> int {
      if (info.template_id == 0) {
        boxes_.push_back(info.text + " | " + info.caption);
        return box_answer_;
      }
      opened_.push_back(info.template_id);
      return dialogs_ ? dialogs_(info) : gui::IDCANCEL;
    });
  }
  // Reads the document and not the page's lists, so a change that reached the screen alone would
  // not count. An entry reads as kind and name, such as "1:KESTRALI\BOB".
  std::vector<std::string> Stored() {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < document_->GetNameList()->Count(); ++i) {
      const NameEntryRecord r = DB_GetNameEntry(document_->NameAt(i));
      names.push_back(std::to_string(r.kind) + ":" + r.name);
    }
    return names;
  }

  test::AdminWorld world_;
  test::ProgramResources resources_;
  std::unique_ptr<CConfigDocument> document_;
  std::vector<std::string> boxes_;
  std::vector<gui::UINT> opened_;
  std::function<int(const ModalInfo&)> dialogs_;
  int box_answer_ = gui::IDOK;
};

TEST_F(NameListPageTest, LoadsBothListsAndAddsByWholeName) {
  auto page = test::MakePage<ScriptedNameListPage>(document_.get());
  page->LoadRecords();
  QListWidget* accounts = test::ListOf(page.get(), kIdcAccountList);
  QListWidget* others = test::ListOf(page.get(), kIdcOtherList);
  EXPECT_EQ(test::Texts(accounts), (std::vector<std::string>{"KESTRALI\\ALICE", "KESTRALI\\BOB"}));
  // Loading selects the first account, which the removal test relies on.
  EXPECT_EQ(accounts->currentRow(), 0);
  EXPECT_TRUE(test::Texts(others).empty());

  struct Case {
    gui::UINT button;
    const char* picked;
    bool added;
    const char* selected;
  };
  // The rows build on one another: the third expects the selection left by the second, and the
  // fifth needs the "Printers" added by the fourth.
  const Case cases[] = {
      {kIdcAddAccount, "kestrali\\bob", false, "KESTRALI\\BOB"},  // listed: selected
      {kIdcAddAccount, "KESTRALI\\AL", true, "KESTRALI\\AL"},     // a prefix of a listed name is new
      {kIdcAddAccount, "", false, "KESTRALI\\AL"},                // nothing chosen
      {kIdcAddOther, "Printers", true, "Printers"},
      {kIdcAddOther, "printers", false, "Printers"},
  };
  // A running count taken from the document. It rises for the two added names, so the cases that
  // only select must leave it alone.
  size_t stored = Stored().size();
  for (const Case& c : cases) {
    page->picks.push_back(c.picked);
    test::ClickItem(page.get(), c.button);
    QListWidget* list = c.button == kIdcAddAccount ? accounts : others;
    if (c.added) ++stored;
    EXPECT_EQ(Stored().size(), stored) << c.picked;
    // A fatal check, because the next line uses the current item, which does not exist when no row
    // is selected.
    ASSERT_GE(list->currentRow(), 0) << c.picked;
    EXPECT_EQ(list->currentItem()->text().toStdString(), c.selected) << c.picked;
  }
  // The page asks for a name on each click, including those that turn out to add nothing.
  EXPECT_EQ(page->kinds, (std::vector<uint8_t>{1, 1, 1, 2, 2}));
  const std::vector<std::string> names = Stored();
  // New names go to the end of the document's list whatever their kind, so the account added
  // earlier comes just before "Printers".
  EXPECT_EQ(names.back(), "2:Printers");
  EXPECT_EQ(names[names.size() - 2], "1:KESTRALI\\AL");
  // The scripted names covered each pick, so no real dialog was opened.
  EXPECT_TRUE(opened_.empty());
}

TEST_F(NameListPageTest, RemoveAsksAndTheLastItemLeavesTheListEmpty) {
  auto page = test::MakePage<CNameListPage>(document_.get());
  page->LoadRecords();
  QListWidget* accounts = test::ListOf(page.get(), kIdcAccountList);
  // Cancelling the question must leave both stored names in place.
  box_answer_ = gui::IDCANCEL;
  test::ClickItem(page.get(), kIdcRemoveAccount);
  EXPECT_EQ(Stored().size(), 2u);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "Remove the selected entry from the list? | Confirm Removal");
  box_answer_ = gui::IDOK;
  test::ClickItem(page.get(), kIdcRemoveAccount);
  // The first row was still selected after the cancelled removal, so ALICE goes and BOB stays.
  EXPECT_EQ(Stored(), std::vector<std::string>{"1:KESTRALI\\BOB"});
  // Selects the remaining row explicitly, so this step does not depend on what a removal leaves
  // selected.
  page->accounts().SetCurSel(0);
  test::ClickItem(page.get(), kIdcRemoveAccount);
  EXPECT_TRUE(Stored().empty());
  EXPECT_EQ(accounts->count(), 0);
  // Nothing left, nothing selected: no question.
  boxes_.clear();
  test::ClickItem(page.get(), kIdcRemoveAccount);
  test::ClickItem(page.get(), kIdcRemoveOther);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(NameListPageTest, EmptyOtherNamesPickAddsNothing) {
  auto page = test::MakePage<CNameListPage>(document_.get());
  page->LoadRecords();
  // OK is answered although the list is empty, so there is no name to take. The page must treat
  // that like no choice and not store an empty name.
  dialogs_ = [](const ModalInfo& info) -> int {
    EXPECT_EQ(test::ListOf(info.window, kIdcNameList)->count(), 0);
    return gui::IDOK;
  };
  test::ClickItem(page.get(), kIdcAddOther);
  // The opened template shows that the click reached the real dialog, and so that nothing was
  // added for want of a name rather than of a dialog.
  EXPECT_EQ(opened_, std::vector<gui::UINT>{18837});
  EXPECT_EQ(Stored().size(), 2u);
  EXPECT_EQ(test::ListOf(page.get(), kIdcOtherList)->count(), 0);
}

TEST_F(NameListPageTest, AccountPickListsTheServersUsersWithTypeAhead) {
  CUserAccountPickDlg pick;
  // The server is named before DoModal, since the list is already filled when the hook runs.
  pick.SetServerName(test::kAdminServer);
  dialogs_ = [](const ModalInfo& info) -> int {
    QListWidget* list = test::ListOf(info.window, kIdcAccountList);
    EXPECT_EQ(test::Texts(list), (std::vector<std::string>{"ADMIN", "OPERATOR"}));
    EXPECT_EQ(list->currentRow(), 0);
    // The letters move the selection from ADMIN on row 0 to OPERATOR on row 1, with letter case
    // ignored.
    QTest::keyClicks(list, "op");
    EXPECT_EQ(list->currentRow(), 1);
    return gui::IDOK;
  };
  EXPECT_EQ(pick.DoModal(), gui::IDOK);
  EXPECT_EQ(pick.chosen(), "OPERATOR");

  // An unknown server lists nothing; OK gives an empty name.
  CUserAccountPickDlg none;
  // A server that cannot be reached must not keep the dialog from opening or closing with OK.
  none.SetServerName("NOSUCHHOST");
  dialogs_ = [](const ModalInfo&) { return gui::IDOK; };
  EXPECT_EQ(none.DoModal(), gui::IDOK);
  EXPECT_EQ(none.chosen(), "");
}

TEST_F(NameListPageTest, ServerPickLeadsToTheAccountPick) {
  struct Case {
    int account_answer;
    int result;
    const char* account;
  };
  // The server pick is confirmed in both rounds and just the answer to the account pick differs.
  // That answer decides the result of the whole pick.
  for (const Case& c : {Case{gui::IDOK, gui::IDOK, "ADMIN"}, Case{gui::IDCANCEL, gui::IDCANCEL, ""}}) {
    opened_.clear();
    CServerPickDlg pick;
    pick.SetPreselect("test");
    // The account pick opens as a second dialog after OK on the first, so the hook runs twice
    // within one DoModal.
    dialogs_ = [&](const ModalInfo& info) -> int {
      if (info.template_id == 18810) {
        QListWidget* list = test::ListOf(info.window, kIdcServerList);
        EXPECT_EQ(test::Texts(list), std::vector<std::string>{test::kAdminServer});
        EXPECT_EQ(list->currentRow(), 0);
        return gui::IDOK;
      }
      EXPECT_EQ(info.template_id, 18811u);
      return c.account_answer;
    };
    EXPECT_EQ(pick.DoModal(), c.result);
    EXPECT_EQ(opened_, (std::vector<gui::UINT>{18810, 18811}));
    // The chosen server is kept even when the account pick is cancelled. Callers therefore have to
    // go by the result of DoModal and not by a filled-in server name.
    EXPECT_EQ(pick.chosen_server(), test::kAdminServer);
    // Nothing was selected by hand, so OK gives "ADMIN", the first name in the list.
    EXPECT_EQ(pick.chosen_account(), c.account);
  }
}

TEST_F(NameListPageTest, Screenshots) {
  auto page = test::MakePage<CNameListPage>(document_.get());
  page->LoadRecords();
  test::ExpectControls(page.get(), {{kIdcAccountList, test::kList},
                                    {kIdcOtherList, test::kList}, {kIdcAddAccount, test::kPush},
                                    {kIdcRemoveAccount, test::kPush}, {kIdcAddOther, test::kPush},
                                    {kIdcRemoveOther, test::kPush}});
  test::CheckDialogLayout(page->widget(), "admin_name_list_18836.png");
  // Six Tab presses from the account list pass the other five controls and come back to the start,
  // so the order is a closed ring.
  EXPECT_EQ(test::TabWalk(page.get(), kIdcAccountList, 6),
            (std::vector<gui::UINT>{kIdcAddAccount, kIdcRemoveAccount, kIdcOtherList, kIdcAddOther, kIdcRemoveOther,
                                    kIdcAccountList}));

  struct Shot {
    gui::UINT id;
    gui::UINT list;
    const char* png;
  };
  for (const Shot& shot : {Shot{18811, kIdcAccountList, "admin_account_pick_18811.png"},
                           Shot{18837, kIdcNameList, "admin_name_pick_18837.png"},
                           Shot{18810, kIdcServerList, "admin_server_pick_18810.png"}}) {
    // The checks run inside the hook, while the window exists. Cancelling then ends the dialog,
    // and for the server pick it keeps the account pick from following.
    dialogs_ = [&](const ModalInfo& info) -> int {
      QWidget* w = info.window->widget();
      EXPECT_LE(w->width(), 640);
      EXPECT_LE(w->height(), 480);
      test::ExpectControls(info.window,
                           {{shot.list, test::kList}, {gui::IDOK, test::kPush}, {gui::IDCANCEL, test::kPush}});
      test::CheckDialogLayout(w, shot.png);
      return gui::IDCANCEL;
    };
    // Stays null for a template number without a line below, so a new entry in the list of shots
    // needs its own class here.
    std::unique_ptr<CPickListDlg> dlg;
    if (shot.id == 18811) dlg = std::make_unique<CUserAccountPickDlg>();
    if (shot.id == 18837) dlg = std::make_unique<CNamePickDlg>();
    if (shot.id == 18810) dlg = std::make_unique<CServerPickDlg>();
    // Set through the common base class for the three dialogs alike.
    dlg->SetServerName(test::kAdminServer);
    EXPECT_EQ(dlg->DoModal(), gui::IDCANCEL) << shot.png;
  }
}

}  // namespace
}  // namespace orv
