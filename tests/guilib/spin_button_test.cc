// The spin button: which half a press steps, the repeat at the keyboard
// delay and speed through the timer driver, dragging out and back in, and a
// disabled spin.
#include "guilib/spin_button.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QImage>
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

// Pixel probes of the 16 by 24 spin: halves split at y = 12, arrows centred
// at x = 8 with the upper apex at 24/4 - 2 = 4 and its base at 7, the lower
// arrow mirrored (apex 19, base 16).
TEST_F(SpinButtonTest, PaintsTwoHalvesWithArrows) {
  parent_.ShowWindow(gui::SW_SHOW);
  auto shot = [&] {
    spin_.widget()->repaint();
    return spin_.widget()->grab().toImage();
  };
  auto at = [](const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; };
  constexpr uint32_t kBlack = 0x000000, kFace = 0xC0C0C0, kWhite = 0xFFFFFF, kGrey = 0x808080;
  QImage idle = shot();
  EXPECT_EQ(at(idle, 0, 5), kBlack);    // outline
  EXPECT_EQ(at(idle, 8, 12), kBlack);   // the line across the middle
  EXPECT_EQ(at(idle, 1, 5), kWhite);    // raised: highlight on the left
  EXPECT_EQ(at(idle, 14, 5), kGrey);    // and shadow on the right
  EXPECT_EQ(at(idle, 8, 4), kBlack);    // upper apex
  EXPECT_EQ(at(idle, 8, 3), kFace);
  EXPECT_EQ(at(idle, 5, 7), kBlack);    // upper base, 3 to each side
  EXPECT_EQ(at(idle, 11, 7), kBlack);
  EXPECT_EQ(at(idle, 8, 19), kBlack);   // lower apex
  EXPECT_EQ(at(idle, 8, 20), kFace);
  EXPECT_EQ(at(idle, 5, 16), kBlack);
  // The pressed upper half: flat, its arrow one pixel right and down.
  Down(3);
  QImage pressed = shot();
  EXPECT_EQ(at(pressed, 1, 5), kFace);
  EXPECT_EQ(at(pressed, 9, 5), kBlack);
  EXPECT_EQ(at(pressed, 8, 4), kFace);
  EXPECT_EQ(at(pressed, 1, 15), kWhite);  // the lower half stays raised
  Up();
  // Disabled: embossed outlines, no black arrow.
  spin_.EnableSpin(gui::FALSE);
  QImage disabled = shot();
  EXPECT_EQ(at(disabled, 8, 4), kGrey);
  EXPECT_EQ(at(disabled, 10, 8), kWhite);  // the highlight one pixel below and right
  for (int y = 3; y <= 9; ++y)
    for (int x = 4; x <= 13; ++x) EXPECT_NE(at(disabled, x, y), kBlack) << x << "," << y;
  QImage big = spin_.widget()->grab().toImage().scaled(64, 96);
  big.save("spin_button_disabled.png");
}

}  // namespace
}  // namespace orv
