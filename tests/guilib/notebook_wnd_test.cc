// The notebook window: page ids and areas, mnemonics and placements as a
// table of the edge cases, selection by click and by Alt+letter, pixel
// probes of the page frame and tab outlines, and a three-page screenshot
// with layout checks.
#include "guilib/notebook_wnd.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>
#include <QtTest/QTest>

#include <string>
#include <vector>

#include "platform/gui/win_app.h"
#include "platform/gui/window_styles.h"

namespace orv {
namespace {

class TestPage : public gui::CView {
  DECLARE_DYNCREATE(TestPage)
};
IMPLEMENT_DYNCREATE(TestPage)

// A page whose window refuses to be made.
class FailingPage : public gui::CView {
  DECLARE_DYNCREATE(FailingPage)

 public:
  int OnCreate() { return -1; }
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(FailingPage)
BEGIN_MESSAGE_MAP(FailingPage, gui::CView)
ON_WM_CREATE()
END_MESSAGE_MAP()

class RecordingNotebook : public CNotebookWnd {
 public:
  std::vector<std::pair<gui::CWnd*, gui::CWnd*>> changes;
  gui::BOOL OnPageChanged(gui::CWnd* old_page, gui::CWnd* new_page) override {
    changes.emplace_back(old_page, new_page);
    return gui::TRUE;
  }
};

constexpr uint32_t kFrameColour = 0x000000;
constexpr uint32_t kFaceColour = 0xC0C0C0;
constexpr uint32_t kLightColour = 0xFFFFFF;

class NotebookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui::EnsureTestApplication();
    ASSERT_TRUE(frame_.Create(nullptr, gui::RECT{0, 0, 400, 300}, "notebook"));
    frame_.ShowWindow(gui::SW_SHOW);
    ASSERT_TRUE(notebook_.Create(&frame_, gui::RECT{0, 0, 400, 300}, nullptr));
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    notebook_.DestroyWindow();
    frame_.DestroyWindow();
  }
  gui::CWnd* Add(const char* label, int extent = 130, const gui::CRuntimeClass* cls = RUNTIME_CLASS(TestPage)) {
    return notebook_.AddPage(cls, nullptr, label, gui::FALSE, gui::FALSE, extent);
  }
  bool Hidden(gui::CWnd* page) const { return page->widget()->isHidden(); }
  QImage Shot() {
    notebook_.widget()->repaint();
    return notebook_.widget()->grab().toImage();
  }
  static uint32_t At(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }
  void Key(char c) { notebook_.OnSysCommandKey(gui::SC_KEYMENU, gui::LPARAM(c)); }

