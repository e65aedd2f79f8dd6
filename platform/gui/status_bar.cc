// The status bar (see status_bar.h).
#include "platform/gui/status_bar.h"

#include "platform/gui/resources.h"

namespace orv::gui {
namespace {

// Update UI of one pane: disabling hides its text, SetText replaces it.
class CStatusCmdUI : public CCmdUI {
 public:
  CStatusCmdUI(CStatusBar* bar, int index) : CCmdUI(bar->GetItemID(index)), bar_(bar), index_(index) {}
  void Enable(BOOL on) override {
    CCmdUI::Enable(on);
    UINT style = bar_->GetPaneStyle(index_) & ~SBPS_DISABLED;
    bar_->SetPaneStyle(index_, on ? style : style | SBPS_DISABLED);
  }
  void SetText(const char* text) override {
    CCmdUI::SetText(text);
    bar_->SetPaneText(index_, text);
  }

 private:
  CStatusBar* bar_;
  int index_;
};

}  // namespace

BOOL CStatusBar::Create(CWnd* parent, uint32_t style, UINT id) { return CreateBar(parent, style, id); }

BOOL CStatusBar::SetIndicators(const UINT* ids, int count) {
  panes_.clear();
  BOOL ok = TRUE;
  for (int i = 0; i < count; ++i) {
    Pane pane{ids != nullptr ? ids[i] : 0, SBPS_NORMAL, 0, std::string()};
    if (pane.id != 0) {
      if (!AfxLoadString(pane.id, &pane.text)) ok = FALSE;
      int height = 0;
      MeasureText(font_, pane.text, &pane.width, &height);
    }
    panes_.push_back(std::move(pane));
  }
  Invalidate();
  return ok;
}

int CStatusBar::CommandToIndex(UINT id) const {
  for (int i = 0; i < GetCount(); ++i) {
    if (panes_[size_t(i)].id == id) return i;
  }
  return -1;
}

UINT CStatusBar::GetItemID(int index) const {
  return index >= 0 && index < GetCount() ? panes_[size_t(index)].id : 0;
}

void CStatusBar::GetItemRect(int index, RECT* rect) const {
  *rect = RECT{0, 0, 0, 0};
  if (index < 0 || index >= GetCount()) return;
  RECT inside = InsideRect();
  int top = inside.top + kTopBorder, bottom = inside.bottom - kBottomBorder;
  // Room left for the stretching pane after the fixed ones and the gaps.
  int fixed = 0, stretching = 0;
  for (const Pane& p : panes_) {
    fixed += p.width + 2 * kPanePadding;
    if ((p.style & SBPS_STRETCH) != 0) ++stretching;
  }
  fixed += kPaneGap * (GetCount() - 1);
  int extra = inside.right - kLeftBorder - inside.left - kLeftBorder - fixed;
  if (extra < 0 || stretching == 0) extra = 0;
  int x = inside.left + kLeftBorder;
  for (int i = 0; i < GetCount(); ++i) {
    const Pane& p = panes_[size_t(i)];
    int width = p.width + 2 * kPanePadding;
    if ((p.style & SBPS_STRETCH) != 0) {
      width += extra;
      extra = 0;  // the first stretching pane takes it all
    }
    if (i == index) {
      *rect = RECT{x, top, x + width, bottom};
      return;
    }
    x += width + kPaneGap;
  }
}

BOOL CStatusBar::SetPaneText(int index, const char* text, BOOL update) {
  if (index < 0 || index >= GetCount()) return FALSE;
  panes_[size_t(index)].text = text != nullptr ? text : "";
  if (update) {
    RECT r;
    GetItemRect(index, &r);
    InvalidateRect(r);
  }
  return TRUE;
}

std::string CStatusBar::GetPaneText(int index) const {
  return index >= 0 && index < GetCount() ? panes_[size_t(index)].text : std::string();
}

void CStatusBar::GetPaneInfo(int index, UINT* id, UINT* style, int* width) const {
  if (index < 0 || index >= GetCount()) return;
  *id = panes_[size_t(index)].id;
  *style = panes_[size_t(index)].style;
  *width = panes_[size_t(index)].width;
}

void CStatusBar::SetPaneInfo(int index, UINT id, UINT style, int width) {
  if (index < 0 || index >= GetCount()) return;
  Pane& p = panes_[size_t(index)];
  p.id = id;
  p.style = style;
  p.width = width < 0 ? 0 : width;
  Invalidate();
}

UINT CStatusBar::GetPaneStyle(int index) const {
  return index >= 0 && index < GetCount() ? panes_[size_t(index)].style : 0;
}

void CStatusBar::SetPaneStyle(int index, UINT style) {
  if (index < 0 || index >= GetCount() || panes_[size_t(index)].style == style) return;
  panes_[size_t(index)].style = style;
  RECT r;
  GetItemRect(index, &r);
  InvalidateRect(r);
}

int CStatusBar::CalcFixedHeight() const {
  int width = 0, height = 0;
  MeasureText(font_, "Xg", &width, &height);
  int borders = ((style_ & CBRS_BORDER_TOP) != 0 ? 2 : 0) + ((style_ & CBRS_BORDER_BOTTOM) != 0 ? 2 : 0);
  return height + 2 * kBorderHeight + 2 + kTopBorder + kBottomBorder + borders;
}

void CStatusBar::OnUpdateCmdUI(CCmdTarget* target) {
  for (int i = 0; i < GetCount(); ++i) {
    if (panes_[size_t(i)].id == 0) continue;
    CStatusCmdUI ui(this, i);
    target->OnCmdMsg(ui.m_nID, &ui);
  }
}

void CStatusBar::DrawPaneBorder(CBarDC& dc, int index) {
  UINT style = GetPaneStyle(index);
  if ((style & SBPS_NOBORDERS) != 0) return;
  RECT r;
  GetItemRect(index, &r);
  bool raised = (style & SBPS_POPOUT) != 0;
  COLORREF top_left = raised ? kColorBtnHighlight : kColorBtnShadow;
  COLORREF bottom_right = raised ? kColorBtnShadow : kColorBtnHighlight;
  dc.FillSolidRect(RECT{r.left, r.top, r.right, r.top + kBorderHeight}, top_left);
  dc.FillSolidRect(RECT{r.left, r.top, r.left + kBorderWidth, r.bottom}, top_left);
  dc.FillSolidRect(RECT{r.left, r.bottom - kBorderHeight, r.right, r.bottom}, bottom_right);
  dc.FillSolidRect(RECT{r.right - kBorderWidth, r.top, r.right, r.bottom}, bottom_right);
}

void CStatusBar::DrawPanes(CBarDC& dc) {
  dc.SelectFont(font_);
  for (int i = 0; i < GetCount(); ++i) {
    DrawPaneBorder(dc, i);
    if ((panes_[size_t(i)].style & SBPS_DISABLED) != 0) continue;
    RECT r;
    GetItemRect(i, &r);
    RECT text{r.left + kPanePadding, r.top + kBorderHeight, r.right - kPanePadding, r.bottom - kBorderHeight};
    dc.SaveDC();
    dc.SetClipRect(text);
    dc.DrawTextLeft(text, panes_[size_t(i)].text, kColorBtnText);
    dc.RestoreDC();
  }
}

void CStatusBar::OnDraw(CBarDC& dc) { DrawPanes(dc); }

}  // namespace orv::gui
