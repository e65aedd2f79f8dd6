// Windows, the handle table and message dispatch (see wnd.h).
#include "platform/gui/wnd.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>
#include <mutex>

#include "platform/gui/paint_bridge.h"
#include "platform/gui/timers.h"
#include "platform/gui/window_styles.h"

namespace orv::gui {
namespace {

// The handle table: handles are numbers handed out once, never reused.
std::mutex g_table_mutex;
// Made at first use and never destroyed: window objects that outlive
// static destruction (a program's static application object owns its main
// frame) still leave the table when they go.
std::map<HWND, CWnd*>& Table() {
  // Callers hold g_table_mutex for as long as they use the returned map.
  static auto* table = new std::map<HWND, CWnd*>();
  return *table;
}
// Starts above zero so that no window gets the null handle; Attach raises it under g_table_mutex.
uintptr_t g_next_handle = 0x100;
// The Shift and Control state of the latest key press, written by EventBridge and read through
// CurrentKeyFlags.
UINT g_key_flags = 0;
// The dynamic property that leads from a widget back to its handle; Attach writes it and
// FromWidget reads it.
const char kHandleProperty[] = "orv_hwnd";

const QEvent::Type kPostedEvent = QEvent::Type(QEvent::registerEventType());

// Carries the handle and not the CWnd, because the window may be gone by the time the event loop
// delivers the message.
class PostedMessage : public QEvent {
 public:
  PostedMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
      : QEvent(kPostedEvent), hwnd(hwnd), message(message), wparam(wparam), lparam(lparam) {}
  HWND hwnd;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};

// Receives posted messages on the user-interface thread and hands them to
// the window their handle names, if it still exists.
class Dispatcher : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() != kPostedEvent) return QObject::event(e);
    auto* m = static_cast<PostedMessage*>(e);
    CWnd* wnd = CWnd::FromHandle(m->hwnd);
    // The window itself may take the message first; a posted message is not offered to its
    // parents, as a key press is in EventBridge.
    if (wnd != nullptr && !wnd->PreTranslateMessage(m->message, m->wparam, m->lparam)) {
      wnd->WindowProc(m->message, m->wparam, m->lparam);
    }
    return true;
  }
};

// Made on the first call and kept for the life of the process. Living on the application's thread
// is what makes messages posted from other threads run there.
Dispatcher* TheDispatcher() {
  static Dispatcher* dispatcher = [] {
    auto* d = new Dispatcher;
    if (QCoreApplication::instance() != nullptr) d->moveToThread(QCoreApplication::instance()->thread());
    return d;
  }();
  return dispatcher;
}

// The virtual-key code of a Qt key, as key handlers test it.
UINT VirtualKey(int key) {
  // Letters and digits map to their upper-case ASCII codes, so Key_C gives 'C', and F5 gives 0x70
  // + 4 = 0x74.
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return UINT('A' + (key - Qt::Key_A));
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return UINT('0' + (key - Qt::Key_0));
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return UINT(0x70 + (key - Qt::Key_F1));
  switch (key) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as a key of its own; handlers get VK_TAB for both and tell them apart
    // by CurrentKeyFlags.
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return 0x10;
    case Qt::Key_Control: return 0x11;
    case Qt::Key_Alt: return 0x12;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    // A key without a code here still travels as a key message, with 0 as its virtual key.
    default: return 0;
  }
}

// Turns the widget's events into the window's messages.
class EventBridge : public QObject {
 public:
  // Keeping the handle instead of the CWnd lets SubclassWindow put another object behind the same
  // widget without a new filter, and makes the filter idle once the window has detached.
  EventBridge(HWND hwnd, QObject* owner) : QObject(owner), hwnd_(hwnd) {}

