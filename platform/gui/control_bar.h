// Control bars of frames (toolbars, status bars) and the small painter they
// draw with.
//
// A control bar is a child window of its frame, placed by the frame's
// RecalcLayout at the top or bottom as its CBRS_ alignment says. At idle time
// the frame sends each bar WM_IDLEUPDATECMDUI and the bar asks the frame's
// command route about its items (OnUpdateCmdUI). Painted windows draw through
// CBarDC, a narrow painter over the window's paint event; the tip window of
// the toolbar uses the same class with a popup style.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/gui/wnd.h"

namespace orv::gui {

using COLORREF = uint32_t;  // 0x00BBGGRR

// Messages of the bars.
inline constexpr UINT WM_SETMESSAGESTRING = 0x0362;

// Window styles.
inline constexpr uint32_t WS_POPUP = 0x80000000;
inline constexpr uint32_t WS_CHILD = 0x40000000;
inline constexpr uint32_t WS_VISIBLE = 0x10000000;
inline constexpr uint32_t WS_CLIPSIBLINGS = 0x04000000;
inline constexpr uint32_t WS_BORDER = 0x00800000;

// Control bar styles: alignment and the borders drawn.
inline constexpr uint32_t CBRS_BORDER_LEFT = 0x0100;
inline constexpr uint32_t CBRS_BORDER_TOP = 0x0200;
inline constexpr uint32_t CBRS_BORDER_RIGHT = 0x0400;
inline constexpr uint32_t CBRS_BORDER_BOTTOM = 0x0800;
inline constexpr uint32_t CBRS_ALIGN_TOP = 0x2000;
inline constexpr uint32_t CBRS_ALIGN_BOTTOM = 0x8000;
inline constexpr uint32_t CBRS_TOP = CBRS_ALIGN_TOP | CBRS_BORDER_BOTTOM;
inline constexpr uint32_t CBRS_BOTTOM = CBRS_ALIGN_BOTTOM | CBRS_BORDER_TOP;

// Ids of the frame's standard bars.
inline constexpr UINT AFX_IDW_TOOLBAR = 0xE800;
inline constexpr UINT AFX_IDW_STATUS_BAR = 0xE801;

// Colours of the classic scheme the bars draw with.
inline constexpr COLORREF kColorBtnFace = 0xC0C0C0;
inline constexpr COLORREF kColorBtnShadow = 0x808080;
inline constexpr COLORREF kColorBtnHighlight = 0xFFFFFF;
inline constexpr COLORREF kColorBtnText = 0x000000;
inline constexpr COLORREF kColorGrayText = 0x808080;
// Width and height of a window border line.
inline constexpr int kBorderWidth = 1;
inline constexpr int kBorderHeight = 1;

// A font by face, height in pixels (negative: the character height, as a
// font description states it) and weight.
struct FontSpec {
  std::string face;
  int height = -12;
  int weight = 400;
};
// The bars' own font: the pinned face at 12 pixels.
FontSpec DefaultBarFont();
// Width and height of `text` in `font`.
void MeasureText(const FontSpec& font, const std::string& text, int* width, int* height);
// Pixels per logical inch vertically (LOGPIXELSY of the screen).
int ScreenPixelsPerInchY();

struct Bitmap;

// The painter handed to a painted window while it draws.
class CBarDC {
 public:
  virtual ~CBarDC() = default;
  virtual void FillSolidRect(const RECT& rect, COLORREF colour) = 0;
  // Text with its bottom at `bottom`, starting at `x`, on an opaque
  // background of `back`, cut at `clip`.
  virtual void TextOutBottom(int x, int bottom, const RECT& clip, const std::string& text,
                             COLORREF fore, COLORREF back) = 0;
  // Text centred in `rect` on one line, transparent background.
  virtual void DrawTextCentered(const RECT& rect, const std::string& text, COLORREF fore) = 0;
  // Text from the left of `rect`, centred vertically, transparent background.
  virtual void DrawTextLeft(const RECT& rect, const std::string& text, COLORREF fore) = 0;
  // Draws the part (sx, sy, w, h) of `bitmap` at (x, y); `disabled` draws
  // it embossed in the shadow colour.
  virtual void DrawBitmap(int x, int y, const Bitmap& bitmap, int sx, int sy, int w, int h,
                          bool disabled) = 0;
  virtual void SelectFont(const FontSpec& font) = 0;
  virtual void GetTextExtent(const std::string& text, int* width, int* height) = 0;
  // Drawing is limited to `rect` (IntersectClipRect) or kept out of it.
  virtual void SetClipRect(const RECT& rect) = 0;
  virtual void ExcludeClipRect(const RECT& rect) = 0;
  virtual void ResetClip() = 0;
  // Saves the clip region and font, and brings back the last saved.
  virtual void SaveDC() = 0;
  virtual void RestoreDC() = 0;
};

// A window that paints through CBarDC: a child, or a popup (WS_POPUP) that
// is a frameless top-level window that never takes activation.
class CPaintedWnd : public CWnd {
 public:
  BOOL CreatePainted(CWnd* parent, const RECT& rect, uint32_t style, UINT id);
  uint32_t GetStyle() const { return style_; }
  // Repaints now (UpdateWindow) or later (Invalidate).
  void Invalidate();
  void InvalidateRect(const RECT& rect);
  void UpdateWindow();
  // Moves and sizes the window and shows it without activation.
  void ShowNoActivate(const RECT& rect);
  // Converts a point of the client area to screen coordinates and back.
  void ClientToScreen(int* x, int* y) const;
  void ScreenToClient(int* x, int* y) const;

  // Erasing, then painting, on each paint of the window.
  virtual void OnEraseBkgnd(CBarDC& dc) {}
  virtual void OnDraw(CBarDC& dc) {}

 protected:
  uint32_t style_ = 0;
};

// A bar docked in a frame.
class CFrameWnd;

class CControlBar : public CPaintedWnd {
 public:
  CControlBar();
  // Destroys the window, which takes the bar out of its frame.
  ~CControlBar() override;

  // Makes the bar as a child of `parent` (a frame) with `style` and `id`;
  // the frame lays it out from then on.
  BOOL CreateBar(CWnd* parent, uint32_t style, UINT id);
  uint32_t GetBarStyle() const { return style_; }
  // The height the bar takes in the frame.
  virtual int CalcFixedHeight() const = 0;
  // Asks `target` (the frame) about the bar's items.
  virtual void OnUpdateCmdUI(CCmdTarget* target) {}

  LRESULT DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;
  // Fills the bar's face and draws the borders its style asks for.
  void OnEraseBkgnd(CBarDC& dc) override;
  // The window that takes the bar's commands and status texts: its frame.
  CWnd* GetOwner() const { return GetParent(); }

 protected:
  // The bar's rectangle inside the borders.
  RECT InsideRect() const;
  void PostNcDestroy() override;

 private:
  CFrameWnd* frame_ = nullptr;
};

// The cursor's last place in screen coordinates, as the bars saw it.
void GetCursorPos(int* x, int* y);
// Places the cursor (tests, and the events the bars see).
void SetCursorPos(int x, int y);
// The active top-level window, or null.
CWnd* GetActiveWindow();

}  // namespace orv::gui
