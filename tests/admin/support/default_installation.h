// For the administration program's tests over the default installation
// (tools/inst/default-installation.txt, made by orvinst in a scratch
// directory, drive C: there, the computer DEMO): the program's application
// object in this process over it, driven by the toolkit's events; the real
// program (with the state driver) in a process of its own; real jobs
// through orvqueue.
#pragma once

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QtTest/QTest>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "admin/admin_app.h"
#include "admin/config_document.h"
#include "admin/config_notebook_view.h"
#include "adminlib/account_role.h"
#include "database/control/notify_record.h"
#include "database/control/system_control_db.h"
#include "database/control/system_record.h"
#include "database/core/record_catalogue.h"
#include "platform/gui/message_box.h"
#include "platform/gui/win_app.h"
#include "tests/admin/support/admin_documents.h"
#include "tests/admin/support/queue_state.h"
#include "tests/guilib/captured_statuses.h"
#include "tests/guilib/qt_ready.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/test_env.h"

namespace orv::test {

inline const std::string kSourceTop = std::filesystem::path(ORV_TEST_SOURCE_DIR).parent_path().string();
inline const std::string kBuildTop = std::filesystem::path(ORV_ADMIN_DIR).parent_path().string();
// What orvqueue says while a program holds the queue.
inline constexpr const char* kJobWaits = "holds the installation's job queue";

class DefaultInstallationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(C());
    ChildOptions options;
    options.stdout_file = scratch_.File("orvinst.out");
    options.stderr_file = scratch_.File("orvinst.out");
    ChildProcess orvinst({kBuildTop + "/tools/orvinst", Installation(),
                                kSourceTop + "/tools/inst/default-installation.txt"},
                               options);
    ASSERT_EQ(orvinst.Wait(120000), 0) << ReadText(scratch_.File("orvinst.out"));
    // A file of its own in the backed-up tree, at which a job can be held.
    std::ofstream(Installation() + "/sample/zz-hold.txt") << "held here\n";
    std::ofstream(C() + "/full.cmd") << "/OP=BF\n[DEMO.TSA]DEMO/DATA:\n";
  }

  // The program (with the state driver) in a directory of its own beside
  // the program's files, which it finds beside itself.
  std::string Program() {
    const std::filesystem::path directory = scratch_.File("program");
    if (!std::filesystem::exists(directory / "admin")) {
      std::filesystem::create_directories(directory);
      for (const char* name : {"KPG5NDX.RSF", "KPG5DAT.RSF", "KGUINDX.RSF", "KGUIDAT.RSF", "KSTRNDX.RSF",
                               "KSTRDAT.RSF", "kestrali.hlp", "liborvmail.so", "liborvnetui.so"}) {
        std::filesystem::copy_file(std::filesystem::path(ORV_ADMIN_DIR) / name, directory / name);
      }
      std::filesystem::copy_file(ADMIN_STATE_CHILD, directory / "admin");
    }
    return (directory / "admin").string();
  }
  std::string C() const { return scratch_.File("c"); }
  std::string Installation() const { return C() + "/KESTRALI"; }

  // The job queue's state word (0xFFFF when it cannot be read).
  static uint16_t QueueState() { return JobQueueStateOf("C:\\KESTRALI"); }

  // The real program (with the state driver linked in) in the message
  // directory `mailboxes`, telling its modal windows on its output; it
  // says "ready" in `state` (admin_state_child.cc).
  std::unique_ptr<ChildProcess> StartAdmin(const std::string& mailboxes, const std::string& name,
                                                 const std::vector<std::string>& display = {
                                                     "QT_QPA_PLATFORM=offscreen"},
                                                 const std::string& state = "open") {
    std::filesystem::create_directories(mailboxes);
    std::filesystem::permissions(mailboxes, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    ChildOptions options;
    options.default_signals = true;
    options.pipe_stdout = true;
    options.stderr_file = scratch_.File(name + ".err");
    options.env = {"ORV_MSG_DIR=" + mailboxes, "ORV_TEST_ADMIN_STATE=" + state};
    options.env.insert(options.env.end(), display.begin(), display.end());
    auto admin = std::make_unique<ChildProcess>(std::vector<std::string>{Program()}, options);
    EXPECT_TRUE(admin->started());
    return admin;
  }
  // The program's next line that starts with `prefix` (empty when it ends
  // or says nothing for a minute).
  static std::string LineOf(ChildProcess* program, const std::string& prefix) {
    for (;;) {
      const std::string line = program->ReadLine(60000);
      if (line.empty()) return line;
      if (line.rfind(prefix, 0) == 0) return line;
    }
  }

  std::unique_ptr<ChildProcess> StartJob(std::vector<std::string> env = {}) {
    ChildOptions options;
    options.pipe_stdout = true;
    options.stderr_file = scratch_.File("job.err");
    options.env = std::move(env);
    auto job = std::make_unique<ChildProcess>(
        std::vector<std::string>{kBuildTop + "/tools/orvqueue", "--unattended", "C:\\KESTRALI", "C:\\full.cmd"},
        options);
    EXPECT_TRUE(job->started());
    return job;
  }
  // The job's output to its end; fails at once when it has to wait for the
  // queue.
  static std::string FinishJob(ChildProcess* job, bool may_wait) {
    std::string seen;
    for (;;) {
      const std::string line = job->ReadLine(120000);
      if (line.empty() && !job->Running()) break;
      seen += line + "\n";
      if (!may_wait && line.find(kJobWaits) != std::string::npos) {
        ADD_FAILURE() << "the job waits for the queue:\n" << seen;
        job->Kill();
        break;
      }
    }
    return seen;
  }

  // The program's application object in this process over the default
  // installation, which it opens (with `opens`; else nothing opens): message
  // boxes are recorded and answered OK (No where they offer Yes, No and
  // Cancel), dialogs recorded and given to their handler in `handlers_`,
  // else cancelled.
  void StartHere(bool opens = true) {
    gui::SetModalHook([this](const gui::ModalInfo& info) {
      if (info.template_id == 0) {
        boxes_.push_back(info.text);
        return int((info.type & 0xF) == gui::MB_YESNOCANCEL ? gui::IDNO : gui::IDOK);
      }
      dialogs_.push_back(info.template_id);
      const auto handler = handlers_.find(info.template_id);
      return handler != handlers_.end() ? handler->second(info) : int(gui::IDCANCEL);
    });
    gui::CWinApp::SetProgramDirectory(ORV_ADMIN_DIR);
    app_ = std::make_unique<CAdminApp>();
    ASSERT_TRUE(app_->InitInstance());
    QWidget* main = app_->m_pMainWnd->widget();
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main, 2000));
    const std::vector<CConfigDocument*> documents = OpenDocuments(*app_);
    ASSERT_EQ(documents.size(), opens ? 1u : 0u) << testing::PrintToString(boxes_);
    if (!opens) return;
    view_ = OnlyConfigurationView(*app_);
    ASSERT_NE(view_, nullptr);
    document_ = view_->GetConfigDocument();
  }
  void TearDown() override {
    if (app_ && app_->m_pMainWnd != nullptr) app_->m_pMainWnd->DestroyWindow();
    app_.reset();
    gui::SetModalHook(nullptr);
  }
  void PressCtrlS() { QTest::keyClick(app_->m_pMainWnd->widget(), Qt::Key_S, Qt::ControlModifier); }
  // The page's field `id` focused, its text selected and `text` typed.
  static void Type(gui::CWnd* page, gui::UINT id, const char* text) {
    auto* line = qobject_cast<QLineEdit*>(page->GetDlgItem(id)->widget());
    ASSERT_NE(line, nullptr) << id;
    line->setFocus();
    line->selectAll();
    QTest::keyClicks(line, text);
  }
  // The stored system record (zeros when it cannot be read).
  DbSystemRecord StoredSystem() {
    DbSystemRecord record{};
    DbTable* system = document_->GetSystemRecord();
    DbTablePtr stored(DB_CloneTable(system));
    if (document_->GetSession()->Activate(false, 0).ok()) {
      if (DB_FindRecord(stored.get(), DB_FindKey, nullptr).ok()) record = DB_GetSystem(stored.get());
      (void)document_->GetSession()->Deactivate();
    }
    return record;
  }

  // The stored recipients' user names and types.
  std::string StoredNotify() {
    std::string text;
    DbTablePtr table(DB_AllocTable());
    if (document_->GetSession()->Activate(false, 0).ok()) {
      DB_InitNotifyTable(table.get(), document_->GetSession()->GetPrimaryDatabase(), kScdSingletonKey);
      DB_FilterNotifyUsers(table.get());
      (void)DB_ForEachRecord(table.get(), 0, nullptr, [&](DbTable* t, uint32_t*) {
        const DbNotifyRecord record = DB_GetNotify(t);
        text += std::string(record.user_name) + ":" + std::to_string(record.user_type) + "\n";
        return Status();
      });
      table.reset();
      (void)document_->GetSession()->Deactivate();
    }
    return text;
  }

  std::unique_ptr<CAdminApp> app_;
  CConfigDocument* document_ = nullptr;
  CConfigNotebookView* view_ = nullptr;
  std::vector<std::string> boxes_;
  std::vector<gui::UINT> dialogs_;
  std::map<gui::UINT, std::function<int(const gui::ModalInfo&)>> handlers_;

  // The user of the program's shell: nothing of the test runner's settings.
  ScopedEnv no_vtl_{"ORV_VTL_DIR", nullptr};
  ScopedEnv no_resources_{"ORV_RESOURCE_DIR", nullptr};
  ScopedEnv no_profile_{"ORV_PROFILE_DIR", nullptr};
  ScopedEnv no_registry_{"ORV_REGISTRY", nullptr};
  ScopedEnv no_network_{"ORV_NETWORK_FILE", nullptr};
  ScopedEnv no_xdg_{"XDG_CONFIG_HOME", nullptr};
  ScopedEnv no_lockdir_{"ORV_LOCKDIR", nullptr};
  ScratchDir scratch_;
  ScopedEnv home_{"HOME", scratch_.path().c_str()};
  ScopedEnv drives_{"ORV_DRIVES", ("C=" + scratch_.File("c")).c_str()};
  ScopedEnv computer_{"ORV_COMPUTERNAME", "DEMO"};
  ScopedMessageDir mailboxes_;
  QtReady qt_;
  CapturedStatuses captured_;
};

}  // namespace orv::test
