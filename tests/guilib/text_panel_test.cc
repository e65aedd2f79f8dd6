// The text panel's layout numbers: line height from the font and the
// minimum, whole lines below the header and the vertical range, and
// horizontal paging by character widths up to the range.
#include "guilib/text_panel.h"

#include <gtest/gtest.h>

#include "platform/gui/win_app.h"

namespace orv {
namespace {

class Panel : public CTextPanel {
 public:
  using CTextPanel::CTextPanel;
  int GetLineCount() override { return lines; }
  int GetHeaderHeight() override { return header; }
  gui::RECT ClientRect() override { return client; }
  int lines = 0;
  int header = 0;
  gui::RECT client{0, 0, 200, 100};
};

TEST(TextPanelTest, LineHeightTakesTheLargerOfFontAndMinimum) {
  Panel panel(20, 0);
  panel.SetFontMetrics(7, 13 + 3);
  EXPECT_EQ(panel.line_height(), 20);
  EXPECT_EQ(panel.SetMinLineHeight(0), 16);
}

TEST(TextPanelTest, VisibleLinesAndRanges) {
  gui::EnsureTestApplication();
  Panel panel;
  panel.SetFontMetrics(7, 16);
  panel.header = 20;
  panel.lines = 10;
  panel.SetContentWidth(300 - 5);
  // Without a window nothing is measured.
  panel.WholeLinesFitting();
  EXPECT_EQ(panel.visible_lines(), 0);
  ASSERT_TRUE(panel.Create(nullptr, gui::RECT{0, 0, 200, 100}, "panel"));
  panel.WholeLinesFitting();
  EXPECT_EQ(panel.visible_lines(), 5);
  panel.UpdateScrollBars();
  EXPECT_TRUE(panel.vertical_bar());
  EXPECT_EQ(panel.v_range_max(), 5);
  EXPECT_EQ(panel.h_range(), 100);
  EXPECT_TRUE(panel.h_arrows_enabled());
  panel.OnHScroll(kScrollPageRight, 0);
  EXPECT_EQ(panel.h_position(), 70);
  panel.OnHScroll(kScrollPageRight, 0);
  EXPECT_EQ(panel.h_position(), 100);
  panel.OnHScroll(kScrollLineLeft, 0);
  EXPECT_EQ(panel.h_position(), 93);
  panel.OnHScroll(kScrollLeft, 0);
  EXPECT_EQ(panel.h_position(), 0);
  panel.lines = 5;
  panel.UpdateScrollBars();
  EXPECT_FALSE(panel.vertical_bar());
}

}  // namespace
}  // namespace orv
