// The README's "Administering an installation" after its walkthrough. The
// walkthrough's blocks run as written in one shell (HOME a scratch
// directory, so that the user's own configuration is the test's); then,
// with nothing else done:
// - the administration program, from its application's own start in this
//   process, opens the demo installation, shows its notebooks filled from
//   the installation's databases, takes the rotation's new hour and saves
//   it with Ctrl+S (nothing asked, nothing else of the rotation changed),
//   File > Close gives the queue back, and a job run afterwards reads the
//   saved records;
// - an account that is not one of the installation's administrators is
//   refused with WAPP-13;
// - the real program, started by the README's own block, holds the job
//   queue while the installation is open; SIGTERM ends it as an end of
//   session, the queue is given back and the next job runs;
// - a program whose directory lacks its message file says so on standard
//   error (and in a message box where a display shows one) and exits 1 by
//   itself; one without a display says how
//   to run it and exits 1.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QtTest/QTest>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "admin/admin_app.h"
#include "admin/config_document.h"
#include "admin/config_notebook_view.h"
#include "admin/config_page.h"
#include "admin/control_ids.h"
#include "admin/hanoi_schedule_page.h"
#include "admin/media_library_page.h"
#include "admin/service_account_page.h"
#include "admin/system_limits_page.h"
#include "adminlib/job_queue.h"
#include "database/control/rotation_record.h"
#include "database/control/system_control_db.h"
#include "database/core/db_table.h"
#include "database/core/record_catalogue.h"
#include "database/core/record_codec.h"
#include "engine/ct_engine.h"
#include "guilib/base_app.h"
#include "guilib/main_frame.h"
#include "guilib/wapp_codes.h"
#include "platform/gui/combo_box.h"
#include "platform/gui/message_box.h"
#include "platform/gui/win_app.h"
#include "runtime/path.h"
#include "runtime/path_ops.h"
#include "tests/admin/support/admin_documents.h"
#include "tests/admin/support/queue_state.h"
#include "tests/admin/support/menu_input.h"
#include "tests/guilib/captured_statuses.h"
#include "tests/guilib/qt_ready.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

const std::string kSource = fs::path(ORV_TEST_SOURCE_DIR).parent_path().string();
const std::string kBuild = fs::path(ORV_ADMIN_DIR).parent_path().string();

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The ```sh blocks of the README between the heading `from` and the next
// heading of its level or above; a heading `stop` of any level ends them
// too.
std::string Blocks(const std::string& from, const std::string& stop) {
  std::istringstream readme(ReadFile(kSource + "/README.md"));
  const size_t level = from.find(' ');
  std::string line, blocks;
  bool inside = false, block = false;
  while (std::getline(readme, line)) {
    if (!block && line.rfind('#', 0) == 0) {
      const size_t this_level = line.find(' ');
      if (line == from) {
        inside = true;
        continue;
      }
      if (line == stop || (inside && this_level <= level)) inside = false;
    }
    if (!inside) continue;
    if (!block && line == "```sh") {
      block = true;
    } else if (block && line == "```") {
      block = false;
      blocks += "\n";
    } else if (block) {
      blocks += line + "\n";
    }
  }
  return blocks;
}

class AdminReadmeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui::SetModalHook([this](const gui::ModalInfo& info) {
      if (info.template_id == 0) {
        boxes_.push_back(info.text);
        return (info.type & 0xF) == gui::MB_YESNOCANCEL ? gui::IDNO : gui::IDOK;
      }
      dialogs_.push_back(info.template_id);
      return gui::IDCANCEL;
    });
  }
  void TearDown() override {
    if (app_ && app_->m_pMainWnd != nullptr) app_->m_pMainWnd->DestroyWindow();
    app_.reset();
    gui::SetModalHook(nullptr);
  }

  std::string Demo() const { return scratch_.File("demo"); }

  // Runs `script` in bash (-eu, pipefail) from the source directory in the
  // README's starting shell; its output in `out`. The exit code.
  int Shell(const std::string& script, std::string* out) {
    const std::string file = scratch_.File("script-" + std::to_string(++scripts_) + ".sh");
    std::ofstream(file) << "cd '" << kSource << "'\n"
                        << "export BUILD='" << kBuild << "' DEMO='" << Demo() << "'\n"
                        << script;
    test::ChildOptions options;
    options.stdout_file = file + ".out";
    options.stderr_file = file + ".out";
    test::ChildProcess shell({"/bin/bash", "-euo", "pipefail", file}, options);
    const int code = shell.Wait(240000);
    *out = ReadFile(file + ".out");
    return code;
  }
  // The walkthrough, as readme_walkthrough runs it.
  void Walkthrough() {
    std::string out;
    const std::string blocks = Blocks("## First backup, step by step", "### Administering an installation");
    ASSERT_GT(blocks.size(), 200u);
    ASSERT_EQ(Shell(blocks, &out), 0) << out;
    ASSERT_NE(out.find("Job C:\\incremental.cmd ended: success"), std::string::npos) << out;
  }
  // This process in the walkthrough's shell (step 2).
  void InReadmeShell() {
    drives_ = std::make_unique<test::ScopedEnv>("ORV_DRIVES", ("C=" + Demo() + "/c").c_str());
    computer_ = std::make_unique<test::ScopedEnv>("ORV_COMPUTERNAME", "DEMO");
  }
  // A rotation job on a blank medium of its own, as a script for the
  // README's shell.
  static std::string RotationJobScript() {
    return "export PATH=\"$BUILD/tools:$PATH\" ORV_DRIVES=\"C=$DEMO/c\" ORV_COMPUTERNAME=DEMO\n"
           "orvvtl --dir \"$DEMO/c/KESTRALI/vtl\" insert --slot 2 --kind blank --media-kind 1\n"
           "printf '/OP=CC\\n' > \"$DEMO/c/rotation.cmd\"\n"
           "orvqueue --unattended 'C:\\KESTRALI' 'C:\\rotation.cmd'\n"
           "orvshow \"$DEMO/c/KESTRALI\" '[DEMO.TSA]DEMO/DATA:' \"$DEMO/c/KESTRALI/history/DATA\" "
           "\"$DEMO/c/data\"\n";
  }
  // The rotation job run to its end: its output.
  std::string RotationJob() {
    std::string out;
    EXPECT_EQ(Shell(RotationJobScript(), &out), 0) << out;
    return out;
  }
  void Start() {
    gui::CWinApp::SetProgramDirectory(ORV_ADMIN_DIR);
    app_ = std::make_unique<CAdminApp>();
    ASSERT_TRUE(app_->InitInstance());
    ASSERT_NE(app_->m_pMainWnd, nullptr);
  }
  void Command(gui::UINT id) { app_->m_pMainWnd->SendMessage(gui::WM_COMMAND, id, 0); }
  static CConfigNotebookView* ViewOf(CConfigDocument* document) {
    gui::POSITION position = document->GetFirstViewPosition();
    return dynamic_cast<CConfigNotebookView*>(document->GetNextView(position));
  }
  static std::string Field(gui::CWnd* page, gui::UINT id) { return page->GetDlgItem(id)->GetWindowText(); }

  // The job queue's state word of the demo installation (0xFFFF when it
  // cannot be read).
  uint16_t QueueState() { return test::JobQueueStateOf("C:\\KESTRALI"); }
  // The demo library's rotation as stored (zeros when it cannot be read).
  DbRotationRecord StoredRotation() {
    PathName* directory = PATH_New(kPathDefaultCapacity);
    PATH_ParseFullName(directory, "C:\\KESTRALI");
    Status status;
    SystemControlDatabase* scd =
        DB_NewSystemControlDatabase(directory, kScdCurrentVersion, 0, kScdExtension, &status);
    DbRotationRecord stored{};
    if (scd != nullptr && DB_OpenDatabase(scd).ok()) {
      DbTablePtr rotation(DB_NewRotationTable(scd, kScdTypeCodeKey));
      DB_ResetTableRecord(rotation.get());
      DbRotationRecord record{};
      DB_SetFieldText(record.library_name, "LIB");
      DB_PutRotation(rotation.get(), record);
      if (DB_FindRecord(rotation.get(), DB_FindKey, nullptr).ok()) {
        stored = DB_GetRotation(rotation.get());
      }
      rotation.reset();
      (void)DB_CloseDatabase(scd);
    }
    DB_DeleteDatabase(scd);
    return stored;
  }
  int StoredRotationHour() { return StoredRotation().rotation_hour; }

  // The README's shell starts from a user of its own: nothing of the test
  // runner's settings.
  test::ScopedEnv no_drives_{"ORV_DRIVES", nullptr};
  test::ScopedEnv no_computer_{"ORV_COMPUTERNAME", nullptr};
  test::ScopedEnv no_vtl_{"ORV_VTL_DIR", nullptr};
  test::ScopedEnv no_resources_{"ORV_RESOURCE_DIR", nullptr};
  test::ScopedEnv no_profile_{"ORV_PROFILE_DIR", nullptr};
  test::ScopedEnv no_registry_{"ORV_REGISTRY", nullptr};
  test::ScopedEnv no_network_{"ORV_NETWORK_FILE", nullptr};
  test::ScopedEnv no_xdg_{"XDG_CONFIG_HOME", nullptr};
  test::ScratchDir scratch_;
  test::ScopedEnv home_{"HOME", scratch_.path().c_str()};
  test::ScopedMessageDir mailboxes_;
  test::QtReady qt_;
  test::CapturedStatuses captured_;
  std::unique_ptr<test::ScopedEnv> drives_, computer_;
  std::vector<std::string> boxes_;
  std::vector<gui::UINT> dialogs_;
  std::unique_ptr<CAdminApp> app_;
  int scripts_ = 0;
};

