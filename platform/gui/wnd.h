// Windows of the class library: CWnd over a QWidget, the handle table, and
// SendMessage / PostMessage.
//
// Each window has a handle (HWND) from one process-wide table; a handle that
// no longer names a window is simply not found, so a message posted to a
// window that has gone is dropped. SendMessage runs the window procedure at
// once; PostMessage queues the message on the user-interface thread's event
// queue and may be called from any thread. Qt events of the window's widget
// become the messages its handlers take; a control's own handling of a key
// runs only when the handler passes the message on to DefWindowProc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gui/cmd_target.h"

class QWidget;

namespace orv::gui {

class CDataExchange;

class CWnd : public CCmdTarget {
 public:
  CWnd();
  ~CWnd() override;

  HWND GetSafeHwnd() const { return m_hWnd; }
  // The window of a handle, or null when it names none.
  static CWnd* FromHandle(HWND hwnd);

  // Makes the window: a top-level one when `parent` is null. `rect` in pixels
  // relative to the parent's client area. TRUE when made (WM_CREATE answered
  // 0 or was not handled).
  BOOL Create(CWnd* parent, const RECT& rect, const char* title, UINT id = 0);
  // Takes an existing widget as this window's (e.g. a dialog item); the
  // widget's key events then reach this window's handlers first.
  BOOL SubclassWidget(QWidget* widget, UINT id = 0);
  void DestroyWindow();

  LRESULT SendMessage(UINT message, WPARAM wparam = 0, LPARAM lparam = 0);
  BOOL PostMessage(UINT message, WPARAM wparam = 0, LPARAM lparam = 0);

  // Runs the handlers, then the default handling when no handler took the
  // message. WM_COMMAND goes to OnCommand.
  virtual LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam);
  virtual BOOL OnCommand(WPARAM wparam, LPARAM lparam);
  // Called for each message before it is dispatched; TRUE swallows it.
  virtual BOOL PreTranslateMessage(UINT message, WPARAM wparam, LPARAM lparam) { return FALSE; }
  // Called after the window's handle is gone.
  virtual void PostNcDestroy() {}

  BOOL ShowWindow(int command);
  BOOL IsWindowVisible() const;
  BOOL IsIconic() const;
  BOOL IsZoomed() const;
  void MoveWindow(const RECT& rect);
  // Moves and/or sizes the window (SWP_NOMOVE, SWP_NOSIZE; the layer keeps
  // no Z order of its own, so `after` and SWP_NOZORDER change nothing).
  BOOL SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags);
  // The window's rectangle in screen coordinates.
  void GetWindowRect(RECT* rect) const;
  // A rectangle between screen coordinates and this window's client area.
  void ScreenToClient(RECT* rect) const;
  void GetClientRect(RECT* rect) const;
  void SetWindowText(const char* text);
  std::string GetWindowText() const;
  void EnableWindow(BOOL enable = TRUE);
  BOOL IsWindowEnabled() const;
  void SetFocus();
  void SetForegroundWindow();
  // Centres a top-level window over `alternate` (or its parent, else the
  // screen).
  void CenterWindow(CWnd* alternate = nullptr);
  void BringWindowToTop();
  // The mouse goes to this window alone (while it is shown) until released.
  void SetCapture();
  static void ReleaseCapture();
  // The window holding the mouse, or null.
  static CWnd* GetCapture();
  UINT GetDlgCtrlID() const { return id_; }
  CWnd* GetParent() const { return parent_; }
  // The style word the window was made with (WS_ bits and the control's).
  uint32_t GetStyle() const { return style_; }
  void SetStyle(uint32_t style) { style_ = style; }

  // The window of a widget that a CWnd made or took, or null.
  static CWnd* FromWidget(const QWidget* widget);
  // The child window with control id `id`, or null.
  CWnd* GetDlgItem(UINT id) const;
  // The child windows in order (through widgets that are no windows).
  std::vector<CWnd*> GetChildWindows() const;
  // This object takes over the child `id` of `parent` (or the window of
  // `hwnd`): the window keeps its handle, widget and state, and its messages
  // reach this object's handlers from then on. FALSE when there is no such
  // window or this object already has one.
  BOOL SubclassDlgItem(UINT id, CWnd* parent);
  BOOL SubclassWindow(HWND hwnd);
  // Sends WM_COMMAND with notification `code` of control `control` to its
  // parent, whichever object holds the control's window by then.
  static void NotifyParentOf(HWND control, UINT code);

  // Dialog data exchange: DoDataExchange moves values between the controls
  // and the members (save: controls to members, after validation). FALSE
  // when a value failed; the focus is then on its control.
  BOOL UpdateData(BOOL save = TRUE);
  virtual void DoDataExchange(CDataExchange* dx) {}

  UINT SetTimer(UINT id, UINT elapse_millis);
  BOOL KillTimer(UINT id);

  QWidget* widget() const { return widget_; }

  // Painting: the Qt paint event becomes WM_ERASEBKGND then WM_PAINT for a
  // window that paints itself (a WM_PAINT handler, or PaintsItself).
  void Invalidate(BOOL erase = TRUE);
  void InvalidateRect(const RECT* rect, BOOL erase = TRUE);
  // Paints what is invalid now.
  void UpdateWindow();
  virtual BOOL PaintsItself() const;

  // Set by DefWindowProc for a key or character: the widget's own handling
  // of the event then runs.
  bool TakeDefaultRequest() {
    bool r = default_requested_;
    default_requested_ = false;
    return r;
  }

  HWND m_hWnd = nullptr;

 protected:
  BOOL Attach(QWidget* widget, CWnd* parent, UINT id, bool owned);
  // Makes `widget` (a child of `parent`'s widget) this control's window at
  // `rect` with `style`: disabled by WS_DISABLED, reached by Tab with
  // WS_TABSTOP, shown with WS_VISIBLE. Deletes the widget on failure.
  BOOL CreateControl(QWidget* widget, uint32_t style, const RECT& rect, CWnd* parent, UINT id);
  // Sends WM_COMMAND with notification `code` to the parent window.
  void NotifyParent(UINT code);

 private:
  void Detach();

  QWidget* widget_ = nullptr;
  bool owns_widget_ = false;
  CWnd* parent_ = nullptr;
  UINT id_ = 0;
  uint32_t style_ = 0;
  bool default_requested_ = false;
};

// While a key message is dispatched: MK_SHIFT and MK_CONTROL as they were
// held for that key (dialog navigation tells Tab from Shift+Tab by it).
UINT CurrentKeyFlags();
inline constexpr UINT MK_SHIFT = 0x0004;
inline constexpr UINT MK_CONTROL = 0x0008;

// Answers WM_GETTEXT and WM_GETTEXTLENGTH from `text` (WM_GETTEXT copies at
// most WPARAM - 1 bytes and a terminating zero into the LPARAM buffer).
LRESULT AnswerGetText(const std::string& text, UINT message, WPARAM wparam, LPARAM lparam);

// SendMessage and PostMessage by handle: 0 / FALSE when the handle names no
// window. PostMessageToHandle is safe from any thread.
LRESULT SendMessageToHandle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
BOOL PostMessageToHandle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// Sends the message to every top-level window, then to their child windows
// (as the library's frames and dialogs pass a setting change on).
void SendMessageToAllWindows(UINT message, WPARAM wparam, LPARAM lparam);
// Destroys every window there still is (top-level ones first; their
// children go with them).
void DestroyAllWindows();

// The posting function in the form the messaging library calls it.
void PostFromAnyThread(uintptr_t window, uint32_t message, uintptr_t wparam);

}  // namespace orv::gui
