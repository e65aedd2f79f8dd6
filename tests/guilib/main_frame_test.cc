// The main frame: its first place (default by screen, or remembered), the
// placement saved on close with the keep-position flag and the maximized
// marker, large buttons, the idle call from the 1.2-second timer, and the
// channel notification of the suite frame.
#include "guilib/main_frame.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QWidget>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/guilib/captured_statuses.h"
#include "guilib/suite_app.h"
#include "guilib/wapp_codes.h"
#include "platform/gui/profile_file.h"
#include "platform/gui/resources.h"
#include "platform/gui/system_metrics.h"
#include "platform/gui/timers.h"
#include "platform/msgbox/orvmsg.h"
#include "tests/helpers/fake_clock.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

std::vector<StatusCode>& g_routed = test::CapturedStatuses::codes();

class App : public CSuiteApp {
 public:
  App() : CSuiteApp("frame") { program_number_ = 2; }
  void SetNumber(uint16_t n) { program_number_ = n; }
  Status LoadSettings(const std::string& dir) override {
    main_frame_class_ = [] { return static_cast<gui::CFrameWnd*>(new CSuiteMainFrame()); };
    return CSuiteApp::LoadSettings(dir);
  }
  gui::BOOL OnIdle(long count) override {
    idle_counts.push_back(count);
    return CSuiteApp::OnIdle(count);
  }
  int64_t GetLastActivityTime() override { return last_activity; }
  std::vector<long> idle_counts;
  int64_t last_activity = 0;
};

class MainFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ORV_MSG_DIR", msg_dir_.path().c_str(), 1);
    setenv("ORV_PROFILE_DIR", dir_.path().c_str(), 1);
    gui::CWinApp::SetProgramDirectory(dir_.path());
    strings_.Add(17133, "kestrali.hlp");
    strings_.Add(17134, "kestrali.ini");
    strings_.Add(17130, "&Large Buttons");
    strings_.Add(17131, "&Small Buttons");
    gui::AfxSetResourceHandle(&strings_);
    SetScreen(1024, 768);
  }
  void TearDown() override {
    gui::SetMetricsOverride(nullptr);
    gui::AfxSetResourceHandle(nullptr);
    MSG_AtExit();
    unsetenv("ORV_MSG_DIR");
    unsetenv("ORV_PROFILE_DIR");
  }
  void SetScreen(int cx, int cy, bool shift = false, bool control = false) {
    gui::MetricsOverride m;
    m.screen_width = cx;
    m.screen_height = cy;
    m.shift_down = shift;
    m.control_down = control;
    gui::SetMetricsOverride(&m);
  }
  void WriteProfile(const std::string& text) { std::ofstream(dir_.File("kestrali.ini")) << text; }
  std::string StoredPlacement() {
    gui::ProfileData data;
    gui::LoadProfile(dir_.File("kestrali.ini"), &data);
    const std::string* v = data.Find("Kestrali - Placement", "MainWindow");
    return v != nullptr ? *v : "";
  }
  static QRect Geometry(gui::CWnd* wnd) { return wnd->widget()->geometry(); }

  test::ScratchDir dir_;
  test::ScratchDir msg_dir_;
  struct QtReady {
    QtReady() { gui::EnsureTestApplication(); }
  } qt_;
  gui::StringTableSource strings_;
  test::CapturedStatuses captured_;
};

TEST_F(MainFrameTest, DefaultPlaceByScreen) {
  {
    App app;
    ASSERT_TRUE(app.InitInstance());
    ASSERT_NE(app.m_pMainWnd, nullptr);
    EXPECT_EQ(Geometry(app.m_pMainWnd), QRect(QPoint(51, 38), QPoint(971, 651)));
    EXPECT_FALSE(app.m_pMainWnd->IsZoomed());
  }
  SetScreen(640, 480);
  {
    App app;
    ASSERT_TRUE(app.InitInstance());
    EXPECT_TRUE(app.m_pMainWnd->IsZoomed());
    gui::RECT normal;
    int show = 0;
    static_cast<gui::CFrameWnd*>(app.m_pMainWnd)->GetWindowPlacement(&normal, &show);
    EXPECT_EQ(show, gui::SW_SHOWMAXIMIZED);
    EXPECT_EQ(normal.left, 2);
    EXPECT_EQ(normal.top, 2);
    EXPECT_EQ(normal.right, 638);
    EXPECT_EQ(normal.bottom, 478);
  }
}

TEST_F(MainFrameTest, RememberedPlaceOnlyWithTheRememberFlag) {
  WriteProfile("[Settings]\nRememberSettings=No\n[Program Two - Placement]\nMainWindow=10,20,310,420,0,0\n");
  strings_.Add(17202, "Program Two");
  {
    App app;
    ASSERT_TRUE(app.InitInstance());
    EXPECT_EQ(Geometry(app.m_pMainWnd).topLeft(), QPoint(51, 38));
  }
  WriteProfile("[Settings]\nRememberSettings=Yes\n[Program Two - Placement]\nMainWindow=10,20,310,420,0,0\n");
  App app;
  ASSERT_TRUE(app.InitInstance());
  EXPECT_EQ(Geometry(app.m_pMainWnd), QRect(QPoint(20, 10), QPoint(419, 309)));
}