TEST_F(AdminReadmeTest, OpensTheDemoInstallationShowsItsNotebooksAndSavesTheRotationHour) {
  ASSERT_NO_FATAL_FAILURE(Walkthrough());
  InReadmeShell();
  Start();
  EXPECT_TRUE(captured_.codes().empty());
  const std::vector<CConfigDocument*> documents = test::OpenDocuments(*app_);
  ASSERT_EQ(documents.size(), 1u);
  CConfigDocument* document = documents[0];
  CConfigNotebookView* view = ViewOf(document);
  ASSERT_NE(view, nullptr);
  gui::CFrameWnd* frame = view->GetParentFrame();
  EXPECT_EQ(frame->GetWindowText(), "System - Demo installation");
  EXPECT_EQ(QueueState(), 1);  // held while open

  // The System notebook: the description's service account and limits.
  ASSERT_TRUE(view->IsSystemGroupOpen());
  ASSERT_NE(view->service_account_page(), nullptr);
  EXPECT_EQ(Field(view->service_account_page(), kIdcDescriptionField), "Demo installation");
  view->SelectPage(2);
  ASSERT_NE(view->system_limits_page(), nullptr);
  EXPECT_EQ(Field(view->system_limits_page(), kIdcProcessesField), "2");

  // The Rotation notebook: the media library LIB under Tower of Hanoi, and
  // its rotation at 22:00 (10 PM), which becomes 11 PM.
  Command(kCmdRotationGroup);
  ASSERT_TRUE(view->IsRotationGroupOpen());
  ASSERT_NE(view->media_library_page(), nullptr);
  EXPECT_EQ(Field(view->media_library_page(), kIdcLibraryName), "LIB");
  EXPECT_EQ(static_cast<gui::CComboBox*>(view->media_library_page()->GetDlgItem(kIdcRotationType))
                ->combo()->currentIndex(),
            1);
  view->SelectPage(2);
  ASSERT_NE(view->hanoi_schedule_page(), nullptr);
  CTimeOfDayCtrl* time = view->hanoi_schedule_page()->time_control();
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(time->GetHours(), 22);
  auto* hours = qobject_cast<QLineEdit*>(time->hours().widget());
  ASSERT_NE(hours, nullptr);
  hours->setFocus();
  hours->selectAll();
  QTest::keyClicks(hours, time->is_24_hour() ? "23" : "11");
  EXPECT_EQ(time->GetHours(), 23);

  // Ctrl+S (File > Save Configuration): into the database in one update,
  // nothing asked and nothing else changed; File > Close then asks nothing
  // and gives the queue back.
  boxes_.clear();
  dialogs_.clear();
  const DbRotationRecord before = StoredRotation();
  QWidget* main = app_->m_pMainWnd->widget();
  main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(main, 2000));
  QTest::keyClick(main, Qt::Key_S, Qt::ControlModifier);
  EXPECT_TRUE(captured_.codes().empty());
  EXPECT_TRUE(dialogs_.empty());
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(document->HasChanges(), 0);
  DbRotationRecord after = StoredRotation();
  EXPECT_EQ(after.rotation_hour, 23);
  after.rotation_hour = before.rotation_hour;
  EXPECT_EQ(std::memcmp(&after, &before, sizeof(after)), 0) << "only the hour changed";
  ASSERT_NO_FATAL_FAILURE(test::ChooseMenuItem(app_->m_pMainWnd, kCmdFileClose, test::MenuInput::kMouse));
  EXPECT_TRUE(test::OpenDocuments(*app_).empty());
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(QueueState(), 3);  // given back

  // A rotation job afterwards reads the saved library and rotation.
  const std::string job = RotationJob();
  EXPECT_NE(job.find("Job C:\\rotation.cmd ended: success"), std::string::npos) << job;
  EXPECT_EQ(StoredRotationHour(), 23);
  // orvshow, after the job, shows the rotation's new time.
  EXPECT_NE(job.find("11:00 PM"), std::string::npos) << job;
}

