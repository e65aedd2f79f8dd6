// Drawing objects and the system colours (see gdi.h).
#include "platform/gui/gdi.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QRegion>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "platform/gui/dc.h"
#include "platform/gui/resources.h"

namespace orv::gui {
namespace {

// The classic colour scheme, by system colour id.
constexpr std::array<COLORREF, 25> kSysColors = {
    RGB(192, 192, 192),  // scroll bar
    RGB(0, 128, 128),    // desktop
    RGB(0, 0, 128),      // active caption
    RGB(128, 128, 128),  // inactive caption
    RGB(192, 192, 192),  // menu
    RGB(255, 255, 255),  // window
    RGB(0, 0, 0),        // window frame
    RGB(0, 0, 0),        // menu text
    RGB(0, 0, 0),        // window text
    RGB(255, 255, 255),  // caption text
    RGB(192, 192, 192),  // active border
    RGB(192, 192, 192),  // inactive border
    RGB(128, 128, 128),  // application workspace
    RGB(0, 0, 128),      // highlight
    RGB(255, 255, 255),  // highlight text
    RGB(192, 192, 192),  // button face
    RGB(128, 128, 128),  // button shadow
    RGB(128, 128, 128),  // grey text
    RGB(0, 0, 0),        // button text
    RGB(192, 192, 192),  // inactive caption text
    RGB(255, 255, 255),  // button highlight
    RGB(0, 0, 0),        // 3-D dark shadow
    RGB(192, 192, 192),  // 3-D light
    RGB(0, 0, 0),        // tip text
    RGB(255, 255, 225),  // tip background
};

}  // namespace

// An id is a position in kSysColors, so the table must keep the order of the COLOR_ constants:
// COLOR_BTNFACE is 15 and gives entry 15, RGB(192, 192, 192).
COLORREF GetSysColor(int index) {
  return index >= 0 && size_t(index) < kSysColors.size() ? kSysColors[size_t(index)] : 0;
}

void SetFaceName(LOGFONT* font, const char* face) {
  // Zeroing first supplies the terminator: strncpy writes at most 31 of the 32 bytes, so the last
  // one stays 0. A null face leaves the name empty.
  std::memset(font->lfFaceName, 0, sizeof(font->lfFaceName));
  if (face != nullptr) std::strncpy(font->lfFaceName, face, sizeof(font->lfFaceName) - 1);
}

// Clear is virtual, so this drops whatever the derived class holds. Resetting made_ is what lets
// the same object be made again, since the creating calls refuse an object that is already made.
BOOL CGdiObject::DeleteObject() {
  if (!made_) return FALSE;
  Clear();
  made_ = false;
  return TRUE;
}

BOOL CPen::CreatePen(int style, int width, COLORREF color) {
  if (made_) return FALSE;
  style_ = style;
  width_ = std::max(width, 0);
  color_ = color;
  made_ = true;
  return TRUE;
}

BOOL CBrush::CreateSolidBrush(COLORREF color) {
  if (made_) return FALSE;
  color_ = color;
  made_ = true;
  return TRUE;
}

BOOL CBrush::CreatePatternBrush(const CBitmap* bitmap) {
  if (made_ || bitmap == nullptr || bitmap->image() == nullptr) return FALSE;
  // Copying a QImage shares its pixels until one side is written to, so the brush keeps its
  // pattern when the bitmap is later deleted or redrawn.
  pattern_ = std::make_shared<QImage>(*bitmap->image());
  pattern_mono_ = bitmap->IsMonochrome();
  made_ = true;
  return TRUE;
}

BOOL CBrush::CreateNullBrush() {
  if (made_) return FALSE;
  null_ = true;
  made_ = true;
  return TRUE;
}

// CreateSolidBrush sets only the colour, so a null flag or pattern left over here would still show
// in a brush made again after DeleteObject.
void CBrush::Clear() {
  pattern_.reset();
  pattern_mono_ = false;
  null_ = false;
}

BOOL CFont::CreateFontIndirect(const LOGFONT* font) {
  if (made_ || font == nullptr) return FALSE;
  logfont_ = *font;
  // A caller's structure may fill all 32 bytes of the name, while ToQFont reads it as a terminated
  // string.
  logfont_.lfFaceName[LF_FACESIZE - 1] = '\0';
  made_ = true;
  return TRUE;
}

// Adding 360, half of 720, rounds to the nearest pixel: 80 tenths (8 points) give (7680 + 360) /
// 720 = 11, stored as -11 because a negative height means character height.
BOOL CFont::CreatePointFont(int tenths_of_points, const char* face) {
  LOGFONT lf;
  // Points at the screen's 96 pixels per inch.
  lf.lfHeight = -((tenths_of_points * 96 + 360) / 720);
  SetFaceName(&lf, face);
  return CreateFontIndirect(&lf);
}

int CFont::GetLogFont(LOGFONT* font) const {
  if (!made_ || font == nullptr) return 0;
  *font = logfont_;
  return int(sizeof(LOGFONT));
}

QFont CFont::ToQFont() const {
  QFont f = QApplication::font();
  if (logfont_.lfFaceName[0] != '\0') f.setFamily(QString::fromUtf8(logfont_.lfFaceName));
  int height = logfont_.lfHeight;
  if (height == 0) height = -13;
  if (height < 0) {
    f.setPixelSize(-height);
  } else {
    // A positive height is the whole cell (ascent plus descent): scale the
    // character height down by the face's proportions.
    f.setPixelSize(height);
    // The font is first set to the full cell height just to measure the cell it really gets, then
    // scaled by height / cell with rounding. For a height of 16 and a measured cell of 19, (256 +
    // 9) / 19 gives 13 pixels. The floor of 1 keeps the pixel size positive.
    int cell = QFontMetrics(f).height();
    if (cell > 0) f.setPixelSize(std::max(1, (height * height + cell / 2) / cell));
  }
  int weight = logfont_.lfWeight == 0 ? FW_NORMAL : std::clamp(int(logfont_.lfWeight), 1, 1000);
  f.setWeight(QFont::Weight(weight));
  f.setItalic(logfont_.lfItalic != 0);
  f.setUnderline(logfont_.lfUnderline != 0);
  f.setStrikeOut(logfont_.lfStrikeOut != 0);
  f.setStyleStrategy(QFont::NoAntialias);
  return f;
}

// Constructor and destructor are defined here because the header only declares QImage, and
// unique_ptr needs the complete type to delete it.
CBitmap::CBitmap() = default;
CBitmap::~CBitmap() = default;

// Both depths are stored as 32-bit images; mono_ alone records that a bitmap is monochrome. Null
// `bits` leaves the image black.
BOOL CBitmap::CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits) {
  if (made_ || width <= 0 || height <= 0 || planes != 1) return FALSE;
  if (bits_per_pixel != 1 && bits_per_pixel != 32) return FALSE;
  image_ = std::make_unique<QImage>(width, height, QImage::Format_RGB32);
  if (image_->isNull()) {
    // Dropping the null image leaves the object unmade, with image() null, so creation can be
    // tried again.
    image_.reset();
    return FALSE;
  }
  mono_ = bits_per_pixel == 1;
  image_->fill(Qt::black);
  if (bits != nullptr) {
    const auto* p = static_cast<const uint8_t*>(bits);
    if (mono_) {
      // Bytes per row, rounded up to whole 16-bit words: a width of 16 takes 2 bytes, a width of
      // 17 takes 4.
      int stride = ((width + 15) / 16) * 2;
      for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image_->scanLine(y));
        for (int x = 0; x < width; ++x) {
          // Pixel x = 10 is in byte 1 of its row, shifted right by 7 - 2 = 5.
          bool set = (p[y * stride + x / 8] >> (7 - x % 8)) & 1;
          row[x] = set ? 0xFFFFFFFFu : 0xFF000000u;
        }
      }
    } else {
      for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image_->scanLine(y));
        for (int x = 0; x < width; ++x) {
          // Rows of 32-bit pixels follow each other without padding. Widening y first keeps the
          // offset from overflowing int.
          const uint8_t* px = p + (size_t(y) * width + x) * 4;  // blue, green, red, unused
          row[x] = qRgb(px[2], px[1], px[0]);
        }
      }
    }
  }
  made_ = true;
  return TRUE;
}

