// The suite application: the single copy per program number, switching to
// other programs with the message each send result gives, help contexts,
// and the help file and profile names from the strings.
#include "guilib/suite_app.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/guilib/captured_statuses.h"
#include "tests/guilib/program_messages.h"
#include "tests/guilib/qt_ready.h"
#include "guilib/wapp_codes.h"
#include "platform/gui/message_box.h"
#include "platform/gui/resources.h"
#include "platform/gui/wnd.h"
#include "platform/msgbox/orvmsg.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

// The reference is bound once to the vector that CapturedStatuses::codes() hands out, so the tests
// read the routed statuses here without going through the fixture's captured_ member.
std::vector<StatusCode>& g_routed = test::CapturedStatuses::codes();

class ProgramTwo : public CSuiteApp {
 public:
  // The number is set in the constructor body, after the base class is built but before a test can
  // call InitInstance or OnCmdMsg, which depend on it. The base class gets the name "suite".
  explicit ProgramTwo(uint16_t number = 2) : CSuiteApp("suite") { program_number_ = number; }
};

// The hooks turn message boxes and help calls into entries in boxes_ and help_, so a test can
// compare whole lists and notice an extra call as well as a wrong one. The modal hook answers IDOK
// itself, so no box waits for a user.
class SuiteAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    strings_.Add(17133, "kestrali.hlp");
    strings_.Add(17134, "kestrali.ini");
    strings_.Add(17137, "The program is not running.");
    strings_.Add(17138, "The program does not answer.");
    strings_.Add(17139, "The program could not be reached.");
    gui::AfxSetResourceHandle(&strings_);
    gui::SetModalHook([this](const gui::ModalInfo& info) {
      boxes_.push_back(info.text);
      return gui::IDOK;
    });
    gui::SetHelpHook([this](uint32_t context, gui::UINT command) { help_.push_back(context); });
  }
  // Both hooks capture this and the resource handle points at strings_, so all three are reset
  // before the fixture's members are destroyed.
  void TearDown() override {
    gui::SetModalHook(nullptr);
    gui::SetHelpHook(nullptr);
    gui::AfxSetResourceHandle(nullptr);
  }

  test::QtReady qt_;
  gui::StringTableSource strings_;
  std::vector<std::string> boxes_;
  std::vector<uint32_t> help_;
  test::CapturedStatuses captured_;
  test::ProgramDirectory dir_;
};

TEST_F(SuiteAppTest, StartNamesHelpFileAndProfile) {
  ProgramTwo app;
  gui::CWnd main;
  ASSERT_TRUE(main.Create(nullptr, gui::RECT{0, 0, 100, 100}, "main"));
  app.m_pMainWnd = &main;
  ASSERT_TRUE(app.InitInstance());
  // The help file name is joined to the directory's path, while the profile name stays as it is in
  // the string table.
  EXPECT_EQ(app.m_pszHelpFilePath, dir_.path() + "/kestrali.hlp");
  EXPECT_EQ(app.m_pszProfileName, "kestrali.ini");
  ASSERT_NE(app.GetChannel(), nullptr);
  EXPECT_TRUE(app.GetChannel()->IsOpen());
  EXPECT_TRUE(MSG_IsRegistered(2));
  EXPECT_TRUE(g_routed.empty());
}

TEST_F(SuiteAppTest, ASelectedInstallationBecomesTheFamilysCurrentOne) {
  ProgramTwo app;
  ASSERT_TRUE(app.InitInstance());
  ASSERT_NE(app.GetInstallationList(), nullptr);
  // Starting alone selects nothing; the current installation is set only by a selection, and a
  // later one replaces it (7, then 3).
  EXPECT_FALSE(MSG_HasCurrentInstallation());
  app.GetInstallationList()->SelectInstallation(7);
  EXPECT_TRUE(MSG_HasCurrentInstallation());
  EXPECT_EQ(MSG_GetCurrentInstallation(), 7u);
  app.GetInstallationList()->SelectInstallation(3);
  EXPECT_EQ(MSG_GetCurrentInstallation(), 3u);
  if (app.m_pMainWnd != nullptr) app.m_pMainWnd->DestroyWindow();
}

TEST_F(SuiteAppTest, MissingHelpFileStringStopsTheStart) {
  gui::StringTableSource without;
  // This empty table takes the place of the one SetUp filled, so the lookup of the help file name
  // finds nothing.
  gui::AfxSetResourceHandle(&without);
  ProgramTwo app;
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(g_routed, std::vector<StatusCode>{kWappNoHelpFileName});
  EXPECT_EQ(app.m_pszProfileName, "suite.ini");  // the library's default stays
}

