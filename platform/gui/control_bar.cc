// Painted windows and control bars (see control_bar.h).
#include "platform/gui/control_bar.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QWidget>

#include <cstdlib>

#include "platform/gui/frame_wnd.h"
#include "platform/gui/resources.h"

namespace orv::gui {
namespace {

int g_cursor_x = 0;
int g_cursor_y = 0;

QColor ToQColor(COLORREF c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

QRect ToQRect(const RECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

QFont ToQFont(const FontSpec& spec) {
  QFont font(QString::fromStdString(spec.face));
  // A negative height is the character height; a positive one the cell
  // height, of which the character takes about five sixths.
  font.setPixelSize(spec.height < 0 ? -spec.height : (spec.height * 5 + 3) / 6 > 0 ? (spec.height * 5 + 3) / 6 : 12);
  font.setWeight(QFont::Weight(spec.weight <= 0 ? 400 : spec.weight > 1000 ? 1000 : spec.weight));
  return font;
}

// The painter of one paint event.
class QtBarDC : public CBarDC {
 public:
  explicit QtBarDC(QPainter* p) : p_(p) { p_->setFont(ToQFont(DefaultBarFont())); }

  void FillSolidRect(const RECT& rect, COLORREF colour) override { p_->fillRect(ToQRect(rect), ToQColor(colour)); }
  void TextOutBottom(int x, int bottom, const RECT& clip, const std::string& text, COLORREF fore,
                     COLORREF back) override {
    p_->save();
    p_->setClipRect(ToQRect(clip), Qt::IntersectClip);
    p_->fillRect(ToQRect(clip), ToQColor(back));
    p_->setPen(ToQColor(fore));
    QFontMetrics fm(p_->font());
    p_->drawText(x, bottom - fm.descent(), QString::fromStdString(text));
    p_->restore();
  }
  void DrawTextCentered(const RECT& rect, const std::string& text, COLORREF fore) override {
    p_->setPen(ToQColor(fore));
    p_->drawText(ToQRect(rect), Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
                 QString::fromStdString(text));
  }
  void DrawTextLeft(const RECT& rect, const std::string& text, COLORREF fore) override {
    p_->setPen(ToQColor(fore));
    p_->drawText(ToQRect(rect), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                 QString::fromStdString(text));
  }
  void DrawBitmap(int x, int y, const Bitmap& bitmap, int sx, int sy, int w, int h, bool disabled) override {
    for (int row = 0; row < h; ++row) {
      for (int col = 0; col < w; ++col) {
        int bx = sx + col, by = sy + row;
        if (bx < 0 || by < 0 || bx >= bitmap.width || by >= bitmap.height) continue;
        size_t at = size_t(by) * size_t(bitmap.width) + size_t(bx);
        if (at >= bitmap.pixels.size()) continue;
        const uint32_t rgb = bitmap.pixels[at];  // 0x00RRGGBB
        QColor c(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF));
        if (disabled) {
          // Only the dark parts of the image show, in the shadow colour.
          if (c.red() + c.green() + c.blue() >= 3 * 0xC0) continue;
          c = ToQColor(kColorBtnShadow);
        }
        p_->fillRect(x + col, y + row, 1, 1, c);
      }
    }
  }
  void SelectFont(const FontSpec& font) override { p_->setFont(ToQFont(font)); }
  void GetTextExtent(const std::string& text, int* width, int* height) override {
    QFontMetrics fm(p_->font());
    *width = fm.horizontalAdvance(QString::fromStdString(text));
    *height = fm.height();
  }
  void SetClipRect(const RECT& rect) override {
    p_->setClipRect(ToQRect(rect), p_->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
  }
  void ExcludeClipRect(const RECT& rect) override {
    QRegion region = p_->hasClipping() ? p_->clipRegion() : QRegion(p_->viewport());
    p_->setClipRegion(region.subtracted(QRegion(ToQRect(rect))));
  }
  void ResetClip() override { p_->setClipping(false); }
  void SaveDC() override { p_->save(); }
  void RestoreDC() override { p_->restore(); }

 private:
  QPainter* p_;
};

class PaintedWidget : public QWidget {
 public:
  PaintedWidget(QWidget* parent, bool popup)
      : QWidget(parent, popup ? Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus
                              : Qt::Widget) {
    setMouseTracking(true);
    if (popup) setAttribute(Qt::WA_ShowWithoutActivating);
  }
  HWND hwnd = nullptr;

 protected:
  void paintEvent(QPaintEvent*) override {
    auto* wnd = static_cast<CPaintedWnd*>(CWnd::FromHandle(hwnd));
    if (wnd == nullptr) return;
    QPainter painter(this);
    QtBarDC dc(&painter);
    wnd->OnEraseBkgnd(dc);
    dc.ResetClip();
    wnd->OnDraw(dc);
    if ((wnd->GetStyle() & WS_BORDER) != 0) {
      painter.setClipping(false);
      painter.setPen(Qt::black);
      painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
  }
};

// Records where the mouse is before the window's handlers run.
class CursorRecorder : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::MouseMove || e->type() == QEvent::MouseButtonPress ||
        e->type() == QEvent::MouseButtonRelease) {
      QPoint p = static_cast<QMouseEvent*>(e)->globalPosition().toPoint();
      SetCursorPos(p.x(), p.y());
    }
    return false;
  }
};

}  // namespace

FontSpec DefaultBarFont() { return FontSpec{"DejaVu Sans", -12, 400}; }

void MeasureText(const FontSpec& font, const std::string& text, int* width, int* height) {
  QFontMetrics fm(ToQFont(font));
  *width = fm.horizontalAdvance(QString::fromStdString(text));
  *height = fm.height();
}

int ScreenPixelsPerInchY() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? int(screen->logicalDotsPerInchY() + 0.5) : 96;
}

