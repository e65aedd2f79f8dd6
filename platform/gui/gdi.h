// Drawing objects of the class library: colours, the system colours, pens,
// brushes, fonts, bitmaps and clip regions.
//
// Colours are COLORREF values 0x00BBGGRR. A bitmap is an image in memory:
// a colour one of 32 bits per pixel, or a monochrome one whose pixels are
// only black (bit 0) or white (bit 1); blitting a monochrome bitmap onto a
// colour surface paints 0 bits in the text colour and 1 bits in the
// background colour of the destination context.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/gui/win_types.h"

class QImage;
class QFont;
class QRegion;

namespace orv::gui {

using COLORREF = uint32_t;
constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) {
  return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16);
}
constexpr uint8_t GetRValue(COLORREF c) { return uint8_t(c & 0xFF); }
constexpr uint8_t GetGValue(COLORREF c) { return uint8_t((c >> 8) & 0xFF); }
constexpr uint8_t GetBValue(COLORREF c) { return uint8_t((c >> 16) & 0xFF); }

// System colour ids.
inline constexpr int COLOR_SCROLLBAR = 0;
inline constexpr int COLOR_BACKGROUND = 1;
inline constexpr int COLOR_ACTIVECAPTION = 2;
inline constexpr int COLOR_INACTIVECAPTION = 3;
inline constexpr int COLOR_MENU = 4;
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWFRAME = 6;
inline constexpr int COLOR_MENUTEXT = 7;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_CAPTIONTEXT = 9;
inline constexpr int COLOR_ACTIVEBORDER = 10;
inline constexpr int COLOR_INACTIVEBORDER = 11;
inline constexpr int COLOR_APPWORKSPACE = 12;
inline constexpr int COLOR_HIGHLIGHT = 13;
inline constexpr int COLOR_HIGHLIGHTTEXT = 14;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_BTNSHADOW = 16;
inline constexpr int COLOR_GRAYTEXT = 17;
inline constexpr int COLOR_BTNTEXT = 18;
inline constexpr int COLOR_INACTIVECAPTIONTEXT = 19;
inline constexpr int COLOR_BTNHIGHLIGHT = 20;
inline constexpr int COLOR_3DDKSHADOW = 21;
inline constexpr int COLOR_3DLIGHT = 22;
inline constexpr int COLOR_INFOTEXT = 23;
inline constexpr int COLOR_INFOBK = 24;

// The colour of a system colour id from the fixed classic table (black for
// an id outside it).
COLORREF GetSysColor(int index);

// Pen styles.
inline constexpr int PS_SOLID = 0;
inline constexpr int PS_DASH = 1;
inline constexpr int PS_DOT = 2;
inline constexpr int PS_NULL = 5;

// Stock objects.
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int LTGRAY_BRUSH = 1;
inline constexpr int GRAY_BRUSH = 2;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int HOLLOW_BRUSH = NULL_BRUSH;
inline constexpr int WHITE_PEN = 6;
inline constexpr int BLACK_PEN = 7;
inline constexpr int NULL_PEN = 8;
inline constexpr int ANSI_VAR_FONT = 12;
inline constexpr int SYSTEM_FONT = 13;
inline constexpr int DEFAULT_GUI_FONT = 17;

// Font weights.
inline constexpr int FW_NORMAL = 400;
inline constexpr int FW_BOLD = 700;

inline constexpr int LF_FACESIZE = 32;

struct LOGFONT {
  int32_t lfHeight = 0;  // < 0: character height; > 0: cell height; 0: default
  int32_t lfWidth = 0;
  int32_t lfEscapement = 0;  // tenths of a degree, counter-clockwise
  int32_t lfOrientation = 0;
  int32_t lfWeight = 0;      // 0: normal
  uint8_t lfItalic = 0;
  uint8_t lfUnderline = 0;
  uint8_t lfStrikeOut = 0;
  uint8_t lfCharSet = 0;
  uint8_t lfOutPrecision = 0;
  uint8_t lfClipPrecision = 0;
  uint8_t lfQuality = 0;
  uint8_t lfPitchAndFamily = 0;
  char lfFaceName[LF_FACESIZE] = {};
};
// Copies `face` into the face field, cut to fit and zero-filled.
void SetFaceName(LOGFONT* font, const char* face);

