// The administration program end to end over real installations and the
// job-queue service stand-in: from an empty registry through the
// installation list (adding by browsing the computer, or by locating the
// installation on the server's share) and the choice to an open
// configuration that holds the queue; an edit on every page of the three
// groups under Tower of Hanoi and a save, then a change to GFS that needs a
// new library name (media sets in use) with edits on the GFS pages and a
// second save, each followed by the whole dumps of the stored records
// (TZ=UTC, wall clock pinned); the server told, the installation renamed;
// the close with a change that asks and is cancelled, then the close that
// gives the queue back (or leaves it held when it was held before). Then
// the refusals: an account that is no administrator, and a running job.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QWidget>
#include <QtTest/QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "admin/admin_app.h"
#include "admin/config_document.h"
#include "admin/config_notebook_view.h"
#include "admin/config_page.h"
#include "admin/control_ids.h"
#include "admin/gfs_media_sets_page.h"
#include "admin/gfs_schedule_page.h"
#include "admin/hanoi_media_sets_page.h"
#include "admin/hanoi_schedule_page.h"
#include "admin/installation_dialogs.h"
#include "admin/installation_link.h"
#include "admin/media_library_page.h"
#include "admin/migration_options_page.h"
#include "admin/notify_users_page.h"
#include "admin/retention_page.h"
#include "admin/rotation_ids.h"
#include "admin/service_account_page.h"
#include "admin/system_limits_page.h"
#include "admin/verify_options_page.h"
#include "admin/weekly_operations_page.h"
#include "adminlib/job_queue.h"
#include "guilib/suite_app.h"
#include "guilib/wapp_codes.h"
#include "platform/clock.h"
#include "platform/gui/combo_box.h"
#include "platform/gui/list_box.h"
#include "platform/gui/message_box.h"
#include "platform/gui/resources.h"
#include "platform/gui/win_app.h"
#include "service/channel_messages.h"
#include "service/message_header.h"
#include "tests/admin/rotation_test_support.h"
#include "tests/admin/support/admin_documents.h"
#include "tests/admin/support/admin_installation.h"
#include "tests/admin/support/admin_program.h"
#include "tests/guilib/captured_statuses.h"
#include "tests/helpers/fake_clock.h"
#include "tests/helpers/installation_service.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using gui::UINT;
using test::AdminRecords;

// The message the server is told a configuration was saved with.
constexpr uint32_t kConfigurationSaved = 20;

using Handler = std::function<int(const gui::ModalInfo&)>;

// The wall clock pinned (2027-01-15 08:00:00 UTC), so that the times a save
// writes are known; sleeps, intervals and socket waits stay the machine's,
// so that the server's acknowledgement is really waited for.
constexpr int64_t kPinnedNow = 1800000000;
constexpr const char* kPinnedTime = "08:00:00 01/15/27 (1800000000)";

const char* Flag(bool on) { return on ? "TRUE" : "FALSE"; }

// One of the eight operation blocks of a DBROTATION dump.
struct OperationBlock {
  bool archiving = false;
  bool fully_protected = false;
  bool confirm = false;
  bool eject = false;
  const char* operation = "Incremental Backup";
};
std::string BlockText(const char* title, const OperationBlock& block) {
  return std::string("\n  ") + title + ":  " +
         "\n  Perform archiving     :  " + Flag(block.archiving) +
         "\n  Perform migration     :  FALSE"
         "\n  Bkup fully prot       :  " + Flag(block.fully_protected) +
         "\n  Bkup when archived    :  FALSE"
         "\n  Confirm on disk       :  " + Flag(block.confirm) +
         "\n  Eject media           :  " + Flag(block.eject) +
         "\n  Operation             :  " + block.operation;
}
// The seven weekday blocks (Sunday first), then the rotation block.
std::string BlocksText(const OperationBlock (&weekdays)[7], const OperationBlock& rotation) {
  static constexpr const char* kTitles[7] = {
      "Sunday operations     ", "Monday operations     ", "Tuesday operations    ",
      "Wednesday operations  ", "Thursday operations   ", "Friday operations     ",
      "Saturday operations   "};
  std::string text;
  for (int day = 0; day < 7; ++day) text += BlockText(kTitles[day], weekdays[day]);
  return text + BlockText("Rotation operations   ", rotation);
}

// A DBMEDIA_LIB record as its dump shows it.
struct LibraryDump {
  const char* name;
  bool active;
  const char* type;
  int first_set;
  int active_sets;
  const char* state;
  const char* rotated;
  const char* created;
  const char* deactivated;
};
std::string LibraryText(const LibraryDump& l) {
  return std::string("\n\n  Library name        :  ") + l.name +
         "\n  Is Active           :  " + Flag(l.active) +
         "\n  Rotation type       :  " + l.type +
         "\n  First media set id  :  " + std::to_string(l.first_set) +
         "\n  Last media set id   :  3"
         "\n  Active media sets   :  " + std::to_string(l.active_sets) +
         "\n  Current rot state   :  " + l.state +
         "\n  Current media set   :  2"
         "\n  Auto job id         :  000000:010180:204514"
         "\n  Last auto completed?:  FALSE"
         "\n  Did auto rotate?    :  FALSE"
         "\n  Last rotation time  :  " + l.rotated +
         "\n  Last session id     :  0"
         "\n  Last auto failed?   :  FALSE"
         "\n  Time created        :  " + l.created +
         "\n  Time deactivated    :  " + l.deactivated + "\n--";
}