  gui::CFrameWnd frame_;
  RecordingNotebook notebook_;
};

TEST_F(NotebookTest, PagesTakeIdsAndTheAreaOfThePlacement) {
  EXPECT_EQ(notebook_.current_index(), -1);
  EXPECT_EQ(Add(nullptr), nullptr);
  gui::CWnd* first = Add("&First");
  gui::CWnd* second = Add("&Second");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // A page that cannot be made leaves the count and the index as they were.
  EXPECT_EQ(Add("Broken", 130, RUNTIME_CLASS(FailingPage)), nullptr);
  EXPECT_EQ(notebook_.tab_count(), 2);
  EXPECT_EQ(notebook_.current_index(), 1);
  EXPECT_EQ(first->GetDlgCtrlID(), 0xE901u);
  EXPECT_EQ(second->GetDlgCtrlID(), 0xE902u);
  EXPECT_TRUE(Hidden(first));
  EXPECT_EQ(first->GetStyle(), gui::WS_CHILD);
  notebook_.OnInitialUpdate();
  EXPECT_EQ(notebook_.tab_depth(), 25);
  EXPECT_EQ(notebook_.current_index(), 0);
  EXPECT_EQ(notebook_.current_page(), first);
  EXPECT_FALSE(Hidden(first));
  EXPECT_TRUE(Hidden(second));
  EXPECT_EQ(frame_.GetActiveView(), first);
  // Margin 7, depth 25, 400 by 300: every page at (12, 37, 388, 288).
  for (gui::CWnd* page : {first, second}) {
    QRect g = page->widget()->geometry();
    EXPECT_EQ(g, QRect(QPoint(12, 37), QPoint(387, 287)));
  }
  // A page added after the initial update counts on from the selection.
  gui::CWnd* later = Add("&Later");
  EXPECT_EQ(later->GetDlgCtrlID(), 0xE902u);
  EXPECT_EQ(notebook_.current_index(), 1);
  // The side placements move the page area beside the tab column.
  notebook_.SetPlacement(3);
  EXPECT_EQ(first->widget()->geometry(), QRect(QPoint(12, 12), QPoint(400 - 7 - 25 - 5 - 1, 287)));
  notebook_.SetMargin(10);
  EXPECT_EQ(first->widget()->geometry().topLeft(), QPoint(15, 15));
}

TEST_F(NotebookTest, MnemonicsAndPlacementEdgeCases) {
  struct Case {
    const char* label;
    char mnemonic;
    const char* side;  // label on a side placement
    const char* back;  // label after returning to the top
  };
  const Case cases[] = {
      {"&Setup", 'S', "Setup", "&Setup"},
      {"Op&tions", 'T', "Options", "Op&tions"},
      {"Last&", 0, "Last&", "Last&"},            // a final '&' is no mark and stays
      {"Ad&dress D", 'D', "Address D", "A&ddress D"},  // back before the first D
      {"X&Y&", 'Y', "XY&", "XY&"},               // a label that kept an '&' gets none back
  };
  for (const Case& c : cases) ASSERT_NE(Add(c.label), nullptr) << c.label;
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(notebook_.tab(int(i)).mnemonic, cases[i].mnemonic) << cases[i].label;
    EXPECT_EQ(notebook_.tab(int(i)).label, cases[i].label);
  }
  notebook_.OnInitialUpdate();
  notebook_.SetPlacement(1);
  EXPECT_EQ(notebook_.escapement(), 900);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(notebook_.tab(int(i)).label, cases[i].side);
  notebook_.SetPlacement(4);
  EXPECT_EQ(notebook_.escapement(), -900);
  notebook_.SetPlacement(7);  // outside 1..4: the top
  EXPECT_EQ(notebook_.placement(), 0);
  EXPECT_EQ(notebook_.escapement(), 0);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(notebook_.tab(int(i)).label, cases[i].back);
  // Unchanged: 7 counts as 0, so nothing moves twice.
  notebook_.SetPlacement(9);
  EXPECT_EQ(notebook_.tab(0).label, "&Setup");
  // A page added on a side placement keeps its mnemonic without the mark.
  notebook_.SetPlacement(2);
  Add("&Extra");
  EXPECT_EQ(notebook_.tab(5).label, "Extra");
  EXPECT_EQ(notebook_.tab(5).mnemonic, 'E');
}

TEST_F(NotebookTest, AltLetterSelectsTheFirstEnabledTab) {
  gui::CWnd* first = Add("&Setup");
  gui::CWnd* second = Add("Op&tions");
  notebook_.OnInitialUpdate();
  EXPECT_EQ(notebook_.OnSysCommandKey(gui::SC_KEYMENU, 't'), 1);
  EXPECT_EQ(notebook_.current_page(), second);
  ASSERT_EQ(notebook_.changes.size(), 1u);
  EXPECT_EQ(notebook_.changes[0], std::make_pair(first, second));
  // Only the key-menu command (low four bits aside) with a bare character.
  EXPECT_EQ(notebook_.OnSysCommandKey(gui::SC_KEYMENU | 0x5, 's'), 1);
  EXPECT_EQ(notebook_.current_page(), first);
  EXPECT_EQ(notebook_.OnSysCommandKey(0xF020, 't'), 0);
  EXPECT_EQ(notebook_.OnSysCommandKey(gui::SC_KEYMENU, 0x10074), 0);
  EXPECT_EQ(notebook_.OnSysCommandKey(gui::SC_KEYMENU, 'x'), 0);
  EXPECT_EQ(notebook_.OnSysCommandKey(gui::SC_KEYMENU, 0), 0);
  notebook_.EnablePage(1, gui::FALSE);
  EXPECT_EQ(notebook_.OnSysCommandKey(gui::SC_KEYMENU, 't'), 0);
  EXPECT_EQ(notebook_.current_page(), first);
  // The current page's tab cannot be disabled; indexes outside do nothing.
  notebook_.EnablePage(0, gui::FALSE);
  EXPECT_EQ(notebook_.tab(0).enabled, 1);
  notebook_.EnablePage(5, gui::FALSE);
  notebook_.SelectPage(-1);
  notebook_.SelectPage(2);
  EXPECT_EQ(notebook_.current_page(), first);
}

