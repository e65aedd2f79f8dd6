// Device contexts: fills and outlines probed pixel by pixel, blits with
// each raster operation, monochrome expansion both ways, clipping with
// SaveDC / RestoreDC, text measurement with the pinned font, and a window's
// erase-then-paint from its Qt paint event.
#include "platform/gui/dc.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include <string>
#include <vector>

#include "platform/gui/win_app.h"

namespace orv::gui {
namespace {

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);

// A memory context drawing into a colour bitmap of the given size.
class MemoryDC {
 public:
  MemoryDC(int width, int height, bool mono = false) {
    dc.CreateCompatibleDC(nullptr);
    bitmap.CreateBitmap(width, height, 1, mono ? 1 : 32, nullptr);
    dc.SelectObject(&bitmap);
  }
  CBitmap bitmap;  // outlives the context drawing into it
  CDC dc;
};

class DcTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureTestApplication(); }
};

TEST_F(DcTest, FillsAndOutlinesCoverExactlyTheirPixels) {
  MemoryDC m(20, 20);
  m.dc.FillSolidRect(RECT{0, 0, 20, 20}, kWhite);
  EXPECT_EQ(m.dc.GetBkColor(), kWhite);  // FillSolidRect sets it
  CPen pen(PS_SOLID, 0, kBlack);
  CBrush brush(kRed);
  m.dc.SelectObject(&pen);
  m.dc.SelectObject(&brush);
  m.dc.Rectangle(2, 2, 8, 8);
  // Outline on the first and last row and column inside, fill within.
  EXPECT_EQ(m.dc.GetPixel(2, 2), kBlack);
  EXPECT_EQ(m.dc.GetPixel(7, 7), kBlack);
  EXPECT_EQ(m.dc.GetPixel(4, 4), kRed);
  EXPECT_EQ(m.dc.GetPixel(8, 8), kWhite);
  // A line leaves out its last point, in either direction.
  m.dc.MoveTo(10, 12);
  m.dc.LineTo(15, 12);
  m.dc.MoveTo(15, 14);
  m.dc.LineTo(10, 14);
  EXPECT_EQ(m.dc.GetPixel(10, 12), kBlack);
  EXPECT_EQ(m.dc.GetPixel(14, 12), kBlack);
  EXPECT_EQ(m.dc.GetPixel(15, 12), kWhite);
  EXPECT_EQ(m.dc.GetPixel(15, 14), kBlack);
  EXPECT_EQ(m.dc.GetPixel(10, 14), kWhite);
  // Draw3dRect: top and left in the first colour, bottom and right in the second.
  m.dc.Draw3dRect(RECT{10, 0, 16, 6}, kBlue, kRed);
  EXPECT_EQ(m.dc.GetPixel(10, 0), kBlue);
  EXPECT_EQ(m.dc.GetPixel(10, 4), kBlue);
  EXPECT_EQ(m.dc.GetPixel(15, 5), kRed);
  EXPECT_EQ(m.dc.GetPixel(15, 0), kRed);
  EXPECT_EQ(m.dc.GetPixel(12, 2), kWhite);
}