  bool eventFilter(QObject* watched, QEvent* e) override {
    CWnd* wnd = CWnd::FromHandle(hwnd_);
    if (wnd == nullptr || watched != wnd->widget()) return false;
    switch (e->type()) {
      case QEvent::Close: {
        // The window decides: the default handling destroys it.
        e->ignore();
        wnd->SendMessage(WM_CLOSE);
        return true;
      }
      case QEvent::Resize: {
        auto* r = static_cast<QResizeEvent*>(e);
        // The event goes on to the widget afterwards, so Qt still does its own resize work. Width
        // and height are cut to 16 bits each.
        wnd->SendMessage(WM_SIZE, 0, MAKELPARAM(uint16_t(r->size().width()), uint16_t(r->size().height())));
        return false;
      }
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(e);
        // Presses and releases of the other buttons produce no message and are left to the widget.
        if (e->type() != QEvent::MouseMove && m->button() != Qt::LeftButton) return false;
        // No window class of the system asks for double clicks: the second
        // press of a quick pair is a press like the first (two quick clicks
        // on a spin arrow step twice).
        UINT message = e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick
                           ? WM_LBUTTONDOWN
                       : e->type() == QEvent::MouseButtonRelease ? WM_LBUTTONUP
                                                                 : WM_MOUSEMOVE;
        // buttons() tells the state after the event, so MK_LBUTTON is set on a left press and
        // clear on the left release.
        WPARAM keys = (m->buttons() & Qt::LeftButton) ? MK_LBUTTON : 0;
        QPoint p = m->position().toPoint();
        wnd->SendMessage(message, keys, MAKELPARAM(uint16_t(p.x()), uint16_t(p.y())));
        // The widget sees the event just when the message reached DefWindowProc, which sets the
        // default request; a handler that does not pass it on keeps the event for itself.
        return !wnd->TakeDefaultRequest();
      }
      case QEvent::Paint:
        return wnd->PaintsItself() && PaintWindow(wnd, static_cast<QPaintEvent*>(e)->rect());
      case QEvent::FocusIn:
        wnd->SendMessage(WM_SETFOCUS);
        return false;
      case QEvent::FocusOut:
        wnd->SendMessage(WM_KILLFOCUS);
        return false;
      case QEvent::KeyPress: {
        auto* k = static_cast<QKeyEvent*>(e);
        bool pass = false;
        // Bit 13 here becomes bit 29 of the LPARAM after the shift by 16 below, the mark of a key
        // pressed with Alt. With the repeat count of 1 the LPARAM is 0x20000001.
        UINT alt = (k->modifiers() & Qt::AltModifier) ? UINT(1) << 13 : 0;
        UINT down = alt != 0 ? WM_SYSKEYDOWN : WM_KEYDOWN;
        UINT vk = VirtualKey(k->key());
        // Set before any handler runs, since PreTranslateMessage and the key handlers may ask for
        // CurrentKeyFlags.
        g_key_flags = ((k->modifiers() & Qt::ShiftModifier) ? MK_SHIFT : 0) |
                      ((k->modifiers() & Qt::ControlModifier) ? MK_CONTROL : 0);
        // The window and then its parents may take the key first (a dialog
        // moves the focus on Tab and presses its buttons on Enter and Escape).
        bool taken = false;
        for (CWnd* w = wnd; w != nullptr && !taken; w = w->GetParent()) {
          taken = w->PreTranslateMessage(down, vk, 0) != FALSE;
          // The walk stops at the first top-level window, so a key pressed in a dialog is not
          // offered to the window that owns the dialog.
          if (w->widget() == nullptr || w->widget()->isWindow()) break;
        }
        // One of the calls above may have destroyed the window, for instance Escape closing a
        // dialog, so the pointer is looked up again before use.
        wnd = CWnd::FromHandle(hwnd_);
        if (wnd == nullptr) return true;
        if (!taken) {
          wnd->SendMessage(down, WPARAM(vk), LPARAM(uint32_t(alt) << 16 | 1));
          pass = wnd->TakeDefaultRequest();
        }
        QString text = k->text();
        // Enter, Tab, Backspace and other control characters lie below 0x20 and give no WM_CHAR,
        // nor does a key with Alt; for them the answer to the key message stands.
        if (!text.isEmpty() && text[0].unicode() >= 0x20 && alt == 0) {
          // The control's own handling runs only when the character handler
          // passed the character on.
          if (!taken) {
            wnd->SendMessage(WM_CHAR, WPARAM(text[0].unicode()), 1);
            // Overwrites the answer of WM_KEYDOWN: when a WM_CHAR handler swallows a letter, the
            // widget does not insert it even though the key message asked for the default.
            pass = wnd->TakeDefaultRequest();
          }
        }
        return !pass;
      }
      default:
        return false;
    }
  }

 private:
  HWND hwnd_;
};

}  // namespace