TEST_F(NotebookTest, ClicksSelectEnabledTabsOnly) {
  Add("&One");
  gui::CWnd* second = Add("&Two");
  gui::CWnd* third = Add("T&hree");
  notebook_.OnInitialUpdate();
  notebook_.EnablePage(2, gui::FALSE);
  // Tabs along the top from x = 7: 7..137, 137..267, 267..397.
  QTest::mouseClick(notebook_.widget(), Qt::LeftButton, {}, QPoint(300, 20));
  EXPECT_EQ(notebook_.current_index(), 0);
  EXPECT_NE(notebook_.current_page(), third);
  QTest::mouseClick(notebook_.widget(), Qt::LeftButton, {}, QPoint(200, 20));
  EXPECT_EQ(notebook_.current_page(), second);
  EXPECT_EQ(notebook_.current_index(), 1);
  // Selecting the current tab again calls no change but re-activates it.
  size_t changes = notebook_.changes.size();
  frame_.SetActiveView(nullptr);
  notebook_.SelectPage(1);
  EXPECT_EQ(notebook_.changes.size(), changes);
  EXPECT_EQ(frame_.GetActiveView(), second);
  // A click beside the tabs makes the current page active again.
  frame_.SetActiveView(nullptr);
  QTest::mouseClick(notebook_.widget(), Qt::LeftButton, {}, QPoint(200, 200));
  EXPECT_EQ(frame_.GetActiveView(), second);
  // Side column: tabs run down the left edge from y = 7; the top row is
  // still tried when the column finds nothing.
  notebook_.SetPlacement(1);
  QTest::mouseClick(notebook_.widget(), Qt::LeftButton, {}, QPoint(15, 20));
  EXPECT_EQ(notebook_.current_index(), 0);
  QTest::mouseClick(notebook_.widget(), Qt::LeftButton, {}, QPoint(200, 20));
  EXPECT_EQ(notebook_.current_index(), 1);
}

TEST_F(NotebookTest, EmptyNotebookDrawsTheFrameWithoutItsTopEdge) {
  notebook_.OnInitialUpdate();
  EXPECT_EQ(notebook_.current_index(), 0);
  EXPECT_EQ(notebook_.current_page(), nullptr);
  QImage shot = Shot();
  const int m = 7, d = 25;
  EXPECT_EQ(At(shot, 200, 150), kFaceColour);
  EXPECT_EQ(At(shot, m, 150), kFrameColour);           // left edge
  EXPECT_EQ(At(shot, 200, 300 - m), kFrameColour);     // bottom edge
  EXPECT_EQ(At(shot, 400 - m, 150), kFrameColour);     // right edge
  EXPECT_EQ(At(shot, 200, m + d), kFaceColour);        // no top edge
  EXPECT_EQ(At(shot, m + 1, 150), kLightColour);       // highlight inside the left edge
}

