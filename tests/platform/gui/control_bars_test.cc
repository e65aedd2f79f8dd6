// Control bars of the layer: the toolbar's button places, hit test, clicks
// and button states, update UI of its buttons at idle; the status bar's
// panes; the frame's layout of its bars and the status text of a command.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <QWidget>

#include <string>
#include <vector>

#include "platform/gui/frame_wnd.h"
#include "platform/gui/resources.h"
#include "platform/gui/status_bar.h"
#include "platform/gui/tool_bar.h"
#include "platform/gui/win_app.h"

namespace orv::gui {
namespace {

// A frame with handlers for the toolbar's commands.
class Frame : public CFrameWnd {
 public:
  void OnOpen() { commands.push_back(101); }
  void OnSave() { commands.push_back(102); }
  void OnCheck() { commands.push_back(104); }
  void OnUpdateSave(CCmdUI* ui) { ui->Enable(save_enabled); }
  void OnUpdateCheck(CCmdUI* ui) { ui->SetCheck(checked); }
  void OnUpdatePane(CCmdUI* ui) {
    ui->Enable(pane_enabled);
    if (!pane_text.empty()) ui->SetText(pane_text.c_str());
  }
  std::vector<UINT> commands;
  BOOL save_enabled = TRUE;
  int checked = 0;
  BOOL pane_enabled = TRUE;
  std::string pane_text;
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Frame, CFrameWnd)
ON_COMMAND(101, OnOpen)
ON_COMMAND(102, OnSave)
ON_COMMAND(104, OnCheck)
ON_UPDATE_COMMAND_UI(102, OnUpdateSave)
ON_UPDATE_COMMAND_UI(104, OnUpdateCheck)
ON_UPDATE_COMMAND_UI(201, OnUpdatePane)
END_MESSAGE_MAP()

class ToolBar : public CToolBar {};

const UINT kButtons[] = {101, 102, ID_SEPARATOR, 104};
const UINT kPanes[] = {0, 201, 202};

// Three 16 x 15 images: red, green, blue.
Bitmap Strip() {
  Bitmap b;
  b.width = 48;
  b.height = 15;
  const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF};  // 0x00RRGGBB
  for (int y = 0; y < 15; ++y) {
    for (int x = 0; x < 48; ++x) b.pixels.push_back(colours[x / 16]);
  }
  return b;
}

class ControlBarsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureTestApplication();
    strings_.Add(101, "Opens a file\nOpen");
    strings_.Add(201, "CAP");
    strings_.Add(202, "NUM");
    strings_.AddBitmap(300, Strip());
    AfxSetResourceHandle(&strings_);
    ASSERT_TRUE(frame_.Create(nullptr, RECT{10, 10, 410, 310}, "bars"));
    ASSERT_TRUE(toolbar_.Create(&frame_));
    ASSERT_TRUE(toolbar_.LoadBitmap(300));
    toolbar_.SetSizes(24, 22, 16, 15);
    ASSERT_TRUE(toolbar_.SetButtons(kButtons, 4));
    ASSERT_TRUE(status_.Create(&frame_));
    ASSERT_TRUE(status_.SetIndicators(kPanes, 3));
    status_.SetPaneInfo(0, 0, SBPS_STRETCH, 0);
    frame_.widget()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.widget()));
    frame_.RecalcLayout();
  }
  void TearDown() override { AfxSetResourceHandle(nullptr); }

  QPoint Centre(int index) {
    RECT r;
    toolbar_.GetItemRect(index, &r);
    return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }
  void Click(int index) {
    QTest::mousePress(toolbar_.widget(), Qt::LeftButton, Qt::NoModifier, Centre(index));
    QTest::mouseRelease(toolbar_.widget(), Qt::LeftButton, Qt::NoModifier, Centre(index));
  }

  StringTableSource strings_;
  Frame frame_;
  ToolBar toolbar_;
  CStatusBar status_;
};

TEST_F(ControlBarsTest, ButtonPlacesAndHitTest) {
  // Buttons from the left border, separators 8 wide, 3 pixels below the top.
  const RECT expected[] = {{8, 3, 32, 25}, {32, 3, 56, 25}, {56, 3, 64, 25}, {64, 3, 88, 25}};
  for (int i = 0; i < 4; ++i) {
    RECT r;
    toolbar_.GetItemRect(i, &r);
    EXPECT_EQ(r.left, expected[i].left) << i;
    EXPECT_EQ(r.top, expected[i].top) << i;
    EXPECT_EQ(r.right, expected[i].right) << i;
    EXPECT_EQ(r.bottom, expected[i].bottom) << i;
  }
  struct Case {
    int x, y, index;
  };
  const Case cases[] = {{8, 3, 0},   {31, 24, 0}, {32, 3, 1},  {55, 10, 1}, {56, 10, -1},
                        {63, 10, -1}, {64, 3, 3}, {87, 24, 3}, {88, 10, -1}, {7, 10, -1},
                        {10, 2, -1},  {10, 25, -1}};
  for (const auto& c : cases) EXPECT_EQ(toolbar_.HitTest(c.x, c.y), c.index) << c.x << "," << c.y;
  EXPECT_EQ(toolbar_.CommandToIndex(104), 3);
  EXPECT_EQ(toolbar_.CommandToIndex(105), -1);
  EXPECT_EQ(toolbar_.GetButtonStyle(2), TBBS_SEPARATOR);
  UINT id = 0, style = 0;
  int image = -1;
  toolbar_.GetButtonInfo(3, &id, &style, &image);
  EXPECT_EQ(image, 2);  // separators take no image
}

