/*
 * Measures the panel's font, turns the client height into a count of whole lines and derives the
 * scroll state that a derived view reads. RecalcLayout passes the measured sizes to
 * SetFontMetrics, which sets the line height; WholeLinesFitting divides by that height, and
 * UpdateScrollBars compares the outcome with the line count, so the three depend on each other in
 * this order. RecalcLayout does not call the other two itself, but its OnLayoutChanged hook runs
 * once the new metrics are in place. Horizontal scrolling and the invalidating methods work from
 * the same stored numbers.
 */
#include "guilib/text_panel.h"

#include <algorithm>

#include "guilib/base_app.h"
#include "platform/gui/control_bar.h"
#include "platform/gui/dc.h"
#include "platform/gui/win_app.h"

namespace orv {

CTextPanel::CTextPanel() {
  // The cast gives null when there is no application or it is not a CBaseApp; the panel then works
  // without being registered.
  if (auto* app = dynamic_cast<CBaseApp*>(gui::AfxGetApp())) app->AddFontClient(this);
}

CTextPanel::CTextPanel(uint16_t min_line_height, int scroll_mode)
    : scroll_mode_(scroll_mode), min_line_height_(min_line_height) {}

CTextPanel::~CTextPanel() {
  // Without this the application would keep a pointer to a destroyed panel.
  if (auto* app = dynamic_cast<CBaseApp*>(gui::AfxGetApp())) app->RemoveFontClient(this);
}

void CTextPanel::OnInitialUpdate() {
  gui::CView::OnInitialUpdate();
  if (auto* app = dynamic_cast<CBaseApp*>(gui::AfxGetApp()); app != nullptr) {
    app->AddFontClient(this);
    // Without settings the flag keeps its initial value of 1.
    if (app->GetSettings()) text_panel_flag_ = app->GetSettings()->GetTextPanelFlag() ? 1 : 0;
  }
  RecalcLayout();
}

gui::LRESULT CTextPanel::WindowProc(gui::UINT message, gui::WPARAM wparam, gui::LPARAM lparam) {
  // The base handles the message first; the focus flag that HasFocus reads is updated afterwards.
  gui::LRESULT result = gui::CView::WindowProc(message, wparam, lparam);
  if (message == gui::WM_SETFOCUS) OnSetFocus();
  if (message == gui::WM_KILLFOCUS) OnKillFocus();
  return result;
}

uint16_t CTextPanel::SetMinLineHeight(uint16_t height) {
  min_line_height_ = height;
  // The larger height wins: a minimum of 16 with a font line of 13 gives 16, with a font line of
  // 20 it gives 20. The visible line count is not worked out again here.
  line_height_ = std::max(min_line_height_, font_line_height_);
  return line_height_;
}

void CTextPanel::SetFontFlag(gui::BOOL flag) {
  text_panel_flag_ = flag;
  if (GetSafeHwnd() != nullptr) InvalidateRect(nullptr, gui::FALSE);
}

void CTextPanel::SetFontMetrics(uint16_t char_width, uint16_t font_line_height) {
  char_width_ = char_width;
  font_line_height_ = font_line_height;
  line_height_ = std::max(min_line_height_, font_line_height_);
}

void CTextPanel::RecalcLayout() {
  gui::CClientDC dc(this);
  gui::CFont* old = font_ != nullptr ? dc.SelectObject(font_) : nullptr;
  gui::TEXTMETRIC tm;
  // The line height includes the font's external leading, so a height of 13 and a leading of 2
  // give 15. If measuring fails, the earlier metrics stay.
  if (dc.GetTextMetrics(&tm)) SetFontMetrics(uint16_t(tm.tmAveCharWidth), uint16_t(tm.tmHeight + tm.tmExternalLeading));
  // The old font goes back into the context before the context is released.
  if (old != nullptr) dc.SelectObject(old);
  OnLayoutChanged();
  if (GetSafeHwnd() != nullptr) InvalidateRect(nullptr, gui::FALSE);
}

gui::RECT CTextPanel::ClientRect() {
  gui::RECT r{};
  GetClientRect(&r);
  return r;
}

void CTextPanel::WholeLinesFitting() {
  if (GetSafeHwnd() == nullptr) return;
  gui::RECT r = ClientRect();
  int height = (r.bottom - r.top) - GetHeaderHeight();
  // A partly visible line does not count: a body of 90 with lines of 16 gives 5. The test for a
  // line height above 0 prevents a division by zero before the font has been measured.
  visible_lines_ = height > line_height_ && line_height_ > 0 ? uint16_t(height / line_height_) : 0;
}

void CTextPanel::UpdateScrollBars() {
  int lines = GetLineCount();
  if (lines > visible_lines_) {
    v_bar_ = 1;
    // The highest top line is the one that still fills the panel: 50 lines with 12 visible give
    // 38. When all lines fit, only the bar flag is cleared, so the range and position are
    // meaningful only while vertical_bar() is true.
    v_max_ = lines - visible_lines_;
    v_pos_ = GetTopLine();
  } else {
    v_bar_ = 0;
  }
  if (text_panel_flag_ != 0) {
    gui::RECT r = ClientRect();
    int client = r.right - r.left;
    int range = client < content_width_ ? content_width_ - client : 0;
    // The range never drops below the current position. Content 400 wide in a client of 300 gives
    // 100, but with the view at 150 the range stays 150, so the position remains valid after the
    // window grows.
    h_range_ = uint16_t(std::max<int>(range, h_position_));
    if (h_range_ != 0) {
      h_arrows_ = true;
    } else {
      h_arrows_ = false;
      h_position_ = 0;
    }
  }
}

void CTextPanel::OnHScroll(gui::UINT code, int position) {
  int now = h_position_;
  int next = now;
  switch (code) {
    case kScrollLineLeft: next = now - char_width_; break;
    case kScrollLineRight: next = now + char_width_; break;
    case kScrollPageLeft: next = now - 10 * char_width_; break;
    case kScrollPageRight: next = now + 10 * char_width_; break;
    case kScrollThumbPosition: next = position; break;
    case kScrollLeft: next = 0; break;
    case kScrollRight: next = h_range_; break;
    default: return;  // thumb tracking does nothing
  }
  // With a character width of 8, a line left from position 5 gives -3 and is held at 0. A position
  // that does not change causes no redraw.
  next = std::clamp(next, 0, int(h_range_));
  if (next == now) return;
  h_position_ = uint16_t(next);
  // The layer redraws the scrolled part instead of moving pixels.
  if (GetSafeHwnd() != nullptr) {
    gui::RECT r = ClientRect();
    // In modes 1 and 3 the header is redrawn along with the lines; in the others it is left alone.
    if (scroll_mode_ != 1 && scroll_mode_ != 3) r.top += GetHeaderHeight();
    InvalidateRect(&r, gui::FALSE);
  }
}

// More than a query: when the main window is active and the panel's focus flag is set, it also
// sets the focus to the panel again.
bool CTextPanel::HasFocus() {
  gui::CWinApp* app = gui::AfxGetApp();
  gui::CWnd* main = app != nullptr ? app->m_pMainWnd : nullptr;
  bool active = main != nullptr && gui::GetActiveWindow() == main;
  if (active && focus_ != 0) SetFocus();
  return active && focus_ != 0;
}

void CTextPanel::InvalidateHeader() {
  int header = GetHeaderHeight();
  if (header == 0 || GetSafeHwnd() == nullptr) return;
  gui::RECT r = ClientRect();
  r.bottom = r.top + header;
  InvalidateRect(&r, gui::FALSE);
}

void CTextPanel::InvalidateLine(int n) {
  if (GetSafeHwnd() == nullptr) return;
  gui::RECT r = ClientRect();
  r.top = GetHeaderHeight() + n * line_height_;
  r.bottom = r.top + line_height_;
  InvalidateRect(&r, gui::FALSE);
}

void CTextPanel::InvalidateFromLine(int n) {
  if (GetSafeHwnd() == nullptr) return;
  gui::RECT r = ClientRect();
  r.top = GetHeaderHeight() + n * line_height_;
  InvalidateRect(&r, gui::FALSE);
}

}  // namespace orv
