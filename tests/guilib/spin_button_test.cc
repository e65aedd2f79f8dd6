// The spin button: which half a press steps, the repeat at the keyboard
// delay and speed through the timer driver, dragging out and back in, and a
// disabled spin.
#include "guilib/spin_button.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QWidget>

#include <string>
#include <vector>

#include "platform/gui/system_metrics.h"
#include "platform/gui/timers.h"
#include "platform/gui/win_app.h"

namespace orv {
namespace {

class Buddy : public gui::CWnd {
 public:
  std::vector<gui::UINT> codes;
  gui::LRESULT OnScroll(gui::WPARAM w, gui::LPARAM) {
    codes.push_back(gui::LOWORD(w));
    return 0;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(Buddy, gui::CWnd)
ON_MESSAGE(gui::WM_VSCROLL, OnScroll)
END_MESSAGE_MAP()

class SpinButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui::EnsureTestApplication();
    before_ = gui::SetTimerDriver(&driver_);
    ASSERT_TRUE(parent_.Create(nullptr, gui::RECT{0, 0, 200, 100}, "dialog"));
    ASSERT_TRUE(buddy_.Create(&parent_, gui::RECT{0, 0, 50, 24}, nullptr));
    ASSERT_TRUE(spin_.Create(gui::RECT{50, 0, 66, 24}, &parent_, 1001));
    spin_.SetBuddy(&buddy_);
  }
  void TearDown() override {
    gui::SetTimerDriver(before_);
    gui::SetMetricsOverride(nullptr);
  }
  void Down(int y) { spin_.SendMessage(gui::WM_LBUTTONDOWN, gui::MK_LBUTTON, gui::MAKELPARAM(5, uint16_t(y))); }
  void Up() { spin_.SendMessage(gui::WM_LBUTTONUP, 0, gui::MAKELPARAM(5, 5)); }
  void Move(int x, int y, bool held) {
    spin_.SendMessage(gui::WM_MOUSEMOVE, held ? gui::MK_LBUTTON : 0, gui::MAKELPARAM(uint16_t(x), uint16_t(y)));
  }

  gui::ManualTimerDriver driver_;
  gui::TimerDriver* before_ = nullptr;
  gui::CWnd parent_;
  Buddy buddy_;
  CSpinButton spin_;
};

TEST_F(SpinButtonTest, HalvesOfA24PixelSpin) {
  Down(11);
  EXPECT_EQ(buddy_.codes, std::vector<gui::UINT>{gui::SB_LINEUP});
  EXPECT_TRUE(spin_.upper());
  Up();
  EXPECT_FALSE(spin_.pressed());
  buddy_.codes.clear();
  Down(12);
  EXPECT_EQ(buddy_.codes, std::vector<gui::UINT>{gui::SB_LINEDOWN});
  EXPECT_TRUE(spin_.lower());
  Up();
}

TEST_F(SpinButtonTest, RepeatAtDelayThenSpeed) {
  Down(2);
  EXPECT_EQ(buddy_.codes.size(), 1u);
  driver_.Advance(99);
  EXPECT_EQ(buddy_.codes.size(), 1u);
  driver_.Advance(1);  // delay setting 1: 100 ms
  EXPECT_EQ(buddy_.codes.size(), 2u);
  driver_.Advance(30);
  EXPECT_EQ(buddy_.codes.size(), 2u);
  driver_.Advance(1);  // speed setting 31: every 31 ms
  EXPECT_EQ(buddy_.codes.size(), 3u);
  driver_.Advance(62);
  EXPECT_EQ(buddy_.codes.size(), 5u);
  Up();
  driver_.Advance(1000);
  EXPECT_EQ(buddy_.codes.size(), 5u);
  // Another delay setting.
  gui::MetricsOverride m;
  m.keyboard_delay = 3;
  gui::SetMetricsOverride(&m);
  buddy_.codes.clear();
  Down(20);
  driver_.Advance(299);
  EXPECT_EQ(buddy_.codes.size(), 1u);
  driver_.Advance(1);
  EXPECT_EQ(buddy_.codes.size(), 2u);
  Up();
}

TEST_F(SpinButtonTest, DraggingOutStopsAndBackInRestarts) {
  Down(2);
  Move(40, 2, true);  // out of the window
  EXPECT_FALSE(spin_.pressed());
  driver_.Advance(1000);
  EXPECT_EQ(buddy_.codes.size(), 1u);
  Move(5, 20, true);  // back in, lower half
  EXPECT_TRUE(spin_.pressed());
  EXPECT_EQ(buddy_.codes, (std::vector<gui::UINT>{gui::SB_LINEUP, gui::SB_LINEDOWN}));
  driver_.Advance(100);
  EXPECT_EQ(buddy_.codes.size(), 3u);
  Up();
}

TEST_F(SpinButtonTest, DisabledSpinIgnoresPresses) {
  spin_.EnableSpin(gui::FALSE);
  Down(2);
  EXPECT_TRUE(buddy_.codes.empty());
  EXPECT_FALSE(spin_.pressed());
  spin_.EnableSpin(gui::TRUE);
  Down(2);
  spin_.EnableSpin(gui::FALSE);
  Up();  // ignored while disabled: the press stays, but the repeat does nothing
  EXPECT_TRUE(spin_.pressed());
  driver_.Advance(500);
  EXPECT_EQ(buddy_.codes.size(), 1u);
}

TEST_F(SpinButtonTest, RealMousePress) {
  parent_.ShowWindow(gui::SW_SHOW);
  QTest::mousePress(spin_.widget(), Qt::LeftButton, Qt::NoModifier, QPoint(8, 3));
  EXPECT_EQ(buddy_.codes, std::vector<gui::UINT>{gui::SB_LINEUP});
  QTest::mouseRelease(spin_.widget(), Qt::LeftButton, Qt::NoModifier, QPoint(8, 3));
  EXPECT_FALSE(spin_.pressed());
}

}  // namespace
}  // namespace orv
