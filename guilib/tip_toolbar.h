// The main frame's toolbar with tips: when the mouse has rested on a button
// for the delay, a small borderless popup shows the button's text below the
// bar (above it when there is no room below). With tips off the toolbar
// sends fly-by status texts instead.
#pragma once

#include <memory>
#include <string>

#include "guilib/app_settings.h"
#include "guilib/flyby_toolbar.h"
#include "platform/gui/control_bar.h"

namespace orv {

inline constexpr gui::COLORREF kTipBackground = 0x0080FFFF;  // light yellow
inline constexpr gui::UINT kTipTimer = 1;
// Style of the tip popup: WS_POPUP, WS_CLIPSIBLINGS, WS_BORDER.
inline constexpr uint32_t kTipWindowStyle = 0x84800000;
// Output precision of the tip font.
inline constexpr uint8_t kOutStrokePrecis = 3;

class CToolTipWnd : public gui::CPaintedWnd {
 public:
  explicit CToolTipWnd(gui::CWnd* owner);
  ~CToolTipWnd() override;

  // Replaces the tip font; on failure the system font is used. The result
  // of the creation.
  gui::BOOL SetFont(const gui::LOGFONT& font);
  gui::CFont* GetFont() const { return font_.get(); }
  // Shows `text` for button `id` with its left edge at screen x `x`
  // (nothing when that tip is shown already).
  void ShowTip(gui::UINT id, const std::string& text, int x);
  void HideTip();
  gui::UINT ShownId() const { return id_; }
  const std::string& Text() const { return text_; }
  int GetMargin() const { return margin_; }
  void SetMargin(int margin) { margin_ = margin; }

  gui::BOOL OnEraseBkgnd(gui::CDC* dc) override;
  void OnDraw(gui::CDC* dc) override;

 protected:
  int OnCreate();

 private:
  gui::CWnd* owner_;
  std::string text_;
  std::unique_ptr<gui::CFont> font_;
  gui::UINT id_ = 0;
  int margin_ = 5;
  DECLARE_MESSAGE_MAP()
};

class CTipToolBar : public CFlybyToolBar {
 public:
  CTipToolBar();
  ~CTipToolBar() override;

  // Makes the toolbar, then its tip window; tips are on once it exists.
  gui::BOOL Create(gui::CWnd* parent, uint32_t style, gui::UINT id);
  void EnableTips(gui::BOOL on) { tips_enabled_ = on; }
  gui::BOOL AreTipsEnabled() const { return tips_enabled_; }
  void SetDelay(gui::UINT millis) { delay_ = millis; }
  gui::UINT GetDelay() const { return delay_; }
  void SetTipMargin(int margin);
  int GetTipMargin() const;
  // FALSE without a tip window.
  gui::BOOL SetTipFont(const gui::LOGFONT& font);
  CToolTipWnd* TipWindow() const { return tip_.get(); }

  // The command of the first button (not a separator) under the cursor; 0
  // when there is none.
  gui::UINT ButtonUnderCursor() const;
  // The tip of a command: the string whose id is the command id.
  virtual gui::BOOL GetTipText(gui::UINT id, std::string* text);

 protected:
  void OnMouseMove(gui::UINT flags, int x, int y);
  void OnLButtonDown(gui::UINT flags, int x, int y);
  void OnLButtonUp(gui::UINT flags, int x, int y);
  void OnTimer(gui::UINT id);
  gui::LRESULT OnIdleUpdateCmdUI(gui::WPARAM wparam, gui::LPARAM lparam);

 private:
  void HideTip();
  bool MainWindowActive() const;

  std::unique_ptr<CToolTipWnd> tip_;
  gui::UINT tip_button_id_ = 0;
  int tip_x_ = 0;
  gui::UINT delay_ = 250;
  int last_x_ = 0;
  int last_y_ = 0;
  gui::BOOL mouse_down_ = gui::FALSE;
  gui::BOOL tips_enabled_ = gui::FALSE;
  DECLARE_MESSAGE_MAP()
};

}  // namespace orv
