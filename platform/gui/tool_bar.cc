// The toolbar (see tool_bar.h).
#include "platform/gui/tool_bar.h"

namespace orv::gui {
namespace {

// Update UI of one button: enabling and checking change its state.
class CToolCmdUI : public CCmdUI {
 public:
  CToolCmdUI(CToolBar* bar, int index) : CCmdUI(bar->GetItemID(index)), bar_(bar), index_(index) {}
  // Disabling also drops the pressed state. The button's other style bits are kept.
  void Enable(BOOL on) override {
    CCmdUI::Enable(on);
    UINT style = bar_->GetButtonStyle(index_) & ~TBBS_DISABLED;
    if (!on) style = (style | TBBS_DISABLED) & ~TBBS_PRESSED;
    bar_->SetButtonStyle(index_, style);
  }
  // 1 means checked and 2 indeterminate; other values clear both. The button also becomes a check
  // box, so later clicks flip it in OnLButtonUp.
  void SetCheck(int check) override {
    CCmdUI::SetCheck(check);
    UINT style = bar_->GetButtonStyle(index_) & ~(TBBS_CHECKED | TBBS_INDETERMINATE);
    if (check == 1) style |= TBBS_CHECKED;
    if (check == 2) style |= TBBS_INDETERMINATE;
    bar_->SetButtonStyle(index_, style | TBBS_CHECKBOX);
  }

