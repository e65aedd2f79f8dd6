// Coloured-pane and gauge status bars (see status_bars.h).
#include "guilib/status_bars.h"

namespace orv {

gui::BOOL CTextStatusBar::SetPaneText(int index, const char* text, gui::BOOL update) {
  // The colouring is dropped before the base class sets the text, so a redraw it causes already
  // takes the plain path in OnDraw.
  if (index == colored_index_) colored_index_ = -1;
  return gui::CStatusBar::SetPaneText(index, text, update);
}

gui::BOOL CTextStatusBar::SetColoredPane(int index, const char* text, gui::COLORREF colour,
                                         gui::BOOL redraw) {
  if (index < 0 || index >= GetCount()) {
    // The old index is kept so that the pane that loses its colour can still be invalidated after
    // the member is cleared.
    int old = colored_index_;
    colored_index_ = -1;
    if (redraw && old >= 0) InvalidatePane(old);
    return gui::TRUE;
  }
  colored_index_ = index;
  // The text is copied, so the caller's buffer need not outlive the call; null becomes an empty
  // text.
  colored_text_ = text != nullptr ? text : "";
  colored_colour_ = colour;
  if (redraw) InvalidatePane(index);
  return gui::TRUE;
}

void CTextStatusBar::InvalidatePane(int index, gui::BOOL erase) {
  gui::RECT r;
  GetItemRect(index, &r);
  InvalidateRect(&r, erase);
}

void CTextStatusBar::DrawTextOpaque(gui::CDC* dc, const gui::RECT& r, const std::string& text,
                                    gui::COLORREF background) {
  dc->SetTextColor(gui::GetSysColor(gui::COLOR_BTNTEXT));
  dc->SetBkColor(background);
  dc->SetBkMode(gui::OPAQUE);
  dc->SelectObject(GetBarFont());
  // With TA_BOTTOM the y passed to ExtTextOut is the bottom edge of the text. TA_TOP is set again
  // afterwards for whatever is drawn next on this DC.
  dc->SetTextAlign(gui::TA_BOTTOM);
  // ETO_OPAQUE fills all of `r` with the background, also where the text is shorter than the
  // rectangle.
  dc->ExtTextOut(r.left, r.bottom, gui::ETO_OPAQUE | gui::ETO_CLIPPED, &r, text);
  dc->SetTextAlign(gui::TA_TOP);
}

gui::RECT CTextStatusBar::TextRect(const gui::RECT& pane) const {
  return gui::RECT{pane.left + 2 * gui::kBorderWidth, pane.top + gui::kBorderHeight,
                   pane.right - 2 * gui::kBorderWidth, pane.bottom - gui::kBorderHeight};
}

void CTextStatusBar::OnDraw(gui::CDC* dc) {
  if (colored_index_ < 0 || GetBarFont() == nullptr) {
    gui::CStatusBar::OnDraw(dc);
    return;
  }
  gui::RECT pane;
  GetItemRect(colored_index_, &pane);
  dc->SaveDC();
  // The base class draws everything but the coloured pane, which is clipped out so that its normal
  // text does not appear there first.
  dc->ExcludeClipRect(pane.left, pane.top, pane.right, pane.bottom);
  gui::CStatusBar::OnDraw(dc);
  dc->RestoreDC(-1);
  dc->SaveDC();
  // Any clip region already on the DC is removed, so that the next call limits drawing to exactly
  // this pane. RestoreDC brings the earlier clip back.
  dc->SelectClipRgn(nullptr);
  dc->IntersectClipRect(pane);
  DrawPaneBorder(dc, colored_index_);
  // A disabled pane gets its border but no text or colour.
  if ((GetPaneStyle(colored_index_) & gui::SBPS_DISABLED) == 0) {
    gui::RECT r = TextRect(pane);
    DrawTextOpaque(dc, r, colored_text_, colored_colour_);
  }
  dc->RestoreDC(-1);
}

BEGIN_MESSAGE_MAP(CGaugeStatusBar, CTextStatusBar)
ON_WM_SIZE()
END_MESSAGE_MAP()

void GaugeGeometry(int pane_width, int text_width, int maximum, uint16_t* block, uint16_t* gap) {
  *block = 0;
  *gap = 0;
  // Both widths stay 0 when the text leaves no room or there are no blocks.
  if (text_width >= pane_width || maximum <= 0) return;
  // For a pane of 200 and a text of 50, 10 blocks get 15 pixels each, split into block 12 and gap
  // 3; 20 blocks get 7, split into 6 and 1; 50 blocks get 3 and no gap.
  int b = (pane_width - text_width) / maximum;
  if (b < 1) b = 1;
  if (b > 3) {
    int g = b < 11 ? 1 : 3;
    b -= g;
    *gap = uint16_t(g);
  }
  *block = uint16_t(b);
}

gui::BOOL CGaugeStatusBar::StartGauge(int pane, const char* text, gui::COLORREF background,
                                      gui::COLORREF fill, uint16_t maximum, gui::BOOL redraw) {
  if (pane < 0 || pane >= GetCount()) {
    int old = gauge_pane_;
    gauge_pane_ = -1;
    if (redraw && old >= 0) {
      InvalidatePane(old);
      UpdateWindow();
    }
    return gui::TRUE;
  }
  gauge_pane_ = pane;
  gauge_text_ = text != nullptr ? text : kDefaultGaugeText;
  background_ = background;
  fill_ = fill;
  maximum_ = maximum;
  position_ = 0;
  // Zero widths mean "not measured". Text and maximum may both have changed, so the next draw must
  // work them out again.
  block_width_ = gap_width_ = text_width_ = 0;
  if (redraw) {
    InvalidatePane(pane);
    // Paints at once instead of waiting for the message loop, so the gauge also shows while the
    // program is busy.
    UpdateWindow();
  }
  return gui::TRUE;
}

void CGaugeStatusBar::RedrawGauge(gui::BOOL redraw) {
  if (!redraw) return;
  // The blocks cover the whole pane: no erasing first.
  InvalidatePane(gauge_pane_, gui::FALSE);
  UpdateWindow();
}

void CGaugeStatusBar::StepGauge(gui::BOOL redraw) {
  if (gauge_pane_ < 0) return;
  // The position stops at the maximum, so extra steps are harmless.
  if (position_ < maximum_) ++position_;
  RedrawGauge(redraw);
}

void CGaugeStatusBar::StepGaugeBack(gui::BOOL redraw) {
  if (gauge_pane_ < 0) return;
  if (position_ > 0) --position_;
  RedrawGauge(redraw);
}

void CGaugeStatusBar::CompleteGauge(gui::BOOL redraw) {
  if (gauge_pane_ < 0) return;
  position_ = maximum_;
  RedrawGauge(redraw);
}

void CGaugeStatusBar::SetGaugePosition(uint16_t value, gui::BOOL redraw) {
  if (gauge_pane_ < 0) return;
  // A value above the maximum is ignored, not cut down: with maximum 10 and position 4, a value of
  // 12 leaves 4.
  if (value <= maximum_ && value != position_) position_ = value;
  RedrawGauge(redraw);
}

void CGaugeStatusBar::OnSize(gui::UINT, int, int) {
  // The pane's width may have changed with the bar, so the cached widths are dropped and DrawGauge
  // measures again.
  text_width_ = block_width_ = gap_width_ = 0;
}

void CGaugeStatusBar::OnDraw(gui::CDC* dc) {
  if (gauge_pane_ < 0 || GetBarFont() == nullptr) {
    CTextStatusBar::OnDraw(dc);
    return;
  }
  gui::RECT pane;
  GetItemRect(gauge_pane_, &pane);
  dc->SaveDC();
  dc->ExcludeClipRect(pane.left, pane.top, pane.right, pane.bottom);
  // This call may draw a coloured pane as well. The gauge is drawn after it, so it ends up on top
  // if both use the same pane.
  CTextStatusBar::OnDraw(dc);
  dc->RestoreDC(-1);
  dc->SaveDC();
  dc->SelectClipRgn(nullptr);
  dc->IntersectClipRect(pane);
  DrawPaneBorder(dc, gauge_pane_);
  if ((GetPaneStyle(gauge_pane_) & gui::SBPS_DISABLED) == 0) DrawGauge(dc, pane);
  dc->RestoreDC(-1);
}

void CGaugeStatusBar::DrawGauge(gui::CDC* dc, const gui::RECT& pane) {
  gui::RECT r = TextRect(pane);
  // The font must be selected before the text is measured, as GetTextExtent uses the font in the
  // DC.
  dc->SelectObject(GetBarFont());
  // A gap of 0 is also a valid result, for blocks of 1 to 3 pixels; such a gauge is measured again
  // at each draw.
  if (text_width_ == 0 || block_width_ == 0 || gap_width_ == 0) {
    int width = int(dc->GetTextExtent(gauge_text_).cx);
    text_width_ = uint16_t(width);
    GaugeGeometry(pane.right - pane.left, width, maximum_, &block_width_, &gap_width_);
  }
  DrawTextOpaque(dc, gui::RECT{r.left, r.top, r.left + text_width_, r.bottom}, gauge_text_, background_);
  r.top += 1;
  r.bottom -= 1;
  for (int i = 0; i < maximum_; ++i) {
    // With block 12, gap 3, text 50 and r.left 102, block 2 starts at 15 * 2 + 50 + 102 + 5 = 187.
    int left = (block_width_ + gap_width_) * i + text_width_ + r.left + 5;
    // Blocks below the position take the fill colour: position 4 fills blocks 0 to 3. The rest are
    // painted in the background colour, which clears them after a step back.
    dc->FillSolidRect(gui::RECT{left, r.top, left + block_width_, r.bottom}, i < position_ ? fill_ : background_);
    if (gap_width_ > 0) {
      dc->FillSolidRect(gui::RECT{left + block_width_, r.top, left + block_width_ + gap_width_, r.bottom},
                       background_);
    }
  }
}

}  // namespace orv
