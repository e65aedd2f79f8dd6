// The main frame: its first place (default by screen, or remembered), the
// placement saved on close with the keep-position flag and the maximized
// marker, large buttons, the idle call from the 1.2-second timer, and the
// channel notification of the suite frame.
#include "guilib/main_frame.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/guilib/captured_statuses.h"
#include "tests/guilib/program_messages.h"
#include "tests/guilib/qt_ready.h"
#include "tests/guilib/screen.h"
#include "guilib/suite_app.h"
#include "guilib/wapp_codes.h"
#include "platform/gui/message_box.h"
#include "platform/gui/profile_file.h"
#include "platform/gui/resources.h"
#include "platform/gui/system_metrics.h"
#include "platform/gui/timers.h"
#include "platform/msgbox/orvmsg.h"
#include "tests/helpers/fake_clock.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

// This refers to the very list the captured_ fixture member hands out, so a test can read the
// codes and clear them between two steps to count only the new ones.
std::vector<StatusCode>& g_routed = test::CapturedStatuses::codes();

// Stands in for a real program. Its number is 2 unless SetNumber is called before InitInstance,
// and the number decides which profile section holds the placement: the tests that read "Kestrali
// - Placement" first set it to 0.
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
    // The count is recorded first, then the base still does its own idle work. The toolbar test
    // relies on that when it expects RunIdle to update the buttons.
    return CSuiteApp::OnIdle(count);
  }
  // Replaces the real activity time with a plain field, so the timer test can choose how long the
  // program has been inactive.
  int64_t GetLastActivityTime() override { return last_activity; }
  std::vector<long> idle_counts;
  int64_t last_activity = 0;
};

// A frame with a toolbar (two buttons around a separator, small or large
// images) and a status bar of three panes.
const uint32_t kFrameButtons[] = {102, 0, 103};
// Id 0 is the stretching first pane. Texts are set by these ids but read back by index, so 201 is
// pane 1 and 202 is pane 2.
const uint32_t kFrameIndicators[] = {0, 201, 202};

class BarFrame : public CSuiteMainFrame {
 public:
  // Style 1 is large; 0 and the default style 2 are small.
  void GetToolBarInfo(gui::BOOL style, ToolBarInfo* info) override {
    // The base description leaves the frame without a toolbar: GetToolBar then returns null and
    // the client area starts at 0.
    if (no_toolbar) return CSuiteMainFrame::GetToolBarInfo(style, info);
    bool large = style == 1;
    info->button_count = 3;
    info->command_ids = kFrameButtons;
    // Each strip holds one image per button and none for the separator: 300 is 32 x 15 for two
    // images of 16 x 15, and 301 is 64 x 30 for two of 32 x 30. A change to the image sizes here
    // needs the same change in SetUp.
    info->bitmap_id = large ? 301 : 300;
    info->image_width = large ? 32 : 16;
    info->image_height = large ? 30 : 15;
    info->bar_height = large ? 46 : 30;
  }
  void GetStatusBarInfo(StatusBarInfo* info) override {
    info->indicator_count = 3;
    info->indicator_ids = kFrameIndicators;
  }
  // Static because the application makes the frame itself through its factory, so a test has no
  // instance to configure beforehand. Set it before InitInstance and put it back afterwards, since
  // it outlives the test.
  static bool no_toolbar;
};
bool BarFrame::no_toolbar = false;

gui::Bitmap Strip(int width, int height) {
  gui::Bitmap b;
  b.width = width;
  b.height = height;
  // Both factors are widened before the multiplication, so the product is computed in size_t. A 32
  // x 15 strip gets 480 pixels of one colour.
  b.pixels.assign(size_t(width) * size_t(height), 0x000080);
  return b;
}

class BarApp : public App {
 public:
  Status LoadSettings(const std::string& dir) override {
    Status status = App::LoadSettings(dir);
    // Must come after App::LoadSettings, which stores its own factory in the same member; set
    // earlier, it would be overwritten and the casts to BarFrame in the tests would be wrong.
    main_frame_class_ = [] { return static_cast<gui::CFrameWnd*>(new BarFrame()); };
    return status;
  }
};

class MainFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    strings_.Add(17133, "kestrali.hlp");
    strings_.Add(17134, "kestrali.ini");
    strings_.Add(17130, "&Large Buttons");
    strings_.Add(17131, "&Small Buttons");
    strings_.Add(201, "CAPS");
    strings_.Add(202, "NUM");
    strings_.Add(102, "Shows the help index\nHelp");
    strings_.AddBitmap(300, Strip(32, 15));
    strings_.AddBitmap(301, Strip(64, 30));
    // The handle points at a member of this fixture, so strings that a test adds later are found
    // through it as well.
    gui::AfxSetResourceHandle(&strings_);
    test::SetScreen(1024, 768);
  }
  void TearDown() override {
    gui::SetMetricsOverride(nullptr);
    // Runs before the members are destroyed, so the global handle does not keep pointing at
    // strings_ once it is gone.
    gui::AfxSetResourceHandle(nullptr);
  }
  void WriteProfile(const std::string& text) { dir_.WriteProfile(text); }
  // Looks only in the section used with program number 0, so a test must call SetNumber(0) for its
  // saved placement to show up here.
  std::string StoredPlacement() { return dir_.ProfileValue("Kestrali - Placement", "MainWindow"); }
  static QRect Geometry(gui::CWnd* wnd) { return wnd->widget()->geometry(); }

  // Members are built in this order and destroyed in reverse, so qt_ is ready before the others
  // and outlives them.
  test::QtReady qt_;
  gui::StringTableSource strings_;
  test::CapturedStatuses captured_;
  test::ProgramDirectory dir_;
};

