// The administration program on the default installation
// (tools/inst/default-installation.txt, made by orvinst).
//
// In this process, driven by the toolkit's key events:
// - the service account orvinst made takes a new password (the same text
//   typed twice, Ctrl+S): nothing is refused, and the password is stored;
// - a save that would leave the notification list without an administrator
//   is refused, saying why, and nothing is written.
//
// The real program's hold on the job queue, against real jobs through
// orvqueue:
// - a program killed with SIGKILL holds nothing: the next job runs at once,
//   and the next program to open the installation gives the bit back when
//   it ends;
// - while a job runs (held at a pause point of its data mover) the program
//   refuses to open the installation, saying why, and changes nothing;
// - a second program (a message directory of its own) on an installation
//   that the first one has open is refused, saying why;
// - a program whose display goes (its X server ends) ends with a line that
//   says why and an exit status that is not 0, and gives the queue back
//   (where an X server, Xvfb, is installed).
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QtTest/QTest>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "admin/admin_app.h"
#include "admin/config_document.h"
#include "admin/config_notebook_view.h"
#include "admin/control_ids.h"
#include "admin/notify_users_page.h"
#include "admin/service_account_page.h"
#include "adminlib/job_queue.h"
#include "database/control/notify_record.h"
#include "database/control/system_control_db.h"
#include "database/core/record_catalogue.h"
#include "database/control/system_record.h"
#include "engine/ct_engine.h"
#include "foundation/password.h"
#include "platform/gui/message_box.h"
#include "platform/gui/win_app.h"
#include "tests/admin/support/admin_documents.h"
#include "tests/admin/support/default_installation.h"
#include "tests/admin/support/queue_state.h"
#include "tests/guilib/captured_statuses.h"
#include "tests/guilib/qt_ready.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/pause_points.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

constexpr const char* kJobRunning =
    "A job of this installation is running; its configuration cannot be opened now.";
constexpr const char* kAlreadyOpen = "Another administration program (process ";

class AdminDefaultInstallationTest : public test::DefaultInstallationTest {};

TEST_F(AdminDefaultInstallationTest, TheServiceAccountOrvinstMadeTakesANewPassword) {
  ASSERT_NO_FATAL_FAILURE(StartHere());
  ASSERT_NE(view_->service_account_page(), nullptr);
  gui::CWnd* page = view_->service_account_page();
  EXPECT_EQ(page->GetDlgItem(kIdcUserField)->GetWindowText(), "backup");
  ASSERT_NO_FATAL_FAILURE(Type(page, kIdcPasswordField, "New pw 7"));
  ASSERT_NO_FATAL_FAILURE(Type(page, kIdcConfirmationField, "New pw 7"));
  PressCtrlS();
  EXPECT_TRUE(boxes_.empty()) << testing::PrintToString(boxes_);
  EXPECT_TRUE(dialogs_.empty());
  EXPECT_EQ(document_->HasChanges(), 0);
  char clear[129] = {};
  const DbSystemRecord stored = StoredSystem();
  PWD_Unscramble(stored.password, clear);
  EXPECT_STREQ(clear, "New pw 7");
  // Completed with the account domain, as the check completes it.
  EXPECT_STREQ(stored.user_name, "DEMO\\backup");
  EXPECT_TRUE(captured_.codes().empty());
}

TEST_F(AdminDefaultInstallationTest, ASaveThatLeavesNoAdministratorIsRefused) {
  ASSERT_NO_FATAL_FAILURE(StartHere());
  // The list as orvinst made it: one administrator, this process's account.
  CArrayHandle* recipients = document_->GetNotifyList();
  ASSERT_EQ(recipients->Count(), 1u);
  DbTable* only = nullptr;
  ASSERT_TRUE(recipients->Get(0, &only).ok());
  ASSERT_EQ(DB_GetNotify(only).user_type, kNotifyAdmin);
  // Made an operator on the notification page (its Operator button
  // clicked), then Ctrl+S.
  view_->SelectPage(1);
  gui::CWnd* page = view_->current_page();
  ASSERT_NE(page, nullptr);
  ASSERT_NE(page->GetDlgItem(kIdcOperatorRadio), nullptr);
  QWidget* operator_radio = page->GetDlgItem(kIdcOperatorRadio)->widget();
  QTest::mouseClick(operator_radio, Qt::LeftButton, Qt::NoModifier, operator_radio->rect().center());
  const std::string stored_before = StoredNotify();
  PressCtrlS();
  ASSERT_EQ(captured_.codes().size(), 1u) << testing::PrintToString(boxes_) << testing::PrintToString(dialogs_);
  EXPECT_EQ(captured_.codes()[0], kApNoAdministratorLeft);
  EXPECT_NE(document_->HasChanges(), 0);
  EXPECT_EQ(DB_GetNotify(only).user_type, kNotifyOperator);
  EXPECT_EQ(StoredNotify(), stored_before);
  // Made an administrator again, the save goes through.
  QWidget* admin_radio = page->GetDlgItem(kIdcAdminRadio)->widget();
  QTest::mouseClick(admin_radio, Qt::LeftButton, Qt::NoModifier, admin_radio->rect().center());
  captured_.codes().clear();
  PressCtrlS();
  EXPECT_TRUE(captured_.codes().empty());
  EXPECT_EQ(document_->HasChanges(), 0);
}