CWnd::CWnd() = default;

// Just leaves the table and gives up the widget; WM_DESTROY and PostNcDestroy belong to
// DestroyWindow and are not run from here.
CWnd::~CWnd() { Detach(); }

// The lock covers the lookup alone. The pointer is good until the window is destroyed, so look it
// up again after running handlers.
CWnd* CWnd::FromHandle(HWND hwnd) {
  std::lock_guard<std::mutex> lock(g_table_mutex);
  auto it = Table().find(hwnd);
  return it != Table().end() ? it->second : nullptr;
}

// Ties this object to a widget once; a second call, or a null widget, is refused. `owned` decides
// whether Detach later deletes the widget or leaves it to its other owner.
BOOL CWnd::Attach(QWidget* widget, CWnd* parent, UINT id, bool owned) {
  if (widget_ != nullptr || widget == nullptr) return FALSE;
  {
    std::lock_guard<std::mutex> lock(g_table_mutex);
    m_hWnd = reinterpret_cast<HWND>(g_next_handle++);
    Table()[m_hWnd] = this;
  }
  widget->setProperty(kHandleProperty, QVariant::fromValue<qulonglong>(reinterpret_cast<uintptr_t>(m_hWnd)));
  widget_ = widget;
  owns_widget_ = owned;
  parent_ = parent;
  id_ = id;
  // The filter is a child of the widget and is deleted with it.
  widget->installEventFilter(new EventBridge(m_hWnd, widget));
  TheDispatcher();
  return TRUE;
}

// Goes through the handle table, so a widget whose window has already detached gives null although
// the property is still on it.
CWnd* CWnd::FromWidget(const QWidget* widget) {
  if (widget == nullptr) return nullptr;
  QVariant v = widget->property(kHandleProperty);
  return v.isValid() ? FromHandle(reinterpret_cast<HWND>(uintptr_t(v.toULongLong()))) : nullptr;
}

namespace {
// Looks through plain container widgets but stops at the first window on each branch, so the
// children of a found window are not listed.
void CollectChildWindows(const QWidget* widget, std::vector<CWnd*>* out) {
  for (QObject* child : widget->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    if (w == nullptr) continue;
    if (CWnd* wnd = CWnd::FromWidget(w)) {
      out->push_back(wnd);
    } else {
      CollectChildWindows(w, out);
    }
  }
}
}  // namespace

void CWnd::CenterWindow(CWnd* alternate) {
  if (widget_ == nullptr) return;
  CWnd* over = alternate != nullptr ? alternate : parent_;
  QRect area;
  if (over != nullptr && over->widget_ != nullptr && over->widget_->isVisible()) {
    // Centres over the whole top-level window that holds the other one. If that is hidden or there
    // is none, the primary screen's free area is used.
    area = over->widget_->window()->geometry();
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    area = screen->availableGeometry();
  }
  if (!area.isValid()) return;
  QRect r = widget_->frameGeometry();
  // For an area at (100, 100) of 800 by 600 the centre is (499, 399), so a 200 by 100 window goes
  // to (399, 349).
  widget_->move(area.center().x() - r.width() / 2, area.center().y() - r.height() / 2);
}