// An installation made from the default description, opened and left
// untouched: every page of the three groups shows what is stored, so that
// leaving the pages and the groups changes no record, and File > Exit asks
// nothing and writes nothing.
TEST_F(AdminReadmeTest, TheDefaultInstallationLeftUntouchedHasNothingToSave) {
  std::string out;
  ASSERT_EQ(Shell("export PATH=\"$BUILD/tools:$PATH\" ORV_DRIVES=\"C=$DEMO/c\" ORV_COMPUTERNAME=DEMO\n"
                  "mkdir -p \"$DEMO/c\"\n"
                  "orvinst \"$DEMO/c/KESTRALI\" tools/inst/default-installation.txt\n",
                  &out),
            0)
      << out;
  InReadmeShell();
  Start();
  const std::vector<CConfigDocument*> documents = test::OpenDocuments(*app_);
  ASSERT_EQ(documents.size(), 1u);
  CConfigDocument* document = documents[0];
  CConfigNotebookView* view = ViewOf(document);
  ASSERT_NE(view, nullptr);
  const char* const kFiles[] = {"ASDB.OVC", "ASNX.OVC"};
  std::map<std::string, std::string> stored;
  for (const char* name : kFiles) stored[name] = ReadFile(Demo() + "/c/KESTRALI/" + name);
  ASSERT_FALSE(stored["ASDB.OVC"].empty());
  QWidget* main = app_->m_pMainWnd->widget();
  main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(main, 2000));
  for (gui::UINT group : {kCmdOptionsGroup, kCmdRotationGroup, kCmdSystemGroup}) {
    SCOPED_TRACE(group);
    ASSERT_NO_FATAL_FAILURE(test::ChooseMenuItem(app_->m_pMainWnd, group, test::MenuInput::kKeys));
    for (int page = 0; page < view->tab_count(); ++page) view->SelectPage(page);
    EXPECT_TRUE(view->SaveCurrentGroup());
    EXPECT_EQ(document->HasChanges(), 0);
  }
  ASSERT_NO_FATAL_FAILURE(test::ChooseMenuItem(app_->m_pMainWnd, kCmdCloseFrame, test::MenuInput::kKeys));
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(app_->m_pMainWnd->GetSafeHwnd(), nullptr);
  EXPECT_EQ(QueueState(), 3);
  EXPECT_TRUE(captured_.codes().empty());
  for (const char* name : kFiles) EXPECT_EQ(ReadFile(Demo() + "/c/KESTRALI/" + name), stored[name]) << name;
}

// The account the program runs under is named by the network file's LAN
// group and the login: another LAN group makes it an account that is not
// among the installation's administrators.
TEST_F(AdminReadmeTest, AnAccountThatIsNotAnAdministratorIsRefused) {
  ASSERT_NO_FATAL_FAILURE(Walkthrough());
  InReadmeShell();
  const std::string network = scratch_.File(".config/kestrali/network");
  ASSERT_TRUE(fs::exists(network));
  const std::string text = ReadFile(network);
  std::ofstream(network) << "langroup OTHER\n" << text;
  Start();
  EXPECT_TRUE(test::OpenDocuments(*app_).empty());
  EXPECT_EQ(captured_.codes(), std::vector<StatusCode>{kWappNotAdministrator});
  EXPECT_EQ(QueueState(), 3);
}

