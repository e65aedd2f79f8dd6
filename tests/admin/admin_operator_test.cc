// What an operator of the default installation (made by orvinst) does with
// the administration program, driven by the toolkit's own mouse and key
// events, against real jobs (orvqueue) and the real program in processes of
// its own:
// - a new password of the service account (typed twice, Ctrl+S, File >
//   Exit) is the one the target services accept from then on: the next job
//   logs in and warns of no recipient; the password is nowhere in the
//   clear; a save the target services cannot follow changes nothing; a save
//   that stored the password and then failed keeps it accepted; a save
//   killed between its steps is settled at the next open; a job whose login
//   is refused says what to do; what a member of the installation's group
//   makes beside targets.conf does not stop the save;
// - a save that lets nobody open the installation, as its start decides it,
//   is refused: the service account's own entry admits no operator;
// - a second program is refused, saying which program holds the
//   installation, and cannot remove it either, nor while a job runs; the
//   empty window then says what to do next;
// - a hold file that no running program has locked holds nothing (missing,
//   empty, another program's mark), and one that a running program has
//   locked holds the queue whatever the file says; orvqueue names the
//   holder, also while the queue changes hands (never "process unknown");
// - one SIGTERM ends the program, two modal windows one over the other
//   standing open, saving nothing and giving the queue back; File > Exit
//   with an account nobody knows typed can end the program without saving;
// - the mouse picks a recipient as the keys do, and Add lists the
//   computer's accounts;
// - the words: with no installation registered the empty window says what
//   to do, a service port missing gives advice about this system only, and
//   the README ends the program by its process alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QListWidget>
#include <QtTest/QTest>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "admin/account_dialogs.h"
#include "admin/admin_main_frame.h"
#include "admin/control_ids.h"
#include "admin/installation_dialogs.h"
#include "admin/page_support.h"
#include "admin/password_dialogs.h"
#include "admin/service_account_page.h"
#include "admin/service_logins.h"
#include "adminlib/queue_hold.h"
#include "adminlib/record_additions.h"
#include "adminlib/registry_place.h"
#include "foundation/error_report.h"
#include "foundation/password.h"
#include "guilib/suite_app.h"
#include "guilib/wapp_codes.h"
#include "database/core/record_codec.h"
#include "engine/ct_engine.h"
#include "platform/accounts.h"
#include "platform/engine_file.h"
#include "platform/gui/combo_box.h"
#include "platform/gui/list_box.h"
#include "platform/gui/resources.h"
#include "platform/tsa_config.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"
#include "service/netipc_codes.h"
#include "tests/admin/support/default_installation.h"
#include "tests/admin/support/menu_input.h"
#include "tests/helpers/installation.h"
#include "tests/helpers/other_user.h"
#include "tests/helpers/pause_points.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNewPassword = "New pw 7";
constexpr const char* kJobSucceeded = "Job C:\\full.cmd ended: success";

