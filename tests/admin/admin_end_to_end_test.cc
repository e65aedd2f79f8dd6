// The administration program end to end over real installations and the
// job-queue service stand-in: from an empty registry through the
// installation list (adding by browsing the computer, or by locating the
// installation on the server's share) and the choice to an
// open configuration that holds the queue, an edit on a page of each group
// (a rotation type change with a new library name among them), the save
// that tells the server and renames the installation, and the close that
// gives the queue back (or leaves it held when it was held before). Then
// the refusals: an account that is no administrator, and a running job.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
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
#include "admin/installation_dialogs.h"
#include "admin/installation_link.h"
#include "admin/media_library_page.h"
#include "admin/rotation_ids.h"
#include "admin/service_account_page.h"
#include "admin/verify_options_page.h"
#include "adminlib/job_queue.h"
#include "guilib/suite_app.h"
#include "guilib/wapp_codes.h"
#include "platform/gui/combo_box.h"
#include "platform/gui/list_box.h"
#include "platform/gui/message_box.h"
#include "platform/gui/resources.h"
#include "platform/gui/win_app.h"
#include "service/channel_messages.h"
#include "service/message_header.h"
#include "tests/admin/support/admin_documents.h"
#include "tests/admin/support/admin_installation.h"
#include "tests/admin/support/admin_program.h"
#include "tests/guilib/captured_statuses.h"
#include "tests/helpers/installation_service.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using gui::UINT;
using test::AdminRecords;

// The service account page's job queue description field.
constexpr UINT kIdcJobQueueDescription = 18843;
// The message the server is told a configuration was saved with.
constexpr uint32_t kConfigurationSaved = 20;

// The server's answer to an installation path request.
std::vector<uint8_t> PathReply(const std::string& path) {
  std::vector<uint8_t> message(kMessageHeaderSize + path.size() + 1, 0);
  MSG_WriteHeader(message.data(), kMsgInstallationPathReply, nullptr);
  std::copy(path.begin(), path.end(), message.begin() + kMessageHeaderSize);
  return message;
}