std::vector<CWnd*> CWnd::GetChildWindows() const {
  std::vector<CWnd*> out;
  if (widget_ != nullptr) CollectChildWindows(widget_, &out);
  return out;
}

// Searches the direct child widgets alone, unlike GetChildWindows; of several children with one id
// the first in child order is returned.
CWnd* CWnd::GetDlgItem(UINT id) const {
  if (widget_ == nullptr) return nullptr;
  for (QObject* child : widget_->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    CWnd* wnd = w != nullptr ? FromWidget(w) : nullptr;
    if (wnd != nullptr && wnd->GetDlgCtrlID() == id) return wnd;
  }
  return nullptr;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  CWnd* item = parent != nullptr ? parent->GetDlgItem(id) : nullptr;
  return item != nullptr ? SubclassWindow(item->m_hWnd) : FALSE;
}

// Takes over a live window: the handle stays the same, so the widget's property, its event filter
// and its running timers now lead to this object. Refused when this object already has a window.
BOOL CWnd::SubclassWindow(HWND hwnd) {
  CWnd* from = FromHandle(hwnd);
  if (m_hWnd != nullptr || from == nullptr || from == this) return FALSE;
  {
    std::lock_guard<std::mutex> lock(g_table_mutex);
    Table()[hwnd] = this;
  }
  m_hWnd = hwnd;
  widget_ = from->widget_;
  owns_widget_ = from->owns_widget_;
  parent_ = from->parent_;
  id_ = from->id_;
  style_ = from->style_;
  // The old object is left without a handle, so its later destruction neither removes the table
  // entry nor deletes the widget that now belongs here.
  from->m_hWnd = nullptr;
  from->widget_ = nullptr;
  from->owns_widget_ = false;
  return TRUE;
}

BOOL CWnd::Create(CWnd* parent, const RECT& rect, const char* title, UINT id) {
  QWidget* w = new QWidget(parent != nullptr ? parent->widget() : nullptr);
  w->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  if (title != nullptr) w->setWindowTitle(QString::fromUtf8(title));
  if (!Attach(w, parent, id, true)) {
    delete w;
    return FALSE;
  }
  // A handler answering -1 to WM_CREATE calls the window off, and everything built so far is taken
  // down again.
  if (SendMessage(WM_CREATE) == -1) {
    DestroyWindow();
    return FALSE;
  }
  // A window without a parent stays hidden until ShowWindow, so the program can finish setting it
  // up.
  if (parent != nullptr) w->show();
  return TRUE;
}

BOOL CWnd::SubclassWidget(QWidget* widget, UINT id) {
  // The widget stays the property of its creator: Detach forgets it without hiding or deleting it.
  return Attach(widget, nullptr, id, false);
}

void CWnd::Detach() {
  if (m_hWnd == nullptr) return;
  // Timers are stored by handle, so they are stopped while the handle is still known.
  CurrentTimerDriver().StopAll(m_hWnd);
  {
    std::lock_guard<std::mutex> lock(g_table_mutex);
    Table().erase(m_hWnd);
  }
  m_hWnd = nullptr;
  if (owns_widget_ && widget_ != nullptr) {
    widget_->hide();
    // Detach may run inside an event of this very widget, so the deletion waits for the event
    // loop; hiding it first takes it off the screen at once.
    widget_->deleteLater();
  }
  widget_ = nullptr;
}

void CWnd::DestroyWindow() {
  if (m_hWnd == nullptr) return;
  // Sent while the widget and the children still exist, so a handler can still read from them.
  SendMessage(WM_DESTROY);
  // The child windows go with their parent; their widgets are deleted with
  // its widget.
  // A child going may change the list (a frame's menu bar replaced as its
  // last child window goes): a snapshot is walked.
  if (widget_ != nullptr) {
    // QPointer turns null when its widget is deleted, so the walk can skip children that went
    // along with an earlier one.
    std::vector<QPointer<QWidget>> children;
    for (QObject* child : widget_->children()) {
      if (auto* w = qobject_cast<QWidget*>(child)) children.emplace_back(w);
    }
    for (const QPointer<QWidget>& w : children) {
      if (CWnd* c = w != nullptr ? FromWidget(w) : nullptr) c->DestroyWindow();
    }
  }
  Detach();
  // Runs last, when the handle is gone; nothing after it touches the object, and nothing should be
  // added behind it.
  PostNcDestroy();
}