TEST_F(MainFrameTest, DefaultPlaceByScreen) {
  {
    App app;
    ASSERT_TRUE(app.InitInstance());
    ASSERT_NE(app.m_pMainWnd, nullptr);
    // QRect takes its second point as inclusive, so this is 921 wide and 614 high. The numbers
    // match 5% of 1024 and of 768 for the corner, 90% of the width and 80% of the height, each cut
    // to a whole number.
    EXPECT_EQ(Geometry(app.m_pMainWnd), QRect(QPoint(51, 38), QPoint(971, 651)));
    EXPECT_FALSE(app.m_pMainWnd->IsZoomed());
  }
  test::SetScreen(640, 480);
  {
    App app;
    ASSERT_TRUE(app.InitInstance());
    EXPECT_TRUE(app.m_pMainWnd->IsZoomed());
    gui::RECT normal;
    int show = 0;
    // The placement reports the normal rectangle even while the frame is maximized. Here it is the
    // 640 x 480 screen less 2 pixels on each side.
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
  // Names program 2, which makes "Program Two - Placement" the section its frame reads.
  strings_.Add(17202, "Program Two");
  {
    App app;
    ASSERT_TRUE(app.InitInstance());
    // The stored rectangle is present but ignored, because RememberSettings is No.
    EXPECT_EQ(Geometry(app.m_pMainWnd).topLeft(), QPoint(51, 38));
  }
  WriteProfile("[Settings]\nRememberSettings=Yes\n[Program Two - Placement]\nMainWindow=10,20,310,420,0,0\n");
  App app;
  ASSERT_TRUE(app.InitInstance());
  // The profile stores top, left, bottom, right, so 10,20,310,420 puts the corner at x 20, y 10.
  // The stored right and bottom are exclusive, hence 419 and 309 as the last pixels.
  EXPECT_EQ(Geometry(app.m_pMainWnd), QRect(QPoint(20, 10), QPoint(419, 309)));
}

TEST_F(MainFrameTest, PlacementSavedOnCloseByKeepFlagAndKeys) {
  struct Case {
    const char* keep;  // keep-position flag text
    bool keys;         // Shift and Control held
    bool saved;
  };
  // With the flag at "No" a plain close saves the new place. With "Yes" the old entry stays,
  // unless Shift and Control are both held while closing.
  const Case cases[] = {{"No", false, true}, {"Yes", false, false}, {"Yes", true, true}};
  for (const auto& c : cases) {
    WriteProfile(std::string("[Settings]\nRememberSettings=Yes\n[Windows]\nMainWindow=") + c.keep +
                 "\n[Kestrali - Placement]\nMainWindow=1,2,3,4,0,0\n");
    // Set again in each round, so the held keys of one case do not carry over into the next.
    test::SetScreen(1024, 768, c.keys, c.keys);
    App app;
    app.SetNumber(0);
    ASSERT_TRUE(app.InitInstance());
    app.m_pMainWnd->MoveWindow(gui::RECT{100, 50, 700, 450});
    app.m_pMainWnd->SendMessage(gui::WM_CLOSE);
    // The frame object is still reachable after the close, but its window is gone.
    EXPECT_EQ(app.m_pMainWnd->GetSafeHwnd(), nullptr);
    // The rectangle passed to MoveWindow is left, top, right, bottom, while the stored text starts
    // with top: 100, 50, 700, 450 becomes 50,100,450,700. In the unsaved case the text written at
    // the start must be untouched.
    EXPECT_EQ(StoredPlacement(), c.saved ? "50,100,450,700,0,0" : "1,2,3,4,0,0") << c.keep << c.keys;
  }
}

TEST_F(MainFrameTest, MaximizedFrameStoresItsNormalRectangleAndTheMarker) {
  WriteProfile("[Settings]\nRememberSettings=Yes\n");
  App app;
  app.SetNumber(0);
  ASSERT_TRUE(app.InitInstance());
  app.m_pMainWnd->MoveWindow(gui::RECT{100, 50, 700, 450});
  // Maximizing after the move gives the frame two different rectangles, so the expectation shows
  // that the one from MoveWindow is stored and not the screen-filling one.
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
  // Switched only after InitInstance, so the settings load normally and just the later profile
  // accesses meet the directory.
  app.m_pszProfileName = "blocked.ini";
  app.m_pMainWnd->SendMessage(gui::WM_COMMAND, kCmdLargeButtons);
  EXPECT_EQ(g_routed, std::vector<StatusCode>{kWappSettingsNotSaved});
  // Emptied so that the check after the close sees only what the close itself reports.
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
  // With a CCmdUI the command is only asked for its state, so the text changes but not the style;
  // the WM_COMMAND below carries it out. The text names the style a click would switch to, not the
  // current one.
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
  // The driver and the clock are installed before the application exists, so its timer is started
  // on the manual driver. The inner scope destroys the application before both are put back.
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
    // The clock stands at 1000000. A last activity of 0 gives no call, however long ago that would
    // be; 1000000 and 999999 are 0 and 1 second back, which is not enough; 999998 is 2 seconds
    // back and gives one idle call with count 2.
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
  // The message takes effect only while events are processed, so this polls until the frame is
  // restored. The limit of 200 rounds turns a lost message into a failed check instead of a hang.
  for (int i = 0; i < 200 && app.m_pMainWnd->IsIconic(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  EXPECT_FALSE(app.m_pMainWnd->IsIconic());
  EXPECT_TRUE(app.m_pMainWnd->IsWindowVisible());
}

// QRect counts its last row and column as inside, so bars that merely touch do not overlap: one
// ending at y 29 and one starting at y 30 share no pixel.
static bool Overlap(const QRect& a, const QRect& b) { return a.intersects(b); }

TEST_F(MainFrameTest, ToolbarAndStatusBarLaidOutInTheFrame) {
  WriteProfile("[Settings]\nRememberSettings=Yes\n");
  BarApp app;
  ASSERT_TRUE(app.InitInstance());
  auto* frame = static_cast<BarFrame*>(app.m_pMainWnd);
  frame->ShowWindow(gui::SW_SHOW);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame->widget()));
  CTipToolBar* toolbar = frame->GetToolBar();
  CGaugeStatusBar* status = frame->GetStatusBar();
  ASSERT_NE(toolbar, nullptr);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(toolbar->GetDlgCtrlID(), gui::AFX_IDW_TOOLBAR);
  EXPECT_EQ(status->GetDlgCtrlID(), gui::AFX_IDW_STATUS_BAR);
  EXPECT_EQ(toolbar->GetBarStyle(), 0x50002800u);
  EXPECT_EQ(status->GetBarStyle(), 0x50008200u);
  // Buttons of (image + 8) x (image + 7), the bar as high as described.
  EXPECT_EQ(toolbar->ButtonWidth(), 24);
  EXPECT_EQ(toolbar->ButtonHeight(), 22);
  EXPECT_EQ(toolbar->widget()->height(), 30);
  // The separator counts as an item, so the two buttons have the indexes 0 and 2.
  EXPECT_EQ(toolbar->GetCount(), 3);
  // Pane 0 stretches; the others start empty.
  gui::UINT id = 0, style = 0;
  int width = -1;
  status->GetPaneInfo(0, &id, &style, &width);
  EXPECT_EQ(style, gui::SBPS_STRETCH);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(status->GetPaneText(1), "");
  frame->SetPaneText(201, "CAPS");
  frame->SetPaneText(202, "NUM");
  frame->SetPaneText(0, "Ready");
  EXPECT_EQ(status->GetPaneText(1), "CAPS");
  frame->SetPaneColoredText(202, "NUM", 0x00FF00);
  EXPECT_EQ(status->ColoredPane(), 2);
  // The application passes pane texts on to its main frame.
  app.SetStatusText(201, "SCRL");
  EXPECT_EQ(status->GetPaneText(1), "SCRL");
  app.SetStatusColoredText(201, "CAPS", 0x0000FF);
  // Only one pane is reported as coloured: colouring pane 1 replaces pane 2, coloured above.
  EXPECT_EQ(status->ColoredPane(), 1);
  // Active while it is the active window and not minimized.
  frame->widget()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame->widget()));
  EXPECT_TRUE(app.IsMainWindowActive());
  frame->ShowWindow(gui::SW_SHOWMINIMIZED);
  EXPECT_FALSE(app.IsMainWindowActive());
  frame->ShowWindow(gui::SW_RESTORE);
  frame->widget()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame->widget()));
  EXPECT_TRUE(app.IsMainWindowActive());

  // The screenshot, and the layout: bars inside the frame, not overlapping
  // each other or the client area; buttons inside the toolbar; pane texts
  // not cut.
  QImage shot = frame->widget()->grab().toImage();
  EXPECT_TRUE(shot.save("main_frame.png"));
  QRect inside = frame->widget()->rect();
  QRect tool = toolbar->widget()->geometry(), bar = status->widget()->geometry();
  gui::RECT a = frame->GetClientArea();
  // A RECT excludes its right and bottom edges while QRect includes them, hence the minus 1.
  // Without it, the area would seem to overlap a status bar directly below it.
  QRect area(QPoint(a.left, a.top), QPoint(a.right - 1, a.bottom - 1));
  EXPECT_TRUE(inside.contains(tool));
  EXPECT_TRUE(inside.contains(bar));
  EXPECT_FALSE(Overlap(tool, bar));
  EXPECT_FALSE(Overlap(tool, area));
  EXPECT_FALSE(Overlap(bar, area));
  // Keeps the overlap checks meaningful, since an empty client area would pass them too.
  EXPECT_GT(area.height(), 100);
  for (int i = 0; i < toolbar->GetCount(); ++i) {
    gui::RECT r;
    toolbar->GetItemRect(i, &r);
    EXPECT_TRUE(toolbar->widget()->rect().contains(QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1))));
  }
  for (int i = 0; i < status->GetCount(); ++i) {
    gui::RECT r;
    status->GetItemRect(i, &r);
    gui::SIZE extent = gui::MeasureText(status, status->GetBarFont(), status->GetPaneText(i));
    int text_width = int(extent.cx), text_height = int(extent.cy);
    // The padding is taken off on both sides, so the text must fit the space left for it and not
    // just the pane.
    EXPECT_LE(text_width, r.right - r.left - 2 * gui::CStatusBar::kPanePadding) << i;
    EXPECT_LE(text_height, r.bottom - r.top) << i;
    EXPECT_TRUE(status->widget()->rect().contains(QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1))));
  }
  // The button of 102 is enabled at idle by the frame's update handler; the
  // one of 103 has none and keeps its state.
  toolbar->SetButtonStyle(0, gui::TBBS_DISABLED);
  // Both buttons start out disabled, so an enabled one after RunIdle can only come from the update
  // and not from its initial state.
  toolbar->SetButtonStyle(2, gui::TBBS_DISABLED);
  app.RunIdle(1);
  EXPECT_EQ(toolbar->GetButtonStyle(0), gui::TBBS_BUTTON);
  EXPECT_EQ(toolbar->GetButtonStyle(2), gui::TBBS_DISABLED);
}