// A DBNOTIFY record as its dump shows it; levels one to a line.
std::string RecipientText(int id, const std::string& user, const char* type,
                          const std::vector<const char*>& send, const char* mail_name,
                          const std::vector<const char*>& mail) {
  const auto levels = [](const std::vector<const char*>& names) {
    if (names.empty()) return std::string("None");
    std::string text = names[0];
    for (size_t i = 1; i < names.size(); ++i) text += std::string("\n                             :  ") + names[i];
    return text;
  };
  return "\n\n  Identifier                 :  " + std::to_string(id) +
         "\n  User Name                  :  " + user +
         "\n  Server Name                :  TESTHOST"
         "\n  E-mail Name                :  " + mail_name +
         "\n  User type                  :  " + type +
         "\n  Notify by SEND messages on::  " + levels(send) +
         "\n  Notify by E-mail on:       :  " + levels(mail) + "\n--";
}

// A DBMEDIA_SET record as its dump shows it.
std::string MediaSetText(int id, const char* label, int sequence) {
  return "\n  Identifier         :  " + std::to_string(id) +
         "\n  Label              :  " + label +
         "\n  Sequence           :  " + std::to_string(sequence) +
         "\n  Media Ever In Set  :  0"
         "\n  Last Rotation Time :  01/01/70 00:00:00"
         "\n  Last Automatic Time:  01/01/70 00:00:00\n--";
}

class AdminEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Dialogs go to the handler of their template; message boxes are
    // recorded and answered OK (No to a question with Cancel).
    gui::SetModalHook([this](const gui::ModalInfo& info) {
      if (info.template_id == 0) {
        boxes_.push_back(info.text);
        if (box_answer_) return box_answer_(info);
        return (info.type & 0xF) == gui::MB_YESNOCANCEL ? gui::IDNO : gui::IDOK;
      }
      dialogs_.push_back(info.template_id);
      auto it = handlers_.find(info.template_id);
      if (it == handlers_.end()) {
        ADD_FAILURE() << "unexpected dialog " << info.template_id;
        return gui::IDCANCEL;
      }
      return it->second(info);
    });
  }
  void TearDown() override {
    if (app_ && app_->m_pMainWnd != nullptr) app_->m_pMainWnd->DestroyWindow();
    app_.reset();
    gui::SetModalHook(nullptr);
    unsetenv("ORV_BROWSE_COMPUTER");
  }

  void Start() {
    app_ = std::make_unique<CAdminApp>();
    ASSERT_TRUE(app_->InitInstance());
    ASSERT_NE(app_->m_pMainWnd, nullptr);
  }
  void Command(UINT id) { app_->m_pMainWnd->SendMessage(gui::WM_COMMAND, id, 0); }
  std::vector<CConfigDocument*> Documents() { return test::OpenDocuments(*app_); }
  // A page's control as the user works it: a check box clicked, an edit's
  // text replaced by typing, a drop-down list's entry chosen by keys.
  static void Click(gui::CWnd* page, UINT id) { test::ClickBox(page, id); }
  static void Type(gui::CWnd* page, UINT id, const char* text) {
    auto* edit = qobject_cast<QLineEdit*>(page->GetDlgItem(id)->widget());
    ASSERT_NE(edit, nullptr) << id;
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
  }
  static void Choose(gui::CWnd* page, UINT id, int index) {
    QComboBox* combo = static_cast<gui::CComboBox*>(page->GetDlgItem(id))->combo();
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Home);
    for (int i = 0; i < index; ++i) QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(combo->currentIndex(), index) << id;
  }
  static std::string Field(gui::CWnd* page, UINT id) { return page->GetDlgItem(id)->GetWindowText(); }
  static CConfigNotebookView* ViewOf(CConfigDocument* document) {
    gui::POSITION position = document->GetFirstViewPosition();
    return dynamic_cast<CConfigNotebookView*>(document->GetNextView(position));
  }
  // The configuration window of a refused document closes through a posted
  // message: the posted messages are handled.
  static void HandlePosted() { QCoreApplication::processEvents(); }
  // The only installation is refused at start and again when chosen, with
  // `code` reported each time; nothing stays open and the queue's state
  // word is as it was.
  void ExpectRefusedTwice(StatusCode code) {
    const uint16_t state = world_.QueueState("inst");
    Start();
    HandlePosted();
    EXPECT_TRUE(Documents().empty());
    EXPECT_EQ(captured_.codes(), std::vector<StatusCode>{code});
    captured_.codes().clear();
    Command(kCmdChooseInstallation);
    HandlePosted();
    EXPECT_TRUE(Documents().empty());
    EXPECT_EQ(captured_.codes(), std::vector<StatusCode>{code});
    EXPECT_EQ(world_.QueueState("inst"), state);
  }
  std::string QueueName(const std::string& directory) {
    JobQueueApi api;
    JOBQ_Init(&api);
    char name[256] = {};
    EXPECT_TRUE(JOBQ_Open(&api, world_.SystemPath(directory).c_str()).ok());
    EXPECT_TRUE(JOBQ_GetName(&api, name, sizeof(name)).ok());
    JOBQ_Close(&api);
    return name;
  }
  // The installation list's handler: the list starts empty, Add puts one
  // installation into it, listed as `name` and selected with its `path`.
  static Handler AddsTheOnlyInstallation(const std::string& name, const std::string& path) {
    return [name, path](const gui::ModalInfo& info) {
      QListWidget* names = static_cast<gui::CListBox*>(info.window->GetDlgItem(kIdcInstallationNames))->list();
      EXPECT_EQ(names->count(), 0);
      QTest::mouseClick(info.window->GetDlgItem(kIdcInstallationAdd)->widget(), Qt::LeftButton);
      EXPECT_EQ(names->count(), 1);
      if (names->count() == 1) {
        EXPECT_EQ(names->item(0)->text().toStdString(), name);
      }
      EXPECT_EQ(static_cast<gui::CDialog*>(info.window)->GetDlgItemText(kIdcInstallationPath), path);
      return gui::IDOK;
    };
  }
  std::vector<std::string> Registered() {
    std::vector<CInstallationList::ListedInstallation> listed;
    EXPECT_TRUE(world_.list().ListInstallations(&listed, false).ok());
    std::vector<std::string> names;
    for (const auto& entry : listed) names.push_back(entry.name);
    return names;
  }

  test::ScopedTimeZone zone_{"UTC"};
  test::AdminWorld world_;
  test::AdminProgramDirectory program_{&world_};
  struct QtReady {
    QtReady() { gui::EnsureTestApplication(); }
  } qt_;
  test::CapturedStatuses captured_;
  std::map<UINT, Handler> handlers_;
  Handler box_answer_;  // answers message boxes when set
  std::vector<std::string> boxes_;
  std::vector<UINT> dialogs_;
  std::unique_ptr<CAdminApp> app_;
};