TEST_F(SuiteAppTest, HelpContextsOfProgramTwo) {
  struct Case {
    uint16_t number;
    gui::UINT command;
    uint32_t context;
  };
  // The index command gives 17220 plus the program number and command 37023 gives 17240 plus it,
  // so program 5 gets 17225 and 17245. Number 0 gives context 0 for both, and 37020 and 37021 pass
  // their own id through.
  const Case cases[] = {
      {2, gui::ID_HELP_INDEX, 17222}, {2, 37023, 17242}, {5, gui::ID_HELP_INDEX, 17225},
      {5, 37023, 17245},              {2, 37020, 37020}, {2, 37021, 37021},
      {0, gui::ID_HELP_INDEX, 0},     {0, 37023, 0},
  };
  for (const auto& c : cases) {
    ProgramTwo app(c.number);
    // The list is shared by all cases, so it is emptied first; each command must then add exactly
    // one context.
    help_.clear();
    EXPECT_TRUE(app.OnCmdMsg(c.command, nullptr));
    EXPECT_EQ(help_, std::vector<uint32_t>{c.context}) << c.number << " " << c.command;
  }
}

TEST_F(SuiteAppTest, SwitchCommandsCheckTheOwnProgram) {
  ProgramTwo app;
  // With a CCmdUI the call only updates the menu item, and no switch takes place. For program 2
  // the checked item is 37200, although 37201 and 37203 lead to programs 1 and 3.
  for (gui::UINT id = kCmdSwitchFirst; id <= kCmdSwitchLast; ++id) {
    gui::CCmdUI ui(id);
    ASSERT_TRUE(app.OnCmdMsg(id, &ui));
    EXPECT_EQ(ui.checked(), id == 37200 ? 1 : 0) << id;
  }
}

// A listener in the place of mailbox 3 that refuses every message.
void RefusingPeer(const std::string& path, int* listener) {
  *listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  // ASSERT macros return without a value, so this function has to be void and hands the socket
  // back through the pointer.
  ASSERT_EQ(bind(*listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(*listener, 1), 0);
}

TEST_F(SuiteAppTest, SwitchTextsBySendResult) {
  ProgramTwo app;
  gui::CWnd main;
  ASSERT_TRUE(main.Create(nullptr, gui::RECT{0, 0, 100, 100}, "main"));
  app.m_pMainWnd = &main;
  ASSERT_TRUE(app.InitInstance());

  app.OnCmdMsg(37201, nullptr);  // program 1 is not running: 100
  EXPECT_EQ(boxes_, std::vector<std::string>{"The program is not running."});

  int listener = -1;
  RefusingPeer(dir_.mailboxes().File("mailbox3.sock"), &listener);
  // The socket is already listening, so the sender can connect even before this thread reaches
  // accept. The loop runs until the sender ends its output or the read fails; only then does the
  // refusing byte 1 go back.
  std::thread peer([listener] {
    int fd = accept(listener, nullptr, nullptr);
    char buffer[64];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
    uint8_t refused = 1;
    (void)!write(fd, &refused, 1);
    close(fd);
  });
  boxes_.clear();
  app.OnCmdMsg(37203, nullptr);  // program 3 refuses: 102
  // The thread is joined before the listener is closed, because its accept works on that socket.
  peer.join();
  close(listener);
  EXPECT_EQ(boxes_, std::vector<std::string>{"The program does not answer."});

  // A message directory open to others is not used: any other failure.
  chmod(dir_.mailboxes().path().c_str(), 0755);
  boxes_.clear();
  app.SwitchToProgram(4);
  chmod(dir_.mailboxes().path().c_str(), 0700);
  EXPECT_EQ(boxes_, std::vector<std::string>{"The program could not be reached."});
}

TEST_F(SuiteAppTest, SecondCopyBringsTheFirstToTheFrontAndEndsSilently) {
  test::ChildOptions options;
  options.pipe_stdout = true;
  test::ChildProcess first({test::TestProgram("channel_owner_child"), "2"}, options);
  // Waiting for this line makes sure the child has opened its channel before the second copy tries
  // to start.
  ASSERT_EQ(first.ReadLine(10000), "open 0");
  ProgramTwo second;
  EXPECT_FALSE(second.InitInstance());
  EXPECT_TRUE(g_routed.empty());  // WAPP-14 is not reported
  EXPECT_EQ(second.GetChannel(), nullptr);
  EXPECT_EQ(second.m_pMainWnd, nullptr);
  EXPECT_EQ(first.ReadLine(), "msg 2 1 0  0");
  EXPECT_EQ(first.ReadLine(), "front 1");
}

TEST_F(SuiteAppTest, ChannelMessagesRaiseTheMainWindow) {
  ProgramTwo app;
  gui::CWnd main;
  ASSERT_TRUE(main.Create(nullptr, gui::RECT{0, 0, 100, 100}, "main"));
  app.m_pMainWnd = &main;
  // Minimising first gives the last check its meaning: message 1 must restore the window as well
  // as show it. Message 2 is answered with FALSE.
  main.ShowWindow(gui::SW_SHOWMINIMIZED);
  EXPECT_FALSE(app.OnChannelMessage(CChannelMessage(2)));
  EXPECT_TRUE(app.OnChannelMessage(CChannelMessage(1)));
  EXPECT_TRUE(main.IsWindowVisible());
  EXPECT_FALSE(main.IsIconic());
}

}  // namespace
}  // namespace orv