class AdminOperatorTest : public test::DefaultInstallationTest {
 protected:
  std::string HoldFile() const { return QueueHoldPath("C:\\KESTRALI"); }
  gui::CWnd* Main() const { return app_->m_pMainWnd; }
  std::string ShownNextStep() const {
    auto* frame = dynamic_cast<CAdminMainFrame*>(app_->m_pMainWnd);
    return frame != nullptr ? frame->ShownNextStep() : "(no main frame)";
  }
  static void Click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
  }
  static void ClickItem(gui::CWnd* dialog, gui::UINT id) { Click(dialog->GetDlgItem(id)->widget()); }
  // The row of the list whose text is `text`, clicked with the mouse.
  static void ClickRow(QListWidget* list, const std::string& text) {
    const QList<QListWidgetItem*> found = list->findItems(QString::fromStdString(text), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << text;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(found[0]).center());
  }
  static std::vector<std::string> Rows(QListWidget* list) {
    std::vector<std::string> rows;
    for (int i = 0; i < list->count(); ++i) rows.push_back(list->item(i)->text().toStdString());
    return rows;
  }
  // The installation's recipients made these (as an earlier save left
  // them), the others removed.
  void StoreRecipients(const std::vector<std::pair<const char*, uint8_t>>& recipients) {
    ASSERT_TRUE(test::WithControlDatabase(Installation(), [&](SystemControlDatabase* scd) {
      ASSERT_TRUE(DB_BeginUpdate(scd).ok());
      DbTablePtr table(DB_AllocTable());
      DB_InitNotifyTable(table.get(), scd, kScdSingletonKey);
      DB_FilterNotifyUsers(table.get());
      EXPECT_TRUE(DB_ForEachRecord(table.get(), 0, nullptr, [](DbTable* t, uint32_t*) {
                    return DB_DeleteTableRecord(t);
                  }).ok());
      for (const auto& [user, type] : recipients) {
        DbNotifyRecord record{};
        DB_SetFieldText(record.user_name, user);
        DB_SetFieldText(record.server_name, "DEMO");
        record.user_type = type;
        record.stored_identifier = kNotifyFirstRecipientStored;
        DB_ResetTableRecord(table.get());
        DB_PutNotify(table.get(), record);
        EXPECT_TRUE(DB_StoreNotify(table.get()).ok());
      }
      table.reset();
      EXPECT_TRUE(DB_EndUpdate(scd).ok());
    }));
  }
  // The passwords (in the clear) with which the TSA accepts the service
  // account.
  std::vector<std::string> AcceptedPasswords() const {
    platform::TsaConfig config;
    std::string error;
    EXPECT_TRUE(platform::LoadTargetsConf(Installation(), &config, &error)) << error;
    std::vector<std::string> passwords;
    for (const auto& tsa : config.tsas) {
      for (const auto& login : tsa.logins) {
        if (!platform::SameAccount(login.user, "backup")) continue;
        char clear[129] = {};
        PWD_Unscramble(login.scrambled.data(), clear);
        passwords.emplace_back(clear);
      }
    }
    return passwords;
  }
  // The notification page of the program here over the recipients DEMO\ROOT
  // (an administrator) and the service account's own entry.
  void OpenTheRecipientsOfRootAndTheServiceAccount() {
    ASSERT_NO_FATAL_FAILURE(
        StoreRecipients({{"DEMO\\ROOT", kNotifyAdmin}, {"DEMO\\backup", kNotifyServiceAccount}}));
    ASSERT_NO_FATAL_FAILURE(StartHere());
    view_->SelectPage(1);
    page_ = view_->current_page();
    recipients_ = static_cast<gui::CListBox*>(page_->GetDlgItem(kIdcRecipientList))->list();
    ASSERT_EQ(Rows(recipients_), (std::vector<std::string>{"DEMO\\backup", "DEMO\\ROOT"}));
  }
  gui::CWnd* page_ = nullptr;
  QListWidget* recipients_ = nullptr;
  // Whether the job queue's database files are there.
  bool JobQueueFilesThere() const {
    for (const auto& entry : fs::directory_iterator(Installation())) {
      if (entry.path().filename().string().rfind("JQ", 0) == 0) return true;
    }
    return false;
  }
  // The removal of the only registered installation with its job queue, as
  // the user does it: File > Installations..., Remove..., the check box,
  // OK, then Close.
  void RemoveTheInstallationWithItsJobQueue() {
    handlers_[kIddInstallations] = [](const gui::ModalInfo& info) {
      QListWidget* names = static_cast<gui::CListBox*>(info.window->GetDlgItem(kIdcInstallationNames))->list();
      EXPECT_EQ(names->count(), 1);
      if (names->count() == 1) ClickRow(names, names->item(0)->text().toStdString());
      ClickItem(info.window, kIdcInstallationRemove);
      ClickItem(info.window, gui::IDOK);
      return 0;
    };
    handlers_[kIddRemoveInstallation] = [](const gui::ModalInfo& info) {
      ClickItem(info.window, kIdcRemoveJobQueue);
      ClickItem(info.window, gui::IDOK);
      return 0;
    };
    ASSERT_NO_FATAL_FAILURE(test::ChooseMenuItem(Main(), kCmdInstallationList, test::MenuInput::kMouse));
  }
  // Whether a status reported so far says `words`.
  bool Said(const std::string& words) const {
    for (const std::string& text : captured_.texts()) {
      if (text.find(words) != std::string::npos) return true;
    }
    return false;
  }
  // The stored system record's bytes, read from the installation's files.
  std::string SystemAsStored() const {
    std::string bytes;
    EXPECT_TRUE(test::WithControlDatabase(Installation(), [&](SystemControlDatabase* scd) {
      DbTablePtr table(OVCLIB_NewSystemTable(scd, kScdSingletonKey));
      ASSERT_TRUE(DB_FindRecord(table.get(), DB_FindKey, nullptr).ok());
      const DbSystemRecord record = DB_GetSystem(table.get());
      bytes.assign(reinterpret_cast<const char*>(&record), sizeof(record));
    }));
    return bytes;
  }
  // Whether a process waits for a lock of the hold file (the system's
  // table of locks marks a waiting request "->").
  bool SomeoneWaitsForTheHold() const {
    struct stat st {};
    if (::stat(HoldFile().c_str(), &st) != 0) return false;
    std::ifstream locks("/proc/locks");
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    for (std::string line; std::getline(locks, line);) {
      if (line.find(" -> ") != std::string::npos && line.find(inode) != std::string::npos) return true;
    }
    return false;
  }
  bool Registered() const {
    std::vector<CInstallationList::ListedInstallation> listed;
    CInstallationList* list = app_->GetInstallationList();
    return list != nullptr && list->ListInstallations(&listed, false).ok() && !listed.empty();
  }
};

