// Two small painting classes: a bitmap that knows its size and draws itself
// at a point (optionally at a fixed size), and a painter that draws one cell
// of a strip of equal cells into a rectangle with one colour of the bitmap
// treated as transparent.
//
// The layer's contexts map one logical unit to one pixel (MM_TEXT only), so
// the device-to-logical conversions of the drawing are the identity.
#pragma once

#include <cstdint>

#include "platform/gui/dc.h"
#include "platform/gui/gdi.h"

namespace orv {

class CSizedBitmap : public gui::CBitmap {
 public:
  void GetSize(gui::SIZE* size) const;
  // 0 in either value means the bitmap's own.
  void SetFixedSize(uint16_t height, uint16_t width);
  // Draws the bitmap with its top left at `point` (a plain copy, stretched
  // to the fixed size when one is set) and moves the point's x on by the
  // drawn width.
  void DrawAt(gui::POINT* point, gui::CDC* dc);

 private:
  uint16_t fixed_height_ = 0;
  uint16_t fixed_width_ = 0;
};

// Modes of CBitmapPainter::Prepare.
inline constexpr int kPaintPrecomposed = 1;  // composed over the background colour once
inline constexpr int kPaintMasked = 2;       // composed over the target at each draw
inline constexpr int kPaintCopy = 3;         // copied as it is

// Placements of a cell in its destination rectangle.
inline constexpr int kPlaceCentred = 0;
inline constexpr int kPlaceStretched = 1;
inline constexpr int kPlaceTopLeft = 2;

class CBitmapPainter {
 public:
  CBitmapPainter() = default;
  ~CBitmapPainter();
  CBitmapPainter(const CBitmapPainter&) = delete;
  CBitmapPainter& operator=(const CBitmapPainter&) = delete;

  void SetBackColor(gui::COLORREF color) { back_color_ = color; }
  void SetKeyColor(gui::COLORREF color) { key_color_ = color; }
  void SetCellGrid(int cell_height, int cell_width);
  void SetWorkSize(int height, int width);

  // Loads bitmap resource `id` through the current resource handle; 1 on
  // success.
  int LoadBitmap(gui::UINT id);
  // Prepares drawing onto `target` in the given mode; 1 on success.
  int Prepare(gui::CDC* target, int mode);
  // Draws cell `index` into `dest` with the placement (or the given source
  // rectangle of the cell when `source` is not null and not empty); 1 when
  // drawn.
  int Draw(const gui::RECT& dest, int index, int placement, const gui::RECT* source = nullptr);
  // Frees what Prepare made.
  void Release();

  // The rectangle of the strip that Draw copies from for `dest`, and
  // whether the copy must stretch or clip (the destination is larger than
  // the source in either direction or a stretch is asked for).
  void PlaceCell(const gui::RECT& dest, int index, int placement, const gui::RECT* source, gui::RECT* from,
                 bool* stretch) const;

  int columns() const { return columns_; }
  int rows() const { return rows_; }
  int last_index() const { return last_index_; }
  int cell_width() const { return cell_width_; }
  int cell_height() const { return cell_height_; }
  int prepared_mode() const { return mode_; }

 private:
  // Composes the image part `from` over what the work context holds at
  // (0, 0), at the size `width` by `height`.
  void Compose(const gui::RECT& from, int width, int height);

  gui::CDC image_dc_;
  gui::CDC mask_dc_;
  gui::CDC work_dc_;
  bool image_dc_made_ = false;
  bool work_dcs_made_ = false;
  gui::CDC* target_ = nullptr;
  gui::CBitmap image_;
  gui::CBitmap mask_;
  gui::CBitmap work_;
  gui::CBitmap* old_image_ = nullptr;
  gui::CBitmap* old_mask_ = nullptr;
  gui::CBitmap* old_work_ = nullptr;
  int mode_ = 0;
  gui::COLORREF back_color_ = gui::RGB(255, 255, 255);
  gui::COLORREF key_color_ = gui::RGB(255, 255, 255);
  int bitmap_width_ = 0;
  int bitmap_height_ = 0;
  int cell_width_ = 0;
  int cell_height_ = 0;
  int work_width_ = 0;
  int work_height_ = 0;
  uint16_t rows_ = 0;
  uint16_t columns_ = 0;
  int last_index_ = -1;
};

}  // namespace orv