TEST_F(ControlBarsTest, ClickSendsTheCommandOnlyWhenReleasedOnTheSameEnabledButton) {
  Click(0);
  EXPECT_EQ(frame_.commands, std::vector<UINT>{101});
  // Pressed shows while held; released elsewhere sends nothing.
  QTest::mousePress(toolbar_.widget(), Qt::LeftButton, Qt::NoModifier, Centre(1));
  EXPECT_NE(toolbar_.GetButtonStyle(1) & TBBS_PRESSED, 0u);
  EXPECT_EQ(toolbar_.CapturedButton(), 1);
  QTest::mouseMove(toolbar_.widget(), Centre(3));
  EXPECT_EQ(toolbar_.GetButtonStyle(1) & TBBS_PRESSED, 0u);
  QTest::mouseRelease(toolbar_.widget(), Qt::LeftButton, Qt::NoModifier, Centre(3));
  EXPECT_EQ(frame_.commands, std::vector<UINT>{101});
  EXPECT_EQ(toolbar_.CapturedButton(), -1);
  // A disabled button takes no click.
  toolbar_.SetButtonStyle(0, TBBS_DISABLED);
  Click(0);
  EXPECT_EQ(frame_.commands, std::vector<UINT>{101});
  // A check box flips its checked state, then sends.
  toolbar_.SetButtonStyle(3, TBBS_CHECKBOX);
  Click(3);
  EXPECT_EQ(toolbar_.GetButtonStyle(3), TBBS_CHECKBOX | TBBS_CHECKED);
  EXPECT_EQ(frame_.commands, (std::vector<UINT>{101, 104}));
}

TEST_F(ControlBarsTest, IdleUpdatesButtonsAndPanes) {
  struct Case {
    BOOL save_enabled;
    int checked;
    UINT save_style;
    UINT check_style;
  };
  const Case cases[] = {{FALSE, 1, TBBS_DISABLED, TBBS_CHECKBOX | TBBS_CHECKED},
                        {TRUE, 2, 0, TBBS_CHECKBOX | TBBS_INDETERMINATE},
                        {TRUE, 0, 0, TBBS_CHECKBOX}};
  for (const auto& c : cases) {
    frame_.save_enabled = c.save_enabled;
    frame_.checked = c.checked;
    frame_.SendMessage(WM_IDLEUPDATECMDUI, TRUE);
    EXPECT_EQ(toolbar_.GetButtonStyle(1), c.save_style);
    EXPECT_EQ(toolbar_.GetButtonStyle(3), c.check_style);
  }
  EXPECT_EQ(toolbar_.GetButtonStyle(0), TBBS_BUTTON);  // no update handler: unchanged
  frame_.pane_enabled = FALSE;
  frame_.pane_text = "OVR";
  frame_.SendMessage(WM_IDLEUPDATECMDUI, TRUE);
  EXPECT_EQ(status_.GetPaneStyle(1), SBPS_DISABLED);
  EXPECT_EQ(status_.GetPaneText(1), "OVR");
  EXPECT_EQ(status_.GetPaneStyle(2), SBPS_NORMAL);
}

TEST_F(ControlBarsTest, StatusPanesByIndicator) {
  EXPECT_EQ(status_.GetCount(), 3);
  struct Case {
    UINT id;
    int index;
  };
  for (const auto& c : {Case{0, 0}, Case{201, 1}, Case{202, 2}, Case{203, -1}}) {
    EXPECT_EQ(status_.CommandToIndex(c.id), c.index) << c.id;
  }
  EXPECT_EQ(status_.GetPaneText(1), "CAP");  // first text from the indicator's string
  EXPECT_TRUE(status_.SetPaneText(2, "X"));
  EXPECT_EQ(status_.GetPaneText(2), "X");
  EXPECT_FALSE(status_.SetPaneText(3, "X"));
  EXPECT_FALSE(status_.SetPaneText(-1, "X"));
  // The stretching pane takes what the others leave; panes do not overlap
  // and end inside the bar.
  RECT client, p0, p1, p2;
  status_.GetClientRect(&client);
  status_.GetItemRect(0, &p0);
  status_.GetItemRect(1, &p1);
  status_.GetItemRect(2, &p2);
  EXPECT_EQ(p0.left, CStatusBar::kLeftBorder);
  EXPECT_EQ(p1.left, p0.right + CStatusBar::kPaneGap);
  EXPECT_EQ(p2.left, p1.right + CStatusBar::kPaneGap);
  EXPECT_EQ(p2.right, client.right - CStatusBar::kLeftBorder);
  status_.SetPaneInfo(2, 202, SBPS_POPOUT, 100);
  status_.GetItemRect(2, &p2);
  EXPECT_EQ(p2.right - p2.left, 100 + 2 * CStatusBar::kPanePadding);
  UINT id = 0, style = 0;
  int width = 0;
  status_.GetPaneInfo(2, &id, &style, &width);
  EXPECT_EQ(id, 202u);
  EXPECT_EQ(style, SBPS_POPOUT);
  EXPECT_EQ(width, 100);
  // An indicator without its string fails.
  CStatusBar other;
  ASSERT_TRUE(other.Create(&frame_, WS_CHILD | CBRS_BOTTOM, 0xE802));
  const UINT missing[] = {0, 999};
  EXPECT_FALSE(other.SetIndicators(missing, 2));
}