// Item: the service account's new password. The target services accept it
// (only it) from the save on, scrambled; no recipient is added for the
// account orvinst named; after File > Exit the next job logs in and warns of
// nothing.
TEST_F(AdminOperatorTest, ANewServiceAccountPasswordIsTheOneTheNextJobLogsInWith) {
  ASSERT_NO_FATAL_FAILURE(StartHere());
  const std::string recipients = StoredNotify();
  ASSERT_EQ(recipients, "DEMO\\ROOT:1\n");
  gui::CWnd* page = view_->service_account_page();
  ASSERT_NE(page, nullptr);
  ASSERT_NO_FATAL_FAILURE(Type(page, kIdcPasswordField, kNewPassword));
  ASSERT_NO_FATAL_FAILURE(Type(page, kIdcConfirmationField, kNewPassword));
  PressCtrlS();
  EXPECT_TRUE(boxes_.empty()) << testing::PrintToString(boxes_);
  EXPECT_TRUE(captured_.codes().empty());
  EXPECT_EQ(AcceptedPasswords(), std::vector<std::string>{kNewPassword});
  EXPECT_EQ(test::ReadText(Installation() + "/targets.conf").find(kNewPassword), std::string::npos);
  EXPECT_EQ(StoredNotify(), recipients);
  ASSERT_NO_FATAL_FAILURE(test::ChooseMenuItem(Main(), kCmdCloseFrame, test::MenuInput::kKeys));
  EXPECT_EQ(QueueState(), 3);

  std::unique_ptr<test::ChildProcess> job = StartJob();
  const std::string seen = FinishJob(job.get(), false);
  EXPECT_NE(seen.find(kJobSucceeded), std::string::npos) << seen;
  EXPECT_EQ(seen.find("could not be sent"), std::string::npos) << seen;
  EXPECT_EQ(job->Wait(60000), 0) << seen;
}