TEST_F(MainFrameTest, ProfileFlagsShowHideBarsAndChooseTipsOrFlyby) {
  struct Case {
    const char* profile;
    bool toolbar_shown, status_shown, tips, flyby;
  };
  // Tooltips chooses between the two kinds of help: tips when it is on or absent, flyby when it is
  // No. The bars are shown unless their own flag says No.
  const Case cases[] = {
      {"", true, true, true, false},
      {"Toolbar=No\nTooltips=No\n", false, true, false, true},
      {"StatusBar=No\n", true, false, true, false},
  };
  for (const auto& c : cases) {
    WriteProfile(std::string("[Settings]\nRememberSettings=Yes\n") + c.profile);
    BarApp app;
    ASSERT_TRUE(app.InitInstance());
    auto* frame = static_cast<BarFrame*>(app.m_pMainWnd);
    // isHidden reports the bar's own state, whereas isVisible would also depend on whether the
    // frame around it is shown.
    EXPECT_EQ(!frame->GetToolBar()->widget()->isHidden(), c.toolbar_shown) << c.profile;
    EXPECT_EQ(!frame->GetStatusBar()->widget()->isHidden(), c.status_shown) << c.profile;
    EXPECT_EQ(frame->GetToolBar()->AreTipsEnabled() != 0, c.tips) << c.profile;
    EXPECT_EQ(frame->GetToolBar()->IsFlybyEnabled() != 0, c.flyby) << c.profile;
    gui::RECT area = frame->GetClientArea();
    EXPECT_EQ(area.top, c.toolbar_shown ? 30 : 0) << c.profile;
  }
  // Without buttons there is no toolbar and its flags are not applied.
  BarFrame::no_toolbar = true;
  WriteProfile("[Settings]\nRememberSettings=Yes\nToolbar=No\n");
  BarApp app;
  ASSERT_TRUE(app.InitInstance());
  auto* frame = static_cast<BarFrame*>(app.m_pMainWnd);
  // The frame has already asked for its toolbar description inside InitInstance, so the flag can
  // go back now without changing this frame.
  BarFrame::no_toolbar = false;
  EXPECT_EQ(frame->GetToolBar(), nullptr);
  EXPECT_NE(frame->GetStatusBar(), nullptr);
  EXPECT_EQ(frame->GetClientArea().top, 0);
}