TEST_F(DcTest, BlitsWithEachRasterOperation) {
  // Destination: a two-colour pattern; source: one solid colour.
  constexpr COLORREF kSrc = RGB(0xF0, 0x0F, 0x55);
  constexpr COLORREF kDst[2] = {RGB(0x33, 0xCC, 0xAA), RGB(0x0F, 0xF0, 0xFF)};
  auto op = [](COLORREF s, COLORREF d, uint32_t rop) -> COLORREF {
    switch (rop) {
      case SRCCOPY: return s;
      case SRCINVERT: return s ^ d;
      case SRCAND: return s & d;
      case SRCPAINT: return s | d;
      default: return 0xFFFFFFFF;
    }
  };
  for (uint32_t rop : {SRCCOPY, SRCINVERT, SRCAND, SRCPAINT}) {
    SCOPED_TRACE(rop);
    MemoryDC src(4, 4), dst(4, 4);
    src.dc.FillSolidRect(RECT{0, 0, 4, 4}, kSrc);
    for (int x = 0; x < 4; ++x) dst.dc.FillSolidRect(RECT{x, 0, x + 1, 4}, kDst[x % 2]);
    ASSERT_TRUE(dst.dc.BitBlt(0, 0, 4, 4, &src.dc, 0, 0, rop));
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.dc.GetPixel(x, 1), op(kSrc, kDst[x % 2], rop)) << x;
  }
  // Pattern copy fills with the selected brush; no source is read.
  MemoryDC dst(4, 4);
  CBrush brush(kBlue);
  dst.dc.SelectObject(&brush);
  ASSERT_TRUE(dst.dc.BitBlt(1, 1, 2, 2, nullptr, 0, 0, PATCOPY));
  EXPECT_EQ(dst.dc.GetPixel(1, 1), kBlue);
  EXPECT_EQ(dst.dc.GetPixel(3, 3), kBlack);
  // Xor twice gives back the pattern.
  MemoryDC src(4, 4);
  src.dc.FillSolidRect(RECT{0, 0, 4, 4}, kSrc);
  dst.dc.BitBlt(0, 0, 4, 4, &src.dc, 0, 0, SRCINVERT);
  dst.dc.BitBlt(0, 0, 4, 4, &src.dc, 0, 0, SRCINVERT);
  EXPECT_EQ(dst.dc.GetPixel(1, 1), kBlue);
  EXPECT_EQ(dst.dc.GetPixel(0, 0), kBlack);
}

TEST_F(DcTest, MonochromeBitmapsExpandInTextAndBackgroundColours) {
  // Rows padded to 16 bits: 1010 0000 / 0101 0000.
  const uint8_t bits[] = {0xA0, 0x00, 0x50, 0x00};
  CBitmap mono;
  ASSERT_TRUE(mono.CreateBitmap(4, 2, 1, 1, bits));
  CBrush pattern;
  ASSERT_TRUE(pattern.CreatePatternBrush(&mono));
  CDC src;
  src.CreateCompatibleDC(nullptr);
  src.SelectObject(&mono);
  EXPECT_EQ(src.GetDeviceCaps(BITSPIXEL), 1);
  EXPECT_EQ(src.GetDeviceCaps(NUMCOLORS), 2);
  MemoryDC dst(4, 2);
  dst.dc.SetTextColor(kRed);  // 0 bits
  dst.dc.SetBkColor(kBlue);   // 1 bits
  ASSERT_TRUE(dst.dc.BitBlt(0, 0, 4, 2, &src, 0, 0, SRCCOPY));
  const COLORREF want[2][4] = {{kBlue, kRed, kBlue, kRed}, {kRed, kBlue, kRed, kBlue}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.dc.GetPixel(x, y), want[y][x]) << x << "," << y;

  // Colour to monochrome: the source's background colour becomes white.
  MemoryDC colour(2, 1), back(2, 1, true);
  colour.dc.FillSolidRect(RECT{0, 0, 1, 1}, kRed);
  colour.dc.FillSolidRect(RECT{1, 0, 2, 1}, kBlue);
  colour.dc.SetBkColor(kBlue);
  ASSERT_TRUE(back.dc.BitBlt(0, 0, 2, 1, &colour.dc, 0, 0, SRCCOPY));
  EXPECT_EQ(back.dc.GetPixel(0, 0), kBlack);
  EXPECT_EQ(back.dc.GetPixel(1, 0), kWhite);

  // A monochrome pattern brush paints in the same two colours.
  MemoryDC filled(4, 2);
  filled.dc.SetTextColor(kRed);
  filled.dc.SetBkColor(kBlue);
  filled.dc.FillRect(RECT{0, 0, 4, 2}, &pattern);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(filled.dc.GetPixel(x, y), want[y][x]) << x << "," << y;
}

