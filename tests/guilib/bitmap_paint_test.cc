// Bitmap painting and the splash window, checked pixel by pixel on memory
// contexts, and the splash's closing through the timer seam.
#include "guilib/bitmap_paint.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include "guilib/splash_wnd.h"
#include "platform/gui/resources.h"
#include "platform/gui/timers.h"
#include "platform/gui/win_app.h"
#include "platform/gui/window_styles.h"

namespace orv {
namespace {

using gui::RGB;
// Draws a generated strip of marked cells onto a small in-memory target and reads pixels back, so
// a wrong source cell, offset, placement or colour-key rule shows up as a wrong colour. The
// fixture publishes the strip as a process-wide bitmap resource, which the painter, the sized
// bitmap and the splash load by id. The splash tests add a dialog template and a hand-driven
// timer, so that ten seconds pass without waiting. Both process-wide settings point at fixture
// members and are put back after each test.
constexpr gui::UINT kStrip = 30001;
constexpr gui::UINT kSplashTemplate = 30002;
constexpr uint32_t kOlive = 0x808000;  // 0x00RRGGBB of the key colour 0x008080

// A 64 x 32 strip of 16 x 16 cells: cell n is filled with colour n * 0x10
// in red, with its top-left pixel olive (the key colour) and its pixel
// (x, y) of the cell row 3 marked by x in blue.
gui::Bitmap Strip() {
  gui::Bitmap b;
  b.width = 64;
  b.height = 32;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 64; ++x) {
      int cell = (y / 16) * 4 + x / 16;
      // Each pixel encodes its own origin: strip pixel (19, 18) is in cell 1 * 4 + 1 = 5 at (3,
      // 2), giving 0x600302. Green stays at or below 15, so no ordinary pixel can equal the key
      // colour.
      uint32_t c = uint32_t((cell + 1) * 0x10) << 16 | uint32_t(x % 16) << 8 | uint32_t(y % 16);
      if (x % 16 == 0 && y % 16 == 0) c = kOlive;
      b.pixels.push_back(c);
    }
  }
  return b;
}
// Strip pixels hold red in the high byte while a COLORREF holds it in the low one, so expected
// values must pass through here before being compared with GetPixel.
gui::COLORREF Ref(uint32_t rgb) { return RGB(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)); }
gui::COLORREF CellPixel(int cell, int x, int y) {
  if (x == 0 && y == 0) return Ref(kOlive);
  return Ref(uint32_t((cell + 1) * 0x10) << 16 | uint32_t(x) << 8 | uint32_t(y));
}

class PaintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui::EnsureTestApplication();
    resources_.AddBitmap(kStrip, Strip());
    gui::AfxSetResourceHandle(&resources_);
    ASSERT_TRUE(target_bitmap_.CreateBitmap(100, 60, 1, 32, nullptr));
    ASSERT_TRUE(target_.CreateCompatibleDC(nullptr));
    ASSERT_NE(target_.SelectObject(&target_bitmap_), nullptr);
    // Full blue occurs nowhere in the strip, whose blue stops at 15, so a pixel still showing it
    // was not painted.
    target_.FillSolidRect(0, 0, 100, 60, RGB(0, 0, 255));
  }
  void TearDown() override { gui::AfxSetResourceHandle(nullptr); }

  gui::StringTableSource resources_;
  // Declared before the context it is selected into, so the context is destroyed first.
  gui::CBitmap target_bitmap_;
  gui::CDC target_;
};

