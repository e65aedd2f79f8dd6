// Bitmap painting (see bitmap_paint.h).
#include "guilib/bitmap_paint.h"

#include <algorithm>

namespace orv {

namespace {
// Draws bitmaps through memory device contexts, whole or one cell of a strip at a time. The cell
// painter needs an order of calls: LoadBitmap, SetWorkSize if wanted, Prepare for a target, then
// Draw as often as needed until Release. Prepare selects the image, a mask and a work bitmap into
// contexts that later draws share. Draw gets its source rectangle from PlaceCell and copies by the
// prepared mode.
int Width(const gui::RECT& r) { return r.right - r.left; }
int Height(const gui::RECT& r) { return r.bottom - r.top; }
}  // namespace

void CSizedBitmap::GetSize(gui::SIZE* size) const { *size = GetBitmapDimension(); }

void CSizedBitmap::SetFixedSize(uint16_t height, uint16_t width) {
  fixed_height_ = height;
  fixed_width_ = width;
}

// On an early return the point stays put. With x at 10, a 16 by 16 bitmap, fixed width 32 and
// fixed height 0, the copy is 32 by 16 and x ends at 42.
void CSizedBitmap::DrawAt(gui::POINT* point, gui::CDC* dc) {
  if (point == nullptr || dc == nullptr || !IsMade()) return;
  gui::CDC memory;
  if (!memory.CreateCompatibleDC(dc)) return;
  gui::CBitmap* old = memory.SelectObject(this);
  if (old == nullptr && memory.GetCurrentBitmap() != this) return;
  memory.SetMapMode(dc->GetMapMode());
  gui::SIZE size = GetBitmapDimension();
  int drawn = size.cx;
  if (fixed_height_ != 0 || fixed_width_ != 0) {
    int width = fixed_width_ != 0 ? fixed_width_ : size.cx;
    int height = fixed_height_ != 0 ? fixed_height_ : size.cy;
    dc->StretchBlt(point->x, point->y, width, height, &memory, 0, 0, size.cx, size.cy, gui::SRCCOPY);
    drawn = width;
  } else {
    dc->BitBlt(point->x, point->y, size.cx, size.cy, &memory, 0, 0, gui::SRCCOPY);
  }
  point->x += drawn;
  if (old != nullptr) memory.SelectObject(old);
}

CBitmapPainter::~CBitmapPainter() {
  // Runs first because GDI does not delete a bitmap that is still selected into a context.
  Release();
  image_.DeleteObject();
  mask_.DeleteObject();
}

void CBitmapPainter::SetCellGrid(int cell_height, int cell_width) {
  cell_height_ = cell_height;
  cell_width_ = cell_width;
  if (cell_width > 0 && cell_height > 0) {
    // Partial cells are dropped: 100 pixels at 16 per cell give 6 columns. Before a load the
    // bitmap size is 0, so last_index_ becomes -1; LoadBitmap calls this again with the stored
    // cell size.
    columns_ = uint16_t(bitmap_width_ / cell_width);
    rows_ = uint16_t(bitmap_height_ / cell_height);
  }
  last_index_ = int(rows_) * int(columns_) - 1;
}

// Takes effect at the next Prepare. LoadBitmap resets the size to the bitmap's, so call this after
// loading.
void CBitmapPainter::SetWorkSize(int height, int width) {
  work_height_ = height;
  work_width_ = width;
}

int CBitmapPainter::LoadBitmap(gui::UINT id) {
  Release();
  image_.DeleteObject();
  mask_.DeleteObject();
  if (!image_.LoadBitmap(id)) return 0;
  gui::SIZE size = image_.GetBitmapDimension();
  if (size.cx <= 0 || size.cy <= 0) {
    image_.DeleteObject();
    return 0;
  }
  bitmap_width_ = size.cx;
  bitmap_height_ = size.cy;
  work_width_ = size.cx;
  work_height_ = size.cy;
  int cw = cell_width_ == 0 || cell_width_ > size.cx ? size.cx : cell_width_;
  int ch = cell_height_ == 0 || cell_height_ > size.cy ? size.cy : cell_height_;
  SetCellGrid(ch, cw);
  if (!mask_.CreateBitmap(size.cx, size.cy, 1, 1, nullptr)) {
    image_.DeleteObject();
    return 0;
  }
  return 1;
}

void CBitmapPainter::Release() {
  if (work_dcs_made_) {
    if (old_mask_ != nullptr) mask_dc_.SelectObject(old_mask_);
    if (old_work_ != nullptr) work_dc_.SelectObject(old_work_);
    mask_dc_.DeleteDC();
    work_dc_.DeleteDC();
    work_.DeleteObject();
    work_dcs_made_ = false;
  }
  if (image_dc_made_) {
    if (old_image_ != nullptr) image_dc_.SelectObject(old_image_);
    image_dc_.DeleteDC();
    image_dc_made_ = false;
  }
  old_image_ = old_mask_ = old_work_ = nullptr;
  target_ = nullptr;
  mode_ = 0;
}

int CBitmapPainter::Prepare(gui::CDC* target, int mode) {
  Release();
  if (target == nullptr || !image_.IsMade() || mode < kPaintPrecomposed || mode > kPaintCopy) return 0;
  target_ = target;
  if (!image_dc_.CreateCompatibleDC(target)) {
    Release();
    return 0;
  }
  image_dc_made_ = true;
  image_dc_.SetMapMode(target->GetMapMode());
  old_image_ = image_dc_.SelectObject(&image_);
  if (image_dc_.GetCurrentBitmap() != &image_) {
    Release();
    return 0;
  }
  if (mode == kPaintCopy) {
    mode_ = mode;
    return 1;
  }
  // Set before the creations so that Release also cleans up when one of them fails.
  work_dcs_made_ = true;
  if (!mask_dc_.CreateCompatibleDC(target) || !work_dc_.CreateCompatibleDC(target) ||
      !work_.CreateCompatibleBitmap(target, work_width_, work_height_)) {
    Release();
    return 0;
  }
  old_mask_ = mask_dc_.SelectObject(&mask_);
  old_work_ = work_dc_.SelectObject(&work_);
  if (mask_dc_.GetCurrentBitmap() != &mask_ || work_dc_.GetCurrentBitmap() != &work_) {
    Release();
    return 0;
  }
  // Key-coloured pixels become white in the mask, all others black.
  image_dc_.SetBkColor(key_color_);
  // A colour to monochrome copy compares each pixel with the source context's background colour,
  // so that colour must be set first. A new key colour therefore counts from the next Prepare.
  mask_dc_.BitBlt(0, 0, bitmap_width_, bitmap_height_, &image_dc_, 0, 0, gui::SRCCOPY);
  if (mode == kPaintPrecomposed) {
    work_dc_.FillSolidRect(0, 0, work_width_, work_height_, back_color_);
    Compose(gui::RECT{0, 0, bitmap_width_, bitmap_height_}, bitmap_width_, bitmap_height_);
  }
  mode_ = mode;
  return 1;
}

void CBitmapPainter::Compose(const gui::RECT& from, int width, int height) {
  // image xor, mask and, image xor: where the mask is white what was there
  // stays, elsewhere the image shows.
  work_dc_.SetBkColor(gui::RGB(255, 255, 255));
  // Black pixels of a monochrome source take the text colour and white ones the background colour,
  // so this pair turns the mask into all zeros or all ones.
  work_dc_.SetTextColor(gui::RGB(0, 0, 0));
  int fw = Width(from), fh = Height(from);
  // With 0x0F there and 0x3C in the image, the first step gives 0x33. A white mask keeps 0x33 and
  // the last step restores 0x0F; a black one clears it to 0 and the last step leaves 0x3C.
  work_dc_.StretchBlt(0, 0, width, height, &image_dc_, from.left, from.top, fw, fh, gui::SRCINVERT);
  work_dc_.StretchBlt(0, 0, width, height, &mask_dc_, from.left, from.top, fw, fh, gui::SRCAND);
  work_dc_.StretchBlt(0, 0, width, height, &image_dc_, from.left, from.top, fw, fh, gui::SRCINVERT);
}

void CBitmapPainter::PlaceCell(const gui::RECT& dest, int index, int placement, const gui::RECT* source,
                               gui::RECT* from, bool* stretch) const {
  const int dw = Width(dest), dh = Height(dest);
  gui::RECT r{0, 0, 0, 0};
  bool flag = false;
  if (source != nullptr && Width(*source) > 0 && Height(*source) > 0) {
    r = *source;
    flag = dw > Width(r) || dh > Height(r);
  } else if (placement == kPlaceCentred) {
    // A 20 wide destination takes 6 to 26 of a 32 wide cell, its middle; a 40 wide one takes all
    // 32 and stretches. The flag covers both directions, but one that fits has equal sizes and
    // keeps its scale.
    if (dw > cell_width_) {
      r.left = 0;
      r.right = cell_width_;
      flag = true;
    } else {
      r.left = cell_width_ / 2 - dw / 2;
      r.right = r.left + dw;
    }
    if (dh > cell_height_) {
      r.top = 0;
      r.bottom = cell_height_;
      flag = true;
    } else {
      r.top = cell_height_ / 2 - dh / 2;
      r.bottom = r.top + dh;
    }
  } else if (placement == kPlaceStretched) {
    r = gui::RECT{0, 0, cell_width_, cell_height_};
    flag = dw != cell_width_ || dh != cell_height_;
  } else {
    r = gui::RECT{0, 0, std::min(dw, cell_width_), std::min(dh, cell_height_)};
    flag = dw > cell_width_ || dh > cell_height_;
  }
  if (columns_ > 0) {
    // Moves the rectangle from the first cell to the wanted one: index 9 with 4 columns of 16 by
    // 16 cells gives x 16 and y 32.
    const int x = (index % columns_) * cell_width_;
    const int y = (index / columns_) * cell_height_;
    r.left += x;
    r.right += x;
    r.top += y;
    r.bottom += y;
  }
  *from = r;
  *stretch = flag;
}

int CBitmapPainter::Draw(const gui::RECT& dest, int index, int placement, const gui::RECT* source) {
  if (mode_ == 0 || target_ == nullptr || index < 0 || index > last_index_) return 0;
  gui::RECT from{};
  bool stretch = false;
  PlaceCell(dest, index, placement, source, &from, &stretch);
  // Without a stretch the copy has the source's size (clipped to the
  // destination's when that is smaller).
  const int width = stretch ? Width(dest) : std::min(Width(dest), Width(from));
  const int height = stretch ? Height(dest) : std::min(Height(dest), Height(from));
  const int fw = stretch ? Width(from) : width;
  const int fh = stretch ? Height(from) : height;
  switch (mode_) {
    case kPaintCopy:
      target_->StretchBlt(dest.left, dest.top, width, height, &image_dc_, from.left, from.top, fw, fh,
                          gui::SRCCOPY);
      break;
    case kPaintMasked:
      // The target's pixels are merged in the work bitmap and written back in one copy. That
      // bitmap must be at least width by height: stretching a 64 by 64 bitmap to 100 by 100 needs
      // SetWorkSize(100, 100) before Prepare.
      work_dc_.BitBlt(0, 0, width, height, target_, dest.left, dest.top, gui::SRCCOPY);
      Compose(gui::RECT{from.left, from.top, from.left + fw, from.top + fh}, width, height);
      target_->BitBlt(dest.left, dest.top, width, height, &work_dc_, 0, 0, gui::SRCCOPY);
      break;
    default:
      // Precomposed: the work context holds the whole strip at its own coordinates, so `from` fits
      // it unchanged.
      target_->StretchBlt(dest.left, dest.top, width, height, &work_dc_, from.left, from.top, fw, fh,
                          gui::SRCCOPY);
      break;
  }
  return 1;
}

}  // namespace orv