// A save that cannot give the target services the new password (their
// file not private to its user) is refused, saying why, and changes
// nothing; with the file mended the same save goes through.
TEST_F(AdminOperatorTest, ASaveTheTargetServicesCannotFollowChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(StartHere());
  const std::string conf = Installation() + "/targets.conf";
  const std::string text = test::ReadText(conf);
  fs::permissions(conf, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                  fs::perm_options::replace);
  gui::CWnd* page = view_->service_account_page();
  ASSERT_NE(page, nullptr);
  const DbSystemRecord before = StoredSystem();
  ASSERT_NO_FATAL_FAILURE(Type(page, kIdcPasswordField, kNewPassword));
  ASSERT_NO_FATAL_FAILURE(Type(page, kIdcConfirmationField, kNewPassword));
  PressCtrlS();
  EXPECT_EQ(captured_.codes(), std::vector<StatusCode>{kApServiceLoginNotGiven});
  const DbSystemRecord after = StoredSystem();
  EXPECT_EQ(std::memcmp(after.password, before.password, sizeof(after.password)), 0);
  EXPECT_EQ(test::ReadText(conf), text);
  EXPECT_NE(document_->HasChanges(), 0);

  captured_.codes().clear();
  fs::permissions(conf, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  PressCtrlS();
  EXPECT_TRUE(captured_.codes().empty());
  EXPECT_EQ(AcceptedPasswords(), std::vector<std::string>{kNewPassword});
  EXPECT_EQ(document_->HasChanges(), 0);
}

// A member of the installation's group may add files to the installation
// directory. What it makes first under the name that this program's save
// would have foreseen for the new targets.conf (a directory with a file of
// its own in it, which no one but the member can remove) does not stop the
// save: the new password is accepted, and what the member made is left.
TEST_F(AdminOperatorTest, WhatAGroupMemberMakesBesideTargetsConfDoesNotStopTheSave) {
  if (!test::CanActAsOtherUser()) GTEST_SKIP() << "needs root to start a child as another user";
  ASSERT_EQ(::chown(Installation().c_str(), 0, test::kOtherGroup), 0);
  ASSERT_EQ(::chmod(Installation().c_str(), 01770), 0);
  for (const std::string& dir : {scratch_.path(), C()}) ::chmod(dir.c_str(), 0711);
  const std::string planted = Installation() + "/targets.conf.new" + std::to_string(::getpid());
  test::OtherUserChild member(
      [&] {
        if (::mkdir(planted.c_str(), 0755) != 0) return 1;
        const int fd = ::open((planted + "/x").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        return fd >= 0 && ::close(fd) == 0 ? 0 : 2;
      },
      test::OtherIdentity{test::kOtherUser, test::kOtherGroup, {test::kOtherGroup}});
  ASSERT_EQ(member.Result(), 0);
  member.Finish();

  ASSERT_NO_FATAL_FAILURE(StartHere());
  gui::CWnd* page = view_->service_account_page();
  ASSERT_NE(page, nullptr);
  ASSERT_NO_FATAL_FAILURE(Type(page, kIdcPasswordField, kNewPassword));
  ASSERT_NO_FATAL_FAILURE(Type(page, kIdcConfirmationField, kNewPassword));
  PressCtrlS();
  EXPECT_TRUE(captured_.codes().empty()) << testing::PrintToString(captured_.texts());
  EXPECT_EQ(AcceptedPasswords(), std::vector<std::string>{kNewPassword});
  char stored[129] = {};
  PWD_Unscramble(StoredSystem().password, stored);
  EXPECT_STREQ(stored, kNewPassword);
  EXPECT_TRUE(fs::exists(planted + "/x"));
}

// A save that stores the new password in DBSYSTEM and then fails at a later
// record (the disk full for the new mail volume record) leaves the jobs
// reading the new password: the target services accept it, and only it.
TEST_F(AdminOperatorTest, APasswordStoredByASaveThatFailsLaterIsTheOneAccepted) {
  ASSERT_NO_FATAL_FAILURE(StartHere());
  gui::CWnd* page = view_->service_account_page();
  ASSERT_NE(page, nullptr);
  ASSERT_NO_FATAL_FAILURE(Type(page, kIdcPasswordField, kNewPassword));
  ASSERT_NO_FATAL_FAILURE(Type(page, kIdcConfirmationField, kNewPassword));
  // A mail volume path: a record of its own, written after DBSYSTEM into
  // new space.
  DbDataFile* mail = document_->GetMailVolumeRecord()->record;
  const std::string path(600, 'M');
  std::memset(mail->buffer, 0, mail->max_length);
  std::memcpy(mail->buffer, path.data(), path.size());
  mail->length = static_cast<uint16_t>(path.size() + 1);
  {
    test::ScopedEnv full("ORV_FAILPOINT_WRITES", "1:ENOSPC");
    platform::ReloadEngineFailpoint();
    PressCtrlS();
  }
  platform::ReloadEngineFailpoint();
  EXPECT_FALSE(captured_.codes().empty());
  char stored[129] = {};
  PWD_Unscramble(StoredSystem().password, stored);
  ASSERT_STREQ(stored, kNewPassword);
  EXPECT_EQ(AcceptedPasswords(), std::vector<std::string>{kNewPassword});
}

// A program killed between the two steps of a password save left the target
// services accepting both passwords (and, killed while replacing their
// file, a file of its own name beside it). The next program to open the
// installation keeps only the login DBSYSTEM holds; a file that does not
// accept that login is left as it is.
TEST_F(AdminOperatorTest, ASaveKilledBetweenItsStepsIsSettledAtTheNextOpen) {
  const std::vector<std::string> initial = AcceptedPasswords();
  ASSERT_EQ(initial.size(), 1u);
  const std::string old_password = initial[0];
  const struct {
    const char* name;
    const char* stored;                 // DBSYSTEM's password
    std::vector<std::string> accepted;  // the target services' before the open
    std::vector<std::string> after;     // and after
  } cases[] = {
      {"killed after DBSYSTEM was written", kNewPassword, {old_password, kNewPassword}, {kNewPassword}},
      {"killed before", old_password.c_str(), {old_password, kNewPassword}, {old_password}},
      {"the stored login not accepted", old_password.c_str(), {"other"}, {"other"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test::WithControlDatabase(Installation(), [&](SystemControlDatabase* scd) {
      ASSERT_TRUE(DB_BeginUpdate(scd).ok());
      DbTablePtr table(OVCLIB_NewSystemTable(scd, kScdSingletonKey));
      ASSERT_TRUE(DB_FindRecord(table.get(), DB_FindKey, nullptr).ok());
      DbSystemRecord record = DB_GetSystem(table.get());
      std::memset(record.password, 0, sizeof(record.password));
      PWD_Scramble(c.stored, record.password);
      DB_PutSystem(table.get(), record);
      EXPECT_TRUE(DB_WriteTableRecord(table.get()).ok());
      table.reset();
      EXPECT_TRUE(DB_EndUpdate(scd).ok());
    }));
    std::string text, error;
    bool exists = false;
    ASSERT_TRUE(platform::ReadTargetsConfText(Installation(), &text, &exists, &error)) << error;
    for (size_t i = 0; i < c.accepted.size(); ++i) {
      uint8_t scrambled[129] = {};
      PWD_Scramble(c.accepted[i].c_str(), scrambled);
      text = platform::TargetsConfWithLogin(text, "backup", std::span<const uint8_t, 129>(scrambled), i > 0);
    }
    ASSERT_TRUE(platform::ReplaceTargetsConfText(Installation(), text, &error)) << error;
    ASSERT_EQ(AcceptedPasswords(), c.accepted);
    const std::string aside = Installation() + "/targets.conf.new" + std::to_string(::getpid());
    std::ofstream(aside) << "left by a killed program\n";
    fs::permissions(aside, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);

    ASSERT_NO_FATAL_FAILURE(StartHere());
    EXPECT_EQ(AcceptedPasswords(), c.after);
    if (c.after == c.accepted) {
      EXPECT_EQ(test::ReadText(Installation() + "/targets.conf"), text);
    }
    app_->m_pMainWnd->DestroyWindow();
    app_.reset();
    fs::remove(aside);
  }
}

// A job whose login the target service refuses ends with OVSM-110 and,
// below it, its advice.
TEST_F(AdminOperatorTest, AJobWhoseLoginIsRefusedSaysWhatToDo) {
  uint8_t other[129] = {};
  PWD_Scramble("not the password", other);
  const std::string conf = Installation() + "/targets.conf";
  std::string text, error;
  bool exists = false;
  ASSERT_TRUE(platform::ReadTargetsConfText(Installation(), &text, &exists, &error)) << error;
  ASSERT_TRUE(platform::ReplaceTargetsConfText(
      Installation(), platform::TargetsConfWithLogin(text, "backup", std::span<const uint8_t, 129>(other), false),
      &error))
      << error;
  std::unique_ptr<test::ChildProcess> job = StartJob();
  const std::string seen = FinishJob(job.get(), false);
  EXPECT_NE(seen.find("OVSM-110"), std::string::npos) << seen;
  EXPECT_NE(seen.find("What to do: Check the login of the target service and the service account of the "
                      "installation."),
            std::string::npos)
      << seen;
  EXPECT_EQ(job->Wait(60000), 1) << seen;
}

// Item: the save's count of administrators is the start's. A list whose
// only administrator is the service account's own entry admits no
// operator at start (WAPP-13); a save that would leave such a list (the
// only real administrator removed with the mouse) is refused and writes
// nothing.
TEST_F(AdminOperatorTest, ASaveThatLetsNobodyOpenTheInstallationIsRefused) {
  ASSERT_NO_FATAL_FAILURE(OpenTheRecipientsOfRootAndTheServiceAccount());
  gui::CWnd* page = page_;
  QListWidget* list = recipients_;
  ASSERT_NO_FATAL_FAILURE(ClickRow(list, "DEMO\\ROOT"));
  ASSERT_EQ(page->GetDlgItem(kIdcUserText)->GetWindowText(), "DEMO\\ROOT");
  ASSERT_NO_FATAL_FAILURE(ClickItem(page, kIdcRemoveButton));  // the question answered OK
  ASSERT_EQ(Rows(list), std::vector<std::string>{"DEMO\\backup"});
  const std::string stored = StoredNotify();
  PressCtrlS();
  EXPECT_EQ(captured_.codes(), std::vector<StatusCode>{kApNoAdministratorLeft});
  EXPECT_EQ(StoredNotify(), stored);
  EXPECT_NE(document_->HasChanges(), 0);
  // Closed without saving; such a list, stored, admits nobody.
  ASSERT_NO_FATAL_FAILURE(test::ChooseMenuItem(Main(), kCmdCloseFrame, test::MenuInput::kKeys));
  app_.reset();
  captured_.codes().clear();
  ASSERT_NO_FATAL_FAILURE(StoreRecipients({{"DEMO\\backup", kNotifyServiceAccount}}));
  ASSERT_NO_FATAL_FAILURE(StartHere(false));
  EXPECT_EQ(captured_.codes(), std::vector<StatusCode>{kWappNotAdministrator});
}

// Items: a second program, and removing what another program holds. The
// first program (a process of its own) has the installation open: this one
// is refused naming it, its empty window says so and what to do; removing
// the installation with its job queue is refused naming it and removes
// nothing. While a job runs the removal is refused too. With both gone the
// removal goes through.
TEST_F(AdminOperatorTest, WhatAnotherProgramHoldsIsNeitherOpenedNorRemoved) {
  std::unique_ptr<test::ChildProcess> first = StartAdmin(scratch_.File("msg-a"), "a");
  ASSERT_EQ(LineOf(first.get(), "ready"), "ready") << test::ReadText(scratch_.File("a.err"));
  const std::string process = "process " + std::to_string(first->pid());

  ASSERT_NO_FATAL_FAILURE(StartHere(false));
  EXPECT_EQ(captured_.codes(), std::vector<StatusCode>{kApAlreadyAdministered});
  const std::string next = ShownNextStep();
  EXPECT_NE(next.find("Another administration program (" + process + ") has this installation's configuration "
                      "open"),
            std::string::npos)
      << next;
  // What to do next, said once.
  const size_t choose = next.find("File > Choose Installation...");
  EXPECT_NE(choose, std::string::npos) << next;
  EXPECT_EQ(next.find("File > Choose Installation...", choose + 1), std::string::npos) << next;

  captured_.codes().clear();
  captured_.texts().clear();
  ASSERT_NO_FATAL_FAILURE(RemoveTheInstallationWithItsJobQueue());
  EXPECT_EQ(dialogs_, (std::vector<gui::UINT>{kIddInstallations}));
  EXPECT_EQ(captured_.codes(), std::vector<StatusCode>{kApInstallationOpen});
  EXPECT_TRUE(Said("another administration program (" + process + ")")) << testing::PrintToString(captured_.texts());
  EXPECT_TRUE(JobQueueFilesThere());
  EXPECT_TRUE(Registered());
  EXPECT_EQ(QueueState(), 1);  // still the first one's
  first->Signal(SIGTERM);
  EXPECT_EQ(first->Wait(30000), 0) << test::ReadText(scratch_.File("a.err"));

  // A job held at a pause point of its data mover.
  test::PausePoints pauses(scratch_.File("pauses"), {"tsa-read-zz-hold.txt"});
  std::unique_ptr<test::ChildProcess> job = StartJob({pauses.Setting()});
  ASSERT_TRUE(pauses.Reached("tsa-read-zz-hold.txt")) << test::ReadText(scratch_.File("job.err"));
  captured_.codes().clear();
  captured_.texts().clear();
  dialogs_.clear();
  ASSERT_NO_FATAL_FAILURE(RemoveTheInstallationWithItsJobQueue());
  EXPECT_EQ(captured_.codes(), std::vector<StatusCode>{kApInstallationOpen});
  EXPECT_TRUE(Said("a job that runs now")) << testing::PrintToString(captured_.texts());
  EXPECT_TRUE(JobQueueFilesThere());
  pauses.Go("tsa-read-zz-hold.txt");
  const std::string seen = FinishJob(job.get(), false);
  EXPECT_NE(seen.find(kJobSucceeded), std::string::npos) << seen;

  captured_.codes().clear();
  captured_.texts().clear();
  dialogs_.clear();
  ASSERT_NO_FATAL_FAILURE(RemoveTheInstallationWithItsJobQueue());
  EXPECT_EQ(dialogs_, (std::vector<gui::UINT>{kIddInstallations, kIddRemoveInstallation}));
  EXPECT_TRUE(captured_.codes().empty());
  EXPECT_FALSE(JobQueueFilesThere());
  EXPECT_FALSE(Registered());
}

// Item: only a running program holds the queue. After a program killed
// with SIGKILL the hold file, missing, empty or holding another program's
// mark, holds nothing: the next job runs at once. A running program holds
// it whatever the file says (a mark of an earlier session written over its
// own), and orvqueue names it; once it ends the job runs.
TEST_F(AdminOperatorTest, OnlyARunningProgramHoldsTheQueue) {
  const struct {
    const char* name;
    const char* content;  // null: the file removed
  } cases[] = {{"missing", nullptr}, {"empty", ""}, {"foreign mark", "held by somebody\n"}};
  pid_t earlier = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<test::ChildProcess> admin = StartAdmin(scratch_.File("msg-a"), "a");
    ASSERT_EQ(LineOf(admin.get(), "ready"), "ready") << test::ReadText(scratch_.File("a.err"));
    earlier = admin->pid();
    admin->Signal(SIGKILL);
    EXPECT_EQ(admin->Wait(30000), 128 + SIGKILL);
    if (c.content == nullptr) {
      ASSERT_TRUE(fs::remove(HoldFile()));
    } else {
      std::ofstream(HoldFile(), std::ios::trunc) << c.content;
    }
    std::unique_ptr<test::ChildProcess> job = StartJob();
    const std::string seen = FinishJob(job.get(), false);
    EXPECT_NE(seen.find(kJobSucceeded), std::string::npos) << seen;
    EXPECT_EQ(job->Wait(60000), 0) << seen;
  }

  std::unique_ptr<test::ChildProcess> holder = StartAdmin(scratch_.File("msg-b"), "b");
  ASSERT_EQ(LineOf(holder.get(), "ready"), "ready") << test::ReadText(scratch_.File("b.err"));
  std::unique_ptr<test::ChildProcess> job = StartJob();
  std::string line = LineOf(job.get(), "orvqueue: ");
  EXPECT_EQ(line, "orvqueue: an administration program (process " + std::to_string(holder->pid()) +
                      ") holds the installation's job queue; C:\\full.cmd waits until it is given back.");
  // The file made to say that the ended program holds it: still held, by a
  // program the file no longer names.
  std::ofstream(HoldFile(), std::ios::trunc) << "administration program " << earlier << "\n";
  line = LineOf(job.get(), "orvqueue: ");
  EXPECT_EQ(line, "orvqueue: an administration program (process unknown) holds the installation's job queue; "
                  "C:\\full.cmd waits until it is given back.");
  holder->Signal(SIGTERM);
  EXPECT_EQ(holder->Wait(30000), 0) << test::ReadText(scratch_.File("b.err"));
  const std::string seen = FinishJob(job.get(), true);
  EXPECT_NE(seen.find(kJobSucceeded), std::string::npos) << seen;
  EXPECT_EQ(job->Wait(60000), 0) << seen;
}

// Item: one stop signal ends the program whatever stands open. The real
// program, brought by its own mouse and key events to two modal windows,
// one over the other (the refusal AP-48 over Installations; the box saying
// the passwords differ over Confirm Password during a save), ends on one
// SIGTERM with 0, saving nothing: the next job runs without waiting for the
// queue.
TEST_F(AdminOperatorTest, OneStopSignalEndsTheProgramWhateverStandsOpen) {
  const struct {
    const char* state;
    const char* said;  // by the upper window
  } cases[] = {
      {"remove", "is in use by this program"},
      {"save", "The password and its confirmation differ."},
  };
  const std::vector<std::string> accepted = AcceptedPasswords();
  const std::string system = SystemAsStored();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    std::unique_ptr<test::ChildProcess> admin =
        StartAdmin(scratch_.File("msg-a"), "a", {"QT_QPA_PLATFORM=offscreen"}, c.state);
    std::string seen;
    for (std::string line = admin->ReadLine(60000); !line.empty() && line != "ready"; line = admin->ReadLine(60000)) {
      seen += line + "\n";
    }
    ASSERT_NE(seen.find(c.said), std::string::npos) << seen << test::ReadText(scratch_.File("a.err"));
    admin->Signal(SIGTERM);
    // The bound only keeps a failure from hanging the test.
    EXPECT_EQ(admin->Wait(60000), 0) << test::ReadText(scratch_.File("a.err"));
    EXPECT_EQ(SystemAsStored(), system);
    EXPECT_EQ(AcceptedPasswords(), accepted);
    std::unique_ptr<test::ChildProcess> job = StartJob();
    const std::string done = FinishJob(job.get(), false);
    EXPECT_NE(done.find(kJobSucceeded), std::string::npos) << done;
    EXPECT_EQ(job->Wait(60000), 0) << done;
  }
}

// Item: File > Exit with an account nobody knows typed. The refusal, the
// account entry's Cancel clicked: the program asks whether to end without
// saving; No keeps it as it is, Yes ends it, saving nothing and giving the
// queue back.
TEST_F(AdminOperatorTest, AnAccountNobodyKnowsTypedStillLetsTheProgramEnd) {
  const std::string system = SystemAsStored();
  ASSERT_NO_FATAL_FAILURE(StartHere());
  ASSERT_NO_FATAL_FAILURE(Type(view_->service_account_page(), kIdcUserField, "nosuchuser"));
  handlers_[kIddAccountEntry] = [](const gui::ModalInfo& info) {
    ClickItem(info.window, gui::IDCANCEL);
    return 0;
  };
  const struct {
    const char* name;
    int answer;  // to the question whether to end without saving
    bool ends;
  } cases[] = {{"No", gui::IDNO, false}, {"Yes", gui::IDYES, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    gui::SetModalHook([&](const gui::ModalInfo& info) {
      if (info.template_id != 0) {
        dialogs_.push_back(info.template_id);
        return handlers_.at(info.template_id)(info);
      }
      asked.push_back(info.text);
      return (info.type & 0xF) == gui::MB_YESNO ? c.answer : int(gui::IDOK);
    });
    dialogs_.clear();
    ASSERT_NO_FATAL_FAILURE(test::ChooseMenuItem(Main(), kCmdCloseFrame, test::MenuInput::kKeys));
    EXPECT_EQ(dialogs_, std::vector<gui::UINT>{kIddAccountEntry});
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[0].find("nosuchuser"), std::string::npos) << asked[0];
    // Neither the page nor the account entry has a Browse button.
    EXPECT_EQ(asked[0].find("Browse"), std::string::npos) << asked[0];
    EXPECT_NE(asked[0].find("Add... on the Notification page lists them"), std::string::npos) << asked[0];
    EXPECT_NE(asked[1].find("Close without saving"), std::string::npos) << asked[1];
    EXPECT_EQ(Main() == nullptr || Main()->GetSafeHwnd() == nullptr, c.ends);
    EXPECT_EQ(QueueState(), c.ends ? 3 : 1);
  }
  app_.reset();
  EXPECT_EQ(SystemAsStored(), system);
}

// Item: a job that waits while the queue changes hands never says
// "process unknown". A program held after taking the hold and before
// writing its mark: the job waits until the mark is there (it is seen
// waiting for the lock), then names the program. A program held (ending on
// SIGTERM) after clearing its mark and before giving the hold back: the job
// waits until it is given back, then runs.
TEST_F(AdminOperatorTest, AJobThatWaitsWhileTheQueueChangesHandsNamesItsHolder) {
  for (const char* point : {"queue-hold-mark", "queue-hold-unmarked"}) {
    SCOPED_TRACE(point);
    const bool taking = std::string(point) == "queue-hold-mark";
    test::PausePoints pauses(scratch_.File(std::string("pauses-") + point), {point});
    std::unique_ptr<test::ChildProcess> admin =
        StartAdmin(scratch_.File("msg-a"), "a", {"QT_QPA_PLATFORM=offscreen", pauses.Setting()});
    if (!taking) {
      ASSERT_EQ(LineOf(admin.get(), "ready"), "ready") << test::ReadText(scratch_.File("a.err"));
      admin->Signal(SIGTERM);
    }
    ASSERT_TRUE(pauses.Reached(point)) << test::ReadText(scratch_.File("a.err"));
    std::unique_ptr<test::ChildProcess> job = StartJob();
    // The bound only keeps a failure from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!SomeoneWaitsForTheHold() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pauses.Go(point);
    if (taking) {
      EXPECT_EQ(LineOf(job.get(), "orvqueue: "), "orvqueue: an administration program (process " +
                                                     std::to_string(admin->pid()) +
                                                     ") holds the installation's job queue; C:\\full.cmd waits until "
                                                     "it is given back.");
      ASSERT_EQ(LineOf(admin.get(), "ready"), "ready") << test::ReadText(scratch_.File("a.err"));
      admin->Signal(SIGTERM);
    }
    EXPECT_EQ(admin->Wait(60000), 0) << test::ReadText(scratch_.File("a.err"));
    const std::string seen = FinishJob(job.get(), taking);
    EXPECT_EQ(seen.find("process unknown"), std::string::npos) << seen;
    EXPECT_NE(seen.find(kJobSucceeded), std::string::npos) << seen;
    EXPECT_EQ(job->Wait(60000), 0) << seen;
  }
}

// Item: dead controls. With the service account's own entry and an
// administrator, Notification > Add... lists the computer's accounts (the
// network file names ROOT and BACKUP and no users' group) and the one picked
// with the mouse, already a recipient, is selected; then the mouse picks
// each recipient as the keys do: its name, its type and Remove's state
// (off for the service account's entry) shown.
TEST_F(AdminOperatorTest, TheMousePicksARecipientAsTheKeysDoAndAddListsTheAccounts) {
  ASSERT_NO_FATAL_FAILURE(OpenTheRecipientsOfRootAndTheServiceAccount());
  gui::CWnd* page = page_;
  QListWidget* list = recipients_;
  const auto shown = [&] {
    return page->GetDlgItem(kIdcUserText)->GetWindowText() + " admin=" +
           std::to_string(ItemChecked(page, kIdcAdminRadio)) +
           " remove=" + std::to_string(page->GetDlgItem(kIdcRemoveButton)->IsWindowEnabled());
  };
  EXPECT_EQ(shown(), "DEMO\\backup admin=1 remove=0");

  handlers_[kIddAccountBrowser] = [](const gui::ModalInfo& info) {
    QComboBox* sources = static_cast<gui::CComboBox*>(info.window->GetDlgItem(kIdcAccountSources))->combo();
    EXPECT_EQ(sources->currentText().toStdString(), "DEMO");
    QListWidget* accounts = static_cast<gui::CListBox*>(info.window->GetDlgItem(kIdcAccounts))->list();
    EXPECT_EQ(Rows(accounts), (std::vector<std::string>{"ROOT", "BACKUP"}));
    if (accounts->count() == 2) ClickRow(accounts, "ROOT");
    ClickItem(info.window, gui::IDOK);
    return 0;
  };
  ASSERT_NO_FATAL_FAILURE(ClickItem(page, kIdcAddButton));
  EXPECT_EQ(dialogs_, std::vector<gui::UINT>{kIddAccountBrowser});
  EXPECT_TRUE(captured_.codes().empty());
  EXPECT_EQ(Rows(list), (std::vector<std::string>{"DEMO\\backup", "DEMO\\ROOT"}));
  EXPECT_EQ(shown(), "DEMO\\ROOT admin=1 remove=1");

  for (const char* user : {"DEMO\\backup", "DEMO\\ROOT", "DEMO\\backup"}) {
    ASSERT_NO_FATAL_FAILURE(ClickRow(list, user));
    EXPECT_EQ(shown(), std::string(user) + (user[5] == 'b' ? " admin=1 remove=0" : " admin=1 remove=1"));
  }
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(shown(), "DEMO\\ROOT admin=1 remove=1");
  // A click with Ctrl on the selected recipient keeps it.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                    list->visualItemRect(list->item(1)).center());
  EXPECT_EQ(shown(), "DEMO\\ROOT admin=1 remove=1");
}

// Item: words. With no installation registered the empty window says how to
// register one; a server without the installation service gives advice
// about what this system offers; the README stops the program by its own
// process.
TEST_F(AdminOperatorTest, TheWordsSayWhatToDoNext) {
  {
    if (CT_NodeSize() == 0) {
      ASSERT_EQ(CT_Init(3, 132, 4), 0);
    }
    CInstallationList list(nullptr);
    ASSERT_TRUE(list.OpenRegistry(INSTREG_SystemDirectory().c_str()).ok());
    std::vector<CInstallationList::ListedInstallation> listed;
    ASSERT_TRUE(list.ListInstallations(&listed, false).ok());
    for (const auto& entry : listed) ASSERT_TRUE(list.DeleteInstallation(entry.number).ok());
  }
  ASSERT_NO_FATAL_FAILURE(StartHere(false));
  std::string registered;
  ASSERT_TRUE(gui::AfxLoadString(kIdsNoInstallationRegistered, &registered));
  EXPECT_EQ(ShownNextStep(), registered);
  EXPECT_NE(ShownNextStep().find("File > Installations..."), std::string::npos);

  // Add, Browse..., the computer picked: it runs no service that reports
  // installations, and the advice says how to add one by its directory.
  test::ScopedEnv browse("ORV_BROWSE_COMPUTER", "DEMO");
  handlers_[kIddInstallations] = [](const gui::ModalInfo& info) {
    ClickItem(info.window, kIdcInstallationAdd);
    ClickItem(info.window, gui::IDOK);
    return 0;
  };
  handlers_[kIddAddInstallation] = [](const gui::ModalInfo& info) {
    ClickItem(info.window, kIdcAddBrowse);
    return int(gui::IDCANCEL);
  };
  ASSERT_NO_FATAL_FAILURE(test::ChooseMenuItem(Main(), kCmdInstallationList, test::MenuInput::kMouse));
  EXPECT_EQ(dialogs_, (std::vector<gui::UINT>{kIddInstallations, kIddAddInstallation}));
  EXPECT_EQ(captured_.codes(), std::vector<StatusCode>{kNetipcNoServicePort});
  const std::string advice = captured_.texts().empty() ? "" : captured_.texts().front();
  EXPECT_EQ(advice.find("job-queue service"), std::string::npos) << advice;
  EXPECT_NE(advice.find("In Add Installation, with the computer's name under Server"), std::string::npos) << advice;

  // Read as one line: the words may wrap anywhere.
  std::string readme = test::ReadText(test::kSourceTop + "/README.md");
  std::replace(readme.begin(), readme.end(), '\n', ' ');
  EXPECT_EQ(readme.find("pkill"), std::string::npos);
  EXPECT_NE(readme.find("by its process id: `kill PID`"), std::string::npos);
  // A job that waits: for a program that runs, named; a hold file no
  // program has locked holds nothing.
  EXPECT_NE(readme.find("a `JOBQ.HLD` that no running program has locked holds nothing"), std::string::npos);
  EXPECT_NE(readme.find("close the installation there or end that process"), std::string::npos);
}

}  // namespace
}  // namespace orv