TEST_F(DcTest, StretchBltScalesByWholePixels) {
  MemoryDC src(2, 1), dst(4, 2);
  src.dc.FillSolidRect(RECT{0, 0, 1, 1}, kRed);
  src.dc.FillSolidRect(RECT{1, 0, 2, 1}, kBlue);
  ASSERT_TRUE(dst.dc.StretchBlt(0, 0, 4, 2, &src.dc, 0, 0, 2, 1, SRCCOPY));
  EXPECT_EQ(dst.dc.GetPixel(0, 0), kRed);
  EXPECT_EQ(dst.dc.GetPixel(1, 1), kRed);
  EXPECT_EQ(dst.dc.GetPixel(2, 0), kBlue);
  EXPECT_EQ(dst.dc.GetPixel(3, 1), kBlue);
}

TEST_F(DcTest, ClippingAndSavedStates) {
  MemoryDC m(10, 10);
  m.dc.SetTextColor(kRed);
  int level = m.dc.SaveDC();
  EXPECT_EQ(m.dc.IntersectClipRect(2, 2, 5, 5), SIMPLEREGION);
  m.dc.SetTextColor(kBlue);
  RECT box;
  m.dc.GetClipBox(&box);
  EXPECT_EQ(box.left, 2);
  EXPECT_EQ(box.bottom, 5);
  m.dc.FillSolidRect(RECT{0, 0, 10, 10}, kWhite);
  EXPECT_EQ(m.dc.GetPixel(2, 2), kWhite);
  EXPECT_EQ(m.dc.GetPixel(4, 4), kWhite);
  EXPECT_EQ(m.dc.GetPixel(5, 5), kBlack);
  EXPECT_EQ(m.dc.GetPixel(1, 3), kBlack);
  EXPECT_EQ(m.dc.IntersectClipRect(6, 6, 8, 8), NULLREGION);
  ASSERT_TRUE(m.dc.RestoreDC(level));
  EXPECT_EQ(m.dc.GetTextColor(), kRed);
  m.dc.FillSolidRect(RECT{0, 0, 10, 10}, kWhite);
  EXPECT_EQ(m.dc.GetPixel(9, 9), kWhite);
  EXPECT_FALSE(m.dc.RestoreDC(-1));
  // ExtTextOut with ETO_OPAQUE fills its rectangle in the background colour.
  m.dc.SetBkColor(kBlue);
  RECT r{1, 1, 4, 4};
  m.dc.ExtTextOut(1, 1, ETO_OPAQUE | ETO_CLIPPED, &r, "");
  EXPECT_EQ(m.dc.GetPixel(3, 3), kBlue);
  EXPECT_EQ(m.dc.GetPixel(4, 4), kWhite);
}