// The README's own block starts the real program in the README's shell: it
// finds its files beside itself although drive C: is the demo's, opens the
// installation and holds its queue, so that orvqueue's next job waits;
// SIGTERM ends the program as an end of session, the queue is given back
// and the job runs.
TEST_F(AdminReadmeTest, TheRealProgramHoldsTheQueueUntilSigtermThenTheNextJobRuns) {
  ASSERT_NO_FATAL_FAILURE(Walkthrough());
  InReadmeShell();
  const std::string block = Blocks("### Administering an installation", "");
  ASSERT_NE(block.find("$BUILD/admin/admin"), std::string::npos) << block;
  test::ChildOptions options;
  options.default_signals = true;
  options.stderr_file = scratch_.File("admin.err");
  options.env = {"BUILD=" + kBuild};
  // As written: no display and no platform of the test runner's.
  test::ScopedEnv no_platform("QT_QPA_PLATFORM", nullptr);
  test::ScopedEnv no_display("DISPLAY", nullptr);
  // One simple command: bash runs it in its own place, so the signal is the
  // program's.
  const std::string command = block.substr(0, block.find_last_not_of('\n') + 1);
  test::ChildProcess admin({"/bin/bash", "-c", command}, options);
  ASSERT_TRUE(admin.started());
  for (int i = 0; i < 6000 && QueueState() != 1 && admin.Running(); ++i) QTest::qWait(10);
  ASSERT_EQ(QueueState(), 1) << ReadFile(scratch_.File("admin.err"));

  // The next job waits for the queue.
  const std::string script = scratch_.File("job.sh");
  std::ofstream(script) << "cd '" << kSource << "'\nexport BUILD='" << kBuild << "' DEMO='" << Demo() << "'\n"
                        << RotationJobScript();
  test::ChildOptions job_options;
  job_options.pipe_stdout = true;
  job_options.stderr_file = scratch_.File("job.err");
  test::ChildProcess job({"/bin/bash", "-euo", "pipefail", script}, job_options);
  std::string line, seen;
  while ((line = job.ReadLine(60000)).find("holds the installation's job queue") == std::string::npos) {
    seen += line + "\n";
    ASSERT_FALSE(line.empty() && !job.Running()) << seen;
    ASSERT_EQ(line.find(" ended: "), std::string::npos) << seen;
  }

  admin.Signal(SIGTERM);
  EXPECT_EQ(admin.Wait(30000), 0);
  EXPECT_EQ(QueueState(), 3);
  bool succeeded = false;
  for (;;) {
    line = job.ReadLine(120000);
    if (line.empty() && !job.Running()) break;
    seen += line + "\n";
    if (line == "Job C:\\rotation.cmd ended: success") succeeded = true;
  }
  EXPECT_TRUE(succeeded) << seen << ReadFile(scratch_.File("job.err"));
  EXPECT_EQ(job.Wait(120000), 0);
}

// Starts the program copied into `directory`, drive C: standing for
// `drive`, offscreen: nobody could answer a box there, so the program must
// end by itself with the start failure's code once it said why on its
// standard error (the file `err`). What it said.
std::string SaidAtAFailedStart(const std::string& directory, const std::string& drive,
                               const std::string& err) {
  fs::create_directories(drive);
  test::ChildOptions options;
  options.default_signals = true;
  options.stderr_file = err;
  options.env = {"ORV_DRIVES=C=" + drive, "QT_QPA_PLATFORM=offscreen"};
  test::ChildProcess admin({directory + "/admin"}, options);
  EXPECT_TRUE(admin.started());
  if (!admin.started()) return "";
  // (The bound only keeps a program that waits from hanging the test.)
  EXPECT_EQ(admin.Wait(30000), kStartFailedExitCode);
  return ReadFile(err);
}

// The program in a directory of its own without the message file (and
// drive C: elsewhere): it says so on standard error (and in a message box
// where a display shows one), then exits 1.
TEST_F(AdminReadmeTest, WithoutItsMessageFileTheProgramSaysSoAndExitsOne) {
  const std::string directory = scratch_.File("program");
  fs::create_directories(directory);
  for (const char* name : {"admin", "KPG5NDX.RSF", "KPG5DAT.RSF", "KGUINDX.RSF", "KGUIDAT.RSF", "kestrali.hlp"}) {
    fs::copy_file(fs::path(ORV_ADMIN_DIR) / name, fs::path(directory) / name);
  }
  const std::string said = SaidAtAFailedStart(directory, scratch_.File("c"), scratch_.File("admin.err"));
  EXPECT_NE(said.find("admin: cannot start: its message file (KSTRNDX.RSF and KSTRDAT.RSF) is missing or "
                      "damaged in its directory " + directory),
            std::string::npos)
      << said;
}

