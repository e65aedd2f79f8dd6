// Device contexts over QPainter (see dc.h).
#include "platform/gui/dc.h"

#include <QFontMetrics>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QWidget>

#include <algorithm>
#include <map>

#include "platform/gui/paint_bridge.h"
#include "platform/gui/system_metrics.h"

namespace orv::gui {
namespace {

QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
COLORREF FromQRgb(QRgb c) { return RGB(uint8_t(qRed(c)), uint8_t(qGreen(c)), uint8_t(qBlue(c))); }
// right and bottom of a RECT lie just outside it, so the conversion goes through width and height:
// left 0 and right 10 give ten columns, 0 to 9.
QRect ToQRect(const RECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }
QString ToQString(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The font of a context where none was selected.
const CFont& DefaultFont() {
  // Created on first use and never deleted, so a context that is still alive during program exit
  // can go on using it.
  static const CFont* font = [] {
    auto* f = new CFont;
    LOGFONT lf;
    lf.lfHeight = -13;
    f->CreateFontIndirect(&lf);
    return f;
  }();
  return *font;
}

// A monochrome picture in two colours: black (0) pixels in `zero`, white
// (1) pixels in `one`.
QImage ExpandMono(const QImage& mono, COLORREF zero, COLORREF one) {
  QImage out(mono.size(), QImage::Format_RGB32);
  QRgb z = qRgb(GetRValue(zero), GetGValue(zero), GetBValue(zero));
  QRgb o = qRgb(GetRValue(one), GetGValue(one), GetBValue(one));
  for (int y = 0; y < mono.height(); ++y) {
    // Pixels are read as 32-bit values, so even a monochrome picture must be stored in a 32-bit
    // format.
    const auto* in = reinterpret_cast<const QRgb*>(mono.constScanLine(y));
    auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    // The mask drops the alpha byte; a pixel with any colour bit set counts as white.
    for (int x = 0; x < mono.width(); ++x) row[x] = (in[x] & 0xFFFFFF) != 0 ? o : z;
  }
  return out;
}

// DSTINVERT shares the exclusive-or mode and inverts only when the source is white, which PatBlt
// provides. Codes not listed here simply copy.
QPainter::CompositionMode ModeOf(uint32_t rop) {
  switch (rop) {
    case SRCINVERT:
    case PATINVERT:
    case DSTINVERT: return QPainter::RasterOp_SourceXorDestination;
    case SRCAND: return QPainter::RasterOp_SourceAndDestination;
    case SRCPAINT: return QPainter::RasterOp_SourceOrDestination;
    default: return QPainter::CompositionMode_Source;
  }
}

// The paint context of each window that is being painted right now. PaintWindow enters it before
// sending its messages and removes it afterwards; CClientDC looks here for a painter to share.
std::map<const CWnd*, CDC*>& ActivePaints() {
  static std::map<const CWnd*, CDC*> paints;
  return paints;
}
// The update rectangle of the same paints, kept for CPaintDC to copy into m_rcPaint.
std::map<const CWnd*, QRect>& ActivePaintRects() {
  static std::map<const CWnd*, QRect> rects;
  return rects;
}

// The context of one Qt paint event.
class SurfaceDC : public CDC {
 public:
  // The painter belongs to PaintWindow, so it is attached as not owned and is not deleted here.
  SurfaceDC(QPainter* painter, QWidget* widget) { AttachPainter(painter, widget, false); }
  ~SurfaceDC() override { ReleasePainter(); }
};

}  // namespace

CDC::CDC() = default;

// The painter has to end before the members are destroyed, since it may be drawing into the image
// of default_bitmap_.
CDC::~CDC() { ReleasePainter(); }

// An earlier painter is released first. With `owned` set, the context will end and delete the new
// one; otherwise the caller must keep it alive while it is attached.
void CDC::AttachPainter(QPainter* painter, QPaintDevice* device, bool owned) {
  ReleasePainter();
  painter_ = painter;
  device_ = device;
  owns_painter_ = owned;
}

// May be called repeatedly: the pointers are cleared, so a second call finds nothing to delete. A
// borrowed painter is only forgotten, not ended.
void CDC::ReleasePainter() {
  if (owns_painter_ && painter_ != nullptr) {
    if (painter_->isActive()) painter_->end();
    delete painter_;
  }
  painter_ = nullptr;
  device_ = nullptr;
  owns_painter_ = false;
}

BOOL CDC::CreateCompatibleDC(CDC* dc) {
  // A context that already has a painter or is a memory context is refused, so its surface is not
  // replaced unnoticed.
  if (painter_ != nullptr || memory_) return FALSE;
  // Must be set before the SelectObject below, which takes bitmaps only in a memory context.
  memory_ = true;
  // The one-pixel monochrome bitmap gives the context a painter from the start and is what the
  // caller's first SelectObject gets back.
  default_bitmap_ = std::make_unique<CBitmap>();
  default_bitmap_->CreateBitmap(1, 1, 1, 1, nullptr);
  SelectObject(default_bitmap_.get());
  return TRUE;
}

BOOL CDC::DeleteDC() {
  // Goes before the reset of default_bitmap_, whose image the painter may still be using. The pen,
  // brush, font and clip in state_ are not reset.
  ReleasePainter();
  bitmap_ = nullptr;
  memory_ = false;
  default_bitmap_.reset();
  return TRUE;
}

CGdiObject* CDC::SelectStockObject(int index) {
  CGdiObject* object = GetStockObject(index);
  // The casts choose the overload for the object's real class. A null object passes through all
  // three and answers null.
  if (auto* pen = dynamic_cast<CPen*>(object)) return SelectObject(pen);
  if (auto* brush = dynamic_cast<CBrush*>(object)) return SelectObject(brush);
  if (auto* font = dynamic_cast<CFont*>(object)) return SelectObject(font);
  return nullptr;
}

// Keeps only the pointer, so the pen must outlive its selection. The first call answers the stock
// black pen, the one that drawing falls back on, so callers can always put back what they
// received. Selecting null returns to that default.
CPen* CDC::SelectObject(CPen* pen) {
  CPen* old = state_.pen != nullptr ? state_.pen : static_cast<CPen*>(GetStockObject(BLACK_PEN));
  state_.pen = pen;
  return old;
}

// Works as for pens, with the stock white brush as the default.
CBrush* CDC::SelectObject(CBrush* brush) {
  CBrush* old = state_.brush != nullptr ? state_.brush : static_cast<CBrush*>(GetStockObject(WHITE_BRUSH));
  state_.brush = brush;
  return old;
}

CFont* CDC::SelectObject(CFont* font) {
  // The const is cast away only to fit the return type. The default font is shared by all
  // contexts, so callers may select it again but must not change it.
  CFont* old = state_.font != nullptr ? state_.font : const_cast<CFont*>(&DefaultFont());
  state_.font = font;
  return old;
}

CBitmap* CDC::SelectObject(CBitmap* bitmap) {
  if (!memory_ || bitmap == nullptr || bitmap->image() == nullptr) return nullptr;
  CBitmap* old = bitmap_;
  // Each selected bitmap gets a painter of its own on its image, owned by this context. The bitmap
  // must therefore stay alive until another is selected or the context is released.
  auto* painter = new QPainter(bitmap->image());
  AttachPainter(painter, bitmap->image(), true);
  bitmap_ = bitmap;
  // Null means failure, so a first selection, having no previous bitmap, answers the new one.
  return old != nullptr ? old : bitmap;
}

// This setter and the three below only change state_ and answer the old value; the painter learns
// of it at the next drawing call.
COLORREF CDC::SetTextColor(COLORREF color) { return std::exchange(state_.text_color, color); }
COLORREF CDC::SetBkColor(COLORREF color) { return std::exchange(state_.bk_color, color); }
int CDC::SetBkMode(int mode) { return std::exchange(state_.bk_mode, mode); }
UINT CDC::SetTextAlign(UINT align) { return std::exchange(state_.align, align); }
// Coordinates are always pixels: the context stays in MM_TEXT whatever mode is asked for.
int CDC::SetMapMode(int mode) { return MM_TEXT; }

SIZE CDC::SurfaceSize() const {
  if (device_ == nullptr) return SIZE{0, 0};
  return SIZE{device_->width(), device_->height()};
}

// Copies state_ to the painter. Drawing methods call it first, because the painter may be shared
// with another context of the same window and may hold settings of an earlier call. The caller
// must have checked that painter_ is not null.
void CDC::Prepare(bool with_pen, bool with_brush) const {
  QPainter& p = *painter_;
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  if (state_.clipped) {
    p.setClipRegion(*state_.clip);
  } else {
    // Also ends the temporary clip that DrawText sets directly on the painter.
    p.setClipping(false);
  }
  const CPen* pen = state_.pen != nullptr ? state_.pen : static_cast<CPen*>(GetStockObject(BLACK_PEN));
  if (with_pen && pen->style() != PS_NULL) {
    QPen qpen(ToQColor(pen->color()));
    // Width 0 is Qt's cosmetic pen, which draws one pixel wide under any transformation.
    qpen.setWidth(pen->width() <= 1 ? 0 : pen->width());
    qpen.setStyle(pen->style() == PS_DASH ? Qt::DashLine : pen->style() == PS_DOT ? Qt::DotLine : Qt::SolidLine);
    qpen.setCapStyle(Qt::FlatCap);
    p.setPen(qpen);
  } else {
    p.setPen(Qt::NoPen);
  }
  const CBrush* brush = state_.brush != nullptr ? state_.brush : static_cast<CBrush*>(GetStockObject(WHITE_BRUSH));
  if (with_brush && !brush->is_null()) {
    if (brush->pattern() != nullptr) {
      // A monochrome pattern is coloured only now, so it follows the current colours: its black
      // pixels take the text colour, its white ones the background colour.
      p.setBrush(QBrush(brush->pattern_mono() ? ExpandMono(*brush->pattern(), state_.text_color, state_.bk_color)
                                               : *brush->pattern()));
    } else {
      p.setBrush(ToQColor(brush->color()));
    }
  } else {
    p.setBrush(Qt::NoBrush);
  }
  p.setFont((state_.font != nullptr ? *state_.font : DefaultFont()).ToQFont());
}

POINT CDC::MoveTo(int x, int y) { return std::exchange(state_.position, POINT{x, y}); }

// Draws one segment without its end point. Slanted, dashed and dotted lines use the pen already
// set on the painter, so callers run Prepare with the pen first.
void CDC::LineSegment(POINT from, POINT to) {
  const CPen* pen = state_.pen != nullptr ? state_.pen : static_cast<CPen*>(GetStockObject(BLACK_PEN));
  if (pen->style() == PS_NULL) return;
  int w = std::max(1, pen->width());
  QColor color = ToQColor(pen->color());
  if (pen->style() == PS_SOLID && (from.y == to.y || from.x == to.x)) {
    // Straight lines exactly as the platform draws them: the last point is
    // not part of the line.
    if (from.y == to.y && from.x != to.x) {
      // The start point is drawn and the end point is not, in either direction: from 2 to 6 fills
      // columns 2 to 5, from 6 to 2 fills columns 3 to 6.
      int x0 = from.x < to.x ? from.x : to.x + 1, x1 = from.x < to.x ? to.x : from.x + 1;
      // A wide line is centred on its row: width 3 at row 10 covers rows 9 to 11. An even width
      // has its extra row below.
      painter_->fillRect(QRect(x0, from.y - (w - 1) / 2, x1 - x0, w), color);
    } else if (from.x == to.x && from.y != to.y) {
      int y0 = from.y < to.y ? from.y : to.y + 1, y1 = from.y < to.y ? to.y : from.y + 1;
      painter_->fillRect(QRect(from.x - (w - 1) / 2, y0, w, y1 - y0), color);
    }
    return;
  }
  // Others: drawn without the last point along the longer axis.
  int dx = to.x - from.x, dy = to.y - from.y;
  // Backs up by one step of the longer axis: from (0,0) to (10,5) there are 10 steps, and the line
  // ends at (9, 4.5).
  int steps = std::max(std::abs(dx), std::abs(dy));
  QPointF end(to.x - double(dx) / steps, to.y - double(dy) / steps);
  painter_->drawLine(QPointF(from.x, from.y), end);
}

BOOL CDC::LineTo(int x, int y) {
  if (painter_ == nullptr) return FALSE;
  Prepare(true, false);
  LineSegment(state_.position, POINT{x, y});
  // The position moves on even when a null pen drew nothing.
  state_.position = POINT{x, y};
  return TRUE;
}

BOOL CDC::Polyline(const POINT* points, int count) {
  if (painter_ == nullptr || count < 2) return FALSE;
  Prepare(true, false);
  // Each segment omits its end point, which the next one draws as its start. Only the very last
  // point stays undrawn. The current position is neither used nor moved.
  for (int i = 1; i < count; ++i) LineSegment(points[i - 1], points[i]);
  return TRUE;
}

BOOL CDC::Polygon(const POINT* points, int count) {
  if (painter_ == nullptr || count < 2) return FALSE;
  Prepare(true, true);
  QPolygon polygon;
  for (int i = 0; i < count; ++i) polygon << QPoint(points[i].x, points[i].y);
  painter_->drawPolygon(polygon);
  return TRUE;
}

BOOL CDC::Rectangle(int left, int top, int right, int bottom) {
  if (painter_ == nullptr) return FALSE;
  // The brush alone is prepared, because the outline is laid over the filling below as four solid
  // bars.
  Prepare(false, true);
  QRect r(left, top, right - left, bottom - top);
  if (painter_->brush().style() != Qt::NoBrush) painter_->fillRect(r, painter_->brush());
  const CPen* pen = state_.pen != nullptr ? state_.pen : static_cast<CPen*>(GetStockObject(BLACK_PEN));
  if (pen->style() != PS_NULL) {
    // The outline lies inside the rectangle.
    int w = std::max(1, pen->width());
    QColor c = ToQColor(pen->color());
    painter_->fillRect(QRect(left, top, r.width(), w), c);
    // The right and bottom edges are exclusive: for Rectangle(0, 0, 10, 5) with a thin pen the
    // bars lie on rows 0 and 4 and columns 0 and 9.
    painter_->fillRect(QRect(left, bottom - w, r.width(), w), c);
    painter_->fillRect(QRect(left, top, w, r.height()), c);
    painter_->fillRect(QRect(right - w, top, w, r.height()), c);
  }
  return TRUE;
}

// Fills with a brush that need not be the selected one. A null or hollow brush draws nothing and
// answers false.
bool CDC::FillWith(const RECT& rect, const CBrush* brush, uint32_t rop) {
  if (painter_ == nullptr || brush == nullptr || brush->is_null()) return false;
  const CBrush* saved = state_.brush;
  // The brush is swapped in just for Prepare, which sets colours and patterns up from state_, and
  // the selected one is put back at once.
  state_.brush = const_cast<CBrush*>(brush);
  Prepare(false, true);
  state_.brush = const_cast<CBrush*>(saved);
  // Must follow Prepare, which resets the mode to plain drawing.
  painter_->setCompositionMode(ModeOf(rop));
  painter_->fillRect(ToQRect(rect), painter_->brush());
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
  return true;
}

void CDC::FillRect(const RECT& rect, CBrush* brush) { FillWith(rect, brush, PATCOPY); }

void CDC::FillSolidRect(const RECT& rect, COLORREF color) {
  // As the library does it: the colour becomes the background colour.
  SetBkColor(color);
  // The background colour has already changed at this point, even when there is nothing to draw
  // on.
  if (painter_ == nullptr) return;
  Prepare(false, false);
  painter_->fillRect(ToQRect(rect), ToQColor(color));
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF color) {
  FillSolidRect(RECT{x, y, x + cx, y + cy}, color);
}

void CDC::Draw3dRect(int x, int y, int cx, int cy, COLORREF top_left, COLORREF bottom_right) {
  // The top and left strips stop one pixel short and leave those corners to the other colour. Each
  // strip goes through FillSolidRect, so bottom_right remains as the background colour afterwards.
  FillSolidRect(x, y, cx - 1, 1, top_left);
  FillSolidRect(x, y, 1, cy - 1, top_left);
  FillSolidRect(x + cx, y, -1, cy, bottom_right);
  FillSolidRect(x, y + cy, cx, -1, bottom_right);
}

void CDC::Draw3dRect(const RECT& rect, COLORREF top_left, COLORREF bottom_right) {
  Draw3dRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, top_left, bottom_right);
}

COLORREF CDC::SetPixel(int x, int y, COLORREF color) {
  if (painter_ == nullptr) return COLORREF(-1);
  Prepare(false, false);
  painter_->fillRect(QRect(x, y, 1, 1), ToQColor(color));
  return color;
}

COLORREF CDC::GetPixel(int x, int y) const {
  // Only an image can be read back. A context that paints straight on a widget answers
  // COLORREF(-1), as does a point outside the image.
  auto* image = dynamic_cast<QImage*>(device_);
  if (image == nullptr || !image->rect().contains(x, y)) return COLORREF(-1);
  return FromQRgb(image->pixel(x, y));
}

BOOL CDC::TextOut(int x, int y, std::string_view text) {
  if (painter_ == nullptr) return FALSE;
  Prepare(false, false);
  QString s = ToQString(text);
  QFontMetrics fm(painter_->font(), device_);
  int width = fm.horizontalAdvance(s), ascent = fm.ascent(), height = fm.height();
  // TA_CENTER contains the bit of TA_RIGHT, and TA_BASELINE that of TA_BOTTOM, so the wider value
  // is compared in full first. Centred text 40 pixels wide starts at -20.
  int dx = (state_.align & TA_CENTER) == TA_CENTER ? -width / 2 : (state_.align & TA_RIGHT) ? -width : 0;
  int dy = (state_.align & TA_BASELINE) == TA_BASELINE ? -ascent : (state_.align & TA_BOTTOM) ? -height : 0;
  const CFont& font = state_.font != nullptr ? *state_.font : DefaultFont();
  painter_->save();
  // The reference point becomes the origin, so that an escapement turns the text about (x, y).
  painter_->translate(x, y);
  // lfEscapement counts tenths of a degree counter-clockwise while Qt turns clockwise: 900 becomes
  // -90 degrees.
  if (font.logfont().lfEscapement != 0) painter_->rotate(-font.logfont().lfEscapement / 10.0);
  if (state_.bk_mode == OPAQUE) painter_->fillRect(QRect(dx, dy, width, height), ToQColor(state_.bk_color));
  painter_->setPen(ToQColor(state_.text_color));
  painter_->drawText(QPoint(dx, dy + ascent), s);
  painter_->restore();
  OnTextDrawn(x, y, text);
  return TRUE;
}

BOOL CDC::ExtTextOut(int x, int y, UINT options, const RECT* rect, std::string_view text) {
  if (painter_ == nullptr) return FALSE;
  // The rectangle is filled even when the text is empty, so this call can serve as a plain fill.
  if ((options & ETO_OPAQUE) && rect != nullptr) {
    Prepare(false, false);
    painter_->fillRect(ToQRect(*rect), ToQColor(state_.bk_color));
  }
  if (text.empty()) return TRUE;
  if ((options & ETO_CLIPPED) && rect != nullptr) {
    // The clip has to go through state_, because TextOut calls Prepare, which would discard a clip
    // set only on the painter. CombineClip makes a new region each time, so the saved copy still
    // holds the old one.
    State saved = state_;
    IntersectClipRect(*rect);
    BOOL done = TextOut(x, y, text);
    state_ = saved;
    return done;
  }
  return TextOut(x, y, text);
}

int CDC::DrawText(std::string_view text, RECT* rect, UINT format) {
  if (rect == nullptr) return 0;
  int flags = (format & DT_CENTER) ? Qt::AlignHCenter : (format & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
  if (format & DT_SINGLELINE) {
    flags |= Qt::TextSingleLine;
    flags |= (format & DT_VCENTER) ? Qt::AlignVCenter : (format & DT_BOTTOM) ? Qt::AlignBottom : Qt::AlignTop;
  } else {
    flags |= Qt::AlignTop;
    if (format & DT_WORDBREAK) flags |= Qt::TextWordWrap;
  }
  if (format & DT_EXPANDTABS) flags |= Qt::TextExpandTabs;
  // Unless DT_NOPREFIX is given, an ampersand marks the next letter as the mnemonic and is not
  // shown itself.
  if (!(format & DT_NOPREFIX)) flags |= Qt::TextShowMnemonic;
  QFont font = (state_.font != nullptr ? *state_.font : DefaultFont()).ToQFont();
  QFontMetrics fm(font, device_);
  QString s = ToQString(text);
  QRect r = ToQRect(*rect);
  if (format & DT_END_ELLIPSIS) s = fm.elidedText(s, Qt::ElideRight, r.width(), flags & Qt::TextShowMnemonic);
  QString shown = s;
  if (flags & Qt::TextShowMnemonic) {
    // Doubled ampersands are parked as \x01 while the single ones are removed, then come back as
    // one: "Save && E&xit" is shown as "Save & Exit".
    shown.replace(QLatin1String("&&"), QLatin1String("\x01")).remove('&').replace('\x01', '&');
  }
  QRect bound;
  if (format & DT_SINGLELINE) {
    // One line: the text's extent, placed in the rectangle as aligned.
    int width = fm.horizontalAdvance(shown), height = fm.height();
    // QRect::right() is the last column inside, hence the + 1. In a rectangle from 0 to 100, text
    // 40 wide starts at 30 when centred and at 60 when right-aligned.
    int x = (format & DT_CENTER) ? r.left() + (r.width() - width) / 2 : (format & DT_RIGHT) ? r.right() + 1 - width : r.left();
    int y = (format & DT_VCENTER) ? r.top() + (r.height() - height) / 2 : (format & DT_BOTTOM) ? r.bottom() + 1 - height : r.top();
    bound = QRect(x, y, width, height);
  } else {
    bound = fm.boundingRect(r, flags, s);
  }
  // Measuring changes only right and bottom and returns before the painter is needed, so it works
  // on a context without one.
  if (format & DT_CALCRECT) {
    rect->right = rect->left + bound.width();
    rect->bottom = rect->top + bound.height();
    return bound.height();
  }
  if (painter_ == nullptr) return 0;
  Prepare(false, false);
  // Text is kept inside the rectangle, within the context's own clip if it has one. This clip is
  // not in state_ and lasts only until the next Prepare.
  if (!(format & DT_NOCLIP)) painter_->setClipRect(r, state_.clipped ? Qt::IntersectClip : Qt::ReplaceClip);
  if (state_.bk_mode == OPAQUE) painter_->fillRect(bound, ToQColor(state_.bk_color));
  painter_->setPen(ToQColor(state_.text_color));
  painter_->drawText(r, flags, s);
  // The hook gets the text as seen, shortened if it was elided and without mnemonic marks, along
  // with the corner of its extent.
  OnTextDrawn(bound.left(), bound.top(), shown.toStdString());
  return bound.height();
}

// Measures a single line and, unlike DrawText, counts an ampersand as an ordinary character. No
// painter is needed.
SIZE CDC::GetTextExtent(std::string_view text) const {
  QFontMetrics fm((state_.font != nullptr ? *state_.font : DefaultFont()).ToQFont(), device_);
  return SIZE{fm.horizontalAdvance(ToQString(text)), fm.height()};
}

BOOL CDC::GetTextMetrics(TEXTMETRIC* metrics) const {
  if (metrics == nullptr) return FALSE;
  const CFont& font = state_.font != nullptr ? *state_.font : DefaultFont();
  QFont qfont = font.ToQFont();
  QFontMetrics fm(qfont, device_);
  metrics->tmAscent = fm.ascent();
  metrics->tmDescent = fm.descent();
  metrics->tmHeight = fm.ascent() + fm.descent();
  // The part of the height beyond the font's pixel size: 16 high at size 13 gives 3.
  metrics->tmInternalLeading = std::max(0, metrics->tmHeight - qfont.pixelSize());
  metrics->tmExternalLeading = std::max(0, fm.leading());
  metrics->tmAveCharWidth = fm.averageCharWidth();
  metrics->tmMaxCharWidth = fm.maxWidth();
  // A weight of 0 means that the font left it open, so the normal weight is reported.
  metrics->tmWeight = font.logfont().lfWeight == 0 ? FW_NORMAL : font.logfont().lfWeight;
  return TRUE;
}

// Fetches a part of the source, converted to suit this context. The result is null when the source
// does not draw on an image, as with a window being painted.
QImage CDC::SourceImage(CDC* src, int x, int y, int width, int height) const {
  auto* image = src != nullptr ? dynamic_cast<QImage*>(src->device_) : nullptr;
  if (image == nullptr) return QImage();
  // The copy has pixels of its own, so the conversion below leaves the source untouched and a
  // context may be copied onto itself.
  QImage part = image->copy(x, y, width, height);
  bool src_mono = src->bitmap_ != nullptr && src->bitmap_->IsMonochrome();
  bool dst_mono = bitmap_ != nullptr && bitmap_->IsMonochrome();
  // Monochrome to colour uses the colours of the destination: black pixels take its text colour,
  // white ones its background colour.
  if (src_mono && !dst_mono) return ExpandMono(part, state_.text_color, state_.bk_color);
  if (!src_mono && dst_mono) {
    // Pixels of the source's background colour become white, others black.
    COLORREF bk = src->state_.bk_color;
    // This is how a mask is made: with magenta as the source's background colour, magenta pixels
    // turn white and all others black.
    QRgb key = qRgb(GetRValue(bk), GetGValue(bk), GetBValue(bk));
    for (int row = 0; row < part.height(); ++row) {
      auto* line = reinterpret_cast<QRgb*>(part.scanLine(row));
      for (int col = 0; col < part.width(); ++col) {
        line[col] = (line[col] & 0xFFFFFF) == (key & 0xFFFFFF) ? 0xFFFFFFFFu : 0xFF000000u;
      }
    }
  }
  return part;
}

void CDC::Blit(const QImage& source, int x, int y, int width, int height, uint32_t rop) {
  Prepare(false, false);
  // Set after Prepare, which would undo it, and set back below so that later drawing is not
  // combined. drawImage scales the picture when the sizes differ.
  painter_->setCompositionMode(ModeOf(rop));
  painter_->drawImage(QRect(x, y, width, height), source);
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
}

BOOL CDC::PatBlt(int x, int y, int width, int height, uint32_t rop) {
  if (painter_ == nullptr) return FALSE;
  RECT r{x, y, x + width, y + height};
  switch (rop) {
    case BLACKNESS:
    case WHITENESS: {
      Prepare(false, false);
      painter_->fillRect(ToQRect(r), rop == BLACKNESS ? Qt::black : Qt::white);
      return TRUE;
    }
    case DSTINVERT: {
      // Exclusive-or with white flips every colour bit, so a component of 0x12 becomes 0xED. The
      // selected brush plays no part.
      CBrush white(RGB(255, 255, 255));
      FillWith(r, &white, DSTINVERT);
      return TRUE;
    }
    case PATCOPY:
    case PATINVERT: {
      CBrush* brush = state_.brush != nullptr ? state_.brush : static_cast<CBrush*>(GetStockObject(WHITE_BRUSH));
      // A hollow brush leaves the surface unchanged, yet the call still answers TRUE.
      FillWith(r, brush, rop);
      return TRUE;
    }
    default: return FALSE;
  }
}

BOOL CDC::BitBlt(int x, int y, int width, int height, CDC* src, int xsrc, int ysrc, uint32_t rop) {
  return StretchBlt(x, y, width, height, src, xsrc, ysrc, width, height, rop);
}

BOOL CDC::StretchBlt(int x, int y, int width, int height, CDC* src, int xsrc, int ysrc, int src_width,
                     int src_height, uint32_t rop) {
  if (painter_ == nullptr) return FALSE;
  // Codes that use no source picture go to PatBlt, so src may be null for them. PatBlt answers
  // FALSE for codes it does not know.
  if (rop != SRCCOPY && rop != SRCINVERT && rop != SRCAND && rop != SRCPAINT) return PatBlt(x, y, width, height, rop);
  QImage source = SourceImage(src, xsrc, ysrc, src_width, src_height);
  if (source.isNull()) return FALSE;
  Blit(source, x, y, width, height, rop);
  return TRUE;
}

namespace {
int RegionKind(const QRegion& region) {
  if (region.isEmpty()) return NULLREGION;
  return region.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}
}  // namespace

int CDC::CombineClip(const RECT& rect, bool intersect) {
  SIZE size = SurfaceSize();
  // Without a clip the whole surface is the starting point, so excluding a rectangle leaves
  // everything around it.
  QRegion base = state_.clipped ? *state_.clip : QRegion(0, 0, size.cx, size.cy);
  QRect r = ToQRect(rect);
  // A new region is made instead of changing the old one, because states kept by SaveDC share the
  // pointer.
  state_.clip = std::make_shared<QRegion>(intersect ? base.intersected(r) : base.subtracted(r));
  state_.clipped = true;
  return RegionKind(*state_.clip);
}

int CDC::IntersectClipRect(int left, int top, int right, int bottom) {
  return CombineClip(RECT{left, top, right, bottom}, true);
}

int CDC::ExcludeClipRect(int left, int top, int right, int bottom) {
  return CombineClip(RECT{left, top, right, bottom}, false);
}

int CDC::SelectClipRgn(const CRgn* region) {
  // A null region removes the clip, and the whole surface can be drawn on again.
  if (region == nullptr || region->region() == nullptr) {
    state_.clipped = false;
    state_.clip.reset();
    return SIMPLEREGION;
  }
  // The region is copied, so the caller may change or delete its own afterwards.
  state_.clip = std::make_shared<QRegion>(*region->region());
  state_.clipped = true;
  return RegionKind(*state_.clip);
}

int CDC::GetClipBox(RECT* rect) const {
  SIZE size = SurfaceSize();
  QRect r = state_.clipped ? state_.clip->boundingRect() : QRect(0, 0, size.cx, size.cy);
  *rect = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
  return state_.clipped ? RegionKind(*state_.clip) : SIMPLEREGION;
}

int CDC::SaveDC() {
  // Saves the pen, brush, font, colours, position and clip together. The selected bitmap is not
  // part of state_ and is not saved. The answer is the level for RestoreDC, counted from 1.
  saved_.push_back(state_);
  return int(saved_.size());
}

BOOL CDC::RestoreDC(int level) {
  // A negative level counts back from the latest. With three states saved, -1 means index 2 and
  // level 1 means index 0; level 0 gives -1 and is refused.
  int index = level < 0 ? int(saved_.size()) + level : level - 1;
  if (index < 0 || index >= int(saved_.size())) return FALSE;
  state_ = saved_[size_t(index)];
  // Drops the restored state together with all those saved after it, so a level can be restored
  // only once.
  saved_.resize(size_t(index));
  return TRUE;
}

int CDC::GetDeviceCaps(int index) const {
  bool mono = memory_ && bitmap_ != nullptr && bitmap_->IsMonochrome();
  // Memory and printer contexts report their own surface, all others the whole screen and not the
  // size of their window.
  SIZE size = memory_ || printing_ ? SurfaceSize()
                                   : SIZE{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  int dpi_x = device_ != nullptr ? device_->logicalDpiX() : 96;
  int dpi_y = device_ != nullptr ? device_->logicalDpiY() : 96;
  switch (index) {
    case TECHNOLOGY: return printing_ ? DT_RASPRINTER : DT_RASDISPLAY;
    case HORZRES: return size.cx;
    case VERTRES: return size.cy;
    // Pixels to millimetres at 25.4 per inch, in whole numbers: 1920 pixels at 96 dpi give 1920 *
    // 254 / 960 = 508.
    case HORZSIZE: return dpi_x > 0 ? int(size.cx * 254 / (dpi_x * 10)) : 0;
    case VERTSIZE: return dpi_y > 0 ? int(size.cy * 254 / (dpi_y * 10)) : 0;
    case BITSPIXEL: return mono ? 1 : 32;
    case PLANES: return 1;
    case NUMCOLORS: return mono ? 2 : -1;
    case LOGPIXELSX: return dpi_x;
    case LOGPIXELSY: return dpi_y;
    default: return 0;
  }
}

CClientDC::CClientDC(CWnd* wnd) : wnd_(wnd) {
  // Qt lets a widget be painted only during its paint event. While one is running, its painter is
  // borrowed, but pens, colours and clip stay separate in this context's own state_.
  if (CDC* active = ActivePaintDC(wnd)) {
    AttachPainter(active->painter(), wnd->widget(), false);
    return;
  }
  QWidget* widget = wnd != nullptr ? wnd->widget() : nullptr;
  QSize size = widget != nullptr ? widget->size() : QSize(1, 1);
  // Outside a paint event the drawing goes to a scratch image as large as the widget. It is at
  // least one pixel in size, because QPainter cannot begin on an empty image.
  scratch_ = std::make_unique<QImage>(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
  scratch_->fill(Qt::white);
  AttachPainter(new QPainter(scratch_.get()), scratch_.get(), true);
}

CClientDC::~CClientDC() {
  // The painter must end here: scratch_ is destroyed before the base destructor runs.
  ReleasePainter();
  // The scratch picture is thrown away and a repaint is requested instead, so what should last on
  // screen has to be drawn by the window's paint handling. A borrowed painter asks for no repaint,
  // which would otherwise repeat without end.
  if (scratch_ != nullptr && wnd_ != nullptr && wnd_->widget() != nullptr) wnd_->widget()->update();
}

SIZE CClientDC::SurfaceSize() const {
  QWidget* widget = wnd_ != nullptr ? wnd_->widget() : nullptr;
  return widget != nullptr ? SIZE{widget->width(), widget->height()} : CDC::SurfaceSize();
}

CPaintDC::CPaintDC(CWnd* wnd) : CClientDC(wnd) {
  auto it = ActivePaintRects().find(wnd);
  // Outside PaintWindow there is no entry, and m_rcPaint becomes the empty rectangle 0, 0, 0, 0.
  QRect r = it != ActivePaintRects().end() ? it->second : QRect();
  m_rcPaint = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

CDC* ActivePaintDC(const CWnd* wnd) {
  auto it = ActivePaints().find(wnd);
  return it != ActivePaints().end() ? it->second : nullptr;
}

// Runs one Qt paint event as window messages: the background is erased first, then WM_PAINT draws
// over it with the same painter.
bool PaintWindow(CWnd* wnd, const QRect& update) {
  QWidget* widget = wnd->widget();
  if (widget == nullptr) return false;
  QPainter painter(widget);
  // Declared after the painter, so the context lets go of it before it is destroyed.
  SurfaceDC dc(&painter, widget);
  ActivePaints()[wnd] = &dc;
  ActivePaintRects()[wnd] = update;
  // The cast to CDC* comes first, so that the receiver can turn the number back into exactly that
  // pointer type.
  wnd->SendMessage(WM_ERASEBKGND, reinterpret_cast<WPARAM>(static_cast<CDC*>(&dc)));
  wnd->SendMessage(WM_PAINT);
  // The entries must go before dc does, or a later CClientDC would find a pointer to a destroyed
  // context.
  ActivePaints().erase(wnd);
  ActivePaintRects().erase(wnd);
  return true;
}

}  // namespace orv::gui