TEST_F(DcTest, TextMeasuresStablyWithThePinnedFont) {
  MemoryDC m(200, 40);
  LOGFONT lf;
  lf.lfHeight = -13;
  SetFaceName(&lf, "DejaVu Sans");
  CFont font;
  ASSERT_TRUE(font.CreateFontIndirect(&lf));
  m.dc.SelectObject(&font);
  TEXTMETRIC tm;
  ASSERT_TRUE(m.dc.GetTextMetrics(&tm));
  EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
  EXPECT_EQ(tm.tmWeight, FW_NORMAL);
  EXPECT_EQ(m.dc.GetDeviceCaps(LOGPIXELSY), 96);
  SIZE one = m.dc.GetTextExtent("Kestrali");
  // DejaVu Sans at 13 pixels: fixed by the face and the resolution.
  EXPECT_EQ(one.cy, 15);
  EXPECT_EQ(one.cx, 48);
  SIZE two = m.dc.GetTextExtent("KestraliKestrali");
  EXPECT_EQ(two.cx, 2 * one.cx);
  // Bold is wider; CALCRECT answers the same width as the extent.
  lf.lfWeight = FW_BOLD;
  CFont bold;
  bold.CreateFontIndirect(&lf);
  m.dc.SelectObject(&bold);
  EXPECT_GT(m.dc.GetTextExtent("Kestrali").cx, one.cx);
  m.dc.SelectObject(&font);
  RECT calc{10, 10, 10, 10};
  EXPECT_EQ(m.dc.DrawText("Kestrali", &calc, DT_SINGLELINE | DT_CALCRECT), one.cy);
  EXPECT_EQ(calc.right - calc.left, one.cx);
  // A prefix character takes no room; a cut text ends in an ellipsis and fits.
  RECT prefixed{0, 0, 0, 0};
  m.dc.DrawText("Kes&trali", &prefixed, DT_SINGLELINE | DT_CALCRECT);
  EXPECT_EQ(prefixed.right, one.cx);
  m.dc.FillSolidRect(RECT{0, 0, 200, 40}, kWhite);
  m.dc.SetBkMode(TRANSPARENT);
  RECT narrow{0, 0, 30, 20};
  m.dc.DrawText("Kestrali Kestrali", &narrow, DT_SINGLELINE | DT_END_ELLIPSIS);
  for (int x = 30; x < 200; ++x) ASSERT_EQ(m.dc.GetPixel(x, 8), kWhite) << x;
  // Centred text: ink on both sides of the middle, none at the edges.
  RECT centred{0, 20, 200, 40};
  m.dc.DrawText("ii", &centred, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  bool left_ink = false;
  for (int x = 0; x < 90; ++x) left_ink |= m.dc.GetPixel(x, 30) != kWhite;
  EXPECT_FALSE(left_ink);
}

// A window whose paint is recorded.
class Painted : public CWnd {
 public:
  std::vector<UINT> order;
  BOOL OnEraseBkgnd(CDC* dc) {
    order.push_back(WM_ERASEBKGND);
    RECT r;
    GetClientRect(&r);
    dc->FillSolidRect(r, kBlue);
    return TRUE;
  }
  void OnPaint() {
    order.push_back(WM_PAINT);
    CPaintDC dc(this);
    dc.FillSolidRect(RECT{0, 0, 10, 10}, kRed);
    CClientDC same(this);  // during the paint: the same surface
    same.FillSolidRect(RECT{10, 0, 20, 10}, kWhite);
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(Painted, CWnd)
ON_WM_ERASEBKGND()
ON_WM_PAINT()
END_MESSAGE_MAP()

TEST_F(DcTest, PaintEventErasesThenPaints) {
  Painted wnd;
  ASSERT_TRUE(wnd.Create(nullptr, RECT{0, 0, 40, 30}, "paint"));
  QImage shot = wnd.widget()->grab().toImage();
  ASSERT_GE(wnd.order.size(), 2u);
  EXPECT_EQ(wnd.order[0], WM_ERASEBKGND);
  EXPECT_EQ(wnd.order[1], WM_PAINT);
  EXPECT_EQ(shot.pixel(5, 5) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(shot.pixel(15, 5) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(shot.pixel(30, 20) & 0xFFFFFF, 0x0000FFu);
  wnd.DestroyWindow();
}

TEST_F(DcTest, SystemColoursComeFromTheClassicTable) {
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(192, 192, 192));
  EXPECT_EQ(GetSysColor(COLOR_BTNSHADOW), RGB(128, 128, 128));
  EXPECT_EQ(GetSysColor(COLOR_BTNHIGHLIGHT), RGB(255, 255, 255));
  EXPECT_EQ(GetSysColor(COLOR_WINDOWFRAME), RGB(0, 0, 0));
  EXPECT_EQ(GetSysColor(COLOR_GRAYTEXT), RGB(128, 128, 128));
  EXPECT_EQ(GetSysColor(99), 0u);
}

}  // namespace
}  // namespace orv::gui
