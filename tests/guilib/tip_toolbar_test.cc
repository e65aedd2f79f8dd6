// The tip toolbar: a tip only after the mouse stood still for the whole
// delay, its place (below the bar, moved left at the screen's right edge,
// above the bar at the screen's bottom), hidden by a press and while a
// button is held, hidden at idle when the mouse left the bar; fly-by status
// texts when tips are off.
#include "guilib/tip_toolbar.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <QWidget>

#include "platform/gui/frame_wnd.h"
#include "platform/gui/resources.h"
#include "platform/gui/status_bar.h"
#include "platform/gui/system_metrics.h"
#include "platform/gui/timers.h"
#include "platform/gui/win_app.h"
#include "tests/guilib/screen.h"

namespace orv {
namespace {

const gui::UINT kButtons[] = {101, 102, gui::ID_SEPARATOR, 104};
const gui::UINT kPanes[] = {0};

gui::Bitmap Strip() {
  gui::Bitmap b;
  b.width = 48;
  b.height = 15;
  b.pixels.assign(size_t(48 * 15), 0x000080);
  return b;
}

class TipToolBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    before_driver_ = gui::SetTimerDriver(&driver_);
    test::SetScreen(1024, 768);
    strings_.Add(101, "Open");
    strings_.Add(102, "Save the configuration");
    strings_.Add(kIdsTooltipFontFace, "DejaVu Sans");
    strings_.AddBitmap(300, Strip());
    gui::AfxSetResourceHandle(&strings_);
    ASSERT_TRUE(frame_.Create(nullptr, gui::RECT{100, 100, 600, 400}, "tips"));
    ASSERT_TRUE(bar_.Create(&frame_, 0x50002800, gui::AFX_IDW_TOOLBAR));
    ASSERT_TRUE(bar_.LoadBitmap(300));
    bar_.SetSizes(24, 22, 16, 15);
    ASSERT_TRUE(bar_.SetButtons(kButtons, 4));
    ASSERT_TRUE(status_.Create(&frame_));
    ASSERT_TRUE(status_.SetIndicators(kPanes, 1));
    app_.m_pMainWnd = &frame_;
    frame_.widget()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.widget()));
    frame_.SetForegroundWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame_.widget()));
    frame_.RecalcLayout();
  }
  void TearDown() override {
    gui::SetTimerDriver(before_driver_);
    gui::SetMetricsOverride(nullptr);
    gui::AfxSetResourceHandle(nullptr);
  }
  QPoint Centre(int index) {
    gui::RECT r;
    bar_.GetItemRect(index, &r);
    return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }
  void Move(QPoint p) { QTest::mouseMove(bar_.widget(), p); }
  gui::UINT Shown() { return bar_.TipWindow()->ShownId(); }
  QRect TipGeometry() { return bar_.TipWindow()->widget()->geometry(); }
  QRect BarOnScreen() {
    gui::RECT r;
    bar_.GetWindowRect(&r);
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
  }

  gui::ManualTimerDriver driver_;
  gui::TimerDriver* before_driver_ = nullptr;
  gui::StringTableSource strings_;
  gui::CWinApp app_{"tips"};
  gui::CFrameWnd frame_;
  CTipToolBar bar_;
  gui::CStatusBar status_;
};

TEST_F(TipToolBarTest, TipAfterTheMouseStoodStillForTheWholeDelay) {
  ASSERT_NE(bar_.TipWindow(), nullptr);
  EXPECT_TRUE(bar_.AreTipsEnabled());
  EXPECT_FALSE(bar_.IsFlybyEnabled());
  EXPECT_EQ(bar_.GetDelay(), 250u);
  EXPECT_EQ(bar_.GetTipMargin(), 5);
  QPoint p = Centre(0);
  Move(p);
  EXPECT_EQ(bar_.ButtonUnderCursor(), 101u);
  driver_.Advance(200);
  EXPECT_EQ(Shown(), 0u);
  Move(p + QPoint(1, 0));  // moving within the button restarts the delay
  driver_.Advance(200);
  EXPECT_EQ(Shown(), 0u);
  driver_.Advance(50);
  ASSERT_EQ(Shown(), 101u);
  EXPECT_EQ(bar_.TipWindow()->Text(), "Open");
  EXPECT_TRUE(bar_.TipWindow()->IsWindowVisible());
  // Below the bar, at the mouse's screen x.
  QRect tip = TipGeometry();
  EXPECT_EQ(tip.left(), bar_.widget()->mapToGlobal(p + QPoint(1, 0)).x());
  EXPECT_EQ(tip.top(), BarOnScreen().bottom() + 1 + 3);
  // Light yellow inside the black border.
  QImage image = bar_.TipWindow()->widget()->grab().toImage();
  EXPECT_EQ(image.pixelColor(0, 0), QColor(0, 0, 0));
  EXPECT_EQ(image.pixelColor(2, 2), QColor(255, 255, 128));
  // Another button hides it; a button without a text shows none; a
  // separator or the bar's empty part hides the tip.
  Move(Centre(1));
  EXPECT_EQ(Shown(), 0u);
  driver_.Advance(250);
  EXPECT_EQ(Shown(), 102u);
  Move(Centre(3));
  driver_.Advance(250);
  EXPECT_EQ(Shown(), 0u);
  Move(Centre(2));
  EXPECT_EQ(bar_.ButtonUnderCursor(), 0u);
}

