// The coloured-pane and gauge status bars: the gauge's geometry, its
// position steps, the blocks on the screen, and a pane's colouring ended by
// a new text.
#include "guilib/status_bars.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <QWidget>

#include "platform/gui/frame_wnd.h"
#include "platform/gui/resources.h"
#include "platform/gui/win_app.h"

namespace orv {
namespace {

TEST(GaugeGeometryTest, BlocksAndGapsByPaneTextAndMaximum) {
  struct Case {
    int pane, text, maximum;
    uint16_t block, gap;
  };
  const Case cases[] = {
      {200, 80, 10, 9, 3},   // 12 a block: from 11 on, 3 go to the gap
      {200, 80, 15, 7, 1},   // 8 a block: below 11, 1 goes to the gap
      {200, 80, 40, 3, 0},   // 3 wide: no gap
      {200, 80, 30, 3, 1},   // 4 wide: the smallest that is split
      {200, 80, 500, 1, 0},  // less than a pixel each: at least 1
      {200, 80, 0, 0, 0},    // no blocks
      {80, 80, 10, 0, 0},    // the text fills the pane
      {60, 80, 10, 0, 0},
  };
  for (const auto& c : cases) {
    uint16_t block = 99, gap = 99;
    GaugeGeometry(c.pane, c.text, c.maximum, &block, &gap);
    EXPECT_EQ(block, c.block) << c.pane << " " << c.text << " " << c.maximum;
    EXPECT_EQ(gap, c.gap) << c.pane << " " << c.text << " " << c.maximum;
  }
}

const gui::UINT kPanes[] = {0, 201};

class StatusBarsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui::EnsureTestApplication();
    strings_.Add(201, "Ready");
    gui::AfxSetResourceHandle(&strings_);
    ASSERT_TRUE(frame_.Create(nullptr, gui::RECT{0, 0, 500, 200}, "status"));
    ASSERT_TRUE(bar_.Create(&frame_));
    ASSERT_TRUE(bar_.SetIndicators(kPanes, 2));
    bar_.SetPaneInfo(0, 0, gui::SBPS_STRETCH, 0);
    bar_.SetPaneInfo(1, 201, gui::SBPS_NORMAL, 200 - 2 * gui::CStatusBar::kPanePadding);
    frame_.widget()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.widget()));
    frame_.RecalcLayout();
  }
  void TearDown() override { gui::AfxSetResourceHandle(nullptr); }
  QImage Grab() { return bar_.widget()->grab().toImage(); }

  gui::StringTableSource strings_;
  gui::CFrameWnd frame_;
  CGaugeStatusBar bar_;
};

TEST_F(StatusBarsTest, GaugePositionSteps) {
  // Without a gauge every step does nothing.
  bar_.StepGauge(gui::TRUE);
  bar_.SetGaugePosition(1, gui::FALSE);
  EXPECT_EQ(bar_.GaugePosition(), 0);
  ASSERT_TRUE(bar_.StartGauge(1, nullptr, 0xFFFFFF, 0xFF0000, 3, gui::TRUE));
  EXPECT_EQ(bar_.GaugePane(), 1);
  enum Op { kStep, kBack, kComplete, kSet };
  struct Case {
    Op op;
    uint16_t value;
    uint16_t position;
  };
  const Case cases[] = {{kBack, 0, 0},     {kStep, 0, 1}, {kStep, 0, 2}, {kStep, 0, 3},
                        {kStep, 0, 3},     // at the maximum it stays
                        {kBack, 0, 2},     {kSet, 4, 2},  // above the maximum: unchanged
                        {kSet, 0, 0},      {kComplete, 0, 3}};
  for (const auto& c : cases) {
    switch (c.op) {
      case kStep: bar_.StepGauge(gui::FALSE); break;
      case kBack: bar_.StepGaugeBack(gui::FALSE); break;
      case kComplete: bar_.CompleteGauge(gui::TRUE); break;
      case kSet: bar_.SetGaugePosition(c.value, gui::TRUE); break;
    }
    EXPECT_EQ(bar_.GaugePosition(), c.position) << int(c.op) << " " << c.value;
  }
  // A pane outside the bar ends the gauge; a new start begins at 0.
  EXPECT_TRUE(bar_.StartGauge(2, "x", 0, 0, 5, gui::TRUE));
  EXPECT_EQ(bar_.GaugePane(), -1);
  EXPECT_TRUE(bar_.StartGauge(1, "x", 0, 0, 5, gui::FALSE));
  EXPECT_EQ(bar_.GaugePosition(), 0);
  EXPECT_EQ(bar_.GaugeMaximum(), 5);
}