TEST_F(AdminDefaultInstallationTest, AKilledProgramHoldsNothingAndTheNextOneGivesTheBitBack) {
  std::unique_ptr<test::ChildProcess> admin = StartAdmin(scratch_.File("msg-a"), "a");
  ASSERT_EQ(LineOf(admin.get(), "ready"), "ready") << test::ReadText(scratch_.File("a.err"));
  ASSERT_EQ(QueueState(), 1);
  admin->Signal(SIGKILL);
  EXPECT_EQ(admin->Wait(30000), 128 + SIGKILL);
  EXPECT_EQ(QueueState(), 1);  // the bit as the dead program left it

  // The next job runs at once.
  std::unique_ptr<test::ChildProcess> job = StartJob();
  const std::string seen = FinishJob(job.get(), false);
  EXPECT_NE(seen.find("Job C:\\full.cmd ended: success"), std::string::npos) << seen;
  EXPECT_EQ(job->Wait(60000), 0) << seen << test::ReadText(scratch_.File("job.err"));

  // A new program opens the installation and, ended, gives the bit back.
  admin = StartAdmin(scratch_.File("msg-b"), "b");
  ASSERT_EQ(LineOf(admin.get(), "ready"), "ready") << test::ReadText(scratch_.File("b.err"));
  EXPECT_EQ(QueueState(), 1);
  admin->Signal(SIGTERM);
  EXPECT_EQ(admin->Wait(30000), 0) << test::ReadText(scratch_.File("b.err"));
  EXPECT_EQ(QueueState(), 3);
}

TEST_F(AdminDefaultInstallationTest, ARunningJobRefusesTheProgramWithItsReason) {
  test::PausePoints pauses(scratch_.File("pauses"), {"tsa-read-zz-hold.txt"});
  std::unique_ptr<test::ChildProcess> job = StartJob({pauses.Setting()});
  ASSERT_TRUE(pauses.Reached("tsa-read-zz-hold.txt")) << test::ReadText(scratch_.File("job.err"));

  std::unique_ptr<test::ChildProcess> admin = StartAdmin(scratch_.File("msg-a"), "a");
  const std::string dialog = LineOf(admin.get(), "dialog: ");
  EXPECT_NE(dialog.find(kJobRunning), std::string::npos) << dialog << test::ReadText(scratch_.File("a.err"));
  EXPECT_EQ(QueueState(), 3);  // nothing held
  admin->Signal(SIGTERM);
  EXPECT_EQ(admin->Wait(30000), 0) << test::ReadText(scratch_.File("a.err"));

  pauses.Go("tsa-read-zz-hold.txt");
  const std::string seen = FinishJob(job.get(), false);
  EXPECT_NE(seen.find("Job C:\\full.cmd ended: success"), std::string::npos) << seen;
  EXPECT_EQ(job->Wait(60000), 0);
  EXPECT_EQ(QueueState(), 3);
}

TEST_F(AdminDefaultInstallationTest, ASecondProgramIsRefusedWithItsReason) {
  std::unique_ptr<test::ChildProcess> first = StartAdmin(scratch_.File("msg-a"), "a");
  ASSERT_EQ(LineOf(first.get(), "ready"), "ready") << test::ReadText(scratch_.File("a.err"));
  std::unique_ptr<test::ChildProcess> second = StartAdmin(scratch_.File("msg-b"), "b");
  const std::string dialog = LineOf(second.get(), "dialog: ");
  EXPECT_NE(dialog.find(kAlreadyOpen), std::string::npos) << dialog << test::ReadText(scratch_.File("b.err"));
  second->Signal(SIGTERM);
  EXPECT_EQ(second->Wait(30000), 0) << test::ReadText(scratch_.File("b.err"));
  EXPECT_EQ(QueueState(), 1);  // still the first one's

  // The first one ends: the queue is back and a job runs.
  first->Signal(SIGTERM);
  EXPECT_EQ(first->Wait(30000), 0) << test::ReadText(scratch_.File("a.err"));
  EXPECT_EQ(QueueState(), 3);
  std::unique_ptr<test::ChildProcess> job = StartJob();
  const std::string seen = FinishJob(job.get(), false);
  EXPECT_NE(seen.find("Job C:\\full.cmd ended: success"), std::string::npos) << seen;
}

TEST_F(AdminDefaultInstallationTest, ALostDisplayEndsTheProgramSayingWhyAndGivesTheQueueBack) {
  const std::string xvfb = "/usr/bin/Xvfb";
  if (!fs::exists(xvfb)) GTEST_SKIP() << "no X server (Xvfb) to lose";
  // The server picks a free display and tells its number.
  test::ChildOptions server_options;
  server_options.pipe_stdout = true;
  server_options.stderr_file = scratch_.File("xvfb.err");
  test::ChildProcess server({xvfb, "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"},
                            server_options);
  ASSERT_TRUE(server.started());
  const std::string display = server.ReadLine(60000);
  ASSERT_FALSE(display.empty()) << test::ReadText(scratch_.File("xvfb.err"));

  std::unique_ptr<test::ChildProcess> admin =
      StartAdmin(scratch_.File("msg-a"), "a", {"QT_QPA_PLATFORM=xcb", "DISPLAY=:" + display});
  ASSERT_EQ(LineOf(admin.get(), "ready"), "ready") << test::ReadText(scratch_.File("a.err"));
  ASSERT_EQ(QueueState(), 1);
  server.Signal(SIGTERM);
  server.Wait(30000);
  const int code = admin->Wait(60000);
  const std::string said = test::ReadText(scratch_.File("a.err"));
  EXPECT_NE(code, 0) << said;
  EXPECT_LT(code, 128) << "ended by a signal: " << said;
  EXPECT_EQ(code, 1) << said;
  EXPECT_NE(said.find("admin: the connection to the display was lost (its X server ended?), so the program "
                      "ends; unsaved changes are lost, the installation's job queue is given back."),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("terminate called"), std::string::npos) << said;
  EXPECT_EQ(QueueState(), 3);
}

}  // namespace
}  // namespace orv