TEST_F(AdminEndToEndTest, ListAddChooseEditSaveAndClose) {
  test::PinnedWallClock clock(kPinnedNow);
  test::ScopedClock pinned(&clock);
  // The installation is known to its server only: the registry is empty.
  const uint32_t made = world_.MakeInstallation("inst");
  ASSERT_NE(made, 0u);
  ASSERT_TRUE(world_.list().DeleteInstallation(made).ok());
  ASSERT_TRUE(Registered().empty());
  test::InstallationServiceStandIn service(test::kAdminServer,
                                          test::InstallationPathReply(world_.SystemPath("inst")));
  fs::copy_file(fs::path(ORV_ADMIN_DIR) / kNetworkUiLibrary, fs::path(program_.path()) / kNetworkUiLibrary);
  setenv("ORV_BROWSE_COMPUTER", "testhost", 1);

  Start();
  EXPECT_TRUE(Documents().empty());
  EXPECT_TRUE(dialogs_.empty());
  EXPECT_EQ(world_.QueueState("inst"), 3);

  // The installation list (18309): Add browses the computer, which reports
  // its installation under the job queue's name.
  handlers_[kIddInstallations] = AddsTheOnlyInstallation("Main office", world_.SystemPath("inst"));
  handlers_[kIddAddInstallation] = [&](const gui::ModalInfo& info) {
    QTest::mouseClick(info.window->GetDlgItem(kIdcAddBrowse)->widget(), Qt::LeftButton);
    auto* dialog = static_cast<gui::CDialog*>(info.window);
    EXPECT_EQ(dialog->GetDlgItemText(kIdcAddServer), "TESTHOST");
    QComboBox* paths = static_cast<gui::CComboBox*>(info.window->GetDlgItem(kIdcAddPaths))->combo();
    EXPECT_EQ(paths->currentText().toStdString(), world_.SystemPath("inst"));
    EXPECT_EQ(dialog->GetDlgItemText(kIdcAddName), "Main office");
    return gui::IDOK;
  };
  Command(kCmdInstallationList);
  EXPECT_EQ(dialogs_, (std::vector<UINT>{kIddInstallations, kIddAddInstallation}));
  EXPECT_EQ(Registered(), std::vector<std::string>{"Main office"});
  EXPECT_EQ(service.request_type(), kMsgInstallationPathRequest);

  // The choice takes the only installation; it opens for the administrator
  // with the queue held (bit 2 cleared).
  dialogs_.clear();
  Command(kCmdChooseInstallation);
  EXPECT_TRUE(dialogs_.empty());
  const std::vector<CConfigDocument*> documents = Documents();
  ASSERT_EQ(documents.size(), 1u);
  CConfigDocument* document = documents[0];
  CConfigNotebookView* view = ViewOf(document);
  ASSERT_NE(view, nullptr);
  gui::CFrameWnd* frame = view->GetParentFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetWindowText(), "System - Main office");
  EXPECT_EQ(world_.QueueState("inst"), 1);
  EXPECT_TRUE(captured_.codes().empty());

  // Round one, Tower of Hanoi: an edit on every page of the three groups.
  // System group. Service account page: the job queue description typed,
  // the installation-wide Warning level added.
  ASSERT_TRUE(view->IsSystemGroupOpen());
  ASSERT_NE(view->service_account_page(), nullptr);
  EXPECT_EQ(Field(view->service_account_page(), kIdcDescriptionField), "Main office");
  Type(view->service_account_page(), kIdcDescriptionField, "Head office");
  Click(view->service_account_page(), kIdcWarningCheck);
  // Notification page: the first recipient (the operator) gets an e-mail
  // name, e-mail on errors and SEND messages on warnings too.
  view->SelectPage(1);
  ASSERT_NE(view->notify_users_page(), nullptr);
  EXPECT_EQ(Field(view->notify_users_page(), kIdcUserText), "KESTRALI\\OPERATOR");
  Type(view->notify_users_page(), kIdcEmailField, "operator@kestrali");
  Click(view->notify_users_page(), kIdcMailError);
  Click(view->notify_users_page(), kIdcSendWarning);
  // System limits page: three processes, four units of exceptions.
  view->SelectPage(2);
  ASSERT_NE(view->system_limits_page(), nullptr);
  Type(view->system_limits_page(), kIdcProcessesField, "3");
  Type(view->system_limits_page(), kIdcUnitsField, "4");

  // Options group. Retention page: 30 days kept, archive bit cleared.
  Command(kCmdOptionsGroup);
  ASSERT_TRUE(view->IsOptionsGroupOpen());
  ASSERT_NE(view->retention_page(), nullptr);
  Type(view->retention_page(), kIdcBackupDaysKept, "30");
  Click(view->retention_page(), kIdcClearArchiveBit);
  // Archiving and migration page: archive to all sets, the default monitor
  // with automatic migration, sleep time 120, sorted by length of
  // eligibility, restore timeout 30 minutes.
  view->SelectPage(1);
  ASSERT_NE(view->migration_options_page(), nullptr);
  Click(view->migration_options_page(), kIdcArchiveToAllSets);
  Click(view->migration_options_page(), kIdcDefaultMonitor);
  Click(view->migration_options_page(), kIdcDefaultAutoMigrate);
  Type(view->migration_options_page(), kIdcSleepTime, "120");
  Choose(view->migration_options_page(), kIdcSortOrder, 2);
  Type(view->migration_options_page(), kIdcRestoreTimeout, "30");
  // Leaving the page asks (once) for the archive copies against the sets
  // kept on site; OK keeps the values. (Each question shows the sets on
  // site and the copies.)
  std::vector<std::string> asked;
  handlers_[kIddHanoiSetsCopies] = [&](const gui::ModalInfo& info) {
    asked.push_back(Field(info.window, kIdcSetsOnSite) + "/" + Field(info.window, kIdcArchiveCopies));
    return gui::IDOK;
  };
  dialogs_.clear();
  view->SelectPage(2);
  EXPECT_EQ(dialogs_, std::vector<UINT>{kIddHanoiSetsCopies});
  EXPECT_EQ(asked, std::vector<std::string>{"2/2"});
  // Verification page: compression off, CRC level Verify, no CRC check of
  // restores, media ejected.
  ASSERT_NE(view->verify_options_page(), nullptr);
  auto* compression = qobject_cast<QCheckBox*>(view->verify_options_page()->GetDlgItem(kIdcUseCompression)->widget());
  ASSERT_NE(compression, nullptr);
  ASSERT_TRUE(compression->isChecked());
  compression->setFocus();
  QTest::keyClick(compression, Qt::Key_Space);
  EXPECT_FALSE(compression->isChecked());
  Choose(view->verify_options_page(), kIdcCrcLevel, 2);
  Click(view->verify_options_page(), kIdcRestoreCrc);
  Click(view->verify_options_page(), kIdcEjectMedia);

  // Rotation group.
  handlers_[kIddGfsSetCount] = [](const gui::ModalInfo&) { return gui::IDOK; };
  dialogs_.clear();
  Command(kCmdRotationGroup);
  EXPECT_TRUE(dialogs_.empty());
  ASSERT_TRUE(view->IsRotationGroupOpen());
  // Weekly operations page: media changed daily, Monday a full backup,
  // weekday backups fully protected.
  view->SelectPage(1);
  ASSERT_NE(view->weekly_operations_page(), nullptr);
  Click(view->weekly_operations_page(), kIdcChangeMediaDaily);
  Choose(view->weekly_operations_page(), kIdcWeekdayOperation[1], 0);
  Click(view->weekly_operations_page(), kIdcWeekdayFullyProtected);
  // Tower of Hanoi schedule page: Wednesday besides Friday, six planned
  // sets.
  view->SelectPage(2);
  ASSERT_NE(view->hanoi_schedule_page(), nullptr);
  Click(view->hanoi_schedule_page(), kIdcHanoiFirstDay + 3);
  Type(view->hanoi_schedule_page(), kIdcPlannedSets, "6");
  // Tower of Hanoi media sets page: 7 days back from the vault, three sets
  // on site (which asks for the archive copies again, on this page).
  view->SelectPage(3);
  ASSERT_NE(view->hanoi_media_sets_page(), nullptr);
  Type(view->hanoi_media_sets_page(), kIdcVaultDays, "7");
  Type(view->hanoi_media_sets_page(), kIdcSetsOnSite, "3");

  // Save (18308).
  dialogs_.clear();
  boxes_.clear();
  Command(kCmdSaveConfiguration);
  EXPECT_EQ(dialogs_, std::vector<UINT>{kIddHanoiSetsCopies});
  EXPECT_EQ(asked, (std::vector<std::string>{"2/2", "3/2"}));
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(captured_.codes().empty());
  EXPECT_EQ(document->HasChanges(), 0);
  // The server was told; the registry and the job queue carry the new name.
  EXPECT_TRUE(service.WaitFor(kConfigurationSaved, 5000));
  EXPECT_EQ(Registered(), std::vector<std::string>{"Head office"});
  EXPECT_EQ(QueueName("inst"), "Head office");
  // Every record as its dump shows it: the fixture's values with the edits
  // above (the values before an edit noted beside it).
  const std::string system =
      "\n  User name             :  backup"
      "\n  Password              :  *********"
      "\n  Max. processes        :  3"          // 1
      "\n  Distribute new HDBs   :  TRUE"
      "\n  Exception DB lock time:  0"
      "\n  Max. controllers      :  2"
      "\n  Max. exception age    :  14"
      "\n  Max. exceptions in DB :  2000"       // 200 (4 units of 500)
      "\n  Backup timeout (sec)  :  3600"
      "\n  Restore timeout (sec) :  1800"       // 7200 (30 minutes)
      "\n  Utility timeout (sec) :  600"
      "\n  Disable Text Error Log:  FALSE"
      "\n  NDS user name         :  "
      "\n  NDS password          :  " + std::string(128, '*') +
      "\n  Job quene description :  Head office";  // Main office
  EXPECT_EQ(world_.Dump("inst", AdminRecords::kSystem), system);
  // The trap record (stored 101) gained Warning; the operator (111) an
  // e-mail name, e-mail on errors and SEND on warnings; the system entry
  // (102) and the account (112) are as they were.
  const std::string notify =
      RecipientText(1, "TRP", "Unknown <Value = 0>", {"Note", "Warning", "Error"}, "", {}) +
      RecipientText(2, "SYS", "Unknown <Value = 0>", {"Note"}, "", {}) +
      RecipientText(11, "KESTRALI\\OPERATOR", "Operator", {"Warning", "Error"}, "operator@kestrali",
                    {"Error"}) +
      RecipientText(12, world_.Account(), "Admin", {"Note", "Warning", "Error"}, "", {});
  EXPECT_EQ(world_.Dump("inst", AdminRecords::kNotify), notify);
  EXPECT_EQ(world_.Dump("inst", AdminRecords::kMediaLib),
            LibraryText({"LIB", true, "Tower of Hanoi <Value = 1>", 1, 2, "0x0005",
                         "20:53:20 11/21/23 (1700600000)", "22:13:20 11/14/23 (1700000000)",
                         "00:00:00 01/01/70 (0)"}));
  // Weekdays: fully protected and ejected, Monday a full backup; the
  // rotation operation ejects too.
  OperationBlock weekdays[7];
  for (OperationBlock& day : weekdays) day = {.fully_protected = true, .eject = true};
  weekdays[1].operation = "Full Backup";
  EXPECT_EQ(world_.Dump("inst", AdminRecords::kRotation),
            "\n\n  Library name          :  LIB"
            "\n  Media sets on site    :  3"              // 2
            "\n  Planned media sets    :  6"              // 5
            "\n  Vault lead time(sec)  :  604800"         // 1209600 (14 days)
            "\n  Backup days kept      :  2592000 (30 days)"  // 0
            "\n  Change media daily    :  TRUE"           // FALSE
            "\n  Rotation days         :  <Value = 0x28>"  // 0x20
            "\n                        :  Wednesday"
            "\n                        :  Friday"
            "\n  Rotation time         :  12:00 AM"
            "\n  Rotation window       :  0 (min)" +
                BlocksText(weekdays, {.archiving = true, .confirm = true, .eject = true,
                                      .operation = "Full Backup"}) +
                "\n  Number of weeks       :  5"
                "\n  Retire weekly backups :  FALSE"
                "\n  Number of months      :  12"
                "\n  Monthly backup day    :  0"
                "\n  Retire monthly backups:  FALSE"
                "\n  Number of quarters    :  0"
                "\n  Quarterly backup month:  2"
                "\n  Quarterly backup day  :  0"
                "\n  Retire quarter backups:  FALSE"
                "\n  Number of years       :  0"
                "\n  Yearly backup day     :  365"
                "\n  Retire yearly backups :  FALSE\n--");
  EXPECT_EQ(world_.Dump("inst", AdminRecords::kRestore),
            "\n\n  Library name        :  LIB"
            "\n  Use crc verification:  FALSE"  // TRUE
            "\n  Overwrite level     :  Older (2)\n--");
  const auto hsm = [](const char* library) {
    return std::string("\n\n  Library name           :  ") + library +
           "\n  Sleep Time             :  120"  // 60
           "\n  Volume Throttle        :  0"
           "\n  Recall Throttle        :  0"
           "\n  Monitoring enabled     :  TRUE"
           "\n  Auto migrate enabled   :  TRUE"  // FALSE
           "\n  Demigrate enabled      :  FALSE"
           "\n  Sort order             :  Length of eligibility (2)"  // Size (1)
           "\n  Report style           :  Brief (0)"
           "\n  Default low water mark :  70 %"
           "\n  Default high water mark:  90 %"
           "\n  Default monitor        :  TRUE"       // FALSE
           "\n  Default auto migrate   :  TRUE"       // FALSE
           "\n  Default demigrate      :  FALSE\n--";
  };
  EXPECT_EQ(world_.Dump("inst", AdminRecords::kHsm), hsm("LIB"));
  const auto backup = [](const char* library) {
    return std::string("\n\n  Library name          :  ") + library +
           "\n  Use compression       :  FALSE"      // TRUE
           "\n  Clear archive bit     :  TRUE"       // FALSE
           "\n  CRC verification level:  Verify (2)\n--";  // Calculate (1)
  };
  EXPECT_EQ(world_.Dump("inst", AdminRecords::kBackup), backup("LIB"));
  const auto archive = [](const char* library, bool separate, int copies) {
    return std::string("\n\n  Library name               :  ") + library +
           "\n  Number of near line sets   :  1"
           "\n  Number of near line devices:  2"
           "\n  Separate archives          :  " + Flag(separate) +
           "\n  Archive to all sets        :  TRUE"  // FALSE
           "\n  Archive copies             :  " + std::to_string(copies) +
           "\n  Auto migration level       :  80 %"
           "\n  Phantom file type          :  None <Value = 0>\n--";
  };
  EXPECT_EQ(world_.Dump("inst", AdminRecords::kArchive), archive("LIB", true, 2));
  const std::string mail_volume = "\n  Volume path:  C:\\MAIL\\VOLUME";
  EXPECT_EQ(world_.Dump("inst", AdminRecords::kMailVolume), mail_volume);
  EXPECT_EQ(world_.Dump("inst", AdminRecords::kMediaSet),
            MediaSetText(1, "LIB:1", 1) + MediaSetText(2, "LIB:2", 2) + MediaSetText(3, "LIB:3", 0) +
                MediaSetText(4, "OTHER:1", 100));
  const std::string names =
      "\n  Number:  10001\n  Name  :  KESTRALI\\ALICE\n  Kind  :  Account\n  Flag  :  0\n--"
      "\n  Number:  10002\n  Name  :  KESTRALI\\BOB\n  Kind  :  Account\n  Flag  :  0\n--";
  EXPECT_EQ(world_.Dump("inst", AdminRecords::kNameEntries), names);

  // Round two: Tower of Hanoi becomes GFS. The library has media sets in
  // use, so the change asks (18485) and needs a new name (18801); leaving
  // the page puts the GFS pages in place.
  view->SelectPage(0);
  ASSERT_NE(view->media_library_page(), nullptr);
  QComboBox* type = static_cast<gui::CComboBox*>(view->media_library_page()->GetDlgItem(kIdcRotationType))->combo();
  ASSERT_EQ(type->currentIndex(), 1);  // Tower of Hanoi
  type->setFocus();
  QTest::keyClick(type, Qt::Key_Up);
  ASSERT_EQ(type->currentIndex(), 0);  // GFS
  handlers_[kIddLibraryNameNew] = [&](const gui::ModalInfo& info) {
    auto* name = qobject_cast<QLineEdit*>(info.window->GetDlgItem(kIdcLibraryNameDlgName)->widget());
    EXPECT_NE(name, nullptr);
    if (name == nullptr) return gui::IDCANCEL;
    name->setFocus();
    name->selectAll();
    QTest::keyClicks(name, "gfslib");
    return gui::IDOK;
  };
  dialogs_.clear();
  boxes_.clear();
  view->SelectPage(1);
  EXPECT_EQ(boxes_, std::vector<std::string>{test::Text(kIdsChangeRotationType)});
  EXPECT_EQ(dialogs_, std::vector<UINT>{kIddLibraryNameNew});
  EXPECT_EQ(view->hanoi_schedule_page(), nullptr);
  ASSERT_NE(view->gfs_schedule_page(), nullptr);
  ASSERT_NE(view->gfs_media_sets_page(), nullptr);
  // GFS schedule page: Wednesday, six months, monthly backups retired, the
  // yearly backup on the last day of March.
  view->SelectPage(2);
  Choose(view->gfs_schedule_page(), kIdcRotationDay, 3);
  Type(view->gfs_schedule_page(), kIdcCountField[1], "6");
  Click(view->gfs_schedule_page(), kIdcRetireMonthly);
  Choose(view->gfs_schedule_page(), kIdcYearlyMonth, 2);
  Choose(view->gfs_schedule_page(), kIdcYearlyDay, 0);
  // GFS media sets page: 21 days back from the vault.
  view->SelectPage(3);
  Type(view->gfs_media_sets_page(), kIdcVaultDays, "21");

  dialogs_.clear();
  boxes_.clear();
  Command(kCmdSaveConfiguration);
  EXPECT_TRUE(dialogs_.empty());  // the sets on site (7) are fewer than 7 + 3 copies
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(captured_.codes().empty());
  EXPECT_EQ(document->HasChanges(), 0);
  EXPECT_TRUE(service.WaitFor(kConfigurationSaved, 5000));
  // Unchanged: the system record, the recipients, the migration settings,
  // the backup settings (under the new name), the mail volume and the names.
  EXPECT_EQ(world_.Dump("inst", AdminRecords::kSystem), system);
  EXPECT_EQ(world_.Dump("inst", AdminRecords::kNotify), notify);
  EXPECT_EQ(world_.Dump("inst", AdminRecords::kHsm), hsm("GFSLIB"));
  EXPECT_EQ(world_.Dump("inst", AdminRecords::kBackup), backup("GFSLIB"));
  EXPECT_EQ(world_.Dump("inst", AdminRecords::kMailVolume), mail_volume);
  EXPECT_EQ(world_.Dump("inst", AdminRecords::kNameEntries), names);
  // The library had media sets in use: a new record under the new name,
  // created now, starting after the old sets; the old record inactive since
  // now with its rotation state kept.
  EXPECT_EQ(world_.Dump("inst", AdminRecords::kMediaLib),
            LibraryText({"GFSLIB", true, "GFS <Value = 2>", 3, 0, "0x0000", "00:00:00 01/01/70 (0)",
                         kPinnedTime, "00:00:00 01/01/70 (0)"}) +
                LibraryText({"LIB", false, "Tower of Hanoi <Value = 1>", 1, 2, "0x0005",
                             "20:53:20 11/21/23 (1700600000)", "22:13:20 11/14/23 (1700000000)",
                             kPinnedTime}));
  // The GFS defaults (7 days back from the vault, 7 sets on site, Friday,
  // 5 weeks, 12 months, yearly day 365, no flags but the rotation
  // operation's archiving and confirmation) with the edits: Wednesday, 6
  // months, monthly backups retired, the yearly backup on March 31 (day 90),
  // 21 days back from the vault; planned sets 5 + 6.
  EXPECT_EQ(world_.Dump("inst", AdminRecords::kRotation),
            "\n\n  Library name          :  GFSLIB"
            "\n  Media sets on site    :  7"
            "\n  Planned media sets    :  11"
            "\n  Vault lead time(sec)  :  1814400"
            "\n  Backup days kept      :  0 (0 days)"
            "\n  Change media daily    :  FALSE"
            "\n  Rotation days         :  <Value = 0x8>"
            "\n                        :  Wednesday"
            "\n  Rotation time         :  12:00 AM"
            "\n  Rotation window       :  0 (min)" +
                BlocksText({}, {.archiving = true, .confirm = true, .operation = "Full Backup"}) +
                "\n  Number of weeks       :  5"
                "\n  Retire weekly backups :  FALSE"
                "\n  Number of months      :  6"
                "\n  Monthly backup day    :  0"
                "\n  Retire monthly backups:  TRUE"
                "\n  Number of quarters    :  0"
                "\n  Quarterly backup month:  2"
                "\n  Quarterly backup day  :  0"
                "\n  Retire quarter backups:  FALSE"
                "\n  Number of years       :  0"
                "\n  Yearly backup day     :  90"
                "\n  Retire yearly backups :  FALSE\n--");
  EXPECT_EQ(world_.Dump("inst", AdminRecords::kRestore),
            "\n\n  Library name        :  GFSLIB"
            "\n  Use crc verification:  FALSE"
            "\n  Overwrite level     :  Older (2)\n--");
  // The type change: separate archives off, three copies.
  EXPECT_EQ(world_.Dump("inst", AdminRecords::kArchive), archive("GFSLIB", false, 3));
  // The rename walks every media set of the database: each one in use
  // (sequence above 0) is reset.
  EXPECT_EQ(world_.Dump("inst", AdminRecords::kMediaSet),
            MediaSetText(1, "LIB:1", 0) + MediaSetText(2, "LIB:2", 0) + MediaSetText(3, "LIB:3", 0) +
                MediaSetText(4, "OTHER:1", 0));

  // Close with a change: 18459 is asked; Cancel keeps the document, its
  // frame and the hold; No then closes without saving.
  Command(kCmdSystemGroup);
  ASSERT_TRUE(view->IsSystemGroupOpen());
  view->SelectPage(2);
  Type(view->system_limits_page(), kIdcProcessesField, "5");
  boxes_.clear();
  box_answer_ = [](const gui::ModalInfo&) { return gui::IDCANCEL; };
  frame->SendMessage(gui::WM_CLOSE);
  EXPECT_EQ(boxes_, std::vector<std::string>{test::Text(kIdsSaveChanges)});
  ASSERT_EQ(Documents(), std::vector<CConfigDocument*>{document});
  EXPECT_TRUE(frame->IsWindowVisible());
  EXPECT_EQ(document->HasChanges(), 1);
  EXPECT_EQ(world_.QueueState("inst"), 1);
  box_answer_ = nullptr;  // No
  boxes_.clear();
  frame->SendMessage(gui::WM_CLOSE);
  EXPECT_EQ(boxes_, std::vector<std::string>{test::Text(kIdsSaveChanges)});
  EXPECT_TRUE(Documents().empty());
  EXPECT_EQ(world_.Dump("inst", AdminRecords::kSystem), system);
  // The queue's bit 2 is back.
  EXPECT_EQ(world_.QueueState("inst"), 3);
  EXPECT_TRUE(captured_.codes().empty());
}