 private:
  CToolBar* bar_;
  int index_;
};

}  // namespace

BEGIN_MESSAGE_MAP(CToolBar, CControlBar)
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_WM_MOUSEMOVE()
END_MESSAGE_MAP()

BOOL CToolBar::Create(CWnd* parent, uint32_t style, UINT id) { return CreateBar(parent, style, id); }

BOOL CToolBar::LoadBitmap(UINT bitmap_id) {
  Bitmap bitmap;
  // Loading into a local first keeps the present strip when the bitmap cannot be loaded.
  if (!AfxLoadBitmap(bitmap_id, &bitmap)) return FALSE;
  bitmap_ = std::move(bitmap);
  Invalidate();
  return TRUE;
}

void CToolBar::SetSizes(int button_width, int button_height, int image_width, int image_height) {
  button_width_ = button_width;
  button_height_ = button_height;
  image_width_ = image_width;
  image_height_ = image_height;
  Invalidate();
}

// The image field holds a strip index for a button but a width in pixels for a separator. Ids {7,
// 0, 9} give image 0, a separator 8 wide, then image 1. Null ids make every entry a separator.
BOOL CToolBar::SetButtons(const UINT* ids, int count) {
  buttons_.clear();
  int image = 0;
  for (int i = 0; i < count; ++i) {
    if (ids == nullptr || ids[i] == ID_SEPARATOR) {
      buttons_.push_back(Button{ID_SEPARATOR, TBBS_SEPARATOR, kSeparatorWidth});
    } else {
      buttons_.push_back(Button{ids[i], TBBS_BUTTON, image++});
    }
  }
  // A held index refers to the old list and could lie outside the new one.
  capture_ = -1;
  Invalidate();
  return TRUE;
}

UINT CToolBar::GetItemID(int index) const {
  return index >= 0 && index < GetCount() ? buttons_[size_t(index)].id : ID_SEPARATOR;
}

// The first match wins, so ID_SEPARATOR finds the first separator.
int CToolBar::CommandToIndex(UINT id) const {
  for (int i = 0; i < GetCount(); ++i) {
    if (buttons_[size_t(i)].id == id) return i;
  }
  return -1;
}

// Positions are not stored but summed from the left on each call. With the default sizes, a button
// after one button and one separator starts at 8 + 24 + 8 = 40 and ends at 64. An index outside
// the list gives an empty rectangle.
void CToolBar::GetItemRect(int index, RECT* rect) const {
  RECT inside = InsideRect();
  int x = kLeftBorder;
  for (int i = 0; i < GetCount(); ++i) {
    const Button& b = buttons_[size_t(i)];
    int width = (b.style & TBBS_SEPARATOR) != 0 ? b.image : button_width_;
    if (i == index) {
      *rect = RECT{x, inside.top + kTopBorder, x + width, inside.top + kTopBorder + button_height_};
      return;
    }
    x += width;
  }
  *rect = RECT{0, 0, 0, 0};
}

UINT CToolBar::GetButtonStyle(int index) const {
  return index >= 0 && index < GetCount() ? buttons_[size_t(index)].style : 0;
}

void CToolBar::SetButtonStyle(int index, UINT style) {
  if (index < 0 || index >= GetCount()) return;
  SetStyleRedraw(index, style);
}

void CToolBar::GetButtonInfo(int index, UINT* id, UINT* style, int* image) const {
  // The outputs are left untouched for a bad index, so callers must set them beforehand.
  if (index < 0 || index >= GetCount()) return;
  const Button& b = buttons_[size_t(index)];
  *id = b.id;
  *style = b.style;
  *image = b.image;
}

void CToolBar::SetButtonInfo(int index, UINT id, UINT style, int image) {
  if (index < 0 || index >= GetCount()) return;
  buttons_[size_t(index)] = Button{id, style, image};
  // The whole bar is redrawn because a new style or separator width can shift the buttons that
  // follow.
  Invalidate();
}

void CToolBar::SetStyleRedraw(int index, UINT style) {
  Button& b = buttons_[size_t(index)];
  // Idle updates set styles again and again; leaving here when nothing changed avoids a repaint
  // each time. The index must already have been checked by the caller.
  if (b.style == style) return;
  b.style = style;
  RECT r;
  GetItemRect(index, &r);
  InvalidateRect(&r);
}

// Right and bottom edges are exclusive, so neighbouring buttons never both claim a point. Disabled
// buttons are still found, which is why OnLButtonDown tests for them itself.
int CToolBar::HitTest(int x, int y) const {
  for (int i = 0; i < GetCount(); ++i) {
    if ((buttons_[size_t(i)].style & TBBS_SEPARATOR) != 0) continue;
    RECT r;
    GetItemRect(i, &r);
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return i;
  }
  return -1;
}

int CToolBar::CalcFixedHeight() const {
  if (height_ > 0) return height_;
  int borders = ((GetStyle() & CBRS_BORDER_TOP) != 0 ? 2 : 0) + ((GetStyle() & CBRS_BORDER_BOTTOM) != 0 ? 2 : 0);
  // The default 22 pixel button gives 22 + 3 + 3 = 28, plus 2 for each of the top and bottom
  // borders in the style.
  return button_height_ + kTopBorder + kBottomBorder + borders;
}

void CToolBar::OnUpdateCmdUI(CCmdTarget* target) {
  for (int i = 0; i < GetCount(); ++i) {
    if ((buttons_[size_t(i)].style & TBBS_SEPARATOR) != 0) continue;
    CToolCmdUI ui(this, i);
    // The target's handler calls back into ui, which writes the new state straight to the button's
    // style.
    target->OnCmdMsg(ui.m_nID, &ui);
  }
}

void CToolBar::OnLButtonDown(UINT, int x, int y) {
  int index = HitTest(x, y);
  if (index < 0 || (buttons_[size_t(index)].style & TBBS_DISABLED) != 0) return;
  // Moves and the release work from this index until OnLButtonUp or SetButtons resets it.
  capture_ = index;
  SetStyleRedraw(index, buttons_[size_t(index)].style | TBBS_PRESSED);
}

void CToolBar::OnMouseMove(UINT, int x, int y) {
  if (capture_ < 0) return;
  // The held button shows pressed only while the mouse is over it.
  UINT style = buttons_[size_t(capture_)].style & ~TBBS_PRESSED;
  if (HitTest(x, y) == capture_) style |= TBBS_PRESSED;
  SetStyleRedraw(capture_, style);
}

void CToolBar::OnLButtonUp(UINT, int x, int y) {
  if (capture_ < 0) return;
  int index = capture_;
  // The hold ends before the command is sent, so a handler that runs for long or rebuilds the
  // buttons finds none held.
  capture_ = -1;
  UINT style = buttons_[size_t(index)].style & ~TBBS_PRESSED;
  bool clicked = HitTest(x, y) == index;
  // The flip is stored before WM_COMMAND goes out, so the handler already sees the new checked
  // state.
  if (clicked && (style & TBBS_CHECKBOX) != 0) style ^= TBBS_CHECKED;
  SetStyleRedraw(index, style);
  if (clicked && GetOwner() != nullptr) GetOwner()->SendMessage(WM_COMMAND, buttons_[size_t(index)].id);
}

void CToolBar::OnDraw(CDC* dc) {
  const COLORREF black = RGB(0, 0, 0), shadow = GetSysColor(COLOR_BTNSHADOW);
  for (int i = 0; i < GetCount(); ++i) {
    const Button& b = buttons_[size_t(i)];
    if ((b.style & TBBS_SEPARATOR) != 0) continue;
    RECT r;
    GetItemRect(i, &r);
    bool down = (b.style & (TBBS_PRESSED | TBBS_CHECKED)) != 0;
    // Outer black edge at the bottom and right; inner edges raised, or
    // sunken while pressed or checked.
    dc->FillSolidRect(RECT{r.left, r.bottom - 1, r.right, r.bottom}, black);
    dc->FillSolidRect(RECT{r.right - 1, r.top, r.right, r.bottom}, black);
    COLORREF light = down ? shadow : GetSysColor(COLOR_BTNHIGHLIGHT);
    COLORREF dark = down ? GetSysColor(COLOR_BTNHIGHLIGHT) : shadow;
    dc->Draw3dRect(RECT{r.left, r.top, r.right - 1, r.bottom - 1}, light, dark);
    // The image moves one pixel right and down with the sunken edges. By default a raised image
    // sits (24 - 16) / 2 = 4 pixels in and (22 - 15) / 2 = 3 down.
    int shift = down ? 1 : 0;
    int x = r.left + (r.right - r.left - image_width_) / 2 + shift;
    int y = r.top + (r.bottom - r.top - image_height_) / 2 + shift;
    DrawImage(dc, x, y, b.image, (b.style & TBBS_DISABLED) != 0);
  }
}

void CToolBar::DrawImage(CDC* dc, int x, int y, int image, bool disabled) {
  const Bitmap& bm = bitmap_;
  // The bitmap is one row of cells as high as the bitmap; images of another
  // height are drawn from their cell scaled (the cell keeps the images'
  // proportions).
  const int cell_height = bm.height > 0 ? bm.height : 1;
  // A 16 by 15 image from a strip 30 high has cells 16 * 30 / 15 = 32 wide. Column 5 of image 2
  // then reads strip column 2 * 32 + 5 * 32 / 16 = 74.
  const int cell_width = image_height_ > 0 ? image_width_ * cell_height / image_height_ : image_width_;
  for (int row = 0; row < image_height_; ++row) {
    const int by = image_height_ > 0 ? row * cell_height / image_height_ : row;
    if (by >= bm.height) break;
    for (int col = 0; col < image_width_; ++col) {
      int bx = image * cell_width + (image_width_ > 0 ? col * cell_width / image_width_ : col);
      // An image index beyond the strip draws nothing instead of reading a pixel of another row.
      if (bx < 0 || bx >= bm.width) continue;
      size_t at = size_t(by) * size_t(bm.width) + size_t(bx);
      if (at >= bm.pixels.size()) continue;
      const uint32_t rgb = bm.pixels[at];  // 0x00RRGGBB
      COLORREF c = RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
      // The limit is a channel sum of 576: grey 192 reaches it and is left out, while grey 128,
      // with 384, is drawn.
      if (disabled) {
        // Only the dark parts of the image show, in the shadow colour.
        if (GetRValue(c) + GetGValue(c) + GetBValue(c) >= 3 * 0xC0) continue;
        c = GetSysColor(COLOR_BTNSHADOW);
      }
      dc->SetPixel(x + col, y + row, c);
    }
  }
}

}  // namespace orv::gui