TEST_F(NotebookTest, ThreePageScreenshotWithLayoutChecks) {
  const char* labels[] = {"&General", "&Media", "&Rotation"};
  std::vector<gui::CWnd*> pages;
  const int m = 7, d = 25, e = 120;
  for (const char* label : labels) pages.push_back(Add(label, e));
  notebook_.OnInitialUpdate();
  notebook_.SelectPage(1);
  QImage shot = Shot();
  ASSERT_TRUE(shot.save("notebook_three_pages.png"));
  // Tab outlines: top edges at y = m, corners cut, the selected tab open
  // towards its page while the frame's top edge runs under the others.
  for (int i = 0; i < 3; ++i) {
    int x = m + i * e;
    EXPECT_EQ(At(shot, x + e / 2, m), kFrameColour) << i;
    EXPECT_EQ(At(shot, x, m + 6), kFrameColour) << i;
    EXPECT_EQ(At(shot, x + 1, m + 1), kFaceColour) << i;  // cut corner
    EXPECT_EQ(At(shot, x + 20, m + d), i == 1 ? kFaceColour : kFrameColour) << i;
  }
  EXPECT_EQ(At(shot, 200, 150), kFaceColour);  // the page area
  // Layout: pages inside the client area and inside the frame, tabs side by
  // side within the strip, every label narrower than its tab.
  gui::RECT client;
  notebook_.GetClientRect(&client);
  gui::RECT area = notebook_.PageArea();
  for (gui::CWnd* page : pages) {
    QRect g = page->widget()->geometry();
    EXPECT_GE(g.left(), m + 1);
    EXPECT_GE(g.top(), m + d + 1);
    EXPECT_LE(g.right(), client.right - m - 1);
    EXPECT_LE(g.bottom(), client.bottom - m - 1);
    EXPECT_EQ(g.width(), area.right - area.left);
  }
  gui::CClientDC dc(&notebook_);
  dc.SelectObject(notebook_.bold_font());
  for (int i = 0; i < 3; ++i) {
    gui::RECT r = notebook_.TabRect(i);
    if (i > 0) {
      EXPECT_EQ(r.left, notebook_.TabRect(i - 1).right);
    }
    EXPECT_LE(r.right, client.right - m);
    gui::RECT text{0, 0, 0, 0};
    dc.DrawText(notebook_.tab(i).label, &text, gui::DT_SINGLELINE | gui::DT_CALCRECT);
    EXPECT_LT(text.right + 8, r.right - r.left) << labels[i];
    EXPECT_LT(text.bottom, d) << labels[i];
  }
}

TEST_F(NotebookTest, FlatAndSideStylesDrawTheirEdges) {
  Add("&One");
  Add("&Two");
  notebook_.OnInitialUpdate();
  const int m = 7, d = 25, e = 130;
  notebook_.SetTabStyle(0);
  QImage flat = Shot();
  EXPECT_EQ(At(flat, m + 60, m - 1), kLightColour);      // the selected tab stands higher
  EXPECT_EQ(At(flat, m + e + 60, m + 1), kLightColour);  // the others start lower
  EXPECT_EQ(At(flat, m + e + 60, m - 1), kFaceColour);
  EXPECT_EQ(At(flat, m + e + 60, m + d - 1), kLightColour);  // baseline beside the selected tab
  // Style 0 turns into style 1 on placement 1.
  notebook_.SetPlacement(1);
  notebook_.SetFramed(gui::TRUE);
  QImage side = Shot();
  side.save("notebook_side_tabs.png");
  EXPECT_EQ(notebook_.tab_style(), 1);
  EXPECT_EQ(At(side, m, m + 60), kFrameColour);       // outer edge of the first tab
  EXPECT_EQ(At(side, m, m + 1), kFaceColour);         // cut corner
  EXPECT_EQ(At(side, m + d, 250), kFrameColour);      // the page frame's left edge
  EXPECT_EQ(At(side, 400 - m - 1, 150), kFrameColour);
  EXPECT_EQ(At(side, 200, 150), kFaceColour);
  // The labels lie inside their tabs, centred along them (ink rows only
  // well inside each tab), upward on the left and downward on the right.
  auto check_labels = [&](const QImage& image, int x0, int x1) {
    for (int i = 0; i < 2; ++i) {
      gui::RECT r = notebook_.TabRect(i);
      int first = 10000, last = -1;
      for (int y = r.top + 6; y < r.bottom - 6; ++y)
        for (int x = x0; x < x1; ++x)
          if (At(image, x, y) == kFrameColour) first = std::min(first, y), last = std::max(last, y);
      EXPECT_GT(first, r.top + 20) << i;
      EXPECT_LT(last, r.bottom - 20) << i;
      EXPECT_LT(std::abs((first + last) / 2 - (r.top + r.bottom) / 2), 6) << i;
    }
  };
  check_labels(side, m + 4, m + d - 3);
  notebook_.SetPlacement(3);
  QImage right = Shot();
  right.save("notebook_right_tabs.png");
  EXPECT_EQ(At(right, 400 - m - 1, m + 60), kFrameColour);  // outer edge on the right
  check_labels(right, 400 - m - d + 3, 400 - m - 4);
}

}  // namespace
}  // namespace orv
