// Control bars of frames (toolbars, status bars) and the painted windows
// they are.
//
// A control bar is a child window of its frame, placed by the frame's
// RecalcLayout at the top or bottom as its CBRS_ alignment says. At idle time
// the frame sends each bar WM_IDLEUPDATECMDUI and the bar asks the frame's
// command route about its items (OnUpdateCmdUI). A painted window erases and
// draws through a device context on each paint; the tip window of the
// toolbar is one with a popup style.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/gui/dc.h"
#include "platform/gui/gdi.h"
#include "platform/gui/window_styles.h"
#include "platform/gui/wnd.h"

namespace orv::gui {

// Messages of the bars.
inline constexpr UINT WM_SETMESSAGESTRING = 0x0362;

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

// Width and height of a window border line.
inline constexpr int kBorderWidth = 1;
inline constexpr int kBorderHeight = 1;

// The bars' font: the pinned face at a 12-pixel character height.
void GetBarLogFont(LOGFONT* font);
// Width and height of `text` drawn in `font` (null: the system font) in
// `wnd`'s client area.
SIZE MeasureText(CWnd* wnd, CFont* font, std::string_view text);

// A window that erases and draws itself on each paint: a child, or a popup
// (WS_POPUP) that is a frameless top-level window that never takes
// activation. WS_BORDER draws a black line around it.
class CPaintedWnd : public CWnd {
 public:
  BOOL CreatePainted(CWnd* parent, const RECT& rect, uint32_t style, UINT id);
  // Moves and sizes the window and shows it without activation.
  void ShowNoActivate(const RECT& rect);
  // Converts a point of the client area to screen coordinates and back.
  void ClientToScreen(int* x, int* y) const;
  void ScreenToClient(int* x, int* y) const;

  // Erasing, then painting, on each paint of the window.
  virtual BOOL OnEraseBkgnd(CDC* dc) { return TRUE; }
  virtual void OnDraw(CDC* dc) {}

 protected:
  void OnPaint();
  DECLARE_MESSAGE_MAP()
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
  uint32_t GetBarStyle() const { return GetStyle(); }
  // The height the bar takes in the frame.
  virtual int CalcFixedHeight() const = 0;
  // Asks `target` (the frame) about the bar's items.
  virtual void OnUpdateCmdUI(CCmdTarget* target) {}

  LRESULT DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;
  // Fills the bar's face and draws the borders its style asks for.
  BOOL OnEraseBkgnd(CDC* dc) override;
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