// Without a context the bitmap is a colour one; only a context reporting 1 bit per pixel gives a
// monochrome one.
BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height) {
  int bits = dc != nullptr && dc->GetDeviceCaps(BITSPIXEL) == 1 ? 1 : 32;
  return CreateBitmap(width, height, 1, UINT(bits), nullptr);
}

BOOL CBitmap::Attach(const QImage& image) {
  if (made_ || image.isNull()) return FALSE;
  image_ = std::make_unique<QImage>(image.convertToFormat(QImage::Format_RGB32));
  mono_ = false;
  made_ = true;
  return TRUE;
}

BOOL CBitmap::LoadBitmap(UINT id) {
  Bitmap bitmap;
  // The pixel count must match the dimensions exactly, as the loop below indexes the pixels by
  // width and height alone.
  if (made_ || !AfxLoadBitmap(id, &bitmap) || bitmap.width <= 0 || bitmap.height <= 0 ||
      bitmap.pixels.size() != size_t(bitmap.width) * size_t(bitmap.height)) {
    return FALSE;
  }
  QImage image(bitmap.width, bitmap.height, QImage::Format_RGB32);
  if (image.isNull()) return FALSE;
  for (int y = 0; y < bitmap.height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    // The alpha byte is forced to opaque, whatever the resource's top byte holds.
    for (int x = 0; x < bitmap.width; ++x) row[x] = 0xFF000000u | bitmap.pixels[size_t(y) * bitmap.width + x];
  }
  return Attach(image);
}