TEST_F(StatusBarsTest, GaugeBlocksOnTheScreen) {
  const gui::COLORREF white = 0xFFFFFF, blue = 0xFF0000;  // colour values are 0x00BBGGRR
  ASSERT_TRUE(bar_.StartGauge(1, "Copy", white, blue, 10, gui::TRUE));
  bar_.SetGaugePosition(4, gui::TRUE);
  QImage image = Grab();
  gui::RECT pane;
  bar_.GetItemRect(1, &pane);
  ASSERT_EQ(pane.right - pane.left, 200);
  ASSERT_GT(bar_.TextWidth(), 0);
  uint16_t block = 0, gap = 0;
  GaugeGeometry(200, bar_.TextWidth(), 10, &block, &gap);
  EXPECT_EQ(bar_.BlockWidth(), block);
  EXPECT_EQ(bar_.GapWidth(), gap);
  ASSERT_GT(gap, 0);
  // Blocks start 5 pixels after the text, inside the pane's inner rectangle.
  int y = (pane.top + pane.bottom) / 2;
  int first = pane.left + 2 + bar_.TextWidth() + 5;
  for (int i = 0; i < 10; ++i) {
    int left = first + (block + gap) * i;
    if (left + block > pane.right - 1) break;  // cut at the pane's edge
    QColor expected = i < 4 ? QColor(0, 0, 255) : QColor(255, 255, 255);
    EXPECT_EQ(image.pixelColor(left, y), expected) << i;
    EXPECT_EQ(image.pixelColor(left + block - 1, y), expected) << i;
    EXPECT_EQ(image.pixelColor(left + block, y), QColor(255, 255, 255)) << "gap " << i;
  }
  // Nothing of the gauge outside its pane.
  EXPECT_EQ(image.pixelColor(pane.right + 1, y), QColor(0xC0, 0xC0, 0xC0));
  // A resize clears the cached geometry.
  frame_.widget()->resize(520, 200);
  EXPECT_EQ(bar_.TextWidth(), 0);
  EXPECT_EQ(bar_.BlockWidth(), 0);
}

TEST_F(StatusBarsTest, ColouredPaneUntilANewText) {
  EXPECT_TRUE(bar_.SetColoredPane(1, "Busy", 0x0000FF, gui::TRUE));  // red
  EXPECT_EQ(bar_.ColoredPane(), 1);
  gui::RECT pane;
  bar_.GetItemRect(1, &pane);
  int x = pane.right - 4, y = (pane.top + pane.bottom) / 2;
  EXPECT_EQ(Grab().pixelColor(x, y), QColor(255, 0, 0));
  // A text on another pane keeps the colouring; on this pane it ends it.
  bar_.SetPaneText(0, "other");
  EXPECT_EQ(bar_.ColoredPane(), 1);
  bar_.SetPaneText(1, "Ready");
  EXPECT_EQ(bar_.ColoredPane(), -1);
  EXPECT_EQ(Grab().pixelColor(x, y), QColor(0xC0, 0xC0, 0xC0));
  // An index outside the bar ends it too.
  bar_.SetColoredPane(1, "Busy", 0x0000FF, gui::FALSE);
  EXPECT_TRUE(bar_.SetColoredPane(7, "x", 0, gui::TRUE));
  EXPECT_EQ(bar_.ColoredPane(), -1);
}

TEST_F(StatusBarsTest, PaneBordersRaisedOrSunken) {
  struct Case {
    gui::UINT style;
    QColor top_left, bottom_right;
  };
  const QColor face(0xC0, 0xC0, 0xC0), shadow(0x80, 0x80, 0x80), light(255, 255, 255);
  const Case cases[] = {{gui::SBPS_NORMAL, shadow, light},
                        {gui::SBPS_POPOUT, light, shadow},
                        {gui::SBPS_NOBORDERS, face, face}};
  for (const auto& c : cases) {
    bar_.SetPaneInfo(1, 201, c.style, 100);
    gui::RECT pane;
    bar_.GetItemRect(1, &pane);
    QImage image = Grab();
    int y = (pane.top + pane.bottom) / 2;
    EXPECT_EQ(image.pixelColor(pane.left, y), c.top_left) << c.style;
    EXPECT_EQ(image.pixelColor(pane.right - 1, y), c.bottom_right) << c.style;
  }
}

}  // namespace
}  // namespace orv