TEST_F(TipToolBarTest, TipPlaceAtTheScreenEdges) {
  CToolTipWnd* tip = bar_.TipWindow();
  QRect bar = BarOnScreen();
  gui::SIZE extent = gui::MeasureText(tip, tip->GetFont(), "Open");
  int width = int(extent.cx) + 10;
  int height = int(extent.cy) + 10;
  struct Case {
    int screen_height;
    int x;
    int left;  // expected
    int top;
  };
  const Case cases[] = {
      {768, 40, 40, bar.bottom() + 1 + 3},                       // below the bar
      {768, 1020, 1024 - width, bar.bottom() + 1 + 3},           // moved left to end at the edge
      {bar.bottom() + 1 + height + 3, 40, 40, bar.top() - (height + 3)},  // no room below: above
      {bar.bottom() + 1 + 2, 40, 40, bar.top() - (height + 3)},
  };
  gui::UINT id = 1;
  for (const auto& c : cases) {
    test::SetScreen(1024, c.screen_height);
    tip->ShowTip(id++, "Open", c.x);
    EXPECT_EQ(TipGeometry(), QRect(c.left, c.top, width, height)) << c.screen_height << " " << c.x;
  }
  // The same tip again changes nothing.
  tip->ShowTip(id - 1, "Other", 500);
  EXPECT_EQ(tip->Text(), "Open");
  // No room above either: at the screen's top.
  frame_.widget()->move(100, 0);
  bar = BarOnScreen();
  ASSERT_LT(bar.top(), height + 3);
  test::SetScreen(1024, bar.bottom() + 1);
  tip->ShowTip(id++, "Open", 40);
  EXPECT_EQ(TipGeometry().top(), 0);
}

TEST_F(TipToolBarTest, PressHidesTheTipAndNoneShowsWhileHeld) {
  Move(Centre(0));
  driver_.Advance(250);
  ASSERT_EQ(Shown(), 101u);
  QTest::mousePress(bar_.widget(), Qt::LeftButton, Qt::NoModifier, Centre(0));
  EXPECT_EQ(Shown(), 0u);
  Move(Centre(0) + QPoint(1, 1));
  driver_.Advance(1000);
  EXPECT_EQ(Shown(), 0u);
  QTest::mouseRelease(bar_.widget(), Qt::LeftButton, Qt::NoModifier, Centre(0) + QPoint(1, 1));
  EXPECT_EQ(Shown(), 0u);
  // (A move back to the press point right after the release does not reach
  // the window; a second move does.)
  Move(Centre(0));
  Move(Centre(0) + QPoint(2, 0));
  driver_.Advance(250);
  EXPECT_EQ(Shown(), 101u);
}

TEST_F(TipToolBarTest, IdleHidesTheTipWhenTheMouseLeftTheBar) {
  Move(Centre(0));
  driver_.Advance(250);
  ASSERT_EQ(Shown(), 101u);
  frame_.SendMessage(gui::WM_IDLEUPDATECMDUI, gui::TRUE);
  EXPECT_EQ(Shown(), 101u);  // still over the bar
  QRect bar = BarOnScreen();
  gui::SetCursorPos(bar.left() + 5, bar.bottom() + 20);
  frame_.SendMessage(gui::WM_IDLEUPDATECMDUI, gui::TRUE);
  EXPECT_EQ(Shown(), 0u);
}

TEST_F(TipToolBarTest, FlybyTextsWhenTipsAreOff) {
  bar_.EnableTips(gui::FALSE);
  bar_.EnableFlyby(gui::TRUE);
  Move(Centre(1));
  EXPECT_EQ(status_.GetPaneText(0), "Save the configuration");
  driver_.Advance(1000);
  EXPECT_EQ(Shown(), 0u);
  // A disabled button sends no text.
  status_.SetPaneText(0, "");
  bar_.SetButtonStyle(0, gui::TBBS_DISABLED);
  Move(Centre(0));
  EXPECT_EQ(status_.GetPaneText(0), "");
  // Fly-by off: nothing either.
  bar_.EnableFlyby(gui::FALSE);
  Move(Centre(1));
  EXPECT_EQ(status_.GetPaneText(0), "");
}

}  // namespace
}  // namespace orv
