// Device contexts over QPainter: a window's client area while it paints
// (CPaintDC, and CClientDC / CWindowDC during a paint), a bitmap in memory
// (CreateCompatibleDC, SelectObject of a CBitmap) and, in printer_dc.h, a
// printed page.
//
// A context keeps the drawing state the callers set (pen, brush, font,
// text and background colours, background mode, text alignment, current
// position, clip) and applies it to the painter for each call, so SaveDC and
// RestoreDC only copy that state. Qt lets a widget be painted only inside
// its paint event: a CClientDC made outside one draws into a scratch image
// of the client size (measuring works as usual) and asks the window to
// repaint, so what shows comes from the window's own WM_PAINT.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui/gdi.h"
#include "platform/gui/wnd.h"

class QPainter;
class QPaintDevice;
class QImage;

namespace orv::gui {

// Raster operations of BitBlt and StretchBlt.
inline constexpr uint32_t SRCCOPY = 0x00CC0020;
inline constexpr uint32_t SRCPAINT = 0x00EE0086;
inline constexpr uint32_t SRCAND = 0x008800C6;
inline constexpr uint32_t SRCINVERT = 0x00660046;
inline constexpr uint32_t DSTINVERT = 0x00550009;
inline constexpr uint32_t PATCOPY = 0x00F00021;
inline constexpr uint32_t PATINVERT = 0x005A0049;
inline constexpr uint32_t BLACKNESS = 0x00000042;
inline constexpr uint32_t WHITENESS = 0x00FF0062;

// Background modes.
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

// Text alignment of TextOut.
inline constexpr UINT TA_LEFT = 0;
inline constexpr UINT TA_RIGHT = 2;
inline constexpr UINT TA_CENTER = 6;
inline constexpr UINT TA_TOP = 0;
inline constexpr UINT TA_BOTTOM = 8;
inline constexpr UINT TA_BASELINE = 24;

// ExtTextOut options.
inline constexpr UINT ETO_OPAQUE = 0x0002;
inline constexpr UINT ETO_CLIPPED = 0x0004;

// DrawText formats.
inline constexpr UINT DT_LEFT = 0x0000;
inline constexpr UINT DT_CENTER = 0x0001;
inline constexpr UINT DT_RIGHT = 0x0002;
inline constexpr UINT DT_VCENTER = 0x0004;
inline constexpr UINT DT_BOTTOM = 0x0008;
inline constexpr UINT DT_WORDBREAK = 0x0010;
inline constexpr UINT DT_SINGLELINE = 0x0020;
inline constexpr UINT DT_EXPANDTABS = 0x0040;
inline constexpr UINT DT_NOCLIP = 0x0100;
inline constexpr UINT DT_CALCRECT = 0x0400;
inline constexpr UINT DT_NOPREFIX = 0x0800;
inline constexpr UINT DT_END_ELLIPSIS = 0x8000;

// GetDeviceCaps indexes.
inline constexpr int TECHNOLOGY = 2;
inline constexpr int HORZSIZE = 4;
inline constexpr int VERTSIZE = 6;
inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int BITSPIXEL = 12;
inline constexpr int PLANES = 14;
inline constexpr int NUMCOLORS = 24;
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;
inline constexpr int DT_RASDISPLAY = 1;
inline constexpr int DT_RASPRINTER = 2;

// Mapping modes: only the text mode (one logical unit is one pixel).
inline constexpr int MM_TEXT = 1;

// Clip results.
inline constexpr int NULLREGION = 1;
inline constexpr int SIMPLEREGION = 2;
inline constexpr int COMPLEXREGION = 3;
inline constexpr int RGN_ERROR = 0;

class CDC {
 public:
  CDC();
  virtual ~CDC();
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;

  // A memory context compatible with `dc` (or the screen): a 1 by 1
  // monochrome bitmap until a bitmap is selected into it.
  BOOL CreateCompatibleDC(CDC* dc);
  BOOL DeleteDC();
  bool IsPrinting() const { return printing_; }

  CGdiObject* SelectStockObject(int index);
  CPen* SelectObject(CPen* pen);
  CBrush* SelectObject(CBrush* brush);
  CFont* SelectObject(CFont* font);
  // Memory contexts only: the bitmap drawn into; null when refused.
  CBitmap* SelectObject(CBitmap* bitmap);
  CFont* GetCurrentFont() const { return state_.font; }
  CBitmap* GetCurrentBitmap() const { return bitmap_; }

  COLORREF SetTextColor(COLORREF color);
  COLORREF GetTextColor() const { return state_.text_color; }
  COLORREF SetBkColor(COLORREF color);
  COLORREF GetBkColor() const { return state_.bk_color; }
  int SetBkMode(int mode);
  int GetBkMode() const { return state_.bk_mode; }
  UINT SetTextAlign(UINT align);
  int SetMapMode(int mode);
  int GetMapMode() const { return MM_TEXT; }

  POINT MoveTo(int x, int y);
  BOOL LineTo(int x, int y);
  BOOL Polyline(const POINT* points, int count);
  BOOL Polygon(const POINT* points, int count);
  BOOL Rectangle(int left, int top, int right, int bottom);
  BOOL Rectangle(const RECT& r) { return Rectangle(r.left, r.top, r.right, r.bottom); }
  void FillRect(const RECT& rect, CBrush* brush);
  void FillSolidRect(const RECT& rect, COLORREF color);
  void FillSolidRect(int x, int y, int cx, int cy, COLORREF color);
  void Draw3dRect(const RECT& rect, COLORREF top_left, COLORREF bottom_right);
  void Draw3dRect(int x, int y, int cx, int cy, COLORREF top_left, COLORREF bottom_right);
  COLORREF SetPixel(int x, int y, COLORREF color);
  COLORREF GetPixel(int x, int y) const;