TEST_F(MainFrameTest, PlacementSavedOnCloseByKeepFlagAndKeys) {
  struct Case {
    const char* keep;  // keep-position flag text
    bool keys;         // Shift and Control held
    bool saved;
  };
  const Case cases[] = {{"No", false, true}, {"Yes", false, false}, {"Yes", true, true}};
  for (const auto& c : cases) {
    WriteProfile(std::string("[Settings]\nRememberSettings=Yes\n[Windows]\nMainWindow=") + c.keep +
                 "\n[Kestrali - Placement]\nMainWindow=1,2,3,4,0,0\n");
    SetScreen(1024, 768, c.keys, c.keys);
    App app;
    app.SetNumber(0);
    ASSERT_TRUE(app.InitInstance());
    app.m_pMainWnd->MoveWindow(gui::RECT{100, 50, 700, 450});
    app.m_pMainWnd->SendMessage(gui::WM_CLOSE);
    EXPECT_EQ(app.m_pMainWnd->GetSafeHwnd(), nullptr);
    EXPECT_EQ(StoredPlacement(), c.saved ? "50,100,450,700,0,0" : "1,2,3,4,0,0") << c.keep << c.keys;
  }
}

TEST_F(MainFrameTest, MaximizedFrameStoresItsNormalRectangleAndTheMarker) {
  WriteProfile("[Settings]\nRememberSettings=Yes\n");
  App app;
  app.SetNumber(0);
  ASSERT_TRUE(app.InitInstance());
  app.m_pMainWnd->MoveWindow(gui::RECT{100, 50, 700, 450});
  app.m_pMainWnd->ShowWindow(gui::SW_SHOWMAXIMIZED);
  app.m_pMainWnd->SendMessage(gui::WM_CLOSE);
  EXPECT_EQ(StoredPlacement(), "50,100,450,700,0,0,Maximized");
}

TEST_F(MainFrameTest, FailedProfileWritesReportWapp1) {
  WriteProfile("[Settings]\nRememberSettings=Yes\n");
  App app;
  ASSERT_TRUE(app.InitInstance());
  // The profile's name now names a directory: it can be neither read nor
  // replaced.
  ASSERT_EQ(mkdir(dir_.File("blocked.ini").c_str(), 0700), 0);
  app.m_pszProfileName = "blocked.ini";
  app.m_pMainWnd->SendMessage(gui::WM_COMMAND, kCmdLargeButtons);
  EXPECT_EQ(g_routed, std::vector<StatusCode>{kWappSettingsNotSaved});
  g_routed.clear();
  app.m_pMainWnd->SendMessage(gui::WM_COMMAND, kCmdCloseFrame);  // 37016 closes
  EXPECT_EQ(app.m_pMainWnd->GetSafeHwnd(), nullptr);
  EXPECT_TRUE(g_routed.empty());  // remember flag unreadable: nothing to save
}

TEST_F(MainFrameTest, LargeButtonsFlipStoreAndRetitle) {
  App app;
  ASSERT_TRUE(app.InitInstance());
  auto* frame = static_cast<CBaseMainFrame*>(app.m_pMainWnd);
  gui::CCmdUI ui(kCmdLargeButtons);
  frame->OnCmdMsg(kCmdLargeButtons, &ui);
  EXPECT_EQ(ui.text(), "&Large Buttons");
  frame->SendMessage(gui::WM_COMMAND, kCmdLargeButtons);
  EXPECT_TRUE(frame->LargeButtons());
  EXPECT_EQ(app.GetSettings()->GetToolbarStyle(), 1);
  frame->OnCmdMsg(kCmdLargeButtons, &ui);
  EXPECT_EQ(ui.text(), "&Small Buttons");
  frame->SendMessage(gui::WM_COMMAND, kCmdLargeButtons);
  EXPECT_EQ(app.GetSettings()->GetToolbarStyle(), 0);
  gui::CCmdUI always(102);
  EXPECT_TRUE(frame->OnCmdMsg(102, &always));
  EXPECT_TRUE(always.enabled());
}

TEST_F(MainFrameTest, IdleCallFromTheTimerAfterASecondOfInactivity) {
  gui::ManualTimerDriver driver;
  gui::TimerDriver* before_driver = gui::SetTimerDriver(&driver);
  test::FakeClock clock(1000000);
  platform::Clock* before_clock = platform::SetClock(&clock);
  {
    App app;
    ASSERT_TRUE(app.InitInstance());
    struct Case {
      int64_t last;
      bool called;
    };
    const Case cases[] = {{0, false}, {1000000, false}, {999999, false}, {999998, true}};
    for (const auto& c : cases) {
      app.idle_counts.clear();
      app.last_activity = c.last;
      driver.Advance(1200);
      EXPECT_EQ(app.idle_counts, c.called ? std::vector<long>{2} : std::vector<long>{}) << c.last;
    }
  }
  platform::SetClock(before_clock);
  gui::SetTimerDriver(before_driver);
}

TEST_F(MainFrameTest, SuiteFrameHandsChannelMessagesToTheApplication) {
  App app;
  ASSERT_TRUE(app.InitInstance());
  ASSERT_TRUE(app.GetChannel()->IsOpen());
  app.m_pMainWnd->ShowWindow(gui::SW_SHOWMINIMIZED);
  ASSERT_EQ(MSG_Send(2, 2, 1, 0, nullptr), kMsgOk);
  for (int i = 0; i < 200 && app.m_pMainWnd->IsIconic(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  EXPECT_FALSE(app.m_pMainWnd->IsIconic());
  EXPECT_TRUE(app.m_pMainWnd->IsWindowVisible());
}

}  // namespace
}  // namespace orv
