// The application base: default main window places, idle work, the start-up
// hooks with their failures, the engine's fatal hook and the allocation
// failure handler.
#include "guilib/base_app.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWhatsThis>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/guilib/captured_statuses.h"
#include "tests/guilib/program_messages.h"
#include "guilib/wapp_codes.h"
#include "database/messages/message_table.h"
#include "platform/gui/message_box.h"
#include "platform/gui/resources.h"
#include "platform/gui/dialog.h"
#include "platform/gui/win_app.h"
#include "platform/gui/window_styles.h"
#include "platform/gui/wnd.h"
#include "platform/msgbox/orvmsg.h"
#include "runtime/memory.h"
#include "tests/guilib/qt_ready.h"
#include "tests/helpers/test_env.h"

namespace orv {
namespace {

std::vector<StatusCode>& g_routed = test::CapturedStatuses::codes();

TEST(DefaultPlacementTest, ByScreenWidth) {
  struct Case {
    int16_t cx, cy;
    gui::RECT rect;
    bool maximized;
  };
  const Case cases[] = {
      {1024, 768, {51, 38, 972, 652}, false},
      {640, 480, {2, 2, 638, 478}, true},
      {641, 480, {32, 24, 608, 408}, false},
      {1920, 1080, {96, 54, 1824, 918}, false},
  };
  for (const auto& c : cases) {
    DefaultPlacement p = DefaultMainWindowPlacement(c.cx, c.cy);
    EXPECT_EQ(p.rect.left, c.rect.left) << c.cx;
    EXPECT_EQ(p.rect.top, c.rect.top) << c.cx;
    EXPECT_EQ(p.rect.right, c.rect.right) << c.cx;
    EXPECT_EQ(p.rect.bottom, c.rect.bottom) << c.cx;
    EXPECT_EQ(p.maximized, c.maximized) << c.cx;
  }
}

class Work : public CIdleWork {
 public:
  Work(int runs, int* destroyed) : runs_(runs), destroyed_(destroyed) {}
  ~Work() override { ++*destroyed_; }
  gui::BOOL Run() override { return --runs_ > 0; }

 private:
  int runs_;
  int* destroyed_;
};

class TestApp : public CBaseApp {
 public:
  TestApp() { program_number_ = 2; }
  Status CreateObjects(const std::string& dir) override {
    created = true;
    return create_code != 0 ? STATUS_New(create_code, nullptr, "") : Status();
  }
  Status LoadSettings(const std::string& dir) override {
    loaded_dir = dir;
    return load_code != 0 ? STATUS_New(load_code, nullptr, "") : Status();
  }
  StatusCode load_code = 0;
  StatusCode create_code = 0;
  bool created = false;
  std::string loaded_dir;
};

class BaseAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ORV_PROFILE_DIR", dir_.path().c_str(), 1);
    gui::CWinApp::SetProgramDirectory(dir_.path());
    test::CopyMessageFiles(dir_.path());
    strings_.Add(17135, "/orvmsg.ini");
    gui::AfxSetResourceHandle(&strings_);
  }
  void TearDown() override {
    gui::AfxSetResourceHandle(nullptr);
    unsetenv("ORV_PROFILE_DIR");
  }

  // An empty pop-up template of the pinned font.
  void AddPopupTemplate(gui::UINT id, uint32_t style, int16_t cx, int16_t cy) {
    gui::DialogTemplate popup;
    popup.style = style;
    popup.cx = cx;
    popup.cy = cy;
    popup.font_face = "DejaVu Sans";
    popup.point_size = 8;
    strings_.AddDialog(id, popup);
  }

  test::ScratchDir dir_;
  test::QtReady qt_;
  test::CapturedStatuses captured_;
  gui::StringTableSource strings_;
};

TEST_F(BaseAppTest, IdleItemsRunFirstComesFirst) {
  TestApp app;
  int destroyed = 0;
  auto* once = new Work(1, &destroyed);
  auto* twice = new Work(2, &destroyed);
  app.AddIdleWork(once);
  app.AddIdleWork(once);  // listed once
  app.AddIdleWork(twice);
  EXPECT_EQ(app.IdleWorkCount(), 2u);
  EXPECT_TRUE(app.OnIdle(0));  // `once` ran and went
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(app.OnIdle(1));  // `twice` has more
  EXPECT_FALSE(app.OnIdle(2));  // gone: the base result
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(app.IdleWorkCount(), 0u);
  int kept = 0;
  auto* item = new Work(5, &kept);
  app.AddIdleWork(item);
  app.RemoveIdleWork(item, gui::FALSE);
  EXPECT_EQ(kept, 0);
  app.RemoveIdleWork(item, gui::FALSE);  // not listed: no error
  delete item;
}