SIZE CBitmap::GetBitmapDimension() const {
  return image_ ? SIZE{image_->width(), image_->height()} : SIZE{0, 0};
}

void CBitmap::Clear() {
  image_.reset();
  mono_ = false;
}

CRgn::CRgn() = default;
CRgn::~CRgn() = default;

BOOL CRgn::CreateRectRgn(int left, int top, int right, int bottom) {
  if (made_) return FALSE;
  // QRegion takes a width and height, not a right and bottom edge. Reversed edges count as zero:
  // left 10 and right 4 give an empty region, which still counts as made.
  region_ = std::make_unique<QRegion>(left, top, std::max(0, right - left), std::max(0, bottom - top));
  made_ = true;
  return TRUE;
}

void CRgn::Clear() { region_.reset(); }

CGdiObject* GetStockObject(int index) {
  // Built once, on the first call, and kept until the program ends, so each id gives the same
  // pointer every time. Callers share these objects and must neither free them nor call
  // DeleteObject on them.
  static std::map<int, std::unique_ptr<CGdiObject>> stock = [] {
    std::map<int, std::unique_ptr<CGdiObject>> m;
    auto brush = [&](int id, COLORREF c) { m[id] = std::make_unique<CBrush>(c); };
    brush(WHITE_BRUSH, RGB(255, 255, 255));
    brush(LTGRAY_BRUSH, RGB(192, 192, 192));
    brush(GRAY_BRUSH, RGB(128, 128, 128));
    brush(BLACK_BRUSH, RGB(0, 0, 0));
    auto null_brush = std::make_unique<CBrush>();
    null_brush->CreateNullBrush();
    m[NULL_BRUSH] = std::move(null_brush);
    m[WHITE_PEN] = std::make_unique<CPen>(PS_SOLID, 0, RGB(255, 255, 255));
    m[BLACK_PEN] = std::make_unique<CPen>(PS_SOLID, 0, RGB(0, 0, 0));
    m[NULL_PEN] = std::make_unique<CPen>(PS_NULL, 0, RGB(0, 0, 0));
    for (int id : {ANSI_VAR_FONT, SYSTEM_FONT, DEFAULT_GUI_FONT}) {
      auto font = std::make_unique<CFont>();
      // The face name stays empty, so these fonts use the application's family, 11 pixels high;
      // only SYSTEM_FONT is bold.
      LOGFONT lf;
      lf.lfHeight = -11;
      lf.lfWeight = id == SYSTEM_FONT ? FW_BOLD : FW_NORMAL;
      font->CreateFontIndirect(&lf);
      m[id] = std::move(font);
    }
    return m;
  }();
  // Using find keeps an unknown index from adding an empty entry to the shared map; the caller
  // gets null instead.
  auto it = stock.find(index);
  return it != stock.end() ? it->second.get() : nullptr;
}

}  // namespace orv::gui