TEST_F(PaintTest, StripGridAndPlacements) {
  CBitmapPainter painter;
  painter.SetCellGrid(16, 16);
  ASSERT_EQ(painter.LoadBitmap(kStrip), 1);
  EXPECT_EQ(painter.columns(), 4);
  EXPECT_EQ(painter.rows(), 2);
  EXPECT_EQ(painter.last_index(), 7);
  // The source rectangle is in strip coordinates. Centring a 10 wide target in a 16 wide cell
  // skips (16 - 10) / 2 = 3 pixels on each side. A target larger than the cell in either direction
  // takes the whole cell in that direction and asks for stretching, as 10 x 20 does with cell 2.
  struct Case {
    gui::RECT dest;
    int index, placement;
    gui::RECT from;
    bool stretch;
  } cases[] = {
      {{0, 0, 10, 10}, 0, kPlaceCentred, {3, 3, 13, 13}, false},
      {{0, 0, 20, 20}, 0, kPlaceCentred, {0, 0, 16, 16}, true},
      {{0, 0, 16, 16}, 5, kPlaceStretched, {16, 16, 32, 32}, false},
      {{0, 0, 30, 8}, 0, kPlaceStretched, {0, 0, 16, 16}, true},
      {{0, 0, 10, 20}, 2, kPlaceTopLeft, {32, 0, 42, 16}, true},
      {{0, 0, 8, 8}, 7, kPlaceTopLeft, {48, 16, 56, 24}, false},
  };
  for (const Case& c : cases) {
    gui::RECT from{};
    bool stretch = false;
    painter.PlaceCell(c.dest, c.index, c.placement, nullptr, &from, &stretch);
    EXPECT_EQ(from.left, c.from.left);
    EXPECT_EQ(from.top, c.from.top);
    EXPECT_EQ(from.right, c.from.right);
    EXPECT_EQ(from.bottom, c.from.bottom);
    EXPECT_EQ(stretch, c.stretch) << c.index << " " << c.placement;
  }
  // Mode 3 copies: cell 5 comes from (16, 16).
  ASSERT_EQ(painter.Prepare(&target_, kPaintCopy), 1);
  ASSERT_EQ(painter.Draw(gui::RECT{10, 10, 26, 26}, 5, kPlaceTopLeft), 1);
  EXPECT_EQ(target_.GetPixel(10, 10), Ref(kOlive));
  EXPECT_EQ(target_.GetPixel(13, 12), CellPixel(5, 3, 2));
  // Right and bottom edges are exclusive, so (26, 26) lies just outside the drawn cell.
  EXPECT_EQ(target_.GetPixel(26, 26), RGB(0, 0, 255));
  // Cell 8 is one past last_index; drawing it must fail rather than read outside the grid.
  EXPECT_EQ(painter.Draw(gui::RECT{0, 0, 16, 16}, 8, kPlaceTopLeft), 0);
  painter.Release();
  EXPECT_EQ(painter.Draw(gui::RECT{0, 0, 16, 16}, 0, kPlaceTopLeft), 0);
}

TEST_F(PaintTest, KeyColourShowsBackgroundOrTarget) {
  // A patterned target: each pixel's green is its x, blue its y.
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 100; ++x) target_.SetPixel(x, y, RGB(0, uint8_t(x), uint8_t(y)));
  }
  CBitmapPainter painter;
  painter.SetCellGrid(16, 16);
  painter.SetKeyColor(0x008080);
  painter.SetBackColor(RGB(192, 192, 192));
  ASSERT_EQ(painter.LoadBitmap(kStrip), 1);
  ASSERT_EQ(painter.Prepare(&target_, kPaintPrecomposed), 1);
  ASSERT_EQ(painter.Draw(gui::RECT{20, 20, 36, 36}, 1, kPlaceTopLeft), 1);
  // Precomposed mode fills the key pixel with the back colour, so the target's pattern must not
  // show here; masked mode below leaves the pattern visible.
  EXPECT_EQ(target_.GetPixel(20, 20), RGB(192, 192, 192));
  EXPECT_EQ(target_.GetPixel(21, 20), CellPixel(1, 1, 0));
  EXPECT_EQ(target_.GetPixel(35, 35), CellPixel(1, 15, 15));
  ASSERT_EQ(painter.Prepare(&target_, kPaintMasked), 1);
  ASSERT_EQ(painter.Draw(gui::RECT{50, 30, 66, 46}, 6, kPlaceTopLeft), 1);
  EXPECT_EQ(target_.GetPixel(50, 30), RGB(0, 50, 30));
  EXPECT_EQ(target_.GetPixel(51, 31), CellPixel(6, 1, 1));
  EXPECT_EQ(target_.GetPixel(66, 30), RGB(0, 66, 30));
  // Stretched in mode 2: every key pixel of the doubled cell shows the target.
  ASSERT_EQ(painter.Draw(gui::RECT{0, 0, 32, 32}, 0, kPlaceStretched), 1);
  // Doubling turns the single key pixel (0, 0) into a 2 x 2 block, so (1, 1) must show the target
  // too.
  EXPECT_EQ(target_.GetPixel(1, 1), RGB(0, 1, 1));
  EXPECT_EQ(target_.GetPixel(31, 31), CellPixel(0, 15, 15));
}

TEST_F(PaintTest, SizedBitmapStretchesAndMovesThePoint) {
  CSizedBitmap bitmap;
  ASSERT_TRUE(bitmap.LoadBitmap(kStrip));
  gui::SIZE size{};
  bitmap.GetSize(&size);
  EXPECT_EQ(size.cx, 64);
  EXPECT_EQ(size.cy, 32);
  gui::POINT at{0, 0};
  // A zero keeps the bitmap's own measure in that direction: the height stays 32 and the width
  // becomes 100. DrawAt then moves the point right by the width it drew.
  bitmap.SetFixedSize(0, 100);
  bitmap.DrawAt(&at, &target_);
  EXPECT_EQ(at.x, 100);
  EXPECT_EQ(at.y, 0);
  // 64 stretched to 100: the last column is the strip's last one, the row
  // below the bitmap's own height is untouched.
  EXPECT_EQ(target_.GetPixel(99, 31), CellPixel(7, 15, 15));
  EXPECT_EQ(target_.GetPixel(50, 32), RGB(0, 0, 255));
  // Two zeros bring back the natural size, so the point moves from 10 to 10 + 64 = 74.
  bitmap.SetFixedSize(0, 0);
  at = gui::POINT{10, 40};
  bitmap.DrawAt(&at, &target_);
  EXPECT_EQ(at.x, 74);
  EXPECT_EQ(target_.GetPixel(11, 40), CellPixel(0, 1, 0));
}