TEST_F(BaseAppTest, StartUpRunsTheHooksAndReportsFailures) {
  struct Case {
    StatusCode load;
    StatusCode create;
    gui::BOOL result;
    bool created;
    std::vector<StatusCode> reported;
  };
  const Case cases[] = {
      {0, 0, gui::TRUE, true, {}},
      {kWappNoHelpFileName, 0, gui::FALSE, false, {kWappNoHelpFileName}},
      {kWappAlreadyRunning, 0, gui::FALSE, false, {}},  // silent
      {0, kWappSettingsNotSaved, gui::FALSE, true, {kWappSettingsNotSaved}},
  };
  for (const auto& c : cases) {
    g_routed.clear();
    TestApp app;
    app.load_code = c.load;
    app.create_code = c.create;
    EXPECT_EQ(app.InitInstance(), c.result) << std::hex << c.load << " " << c.create;
    EXPECT_EQ(app.created, c.created);
    EXPECT_EQ(g_routed, c.reported);
    EXPECT_EQ(app.loaded_dir, dir_.path());
    // The settings are made only when loading them succeeded.
    if (c.load == 0) {
      ASSERT_NE(app.GetSettings(), nullptr);
      EXPECT_EQ(app.GetSettings()->GetProgramNumber(), 2);
    } else {
      EXPECT_EQ(app.GetSettings(), nullptr);
    }
  }
  EXPECT_EQ(std::string(MSG_StartupPath()), dir_.path() + "/orvmsg.ini");
}

// The splash of the program's template shows during start-up and closes
// when the start fails or the program ends.
TEST_F(BaseAppTest, SplashShowsAtStartAndClosesOnFailureAndExit) {
  AddPopupTemplate(17998, gui::WS_POPUP | gui::WS_BORDER, 200, 80);
  auto open = [](const TestApp& app) { return app.GetSplash() != nullptr && app.GetSplash()->IsOpen(); };
  {
    TestApp app;
    ASSERT_TRUE(app.InitInstance());
    EXPECT_TRUE(open(app));
    app.ExitInstance();
    EXPECT_FALSE(open(app));
  }
  {
    TestApp app;
    app.create_code = kWappSettingsNotSaved;
    EXPECT_FALSE(app.InitInstance());
    EXPECT_FALSE(open(app));
  }
}

TEST_F(BaseAppTest, StartLeavesReporterMessageTableAndTemporaryDirectory) {
  struct Case {
    const char* orv_tmpdir;
    const char* tmpdir;
    std::string expected;
  };
  const std::string first = dir_.File("first"), second = dir_.File("second");
  const Case cases[] = {{first.c_str(), second.c_str(), first}, {nullptr, second.c_str(), second}, {nullptr, nullptr, "/tmp"}};
  for (const auto& c : cases) {
    test::ScopedEnv orv_tmpdir("ORV_TMPDIR", c.orv_tmpdir);
    test::ScopedEnv tmpdir("TMPDIR", c.tmpdir);
    {
      TestApp app;
      ASSERT_TRUE(app.InitInstance());
      EXPECT_EQ(app.GetTempDirectory(), c.expected);
      ASSERT_NE(app.GetReporter(), nullptr);
      EXPECT_EQ(app.GetReporter(), STATUS_GetReporter());
      ASSERT_NE(app.GetMessageTable(), nullptr);
      EXPECT_EQ(app.GetMessageTable(), RSC_GetCurrent());
      if (app.m_pMainWnd != nullptr) app.m_pMainWnd->DestroyWindow();
    }
  }
}

TEST_F(BaseAppTest, HelpCommandsOfTheMessageMap) {
  std::vector<std::pair<uint32_t, gui::UINT>> asked;
  gui::SetHelpHook([&asked](uint32_t context, gui::UINT command) { asked.emplace_back(context, command); });
  TestApp app;
  const struct {
    gui::UINT id;
    gui::UINT command;
  } cases[] = {{gui::ID_HELP, gui::HELP_CONTENTS},
               {gui::ID_HELP_INDEX, gui::HELP_CONTENTS},
               {gui::ID_HELP_USING, gui::HELP_HELPONHELP}};
  for (const auto& c : cases) {
    asked.clear();
    EXPECT_TRUE(app.OnCmdMsg(c.id, nullptr)) << c.id;
    ASSERT_EQ(asked.size(), 1u) << c.id;
    EXPECT_EQ(asked[0].second, c.command) << c.id;
  }
  gui::SetHelpHook(nullptr);
  // Context help turns the pointer into the help pointer.
  EXPECT_TRUE(app.OnCmdMsg(gui::ID_CONTEXT_HELP, nullptr));
  EXPECT_TRUE(QWhatsThis::inWhatsThisMode());
  QWhatsThis::leaveWhatsThisMode();
}

