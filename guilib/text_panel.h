// A base view that shows lines of text in the application font: it measures
// the font, works out how many whole lines fit below an optional fixed
// header, keeps the vertical scroll range in step with the number of lines,
// scrolls horizontally by character widths and redraws the header, one line
// or everything from a line down. Derived views give the line count, the
// top line and the header height.
//
// The window layer has no scroll bars of its own yet, so the panel keeps the
// bars' ranges, positions and visibility itself; a derived view reads them.
#pragma once

#include <cstdint>

#include "guilib/font_client.h"
#include "platform/gui/frame_wnd.h"
#include "platform/gui/gdi.h"

namespace orv {

// Horizontal scroll codes.
inline constexpr gui::UINT kScrollLineLeft = 0;
inline constexpr gui::UINT kScrollLineRight = 1;
inline constexpr gui::UINT kScrollPageLeft = 2;
inline constexpr gui::UINT kScrollPageRight = 3;
inline constexpr gui::UINT kScrollThumbPosition = 4;
inline constexpr gui::UINT kScrollThumbTrack = 5;
inline constexpr gui::UINT kScrollLeft = 6;
inline constexpr gui::UINT kScrollRight = 7;

// Registers with the application base as a font client: the default
// constructor at once, the other at the initial update; the destructor
// unregisters.
class CTextPanel : public gui::CView, public CFontClient {
 public:
  CTextPanel();
  CTextPanel(uint16_t min_line_height, int scroll_mode);
  ~CTextPanel() override;

  virtual int GetLineCount() { return 0; }
  virtual int GetTopLine() { return 0; }
  virtual int GetHeaderHeight() { return 0; }
  virtual void OnLayoutChanged() {}

  void OnInitialUpdate() override;
  gui::LRESULT WindowProc(gui::UINT message, gui::WPARAM wparam, gui::LPARAM lparam) override;

  void SetScrollMode(int mode) { scroll_mode_ = mode; }
  void SetContentWidth(int width) { content_width_ = uint16_t(width + 5); }
  uint16_t SetMinLineHeight(uint16_t height);
  void SetFontFlag(gui::BOOL flag) override;
  // The font measured (the application font); null: the context's own.
  void SetPanelFont(gui::CFont* font) { font_ = font; }

  void RecalcLayout() override;
  void WholeLinesFitting();
  void UpdateScrollBars();
  bool HasFocus();
  void OnHScroll(gui::UINT code, int position);
  void OnSetFocus() { focus_ = 1; }
  void OnKillFocus() { focus_ = 0; }

  void InvalidateHeader();
  void InvalidateLine(int n);
  void InvalidateFromLine(int n);

  uint16_t line_height() const { return line_height_; }
  uint16_t font_line_height() const { return font_line_height_; }
  uint16_t char_width() const { return char_width_; }
  uint16_t visible_lines() const { return visible_lines_; }
  uint16_t h_position() const { return h_position_; }
  uint16_t h_range() const { return h_range_; }
  uint16_t content_width() const { return content_width_; }
  bool vertical_bar() const { return v_bar_ != 0; }
  int v_range_max() const { return v_max_; }
  int v_position() const { return v_pos_; }
  bool h_arrows_enabled() const { return h_arrows_; }

  // Layout numbers as the font gives them (for views measured elsewhere).
  void SetFontMetrics(uint16_t char_width, uint16_t font_line_height);

 protected:
  // Client size; a test may stand one in.
  virtual gui::RECT ClientRect();

 private:
  int scroll_mode_ = 0;
  uint16_t min_line_height_ = 0;
  uint16_t line_height_ = 0;
  uint16_t font_line_height_ = 0;
  uint16_t char_width_ = 0;
  uint16_t visible_lines_ = 0;
  uint16_t h_position_ = 0;
  uint16_t h_range_ = 0;
  uint16_t content_width_ = 0;
  int text_panel_flag_ = 1;
  int v_bar_ = 0;
  int focus_ = 0;
  int v_max_ = 0;
  int v_pos_ = 0;
  bool h_arrows_ = false;
  gui::CFont* font_ = nullptr;
};

}  // namespace orv