  BOOL TextOut(int x, int y, std::string_view text);
  BOOL ExtTextOut(int x, int y, UINT options, const RECT* rect, std::string_view text);
  // Draws (or with DT_CALCRECT only measures, widening `rect`) the text;
  // answers the text's height.
  int DrawText(std::string_view text, RECT* rect, UINT format);
  SIZE GetTextExtent(std::string_view text) const;
  BOOL GetTextMetrics(TEXTMETRIC* metrics) const;

  BOOL BitBlt(int x, int y, int width, int height, CDC* src, int xsrc, int ysrc, uint32_t rop);
  BOOL StretchBlt(int x, int y, int width, int height, CDC* src, int xsrc, int ysrc, int src_width,
                  int src_height, uint32_t rop);
  BOOL PatBlt(int x, int y, int width, int height, uint32_t rop);

  int IntersectClipRect(int left, int top, int right, int bottom);
  int IntersectClipRect(const RECT& r) { return IntersectClipRect(r.left, r.top, r.right, r.bottom); }
  int ExcludeClipRect(int left, int top, int right, int bottom);
  // Null restores the whole surface.
  int SelectClipRgn(const CRgn* region);
  int GetClipBox(RECT* rect) const;

  int SaveDC();
  // `level` < 0 counts back from the last save (-1: the last one).
  BOOL RestoreDC(int level);

  int GetDeviceCaps(int index) const;

  // The painter of this context (null when it has no surface).
  QPainter* painter() const { return painter_; }

 protected:
  struct State {
    CPen* pen = nullptr;
    CBrush* brush = nullptr;
    CFont* font = nullptr;
    COLORREF text_color = RGB(0, 0, 0);
    COLORREF bk_color = RGB(255, 255, 255);
    int bk_mode = OPAQUE;
    UINT align = TA_LEFT | TA_TOP;
    POINT position{0, 0};
    bool clipped = false;
    std::shared_ptr<QRegion> clip;
  };

  // Makes the context draw through `painter` on `device`, owning the painter
  // when `owned`.
  void AttachPainter(QPainter* painter, QPaintDevice* device, bool owned);
  void ReleasePainter();
  // The size of the drawing surface in pixels.
  virtual SIZE SurfaceSize() const;
  // Called with each piece of text drawn (for the printer's record list).
  virtual void OnTextDrawn(int x, int y, std::string_view text) {}
  // Applies the state's pen, brush, font and clip to the painter.
  void Prepare(bool with_pen, bool with_brush) const;

  bool printing_ = false;
  State state_;

 private:
  // The brush as Qt paints it here (monochrome patterns in the text and
  // background colours).
  bool FillWith(const RECT& rect, const CBrush* brush, uint32_t rop);
  QImage SourceImage(CDC* src, int x, int y, int width, int height) const;
  void Blit(const QImage& source, int x, int y, int width, int height, uint32_t rop);
  void LineSegment(POINT from, POINT to);
  // Intersects the clip with `rect`, or takes `rect` out of it.
  int CombineClip(const RECT& rect, bool intersect);

  QPainter* painter_ = nullptr;
  QPaintDevice* device_ = nullptr;
  bool owns_painter_ = false;
  bool memory_ = false;
  CBitmap* bitmap_ = nullptr;
  std::unique_ptr<CBitmap> default_bitmap_;
  std::vector<State> saved_;
  friend class CBitmap;
};

// The client area of a window: during the window's paint the paint's own
// surface, otherwise a scratch image (see above).
class CClientDC : public CDC {
 public:
  explicit CClientDC(CWnd* wnd);
  ~CClientDC() override;

 protected:
  SIZE SurfaceSize() const override;

 private:
  CWnd* wnd_;
  std::unique_ptr<QImage> scratch_;
};

// The whole window; the layer's windows have no frame of their own to
// paint, so this is the client area.
class CWindowDC : public CClientDC {
 public:
  explicit CWindowDC(CWnd* wnd) : CClientDC(wnd) {}
};

// The context of a window's WM_PAINT (the surface of its Qt paint event).
class CPaintDC : public CClientDC {
 public:
  explicit CPaintDC(CWnd* wnd);
  RECT m_rcPaint{};  // the area to paint
};

// The context a window paints into while its Qt paint event runs, or null.
CDC* ActivePaintDC(const CWnd* wnd);

}  // namespace orv::gui

// void OnPaint()
#define ON_WM_PAINT() \
  {::orv::gui::WM_PAINT, 0, 0, ORV_MAP_THUNK(self_->OnPaint(); return 0;), ::orv::gui::kMapMessage},
// BOOL OnEraseBkgnd(CDC* dc)
#define ON_WM_ERASEBKGND()                                                                      \
  {::orv::gui::WM_ERASEBKGND, 0, 0,                                                             \
   ORV_MAP_THUNK(return self_->OnEraseBkgnd(reinterpret_cast<::orv::gui::CDC*>(w_));),          \
   ::orv::gui::kMapMessage},