// Runs the handler directly on the caller's thread and returns its answer; a window already
// destroyed answers 0.
LRESULT CWnd::SendMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (m_hWnd == nullptr) return 0;
  return WindowProc(message, wparam, lparam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  return PostMessageToHandle(m_hWnd, message, wparam, lparam);
}

// Commands go through OnCommand, which can route them further; other messages go to the message
// map's handler, and without one to DefWindowProc.
LRESULT CWnd::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COMMAND) {
    if (OnCommand(wparam, lparam)) return 0;
    return DefWindowProc(message, wparam, lparam);
  }
  if (const MsgMapEntry* e = FindMessageEntry(message)) return e->handler(this, wparam, lparam);
  return DefWindowProc(message, wparam, lparam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      // A WM_CLOSE handler that does not pass the message on to here keeps the window open.
      DestroyWindow();
      return 0;
    case WM_SETTEXT:
      if (widget_ != nullptr) widget_->setWindowTitle(QString::fromUtf8(reinterpret_cast<const char*>(lparam)));
      return TRUE;
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
      return AnswerGetText(widget_ != nullptr ? widget_->windowTitle().toStdString() : std::string(), message,
                           wparam, lparam);
    case WM_SYSKEYDOWN:
      // Alt+letter or digit: the key-menu system command with the character
      // goes to the first of this window and its parents that takes system
      // commands (a notebook page selects its tab by it).
      if ((wparam >= 'A' && wparam <= 'Z') || (wparam >= '0' && wparam <= '9')) {
        for (CWnd* w = this; w != nullptr; w = w->GetParent()) {
          // The nearest window with a WM_SYSCOMMAND handler decides alone: 0 means the key is
          // used, another answer ends the search and gives the key to the widget.
          if (w->FindMessageEntry(WM_SYSCOMMAND) == nullptr) continue;
          const LPARAM character = LPARAM(wparam >= 'A' && wparam <= 'Z' ? wparam - 'A' + 'a' : wparam);
          if (w->SendMessage(WM_SYSCOMMAND, SC_KEYMENU, character) == 0) return 0;
          break;
        }
      }
      // Read by EventBridge through TakeDefaultRequest: it lets the Qt event go on to the widget's
      // own handling.
      default_requested_ = true;
      return 0;
    case WM_KEYDOWN:
    case WM_CHAR:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MOUSEMOVE:
      default_requested_ = true;
      return 0;
    default:
      return 0;
  }
}

BOOL CWnd::OnCommand(WPARAM wparam, LPARAM lparam) {
  UINT code = HIWORD(wparam);
  // A code of 0, as BN_CLICKED has, does not count as a notification here: a button click takes
  // the same command route as a menu item.
  if (code != 0 && lparam != 0) {
    // A control's notification: only a handler for that code takes it.
    const MsgMapEntry* e = FindNotifyEntry(code, LOWORD(wparam));
    if (e == nullptr) return FALSE;
    e->handler(this, wparam, lparam);
    return TRUE;
  }
  return OnCmdMsg(LOWORD(wparam), nullptr);
}

// Returns whether the window was visible before the call, not whether the call succeeded.
BOOL CWnd::ShowWindow(int command) {
  if (widget_ == nullptr) return FALSE;
  BOOL was = widget_->isVisible();
  switch (command) {
    case SW_HIDE: widget_->hide(); break;
    case SW_SHOWMAXIMIZED: widget_->showMaximized(); break;
    case SW_RESTORE:
      // From minimized back to the state before (maximized stays maximized).
      if (widget_->isMinimized()) {
        widget_->setWindowState(widget_->windowState() & ~Qt::WindowMinimized);
        widget_->show();
      } else {
        widget_->showNormal();
      }
      break;
    case SW_SHOWMINNOACTIVE:
    case SW_SHOWMINIMIZED: widget_->showMinimized(); break;
    case SW_SHOWNORMAL: widget_->showNormal(); break;
    default: widget_->show(); break;
  }
  return was;
}

