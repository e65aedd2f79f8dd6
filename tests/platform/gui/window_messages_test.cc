// The class-library layer's windows: command routing and idle update, send
// and post order, a subclassed edit that drops characters, close handling
// and timers through the test driver.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QtTest/QTest>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gui/frame_wnd.h"
#include "platform/gui/timers.h"
#include "platform/gui/win_app.h"

namespace orv::gui {
namespace {

std::vector<std::string> g_log;

void Pump() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

class TestDoc : public CDocument {
 public:
  void OnDoc() { g_log.push_back("doc"); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(TestDoc, CDocument)
ON_COMMAND(101, OnDoc)
END_MESSAGE_MAP()

class TestView : public CView {
 public:
  void OnView() { g_log.push_back("view"); }
  void OnShared() { g_log.push_back("view-shared"); }
  void OnUpdate100(CCmdUI* ui) { ui->Enable(FALSE); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(TestView, CView)
ON_COMMAND(100, OnView)
ON_COMMAND(105, OnShared)
ON_UPDATE_COMMAND_UI(100, OnUpdate100)
END_MESSAGE_MAP()

class TestFrame : public CMDIFrameWnd {
 public:
  void OnFrame() { g_log.push_back("frame"); }
  void OnShared() { g_log.push_back("frame-shared"); }
  void OnRange(UINT id) { g_log.push_back("range " + std::to_string(id)); }
  void OnUpdate102(CCmdUI* ui) {
    ui->SetCheck(1);
    ui->SetText("Checked");
  }
  LRESULT OnFirst(WPARAM, LPARAM) {
    g_log.push_back("first");
    return 0;
  }
  LRESULT OnSecond(WPARAM w, LPARAM) {
    g_log.push_back("second " + std::to_string(w));
    return 7;
  }
  void OnClose() {
    g_log.push_back("close");
    if (allow_close) DestroyWindow();
  }
  void OnTimer(UINT id) { g_log.push_back("timer " + std::to_string(id)); }
  bool allow_close = false;
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(TestFrame, CMDIFrameWnd)
ON_COMMAND(102, OnFrame)
ON_COMMAND(105, OnShared)
ON_COMMAND_RANGE(200, 209, OnRange)
ON_UPDATE_COMMAND_UI(102, OnUpdate102)
ON_MESSAGE(WM_USER + 1, OnFirst)
ON_MESSAGE(WM_USER + 2, OnSecond)
ON_WM_CLOSE()
ON_WM_TIMER()
END_MESSAGE_MAP()

class TestApp : public CWinApp {
 public:
  void OnApp() { g_log.push_back("app"); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(TestApp, CWinApp)
ON_COMMAND(103, OnApp)
END_MESSAGE_MAP()

// An edit that takes letters only: digits never reach the control.
class LettersEdit : public CWnd {
 public:
  void OnChar(UINT ch, UINT repeat, UINT flags) {
    if (ch < '0' || ch > '9') DefWindowProc(WM_CHAR, ch, MAKELPARAM(uint16_t(repeat), uint16_t(flags)));
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(LettersEdit, CWnd)
ON_WM_CHAR()
END_MESSAGE_MAP()

class WindowMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    ASSERT_TRUE(frame_.Create(nullptr, RECT{0, 0, 300, 200}, "frame"));
    ASSERT_TRUE(view_.Create(&frame_, RECT{0, 0, 100, 100}, nullptr));
    doc_.AddView(&view_);
    frame_.SetActiveView(&view_);
    app_.m_pMainWnd = &frame_;
  }

  struct QtReady {
    QtReady() { EnsureTestApplication(); }
  } qt_;
  TestApp app_;
  TestFrame frame_;
  TestView view_;
  TestDoc doc_;
};

TEST_F(WindowMessagesTest, CommandsRouteViewDocumentFrameApplication) {
  struct Case {
    UINT id;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {100, {"view"}},       {101, {"doc"}},       {102, {"frame"}},    {103, {"app"}},
      {104, {}},             {105, {"view-shared"}}, {204, {"range 204"}}, {210, {}},
  };
  for (const auto& c : cases) {
    g_log.clear();
    frame_.SendMessage(WM_COMMAND, c.id, 0);
    EXPECT_EQ(g_log, c.log) << c.id;
  }
  // Without an active view the frame's own handler answers.
  frame_.SetActiveView(nullptr);
  g_log.clear();
  frame_.SendMessage(WM_COMMAND, 105, 0);
  EXPECT_EQ(g_log, std::vector<std::string>{"frame-shared"});
}

TEST_F(WindowMessagesTest, IdleRunsUpdateHandlers) {
  CCmdUI* a = frame_.AddCommandItem(std::make_unique<CCmdUI>(100));
  CCmdUI* b = frame_.AddCommandItem(std::make_unique<CCmdUI>(102));
  CCmdUI* c = frame_.AddCommandItem(std::make_unique<CCmdUI>(104));
  app_.RunIdle();
  EXPECT_FALSE(a->enabled());
  EXPECT_EQ(b->checked(), 1);
  EXPECT_EQ(b->text(), "Checked");
  EXPECT_TRUE(c->enabled());
  EXPECT_FALSE(c->enable_changed());
}

TEST_F(WindowMessagesTest, PostedMessageRunsAfterASend) {
  ASSERT_TRUE(frame_.PostMessage(WM_USER + 1));
  EXPECT_EQ(frame_.SendMessage(WM_USER + 2, 9), 7);
  EXPECT_EQ(g_log, std::vector<std::string>{"second 9"});
  Pump();
  EXPECT_EQ(g_log, (std::vector<std::string>{"second 9", "first"}));
  // A message posted to a window that has gone is dropped.
  HWND gone = view_.GetSafeHwnd();
  ASSERT_TRUE(PostMessageToHandle(gone, WM_USER + 1, 0, 0));
  view_.DestroyWindow();
  EXPECT_FALSE(PostMessageToHandle(gone, WM_USER + 1, 0, 0));
  EXPECT_EQ(CWnd::FromHandle(gone), nullptr);
  Pump();
}

TEST_F(WindowMessagesTest, SubclassedEditDropsCharacters) {
  QLineEdit edit;
  LettersEdit letters;
  ASSERT_TRUE(letters.SubclassWidget(&edit, 1000));
  edit.show();
  QTest::keyClicks(&edit, "a1b22c");
  EXPECT_EQ(edit.text().toStdString(), "abc");
  // Keys without a character (Backspace) still reach the control.
  QTest::keyClick(&edit, Qt::Key_Backspace);
  EXPECT_EQ(edit.text().toStdString(), "ab");
}

TEST_F(WindowMessagesTest, CloseGoesThroughTheHandler) {
  frame_.widget()->show();
  frame_.widget()->close();
  EXPECT_EQ(g_log, std::vector<std::string>{"close"});
  EXPECT_NE(frame_.GetSafeHwnd(), nullptr);
  frame_.allow_close = true;
  frame_.SendMessage(WM_CLOSE);
  EXPECT_EQ(frame_.GetSafeHwnd(), nullptr);
}

TEST_F(WindowMessagesTest, TimersThroughTheTestDriver) {
  ManualTimerDriver driver;
  TimerDriver* before = SetTimerDriver(&driver);
  EXPECT_EQ(frame_.SetTimer(3, 1200), 3u);
  driver.Advance(1199);
  EXPECT_TRUE(g_log.empty());
  driver.Advance(2401);
  EXPECT_EQ(g_log, (std::vector<std::string>{"timer 3", "timer 3", "timer 3"}));
  EXPECT_TRUE(frame_.KillTimer(3));
  EXPECT_FALSE(frame_.KillTimer(3));
  frame_.SetTimer(4, 10);
  HWND hwnd = frame_.GetSafeHwnd();
  frame_.allow_close = true;
  frame_.SendMessage(WM_CLOSE);  // the window's timers go with it
  EXPECT_FALSE(driver.IsRunning(hwnd, 4));
  SetTimerDriver(before);
}

// A stop request that comes after the application object is gone (a
// signal late in the process's end) leaves no end of session pending: the
// next application object starts without one, and its dialogs wait.
TEST(WinAppEndTest, AStopRequestAfterTheApplicationIsGoneLeavesNothingPending) {
  EnsureTestApplication();
  { CWinApp gone("gone"); }
  CWinApp::RequestEndSession();
  EXPECT_FALSE(CWinApp::EndSessionPending());
  CWinApp again("again");
  EXPECT_FALSE(CWinApp::EndSessionPending());
}

// A frame that counts the WM_DESTROY it is sent.
class CountingFrame : public CFrameWnd {
 public:
  static inline int destroyed = 0;
  LRESULT OnDestroy(WPARAM, LPARAM) {
    ++destroyed;
    return 0;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CountingFrame, CFrameWnd)
ON_MESSAGE(WM_DESTROY, OnDestroy)
END_MESSAGE_MAP()

// A frame nobody destroyed runs its OnDestroy when the application object
// that made the toolkit goes. The object must make it: the case runs in a
// process of its own, where no toolkit stands yet; its exit code is the
// number of OnDestroy calls (2: the toolkit was there already).
TEST(WinAppEndTest, AFrameNobodyDestroyedRunsItsOnDestroyWhenTheApplicationGoes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (QApplication::instance() != nullptr) std::_Exit(2);
        auto* frame = new CountingFrame;
        {
          CWinApp app("ending");
          if (!frame->Create(nullptr, RECT{0, 0, 200, 100}, "left open")) std::_Exit(3);
          Pump();
        }
        std::_Exit(CountingFrame::destroyed);
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace orv::gui