BOOL CPaintedWnd::CreatePainted(CWnd* parent, const RECT& rect, uint32_t style, UINT id) {
  bool popup = (style & WS_POPUP) != 0;
  auto* w = new PaintedWidget(parent != nullptr && !popup ? parent->widget() : nullptr, popup);
  w->setGeometry(ToQRect(rect));
  style_ = style;
  if (!Attach(w, parent, id, true)) {
    delete w;
    return FALSE;
  }
  w->hwnd = m_hWnd;
  // Installed last, so it sees each mouse event before the window does.
  w->installEventFilter(new CursorRecorder(w));
  if (SendMessage(WM_CREATE) == -1) {
    DestroyWindow();
    return FALSE;
  }
  if ((style & WS_VISIBLE) != 0) w->show();
  return TRUE;
}

void CPaintedWnd::Invalidate() {
  if (widget() != nullptr) widget()->update();
}

void CPaintedWnd::InvalidateRect(const RECT& rect) {
  if (widget() != nullptr) widget()->update(ToQRect(rect));
}

void CPaintedWnd::UpdateWindow() {
  if (widget() != nullptr && widget()->isVisible()) widget()->repaint();
}

void CPaintedWnd::ShowNoActivate(const RECT& rect) {
  if (widget() == nullptr) return;
  widget()->setGeometry(ToQRect(rect));
  widget()->show();
}

void CPaintedWnd::ClientToScreen(int* x, int* y) const {
  if (widget() == nullptr) return;
  QPoint p = widget()->mapToGlobal(QPoint(*x, *y));
  *x = p.x();
  *y = p.y();
}

void CPaintedWnd::ScreenToClient(int* x, int* y) const {
  if (widget() == nullptr) return;
  QPoint p = widget()->mapFromGlobal(QPoint(*x, *y));
  *x = p.x();
  *y = p.y();
}

CControlBar::CControlBar() = default;

CControlBar::~CControlBar() {
  if (m_hWnd != nullptr) DestroyWindow();
}

BOOL CControlBar::CreateBar(CWnd* parent, uint32_t style, UINT id) {
  if (!CreatePainted(parent, RECT{0, 0, 0, 0}, style & ~WS_POPUP, id)) return FALSE;
  frame_ = dynamic_cast<CFrameWnd*>(parent);
  if (frame_ != nullptr) frame_->AddControlBar(this);
  return TRUE;
}

void CControlBar::PostNcDestroy() {
  if (frame_ != nullptr) frame_->RemoveControlBar(this);
  frame_ = nullptr;
}

LRESULT CControlBar::DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_IDLEUPDATECMDUI) {
    if (GetOwner() != nullptr) OnUpdateCmdUI(GetOwner());
    return 0;
  }
  return CPaintedWnd::DefWindowProc(message, wparam, lparam);
}

void CControlBar::OnEraseBkgnd(CBarDC& dc) {
  RECT r;
  GetClientRect(&r);
  dc.FillSolidRect(r, kColorBtnFace);
  if ((style_ & CBRS_BORDER_TOP) != 0) {
    dc.FillSolidRect(RECT{r.left, r.top, r.right, r.top + 1}, kColorBtnShadow);
    dc.FillSolidRect(RECT{r.left, r.top + 1, r.right, r.top + 2}, kColorBtnHighlight);
  }
  if ((style_ & CBRS_BORDER_BOTTOM) != 0) {
    dc.FillSolidRect(RECT{r.left, r.bottom - 2, r.right, r.bottom - 1}, kColorBtnShadow);
    dc.FillSolidRect(RECT{r.left, r.bottom - 1, r.right, r.bottom}, kColorBtnHighlight);
  }
}

RECT CControlBar::InsideRect() const {
  RECT r;
  GetClientRect(&r);
  if ((style_ & CBRS_BORDER_TOP) != 0) r.top += 2;
  if ((style_ & CBRS_BORDER_BOTTOM) != 0) r.bottom -= 2;
  return r;
}

void GetCursorPos(int* x, int* y) {
  *x = g_cursor_x;
  *y = g_cursor_y;
}

void SetCursorPos(int x, int y) {
  g_cursor_x = x;
  g_cursor_y = y;
}

CWnd* GetActiveWindow() {
  QWidget* active = QApplication::activeWindow();
  return active != nullptr ? CWnd::FromWidget(active) : nullptr;
}

}  // namespace orv::gui
