// The status bar (see status_bar.h).
#include "platform/gui/status_bar.h"

#include "platform/gui/resources.h"

namespace orv::gui {
namespace {

// Update UI of one pane: disabling hides its text, SetText replaces it.
class CStatusCmdUI : public CCmdUI {
 public:
  // The base class gets the pane's command id, while index_ remembers which pane Enable and
  // SetText act on.
  CStatusCmdUI(CStatusBar* bar, int index) : CCmdUI(bar->GetItemID(index)), bar_(bar), index_(index) {}
  void Enable(BOOL on) override {
    CCmdUI::Enable(on);
    // The disabled bit is cleared first and added back only when turning off, so the pane's other
    // style bits survive.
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

CStatusBar::CStatusBar() {
  LOGFONT font;
  GetBarLogFont(&font);
  font_.CreateFontIndirect(&font);
}

BOOL CStatusBar::Create(CWnd* parent, uint32_t style, UINT id) { return CreateBar(parent, style, id); }

// Replaces all panes with one per id. A string that cannot be loaded makes the result FALSE, but
// its pane is still added with empty text, so pane indexes keep matching the positions in `ids`.
BOOL CStatusBar::SetIndicators(const UINT* ids, int count) {
  panes_.clear();
  BOOL ok = TRUE;
  for (int i = 0; i < count; ++i) {
    Pane pane{ids != nullptr ? ids[i] : 0, SBPS_NORMAL, 0, std::string()};
    // Id 0, or a null `ids`, gives a pane with no text and width 0; SetPaneInfo can set its width
    // and style afterwards.
    if (pane.id != 0) {
      if (!AfxLoadString(pane.id, &pane.text)) ok = FALSE;
      // The width is fixed from the indicator's own text; SetPaneText does not measure again.
      pane.width = int(MeasureText(this, GetBarFont(), pane.text).cx);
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

// Finds a pane by laying out the bar from the left up to `index`. Nothing is stored, so the result
// follows the current bar size, widths and styles. A bad index gives an empty rectangle.
void CStatusBar::GetItemRect(int index, RECT* rect) const {
  *rect = RECT{0, 0, 0, 0};
  if (index < 0 || index >= GetCount()) return;
  RECT inside = InsideRect();
  int top = inside.top + kTopBorder, bottom = inside.bottom - kBottomBorder;
  // Room left for the stretching pane after the fixed ones and the gaps.
  int fixed = 0, stretching = 0;
  for (const Pane& p : panes_) {
    // Stretching panes count with their own width too, so what remains is purely additional room.
    fixed += p.width + 2 * kPanePadding;
    if ((p.style & SBPS_STRETCH) != 0) ++stretching;
  }
  fixed += kPaneGap * (GetCount() - 1);
  // The left border is taken off on both sides. If 300 units lie between them and the panes and
  // gaps need 180, extra is 120, and a stretching pane that needed 50 becomes 170 wide.
  int extra = inside.right - kLeftBorder - inside.left - kLeftBorder - fixed;
  // When the panes do not fit they keep their widths and run on past the right edge instead of
  // shrinking.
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
  // Null counts as empty text.
  panes_[size_t(index)].text = text != nullptr ? text : "";
  if (update) {
    RECT r;
    GetItemRect(index, &r);
    InvalidateRect(&r);
  }
  return TRUE;
}

std::string CStatusBar::GetPaneText(int index) const {
  return index >= 0 && index < GetCount() ? panes_[size_t(index)].text : std::string();
}

void CStatusBar::GetPaneInfo(int index, UINT* id, UINT* style, int* width) const {
  // For a bad index the three outputs are left untouched, so callers should set them beforehand.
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
  // The whole bar is redrawn because a new width or stretch style moves the panes after this one.
  Invalidate();
}

UINT CStatusBar::GetPaneStyle(int index) const {
  return index >= 0 && index < GetCount() ? panes_[size_t(index)].style : 0;
}

void CStatusBar::SetPaneStyle(int index, UINT style) {
  // An unchanged style returns early, so repeated command updates cause no repainting.
  if (index < 0 || index >= GetCount() || panes_[size_t(index)].style == style) return;
  panes_[size_t(index)].style = style;
  RECT r;
  GetItemRect(index, &r);
  InvalidateRect(&r);
}

int CStatusBar::CalcFixedHeight() const {
  // Measuring needs a non-const window, though this method changes nothing in the bar.
  auto* self = const_cast<CStatusBar*>(this);
  // The sample has a capital and a descender, so the height does not depend on the pane texts.
  int height = int(MeasureText(self, self->GetBarFont(), "Xg").cy);
  int borders = ((GetStyle() & CBRS_BORDER_TOP) != 0 ? 2 : 0) + ((GetStyle() & CBRS_BORDER_BOTTOM) != 0 ? 2 : 0);
  return height + 2 * kBorderHeight + 2 + kTopBorder + kBottomBorder + borders;
}

// Offers each pane with an id to the target as a command; a handler answers by calling Enable or
// SetText on `ui`, which writes back into that pane. The object lives for one call only, so
// handlers must not keep it.
void CStatusBar::OnUpdateCmdUI(CCmdTarget* target) {
  for (int i = 0; i < GetCount(); ++i) {
    if (panes_[size_t(i)].id == 0) continue;
    CStatusCmdUI ui(this, i);
    target->OnCmdMsg(ui.m_nID, &ui);
  }
}

void CStatusBar::DrawPaneBorder(CDC* dc, int index) {
  UINT style = GetPaneStyle(index);
  if ((style & SBPS_NOBORDERS) != 0) return;
  RECT r;
  GetItemRect(index, &r);
  bool raised = (style & SBPS_POPOUT) != 0;
  CBrush light(GetSysColor(COLOR_BTNHIGHLIGHT)), shadow(GetSysColor(COLOR_BTNSHADOW));
  // The first brush draws the top and left edges, the second the bottom and right: shadow first
  // looks sunken, highlight first looks raised.
  CBrush* old = dc->SelectObject(raised ? &light : &shadow);
  dc->PatBlt(r.left, r.top, r.right - r.left, kBorderHeight, PATCOPY);
  dc->PatBlt(r.left, r.top, kBorderWidth, r.bottom - r.top, PATCOPY);
  dc->SelectObject(raised ? &shadow : &light);
  dc->PatBlt(r.left, r.bottom - kBorderHeight, r.right - r.left, kBorderHeight, PATCOPY);
  dc->PatBlt(r.right - kBorderWidth, r.top, kBorderWidth, r.bottom - r.top, PATCOPY);
  // The old brush goes back before `light` and `shadow` are destroyed at the end of the method, so
  // the context never holds a dead brush.
  dc->SelectObject(old);
}

void CStatusBar::DrawPanes(CDC* dc) {
  if (GetBarFont() != nullptr) dc->SelectObject(GetBarFont());
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(GetSysColor(COLOR_BTNTEXT));
  for (int i = 0; i < GetCount(); ++i) {
    DrawPaneBorder(dc, i);
    // A disabled pane keeps its border and loses only its text.
    if ((panes_[size_t(i)].style & SBPS_DISABLED) != 0) continue;
    RECT r;
    GetItemRect(i, &r);
    RECT text{r.left + kPanePadding, r.top + kBorderHeight, r.right - kPanePadding, r.bottom - kBorderHeight};
    // IntersectClipRect can only narrow the clip, so it is saved and restored for each pane;
    // otherwise the second pane's text would be clipped to the first pane as well.
    dc->SaveDC();
    dc->IntersectClipRect(text);
    dc->DrawText(panes_[size_t(i)].text, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    dc->RestoreDC(-1);
  }
}

void CStatusBar::OnDraw(CDC* dc) { DrawPanes(dc); }

}  // namespace orv::gui