TEST_F(ControlBarsTest, FrameLaysOutBarsAndShowsStatusTexts) {
  RECT client;
  frame_.GetClientRect(&client);
  QRect t = toolbar_.widget()->geometry(), s = status_.widget()->geometry();
  EXPECT_EQ(t.top(), 0);
  EXPECT_EQ(t.width(), client.right);
  EXPECT_EQ(t.height(), toolbar_.CalcFixedHeight());
  EXPECT_EQ(s.bottom() + 1, client.bottom);
  EXPECT_EQ(s.height(), status_.CalcFixedHeight());
  RECT area = frame_.GetClientArea();
  EXPECT_EQ(area.top, t.height());
  EXPECT_EQ(area.bottom, client.bottom - s.height());
  // A hidden bar gives its room back; a resize lays out again.
  frame_.ShowControlBar(&toolbar_, FALSE);
  EXPECT_EQ(frame_.GetClientArea().top, 0);
  frame_.widget()->resize(500, 200);
  EXPECT_EQ(status_.widget()->geometry().bottom() + 1, 200);
  EXPECT_EQ(status_.widget()->width(), 500);
  EXPECT_EQ(frame_.GetControlBar(AFX_IDW_STATUS_BAR), &status_);
  // A command's status text goes to the first pane, up to the line feed.
  frame_.SendMessage(WM_SETMESSAGESTRING, 101);
  EXPECT_EQ(status_.GetPaneText(0), "Opens a file");
  // A destroyed bar leaves the frame.
  toolbar_.DestroyWindow();
  EXPECT_EQ(frame_.GetControlBar(AFX_IDW_TOOLBAR), nullptr);
}

TEST_F(ControlBarsTest, ButtonsDrawTheirImagesAndStates) {
  toolbar_.SetButtonStyle(1, TBBS_DISABLED);
  QImage image = toolbar_.widget()->grab().toImage();
  // Image 0 centred in button 0 (8 + 4, 3 + 3): red; button 1 disabled: its
  // green image in the shadow colour; button 3 shows image 2, blue.
  EXPECT_EQ(image.pixelColor(8 + 4 + 8, 3 + 3 + 7), QColor(255, 0, 0));
  EXPECT_EQ(image.pixelColor(32 + 4 + 8, 3 + 3 + 7), QColor(0x80, 0x80, 0x80));
  EXPECT_EQ(image.pixelColor(64 + 4 + 8, 3 + 3 + 7), QColor(0, 0, 255));
  // Raised edges: light top left, black bottom right.
  EXPECT_EQ(image.pixelColor(8, 10), QColor(255, 255, 255));
  EXPECT_EQ(image.pixelColor(31, 10), QColor(0, 0, 0));
}

// Images larger than the bitmap's cells (large buttons) are drawn from their
// cells scaled, each whole: here twice as large, so the 16 x 15 cells fill
// 32 x 30 from corner to corner.
TEST_F(ControlBarsTest, LargerImagesAreTheirCellsScaled) {
  toolbar_.SetSizes(40, 37, 32, 30);
  frame_.RecalcLayout();
  QImage image = toolbar_.widget()->grab().toImage();
  struct Corner {
    int button;
    QColor colour;
  };
  for (const Corner& c : {Corner{0, QColor(255, 0, 0)}, Corner{3, QColor(0, 0, 255)}}) {
    SCOPED_TRACE(c.button);
    RECT r;
    toolbar_.GetItemRect(c.button, &r);
    const int x = r.left + (r.right - r.left - 32) / 2;
    const int y = r.top + (r.bottom - r.top - 30) / 2;
    EXPECT_EQ(image.pixelColor(x, y), c.colour);
    EXPECT_EQ(image.pixelColor(x + 31, y + 29), c.colour);
    EXPECT_NE(image.pixelColor(x + 32, y + 15), c.colour);
  }
}

}  // namespace
}  // namespace orv::gui