std::string LoadText(UINT id) {
  std::string text;
  gui::AfxLoadString(id, &text);
  return text;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

using Handler = std::function<int(const gui::ModalInfo&)>;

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
  // The installation is known to its server only: the registry is empty.
  const uint32_t made = world_.MakeInstallation("inst");
  ASSERT_NE(made, 0u);
  ASSERT_TRUE(world_.list().DeleteInstallation(made).ok());
  ASSERT_TRUE(Registered().empty());
  test::InstallationServiceStandIn service(test::kAdminServer, PathReply(world_.SystemPath("inst")));
  fs::copy_file(fs::path(ORV_ADMIN_DIR) / kNetworkUiLibrary, fs::path(program_.path()) / kNetworkUiLibrary);
  setenv("ORV_BROWSE_COMPUTER", "testhost", 1);

  Start();
  EXPECT_TRUE(Documents().empty());
  EXPECT_TRUE(dialogs_.empty());
  EXPECT_EQ(world_.QueueState("inst"), 3);

  // The installation list (18309): Add browses the computer, which reports
  // its installation under the job queue's name.
  handlers_[kIddInstallations] = [&](const gui::ModalInfo& info) {
    QListWidget* names = static_cast<gui::CListBox*>(info.window->GetDlgItem(kIdcInstallationNames))->list();
    EXPECT_EQ(names->count(), 0);
    QTest::mouseClick(info.window->GetDlgItem(kIdcInstallationAdd)->widget(), Qt::LeftButton);
    EXPECT_EQ(names->count(), 1);
    if (names->count() == 1) {
      EXPECT_EQ(names->item(0)->text().toStdString(), "Main office");
    }
    EXPECT_EQ(static_cast<gui::CDialog*>(info.window)->GetDlgItemText(kIdcInstallationPath),
              world_.SystemPath("inst"));
    return gui::IDOK;
  };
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

  // System group: the job queue description, typed.
  ASSERT_TRUE(view->IsSystemGroupOpen());
  ASSERT_NE(view->service_account_page(), nullptr);
  auto* description =
      qobject_cast<QLineEdit*>(view->service_account_page()->GetDlgItem(kIdcJobQueueDescription)->widget());
  ASSERT_NE(description, nullptr);
  EXPECT_EQ(description->text().toStdString(), "Main office");
  description->setFocus();
  description->selectAll();
  QTest::keyClicks(description, "Head office");

  // Options group: compression switched off on the verify page.
  // Leaving the options group asks for the archive copies against the sets
  // kept on site; the values stay.
  handlers_[kIddHanoiSetsCopies] = [](const gui::ModalInfo&) { return gui::IDOK; };
  handlers_[kIddGfsSetCount] = [](const gui::ModalInfo&) { return gui::IDOK; };
  Command(kCmdOptionsGroup);
  ASSERT_TRUE(view->IsOptionsGroupOpen());
  ASSERT_NE(view->verify_options_page(), nullptr);
  view->SelectPage(2);
  auto* compression = qobject_cast<QCheckBox*>(view->verify_options_page()->GetDlgItem(kIdcUseCompression)->widget());
  ASSERT_NE(compression, nullptr);
  ASSERT_TRUE(compression->isChecked());
  compression->setFocus();
  QTest::keyClick(compression, Qt::Key_Space);
  EXPECT_FALSE(compression->isChecked());

  // Rotation group: Tower of Hanoi becomes GFS. The library has media sets
  // in use, so the change asks (18485) and needs a new name (18801).
  Command(kCmdRotationGroup);
  ASSERT_TRUE(view->IsRotationGroupOpen());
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

  // Save (18308).
  dialogs_.clear();
  boxes_.clear();
  Command(kCmdSaveConfiguration);
  EXPECT_EQ(boxes_, std::vector<std::string>{LoadText(kIdsChangeRotationType)});
  EXPECT_EQ(dialogs_, std::vector<UINT>{kIddLibraryNameNew});
  EXPECT_TRUE(captured_.codes().empty());
  EXPECT_EQ(document->HasChanges(), 0);
  // The server was told; the registry and the job queue carry the new name.
  EXPECT_TRUE(service.WaitFor(kConfigurationSaved, 5000));
  EXPECT_EQ(Registered(), std::vector<std::string>{"Head office"});
  EXPECT_EQ(QueueName("inst"), "Head office");
  // The stored records changed as edited.
  EXPECT_TRUE(Contains(world_.Dump("inst", AdminRecords::kSystem), "\n  Job quene description :  Head office"))
      << world_.Dump("inst", AdminRecords::kSystem);
  EXPECT_TRUE(Contains(world_.Dump("inst", AdminRecords::kBackup),
                       "\n  Library name          :  GFSLIB\n  Use compression       :  FALSE"))
      << world_.Dump("inst", AdminRecords::kBackup);
  const std::string libraries = world_.Dump("inst", AdminRecords::kMediaLib);
  EXPECT_TRUE(Contains(libraries, "\n  Library name        :  GFSLIB\n  Is Active           :  TRUE"
                                  "\n  Rotation type       :  GFS <Value = 2>"))
      << libraries;
  EXPECT_TRUE(Contains(world_.Dump("inst", AdminRecords::kRotation), "GFSLIB"));

  // Close: nothing left to ask; the queue's bit 2 is back.
  boxes_.clear();
  frame->SendMessage(gui::WM_CLOSE);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(Documents().empty());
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
  handlers_[kIddInstallations] = [&](const gui::ModalInfo& info) {
    QListWidget* names = static_cast<gui::CListBox*>(info.window->GetDlgItem(kIdcInstallationNames))->list();
    EXPECT_EQ(names->count(), 0);
    QTest::mouseClick(info.window->GetDlgItem(kIdcInstallationAdd)->widget(), Qt::LeftButton);
    EXPECT_EQ(names->count(), 1);
    if (names->count() == 1) {
      EXPECT_EQ(names->item(0)->text().toStdString(), path);
    }
    EXPECT_EQ(static_cast<gui::CDialog*>(info.window)->GetDlgItemText(kIdcInstallationPath), path);
    return gui::IDOK;
  };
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
  EXPECT_EQ(retry_boxes[0].text, LoadText(kIdsLocateNoDatabase));
  EXPECT_EQ(retry_boxes[0].caption, LoadText(kIdsLocateCaption));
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
  EXPECT_EQ(boxes_, std::vector<std::string>{LoadText(kIdsSaveChanges)});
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