// The installation is added by locating it by hand on its server's share
// (no installation reported, the server typed): the path dialog lists the
// computer's drives and then its shares; a directory without database files
// asks Retry or Cancel and Retry keeps the dialog for the right directory,
// which is registered under its path text. The choice then opens it.
TEST_F(AdminEndToEndTest, AddByLocatingOnAShareThenChoose) {
  const uint32_t made = world_.MakeInstallation("inst");
  ASSERT_NE(made, 0u);
  ASSERT_TRUE(world_.list().DeleteInstallation(made).ok());
  const std::string path = world_.SystemPath("inst");  // \\TESTHOST\DATA<n>\inst
  const size_t share_at = path.find('\\', 2) + 1, directory_at = path.find('\\', share_at);
  const std::string share = path.substr(share_at, directory_at - share_at);

  Start();
  EXPECT_TRUE(Documents().empty());
  handlers_[kIddInstallations] = AddsTheOnlyInstallation(path, path);
  handlers_[kIddAddInstallation] = [&](const gui::ModalInfo& info) {
    auto* server = qobject_cast<QLineEdit*>(info.window->GetDlgItem(kIdcAddServer)->widget());
    EXPECT_NE(server, nullptr);
    if (server == nullptr) return gui::IDCANCEL;
    server->setFocus();
    QTest::keyClicks(server, "TESTHOST");
    return gui::IDOK;
  };
  std::vector<std::string> volumes_shown;
  handlers_[kIddInstallationPath] = [&](const gui::ModalInfo& info) {
    QComboBox* volumes = static_cast<gui::CComboBox*>(info.window->GetDlgItem(kIdcPathVolumes))->combo();
    for (int i = 0; i < volumes->count(); ++i) volumes_shown.push_back(volumes->itemText(i).toStdString());
    EXPECT_EQ(volumes->currentText().toStdString(), "C:");
    const int at = volumes->findText(QString::fromStdString(share));
    EXPECT_GT(at, 0);
    volumes->setCurrentIndex(at);
    auto* directory = qobject_cast<QLineEdit*>(info.window->GetDlgItem(kIdcPathDirectory)->widget());
    EXPECT_NE(directory, nullptr);
    if (directory == nullptr) return gui::IDCANCEL;
    directory->setFocus();
    QTest::keyClicks(directory, "\\");  // the share's root: no database files
    QTest::keyClick(directory, Qt::Key_Return);
    EXPECT_EQ(boxes_.size(), 1u);  // Retry: still open
    directory->selectAll();
    QTest::keyClicks(directory, QString::fromStdString(path.substr(directory_at)));
    QTest::keyClick(directory, Qt::Key_Return);
    return 0;
  };
  std::vector<gui::ModalInfo> retry_boxes;
  box_answer_ = [&](const gui::ModalInfo& info) {
    retry_boxes.push_back(info);
    return gui::IDRETRY;
  };
  Command(kCmdInstallationList);
  EXPECT_EQ(dialogs_, (std::vector<UINT>{kIddInstallations, kIddAddInstallation, kIddInstallationPath}));
  // The drives first ("C:" among them), then the server's one share.
  ASSERT_FALSE(volumes_shown.empty());
  EXPECT_EQ(volumes_shown.front(), "C:");
  EXPECT_EQ(volumes_shown.back(), share);
  EXPECT_EQ(std::count(volumes_shown.begin(), volumes_shown.end(), share), 1);
  ASSERT_EQ(retry_boxes.size(), 1u);
  EXPECT_EQ(retry_boxes[0].text, test::Text(kIdsLocateNoDatabase));
  EXPECT_EQ(retry_boxes[0].caption, test::Text(kIdsLocateCaption));
  EXPECT_EQ(retry_boxes[0].type, gui::MB_RETRYCANCEL | gui::MB_ICONSTOP);
  EXPECT_EQ(Registered(), std::vector<std::string>{path});
  EXPECT_TRUE(captured_.codes().empty());

  // The choice takes it; the queue is held while it is open.
  dialogs_.clear();
  Command(kCmdChooseInstallation);
  EXPECT_TRUE(dialogs_.empty());
  const std::vector<CConfigDocument*> documents = Documents();
  ASSERT_EQ(documents.size(), 1u);
  gui::CFrameWnd* frame = ViewOf(documents[0])->GetParentFrame();
  // Loaded from its server, it shows its job queue's name.
  EXPECT_EQ(frame->GetWindowText(), "System - Main office");
  EXPECT_EQ(world_.QueueState("inst"), 1);
  // The system limits page shows the stored 200 exceptions as one unit of
  // 500, so closing asks to save; No leaves the records as they are.
  const std::string system = world_.Dump("inst", AdminRecords::kSystem);
  boxes_.clear();
  frame->SendMessage(gui::WM_CLOSE);
  EXPECT_EQ(boxes_, std::vector<std::string>{test::Text(kIdsSaveChanges)});
  EXPECT_EQ(world_.Dump("inst", AdminRecords::kSystem), system);
  EXPECT_TRUE(Documents().empty());
  EXPECT_EQ(world_.QueueState("inst"), 3);
  EXPECT_TRUE(captured_.codes().empty());
}