TEST_F(PaintTest, MissingBitmapLoadsNothing) {
  CBitmapPainter painter;
  EXPECT_EQ(painter.LoadBitmap(4242), 0);
  EXPECT_EQ(painter.Prepare(&target_, kPaintCopy), 0);
  EXPECT_EQ(painter.Draw(gui::RECT{0, 0, 16, 16}, 0, kPlaceTopLeft), 0);
}

class SplashTest : public PaintTest {
 protected:
  void SetUp() override {
    PaintTest::SetUp();
    gui::DialogTemplate t;
    t.x = 0;
    t.y = 0;
    t.cx = 120;
    t.cy = 60;
    t.style = gui::WS_POPUP | gui::WS_BORDER;
    resources_.AddDialog(kSplashTemplate, t);
    // The driver is replaced before any splash exists, because a splash starts its timer while it
    // is being constructed.
    old_ = gui::SetTimerDriver(&timers_);
  }
  void TearDown() override {
    // The old driver goes back before the fixture is destroyed, since the process would otherwise
    // keep a pointer to timers_.
    gui::SetTimerDriver(old_);
    PaintTest::TearDown();
  }
  gui::ManualTimerDriver timers_;
  gui::TimerDriver* old_ = nullptr;
};

TEST_F(SplashTest, ClosesAfterTenSecondsOnceOnly) {
  CSplashWnd splash(kSplashTemplate, nullptr, kStrip, 10);
  ASSERT_NE(splash.GetSafeHwnd(), nullptr);
  EXPECT_TRUE(timers_.IsRunning(splash.GetSafeHwnd(), kSplashTimer));
  // Without item 123 the picture lies at (7, 10)-(55, 58).
  EXPECT_EQ(splash.picture_rect().left, 7);
  EXPECT_EQ(splash.picture_rect().top, 10);
  EXPECT_EQ(splash.picture_rect().right, 55);
  EXPECT_EQ(splash.picture_rect().bottom, 58);
  // The two steps pin the limit to the millisecond: 10 seconds is 10000 ms, so the window is open
  // at 9999 and closed one later.
  timers_.Advance(9999);
  EXPECT_TRUE(splash.IsOpen());
  timers_.Advance(1);
  EXPECT_FALSE(splash.IsOpen());
  EXPECT_EQ(splash.GetSafeHwnd(), nullptr);
  // Closing a second time must be harmless, as the timer has already destroyed the window.
  splash.Close();
  EXPECT_EQ(splash.GetSafeHwnd(), nullptr);
}

TEST_F(SplashTest, ClickOrKeyCloses) {
  for (gui::UINT message : {gui::WM_LBUTTONDOWN, gui::WM_KEYDOWN, gui::WM_SYSKEYDOWN}) {
    CSplashWnd splash(kSplashTemplate, nullptr, kStrip, 10);
    ASSERT_TRUE(splash.IsOpen());
    // A true result means the message was consumed. Each round needs a new splash because the
    // message closes it.
    EXPECT_TRUE(splash.PreTranslateMessage(message, 0, 0));
    EXPECT_FALSE(splash.IsOpen());
    EXPECT_EQ(splash.GetSafeHwnd(), nullptr);
  }
  CSplashWnd splash(kSplashTemplate, nullptr, kStrip, 10);
  EXPECT_FALSE(splash.PreTranslateMessage(gui::WM_TIMER + 1, 0, 0));
  EXPECT_TRUE(splash.IsOpen());
  // This click goes straight to the window's own handler instead of through PreTranslateMessage,
  // and must close it as well.
  splash.SendMessage(gui::WM_LBUTTONDOWN, 0, 0);
  EXPECT_FALSE(splash.IsOpen());
}

TEST_F(SplashTest, PaintsThePictureTransparently) {
  CSplashWnd splash(kSplashTemplate, nullptr, kStrip, 10);
  splash.ShowWindow(gui::SW_SHOWNORMAL);
  QImage image = splash.widget()->grab().toImage();
  EXPECT_TRUE(image.save(QString::fromUtf8(ORV_TEST_BIN_DIR "/splash_window.png")));
  // Cell 0 at (7, 10): its olive corner shows the button face.
  EXPECT_EQ(image.pixel(7, 10) & 0xFFFFFF, 0xC0C0C0u);
  // The mask drops the alpha byte. Window pixel (8, 10) is strip pixel (1, 0), with red 0x10 and
  // green 1.
  EXPECT_EQ(image.pixel(8, 10) & 0xFFFFFF, (0x10u << 16) | (1u << 8));
}

}  // namespace
}  // namespace orv