BOOL CWnd::IsWindowVisible() const { return widget_ != nullptr && widget_->isVisible(); }
BOOL CWnd::IsIconic() const { return widget_ != nullptr && widget_->isMinimized(); }
BOOL CWnd::IsZoomed() const { return widget_ != nullptr && widget_->isMaximized(); }

void CWnd::MoveWindow(const RECT& rect) {
  if (widget_ != nullptr) widget_->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

BOOL CWnd::SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags) {
  if (widget_ == nullptr) return FALSE;
  if (!(flags & SWP_NOMOVE)) widget_->move(x, y);
  if (!(flags & SWP_NOSIZE)) widget_->resize(cx, cy);
  return TRUE;
}

void CWnd::GetWindowRect(RECT* rect) const {
  QRect r = widget_ != nullptr ? widget_->frameGeometry() : QRect();
  // A child's rectangle is on the screen too, as for a top-level window.
  if (widget_ != nullptr && !widget_->isWindow()) r.moveTopLeft(widget_->mapToGlobal(QPoint(0, 0)));
  *rect = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

void CWnd::ScreenToClient(RECT* rect) const {
  if (widget_ == nullptr) return;
  // Both corners move by the same offset, so the size stays as it was.
  QPoint origin = widget_->mapToGlobal(QPoint(0, 0));
  rect->left -= origin.x();
  rect->right -= origin.x();
  rect->top -= origin.y();
  rect->bottom -= origin.y();
}

void CWnd::GetClientRect(RECT* rect) const {
  QRect r = widget_ != nullptr ? widget_->rect() : QRect();
  *rect = RECT{0, 0, r.width(), r.height()};
}

void CWnd::SetWindowText(const char* text) {
  // Sent as a message so that a window class can handle its text in its own way; null is sent as
  // an empty text.
  SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text != nullptr ? text : ""));
}