// The program beside its message file but without its own resource file (its
// windows, menus and texts), or with one it cannot read: it says which file
// and where on standard error (and in the error report where a display
// shows one), and exits 1 instead of showing nothing and ending as if all
// went well.
TEST_F(AdminReadmeTest, WithoutItsOwnResourceFileTheProgramNamesItAndExitsOne) {
  const struct {
    const char* file;     // the file missing, or damaged
    bool damaged;
    const char* said;     // after "admin: cannot start: "
  } cases[] = {
      {"KPG5NDX.RSF", false, "WAPP-15 The program's resource file <KPG5NDX.RSF> is missing from its directory <"},
      {"KPG5DAT.RSF", false, "WAPP-15 The program's resource file <KPG5DAT.RSF> is missing from its directory <"},
      {"KPG5DAT.RSF", true, "WAPP-16 The program's resource file <KPG5NDX.RSF and KPG5DAT.RSF> in its directory <"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.damaged ? " damaged" : " missing"));
    const std::string directory = scratch_.File(std::string("program-") + std::to_string(&c - cases));
    fs::create_directories(directory);
    for (const char* name : {"admin", "KPG5NDX.RSF", "KPG5DAT.RSF", "KGUINDX.RSF", "KGUIDAT.RSF", "KSTRNDX.RSF",
                             "KSTRDAT.RSF", "kestrali.hlp"}) {
      if (!c.damaged && std::string(name) == c.file) continue;
      fs::copy_file(fs::path(ORV_ADMIN_DIR) / name, fs::path(directory) / name);
    }
    if (c.damaged) fs::resize_file(fs::path(directory) / c.file, 100);
    const std::string said = SaidAtAFailedStart(directory, scratch_.File("c"), scratch_.File("admin.err"));
    EXPECT_EQ(said.rfind(std::string("admin: cannot start: ") + c.said + directory + ">", 0), 0u) << said;
  }
}

// Without a display (none named, or one that is not there) and without
// another platform, the program says how to run it and exits 1 before its
// windowed layer starts.
TEST_F(AdminReadmeTest, WithoutADisplayTheProgramSaysHowToRunItAndExitsOne) {
  test::ScopedEnv no_platform("QT_QPA_PLATFORM", nullptr);
  const struct {
    const char* display;
    const char* said;
  } cases[] = {
      {nullptr, "admin: cannot start: no display: DISPLAY is not set."},
      {"", "admin: cannot start: no display: DISPLAY is not set."},
      {":7319", "admin: cannot start: the display DISPLAY=:7319 cannot be reached."},
  };
  for (const auto& c : cases) {
    test::ScopedEnv display("DISPLAY", c.display);
    test::ChildOptions options;
    options.stderr_file = scratch_.File("admin.err");
    test::ChildProcess admin({std::string(ORV_ADMIN_DIR) + "/admin"}, options);
    ASSERT_TRUE(admin.started());
    EXPECT_EQ(admin.Wait(30000), kStartFailedExitCode) << c.said;
    const std::string said = ReadFile(scratch_.File("admin.err"));
    EXPECT_EQ(said.rfind(c.said, 0), 0u) << said;
    EXPECT_NE(said.find("QT_QPA_PLATFORM=offscreen"), std::string::npos) << said;
    EXPECT_NE(said.find("DISPLAY"), std::string::npos) << said;
  }
}

// In this process: the same start without the message file reports nothing
// through the reporter (its texts are missing) but shows the message box.
TEST_F(AdminReadmeTest, WithoutItsMessageFileTheStartShowsTheMessageBox) {
  const std::string directory = scratch_.File("program");
  fs::create_directories(directory);
  gui::CWinApp::SetProgramDirectory(directory);
  app_ = std::make_unique<CAdminApp>();
  EXPECT_FALSE(app_->InitInstance());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_NE(boxes_[0].find("admin cannot start: its message file"), std::string::npos) << boxes_[0];
  EXPECT_EQ(app_->ExitInstance(), kStartFailedExitCode);
  EXPECT_TRUE(captured_.codes().empty());
}

}  // namespace
}  // namespace orv