TEST_F(MainFrameTest, MissingToolbarBitmapFailsTheFrame) {
  // Supplies the profile name and both pane strings but no bitmap 300, which the small toolbar
  // asks for.
  gui::StringTableSource without;
  without.Add(17134, "kestrali.ini");
  without.Add(201, "CAPS");
  without.Add(202, "NUM");
  gui::AfxSetResourceHandle(&without);
  BarApp app;
  EXPECT_FALSE(app.InitInstance());
  // The local source is about to go out of scope, so the global handle returns to the fixture's
  // strings.
  gui::AfxSetResourceHandle(&strings_);
}

TEST_F(MainFrameTest, LargeButtonsResizeTheToolbar) {
  {
    BarApp app;
    ASSERT_TRUE(app.InitInstance());
    auto* frame = static_cast<BarFrame*>(app.m_pMainWnd);
    // Maximized before the toggle, so the test can tell whether resizing the toolbar loses the
    // window state.
    frame->ShowWindow(gui::SW_SHOWMAXIMIZED);
    frame->SendMessage(gui::WM_COMMAND, kCmdLargeButtons);
    CTipToolBar* toolbar = frame->GetToolBar();
    // The large images give 32 + 8 = 40 by 30 + 7 = 37, and the client area moves down to the new
    // bar height of 46.
    EXPECT_EQ(toolbar->ButtonWidth(), 40);
    EXPECT_EQ(toolbar->ButtonHeight(), 37);
    EXPECT_EQ(toolbar->widget()->height(), 46);
    EXPECT_EQ(frame->GetClientArea().top, 46);
    EXPECT_TRUE(frame->IsZoomed());  // restored to the state it had
    EXPECT_FALSE(frame->IsIconic());
    frame->SendMessage(gui::WM_COMMAND, kCmdLargeButtons);
    EXPECT_EQ(toolbar->ButtonWidth(), 24);
    EXPECT_EQ(frame->GetClientArea().top, 30);
  }
  // A remembered large style makes the first toggle go back to small.
  WriteProfile("[Settings]\nRememberSettings=Yes\nToolbarStyle=Large\n");
  BarApp again;
  ASSERT_TRUE(again.InitInstance());
  auto* large = static_cast<BarFrame*>(again.m_pMainWnd);
  EXPECT_EQ(large->GetToolBar()->ButtonWidth(), 40);
  EXPECT_TRUE(large->LargeButtons());
  large->SendMessage(gui::WM_COMMAND, kCmdLargeButtons);
  EXPECT_EQ(large->GetToolBar()->ButtonWidth(), 24);
}

TEST_F(MainFrameTest, FrameCommandsShowExclamationBoxes) {
  strings_.Add(17174, "Text three");
  strings_.Add(17175, "Caption three");
  App app;
  ASSERT_TRUE(app.InitInstance());
  std::vector<gui::ModalInfo> boxes;
  // The hook answers in place of the user, so no box waits for a click. The boxes are collected in
  // the order of the commands, which makes boxes[2] the one from 37013.
  gui::SetModalHook([&](const gui::ModalInfo& info) {
    boxes.push_back(info);
    return gui::IDOK;
  });
  for (gui::UINT id = 37011; id <= 37014; ++id) app.m_pMainWnd->SendMessage(gui::WM_COMMAND, id);
  // Removed while boxes is still alive, because the hook holds a reference to that local.
  gui::SetModalHook(nullptr);
  // An assertion and not an expectation, since the lines below index the third entry.
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[2].text, "Text three");
  EXPECT_EQ(boxes[2].caption, "Caption three");
  for (const auto& b : boxes) EXPECT_EQ(b.type, gui::MB_ICONEXCLAMATION);
}

}  // namespace
}  // namespace orv
