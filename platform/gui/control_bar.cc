// Painted windows and control bars (see control_bar.h).
#include "platform/gui/control_bar.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include "platform/gui/frame_wnd.h"
#include "platform/gui/resources.h"

namespace orv::gui {
namespace {

// Runs windows that draw themselves on plain Qt widgets, and builds the docked bars of a frame on
// top of them. CreatePainted attaches the widget, then sends WM_CREATE, and shows the window last;
// each paint passes through OnPaint to OnDraw. CControlBar adds registration with the frame, idle
// updates and bordered erasing. An event filter on each window stores the mouse position in these
// two shared integers, which GetCursorPos reads.
int g_cursor_x = 0;
int g_cursor_y = 0;

QRect ToQRect(const RECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

class PaintedWidget : public QWidget {
 public:
  PaintedWidget(QWidget* parent, bool popup)
      : QWidget(parent, popup ? Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus
                              : Qt::Widget) {
    // Without tracking, Qt delivers mouse moves only while a button is held down.
    setMouseTracking(true);
    if (popup) setAttribute(Qt::WA_ShowWithoutActivating);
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
    // False lets the event go on to the window; the filter only observes.
    return false;
  }
};

}  // namespace

void GetBarLogFont(LOGFONT* font) {
  *font = LOGFONT{};
  font->lfHeight = -12;
  font->lfWeight = 400;
  SetFaceName(font, "DejaVu Sans");
}

SIZE MeasureText(CWnd* wnd, CFont* font, std::string_view text) {
  CClientDC dc(wnd);
  if (font != nullptr) dc.SelectObject(font);
  return dc.GetTextExtent(text);
}

BEGIN_MESSAGE_MAP(CPaintedWnd, CWnd)
ON_WM_PAINT()
ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

BOOL CPaintedWnd::CreatePainted(CWnd* parent, const RECT& rect, uint32_t style, UINT id) {
  bool popup = (style & WS_POPUP) != 0;
  // A popup gets no Qt parent, which makes it a top-level widget, yet Attach below is still given
  // the parent window.
  auto* w = new PaintedWidget(parent != nullptr && !popup ? parent->widget() : nullptr, popup);
  w->setGeometry(ToQRect(rect));
  // Set before WM_CREATE is sent, so a create handler can already read the style.
  SetStyle(style);
  if (!Attach(w, parent, id, true)) {
    delete w;
    return FALSE;
  }
  // Installed last, so it sees each mouse event before the window does.
  w->installEventFilter(new CursorRecorder(w));
  // A handler returning -1 refuses the window. It is attached by now, so it goes through
  // DestroyWindow instead of a plain delete.
  if (SendMessage(WM_CREATE) == -1) {
    DestroyWindow();
    return FALSE;
  }
  if ((style & WS_VISIBLE) != 0) w->show();
  return TRUE;
}

void CPaintedWnd::OnPaint() {
  CPaintDC dc(this);
  OnDraw(&dc);
  if ((GetStyle() & WS_BORDER) != 0) {
    RECT r;
    GetClientRect(&r);
    // OnDraw may leave a clip region behind that would cut the border off. The border comes last
    // so that the content cannot cover it.
    dc.SelectClipRgn(nullptr);
    dc.Draw3dRect(r, RGB(0, 0, 0), RGB(0, 0, 0));
  }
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
  // Must happen in this destructor: once it has finished, virtual calls no longer reach
  // CControlBar::PostNcDestroy, and the frame would keep a pointer to a dead bar.
  if (m_hWnd != nullptr) DestroyWindow();
}

BOOL CControlBar::CreateBar(CWnd* parent, uint32_t style, UINT id) {
  // The empty rectangle is a placeholder until the frame lays the bar out; WS_POPUP is masked off
  // because a bar has to be a child.
  if (!CreatePainted(parent, RECT{0, 0, 0, 0}, style & ~WS_POPUP, id)) return FALSE;
  // A parent that is not a frame leaves frame_ null, and the bar then works without being
  // registered.
  frame_ = dynamic_cast<CFrameWnd*>(parent);
  if (frame_ != nullptr) frame_->AddControlBar(this);
  return TRUE;
}

void CControlBar::PostNcDestroy() {
  if (frame_ != nullptr) frame_->RemoveControlBar(this);
  // Cleared so that a second call cannot remove the bar twice.
  frame_ = nullptr;
}

LRESULT CControlBar::DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_IDLEUPDATECMDUI) {
    if (GetOwner() != nullptr) OnUpdateCmdUI(GetOwner());
    return 0;
  }
  return CPaintedWnd::DefWindowProc(message, wparam, lparam);
}

BOOL CControlBar::OnEraseBkgnd(CDC* dc) {
  RECT r;
  GetClientRect(&r);
  dc->FillSolidRect(r, GetSysColor(COLOR_BTNFACE));
  if ((GetStyle() & CBRS_BORDER_TOP) != 0) {
    dc->FillSolidRect(RECT{r.left, r.top, r.right, r.top + 1}, GetSysColor(COLOR_BTNSHADOW));
    dc->FillSolidRect(RECT{r.left, r.top + 1, r.right, r.top + 2}, GetSysColor(COLOR_BTNHIGHLIGHT));
  }
  if ((GetStyle() & CBRS_BORDER_BOTTOM) != 0) {
    // In a client area 30 high, the shadow line lies at y 28 and the highlight at 29.
    dc->FillSolidRect(RECT{r.left, r.bottom - 2, r.right, r.bottom - 1}, GetSysColor(COLOR_BTNSHADOW));
    dc->FillSolidRect(RECT{r.left, r.bottom - 1, r.right, r.bottom}, GetSysColor(COLOR_BTNHIGHLIGHT));
  }
  return TRUE;
}

RECT CControlBar::InsideRect() const {
  RECT r;
  GetClientRect(&r);
  // The 2 matches the two lines OnEraseBkgnd draws per border, so the values must change together:
  // a height of 30 with both borders leaves 2 to 28.
  if ((GetStyle() & CBRS_BORDER_TOP) != 0) r.top += 2;
  if ((GetStyle() & CBRS_BORDER_BOTTOM) != 0) r.bottom -= 2;
  return r;
}

void GetCursorPos(int* x, int* y) {
  *x = g_cursor_x;
  *y = g_cursor_y;
}

// Only records the position; the real pointer does not move.
void SetCursorPos(int x, int y) {
  g_cursor_x = x;
  g_cursor_y = y;
}

CWnd* GetActiveWindow() {
  // Qt reports no active window while another application has the focus.
  QWidget* active = QApplication::activeWindow();
  return active != nullptr ? CWnd::FromWidget(active) : nullptr;
}

}  // namespace orv::gui