// The end of the session asked for (a stop signal) while a modal dialog
// runs: the dialog ends as cancelled, nothing goes inside it, and the
// session ends once the message loop runs again.
TEST_F(BaseAppTest, AnEndOfSessionCancelsAModalDialogFirst) {
  AddPopupTemplate(17500, gui::WS_POPUP | gui::WS_CAPTION, 120, 40);
  TestApp app;
  ASSERT_TRUE(app.InitInstance());
  ASSERT_NE(app.m_pMainWnd, nullptr);
  gui::CDialog dialog(17500);
  QTimer::singleShot(50, [] { gui::CWinApp::RequestEndSession(); });
  QTimer::singleShot(20000, [&dialog] { dialog.EndDialog(gui::IDOK); });  // never hang
  EXPECT_EQ(dialog.DoModal(), gui::IDCANCEL);
  EXPECT_NE(app.m_pMainWnd->GetSafeHwnd(), nullptr);
  EXPECT_EQ(app.Run(), 0);
  EXPECT_EQ(app.m_pMainWnd->GetSafeHwnd(), nullptr);
}

// What the program does after the cancelled dialog (a save going on) may
// open further dialogs and message boxes: until the session has ended each
// answers Cancel at once, so that the message loop gets to end it; after
// that they wait for their user again.
TEST_F(BaseAppTest, AnEndOfSessionCancelsEveryDialogUntilItHasRun) {
  AddPopupTemplate(17500, gui::WS_POPUP | gui::WS_CAPTION, 120, 40);
  TestApp app;
  ASSERT_TRUE(app.InitInstance());
  ASSERT_NE(app.m_pMainWnd, nullptr);
  QObject guard;  // the timers below go with the test
  auto dialog_result = [&guard](int never_hang_result) {
    gui::CDialog dialog(17500);
    QTimer::singleShot(20000, &guard, [&dialog, never_hang_result] { dialog.EndDialog(never_hang_result); });
    return dialog.DoModal();
  };
  QTimer::singleShot(50, &guard, [] { gui::CWinApp::RequestEndSession(); });
  EXPECT_EQ(dialog_result(gui::IDOK), gui::IDCANCEL);
  EXPECT_TRUE(gui::CWinApp::EndSessionPending());
  EXPECT_EQ(dialog_result(gui::IDOK), gui::IDCANCEL);
  QTimer::singleShot(20000, &guard, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->button(QMessageBox::Ok)->click();
  });
  EXPECT_EQ(gui::MessageBox("more", nullptr, gui::MB_OKCANCEL), gui::IDCANCEL);
  EXPECT_EQ(app.Run(), 0);
  EXPECT_EQ(app.m_pMainWnd->GetSafeHwnd(), nullptr);
  EXPECT_FALSE(gui::CWinApp::EndSessionPending());
  // Ended: a dialog waits for its user (here the timer) again.
  gui::CDialog later(17500);
  QTimer::singleShot(0, &guard, [&later] { later.EndDialog(gui::IDOK); });
  EXPECT_EQ(later.DoModal(), gui::IDOK);
}

TEST_F(BaseAppTest, EngineErrorsAndAllocationFailures) {
  CBaseApp::ReportEngineError(0x1C);
  EXPECT_EQ(g_routed, std::vector<StatusCode>{0x2001C});

  struct Closing : gui::CWnd {
    int closes = 0;
    gui::LRESULT WindowProc(gui::UINT m, gui::WPARAM w, gui::LPARAM l) override {
      if (m == gui::WM_CLOSE) ++closes;
      return gui::CWnd::WindowProc(m, w, l);
    }
  };
  TestApp app;
  Closing main;
  ASSERT_TRUE(main.Create(nullptr, gui::RECT{0, 0, 50, 50}, "main"));
  app.m_pMainWnd = &main;
  MEM_CallFailHandler();
  EXPECT_EQ(main.closes, 1);
  EXPECT_EQ(main.GetSafeHwnd(), nullptr);
  app.m_pMainWnd = nullptr;
}

}  // namespace
}  // namespace orv