struct TEXTMETRIC {
  int32_t tmHeight = 0;
  int32_t tmAscent = 0;
  int32_t tmDescent = 0;
  int32_t tmInternalLeading = 0;
  int32_t tmExternalLeading = 0;
  int32_t tmAveCharWidth = 0;
  int32_t tmMaxCharWidth = 0;
  int32_t tmWeight = 0;
};

struct POINT {
  int32_t x, y;
};
struct SIZE {
  int32_t cx, cy;
};

class CGdiObject {
 public:
  virtual ~CGdiObject() = default;
  // Whether the object has been made (a CreateX call succeeded).
  bool IsMade() const { return made_; }
  BOOL DeleteObject();

 protected:
  virtual void Clear() {}
  bool made_ = false;
};

class CPen : public CGdiObject {
 public:
  CPen() = default;
  CPen(int style, int width, COLORREF color) { CreatePen(style, width, color); }
  BOOL CreatePen(int style, int width, COLORREF color);
  int style() const { return style_; }
  int width() const { return width_; }
  COLORREF color() const { return color_; }

 private:
  int style_ = PS_SOLID;
  int width_ = 0;
  COLORREF color_ = 0;
};

class CBitmap;

class CBrush : public CGdiObject {
 public:
  CBrush() = default;
  explicit CBrush(COLORREF color) { CreateSolidBrush(color); }
  BOOL CreateSolidBrush(COLORREF color);
  // A brush that tiles the bitmap (copied); a monochrome pattern paints in
  // the text and background colours of the context it is used in.
  BOOL CreatePatternBrush(const CBitmap* bitmap);
  BOOL CreateNullBrush();

  bool is_null() const { return null_; }
  COLORREF color() const { return color_; }
  const QImage* pattern() const { return pattern_.get(); }
  bool pattern_mono() const { return pattern_mono_; }

 protected:
  void Clear() override;

 private:
  bool null_ = false;
  COLORREF color_ = 0;
  std::shared_ptr<QImage> pattern_;
  bool pattern_mono_ = false;
};

class CFont : public CGdiObject {
 public:
  BOOL CreateFontIndirect(const LOGFONT* font);
  BOOL CreatePointFont(int tenths_of_points, const char* face);
  int GetLogFont(LOGFONT* font) const;
  const LOGFONT& logfont() const { return logfont_; }
  // The Qt font of the description: an empty face means the application's.
  QFont ToQFont() const;

 private:
  LOGFONT logfont_{};
};

class CBitmap : public CGdiObject {
 public:
  CBitmap();
  ~CBitmap() override;
  // A bitmap of 1 or 32 bits per pixel; a monochrome one takes `bits` as
  // rows of bits, most significant bit first, each row padded to 16 bits.
  BOOL CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits);
  BOOL CreateCompatibleBitmap(class CDC* dc, int width, int height);
  // Takes a picture (e.g. one a resource source drew) as a colour bitmap.
  BOOL Attach(const QImage& image);
  // Bitmap resource `id` of the current resource handle as a colour bitmap;
  // FALSE when it is missing.
  BOOL LoadBitmap(UINT id);
  SIZE GetBitmapDimension() const;
  bool IsMonochrome() const { return mono_; }
  QImage* image() const { return image_.get(); }

 protected:
  void Clear() override;

 private:
  std::unique_ptr<QImage> image_;
  bool mono_ = false;
};

class CRgn : public CGdiObject {
 public:
  CRgn();
  ~CRgn() override;
  BOOL CreateRectRgn(int left, int top, int right, int bottom);
  const QRegion* region() const { return region_.get(); }

 protected:
  void Clear() override;

 private:
  std::unique_ptr<QRegion> region_;
};

// The stock objects (owned by the library).
CGdiObject* GetStockObject(int index);

}  // namespace orv::gui