std::string CWnd::GetWindowText() const {
  auto* self = const_cast<CWnd*>(this);
  // One byte more than the length makes room for the closing zero, and the resize below drops it:
  // "Open" takes 5 bytes and ends as 4.
  std::string text(size_t(self->SendMessage(WM_GETTEXTLENGTH)) + 1, '\0');
  LRESULT got = self->SendMessage(WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(size_t(got));
  return text;
}

// Shared answer to both text messages. Lengths are bytes of the UTF-8 text: "Hello" with a buffer
// of 4 stores "Hel" and a zero, and returns 3.
LRESULT AnswerGetText(const std::string& text, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_GETTEXTLENGTH) return LRESULT(text.size());
  auto* buffer = reinterpret_cast<char*>(lparam);
  if (buffer == nullptr || wparam == 0) return 0;
  size_t n = std::min(text.size(), size_t(wparam) - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return LRESULT(n);
}

UINT CurrentKeyFlags() { return g_key_flags; }

void CWnd::EnableWindow(BOOL enable) {
  if (widget_ != nullptr) widget_->setEnabled(enable != 0);
}
BOOL CWnd::IsWindowEnabled() const { return widget_ != nullptr && widget_->isEnabled(); }
void CWnd::SetFocus() {
  if (widget_ != nullptr) widget_->setFocus();
}
void CWnd::SetForegroundWindow() {
  if (widget_ != nullptr) widget_->activateWindow();
}
void CWnd::BringWindowToTop() {
  if (widget_ != nullptr) widget_->raise();
}

void CWnd::SetCapture() {
  if (widget_ != nullptr && widget_->isVisible()) widget_->grabMouse();
}

void CWnd::ReleaseCapture() {
  // Frees the mouse from whichever widget of the program holds it, even if that is not this
  // window's.
  if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
}

CWnd* CWnd::GetCapture() { return FromWidget(QWidget::mouseGrabber()); }

void CWnd::Invalidate(BOOL erase) {
  if (widget_ != nullptr) widget_->update();
}

void CWnd::InvalidateRect(const RECT* rect, BOOL erase) {
  if (widget_ == nullptr) return;
  if (rect == nullptr) {
    widget_->update();
  } else {
    widget_->update(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  }
}

void CWnd::UpdateWindow() {
  // Paints at once, where Invalidate leaves the painting to the event loop.
  if (widget_ != nullptr && widget_->isVisible()) widget_->repaint();
}

// With either handler EventBridge gives paint events to PaintWindow; without both the widget draws
// itself.
BOOL CWnd::PaintsItself() const {
  return FindMessageEntry(WM_PAINT) != nullptr || FindMessageEntry(WM_ERASEBKGND) != nullptr;
}

// Returns the given id, or 0 without a window, so a timer with id 0 cannot be told from a failure.
UINT CWnd::SetTimer(UINT id, UINT elapse_millis) {
  if (m_hWnd == nullptr) return 0;
  CurrentTimerDriver().Start(m_hWnd, id, elapse_millis);
  return id;
}

BOOL CWnd::KillTimer(UINT id) { return m_hWnd != nullptr && CurrentTimerDriver().Stop(m_hWnd, id); }

LRESULT SendMessageToHandle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  CWnd* wnd = CWnd::FromHandle(hwnd);
  return wnd != nullptr ? wnd->SendMessage(message, wparam, lparam) : 0;
}

// May be called from any thread: the table is checked under its lock, and Qt's postEvent is
// thread-safe. TRUE means queued; the message is dropped if the window goes before delivery.
BOOL PostMessageToHandle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (hwnd == nullptr || QCoreApplication::instance() == nullptr) return FALSE;
  {
    std::lock_guard<std::mutex> lock(g_table_mutex);
    if (Table().count(hwnd) == 0) return FALSE;
  }
  QCoreApplication::postEvent(TheDispatcher(), new PostedMessage(hwnd, message, wparam, lparam));
  return TRUE;
}

void PostFromAnyThread(uintptr_t window, uint32_t message, uintptr_t wparam) {
  PostMessageToHandle(reinterpret_cast<HWND>(window), message, wparam, 0);
}

void SendMessageToAllWindows(UINT message, WPARAM wparam, LPARAM lparam) {
  std::vector<HWND> top, children;
  {
    std::lock_guard<std::mutex> lock(g_table_mutex);
    // Handles are gathered under the lock and the messages sent after its release: handlers look
    // up handles themselves, and this mutex cannot be locked twice by one thread.
    for (const auto& [hwnd, wnd] : Table()) (wnd->GetParent() == nullptr ? top : children).push_back(hwnd);
  }
  // A handler may close windows: each handle is looked up again.
  for (HWND hwnd : top) SendMessageToHandle(hwnd, message, wparam, lparam);
  for (HWND hwnd : children) SendMessageToHandle(hwnd, message, wparam, lparam);
}

void DestroyAllWindows() {
  // Top-level windows go first and take their children along. The second round makes a fresh list
  // and destroys the child windows that are still in the table.
  for (bool top_level : {true, false}) {
    std::vector<HWND> windows;
    {
      std::lock_guard<std::mutex> lock(g_table_mutex);
      for (const auto& [hwnd, wnd] : Table()) {
        if ((wnd->GetParent() == nullptr) == top_level) windows.push_back(hwnd);
      }
    }
    // Destroying one window destroys others with it: each handle is looked
    // up again.
    for (HWND hwnd : windows) {
      if (CWnd* wnd = CWnd::FromHandle(hwnd)) wnd->DestroyWindow();
    }
  }
}

}  // namespace orv::gui
