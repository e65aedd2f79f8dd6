// Status bars of the family's frames: one pane's text on a background colour
// of its own (CTextStatusBar) and one pane turned into a progress gauge, a
// text followed by a row of blocks that fill as the position grows
// (CGaugeStatusBar).
#pragma once

#include <cstdint>
#include <string>

#include "platform/gui/status_bar.h"

namespace orv {

// The gauge's text when StartGauge is given none.
inline constexpr const char* kDefaultGaugeText = "Working";

class CTextStatusBar : public gui::CStatusBar {
 public:
  // A text set on the coloured pane ends its colouring.
  gui::BOOL SetPaneText(int index, const char* text, gui::BOOL update = gui::TRUE) override;
  // Colours pane `index` (an index outside the panes ends the colouring).
  gui::BOOL SetColoredPane(int index, const char* text, gui::COLORREF colour, gui::BOOL redraw);
  int ColoredPane() const { return colored_index_; }

  void OnDraw(gui::CDC* dc) override;

 protected:
  // The pane's rectangle inside its borders, where its text goes.
  gui::RECT TextRect(const gui::RECT& pane) const;
  // `text` bottom-aligned at the left of `r`, on an opaque `background`,
  // cut at `r`, in the bar's font and the button text colour.
  void DrawTextOpaque(gui::CDC* dc, const gui::RECT& r, const std::string& text, gui::COLORREF background);
  void InvalidatePane(int index, gui::BOOL erase = gui::TRUE);

 private:
  std::string colored_text_;
  int colored_index_ = -1;
  gui::COLORREF colored_colour_ = 0;
};

class CGaugeStatusBar : public CTextStatusBar {
 public:
  // Turns pane `pane` into a gauge of `maximum` blocks at position 0 (a pane
  // outside the bar ends the gauge). A null text is the default text.
  gui::BOOL StartGauge(int pane, const char* text, gui::COLORREF background, gui::COLORREF fill,
                       uint16_t maximum, gui::BOOL redraw);
  void StepGauge(gui::BOOL redraw);
  void StepGaugeBack(gui::BOOL redraw);
  void CompleteGauge(gui::BOOL redraw);
  void SetGaugePosition(uint16_t value, gui::BOOL redraw);

  int GaugePane() const { return gauge_pane_; }
  uint16_t GaugePosition() const { return position_; }
  uint16_t GaugeMaximum() const { return maximum_; }
  // The cached geometry (0 until the gauge is first drawn).
  uint16_t BlockWidth() const { return block_width_; }
  uint16_t GapWidth() const { return gap_width_; }
  uint16_t TextWidth() const { return text_width_; }

  void OnDraw(gui::CDC* dc) override;

 protected:
  void OnSize(gui::UINT type, int cx, int cy);

 private:
  void RedrawGauge(gui::BOOL redraw);
  void DrawGauge(gui::CDC* dc, const gui::RECT& pane);

  std::string gauge_text_;
  int gauge_pane_ = -1;
  gui::COLORREF background_ = 0;
  gui::COLORREF fill_ = 0;
  uint16_t maximum_ = 0;
  uint16_t position_ = 0;
  uint16_t block_width_ = 0;
  uint16_t gap_width_ = 0;
  uint16_t text_width_ = 0;
  DECLARE_MESSAGE_MAP()
};

// The block and gap widths of a gauge: the room after the text divided by
// the number of blocks (at least 1); a block wider than 3 pixels gives up 1
// pixel (below 11) or 3 pixels (from 11 on) to the gap after it.
void GaugeGeometry(int pane_width, int text_width, int maximum, uint16_t* block, uint16_t* gap);

}  // namespace orv