// A queue whose bit 2 was already clear is left clear at close.
TEST_F(AdminEndToEndTest, AQueueHeldBeforeOpeningStaysHeldAfterClosing) {
  ASSERT_NE(world_.MakeInstallation("inst"), 0u);
  world_.SetQueueState("inst", 1);
  Start();
  const std::vector<CConfigDocument*> documents = Documents();
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_EQ(world_.QueueState("inst"), 1);
  ViewOf(documents[0])->GetParentFrame()->SendMessage(gui::WM_CLOSE);
  EXPECT_TRUE(Documents().empty());
  EXPECT_EQ(world_.QueueState("inst"), 1);
  EXPECT_TRUE(captured_.codes().empty());
}

TEST_F(AdminEndToEndTest, AnAccountThatIsNoAdministratorIsRefused) {
  test::AdminInstallationOptions options;
  options.account_is_admin = false;
  ASSERT_NE(world_.MakeInstallation("inst", options), 0u);
  ExpectRefusedTwice(kWappNotAdministrator);
}

TEST_F(AdminEndToEndTest, ARunningJobRefusesAndLeavesTheStateWord) {
  ASSERT_NE(world_.MakeInstallation("inst"), 0u);
  test::InstallationServiceStandIn service(test::kAdminServer);
  world_.AddJob("inst", true);
  ExpectRefusedTwice(kApJobRunning);
}

}  // namespace
}  // namespace orv
