// Message maps and command routing of the windowed class library.
//
// A class that takes messages declares a message map: a static table of
// entries, each a message (or a command id range, or an update-UI id range)
// and a small function that calls the class's handler. Lookup walks the
// class's table, then its base class's, up to CCmdTarget. Commands (WM_COMMAND)
// are routed by OnCmdMsg, which frames extend to the active view first and
// the application last; update-UI handlers get a CCmdUI to enable, check or
// retitle a command's interface item at idle time.
#pragma once

#include <string>

#include "platform/gui/win_types.h"

namespace orv::gui {

class CCmdTarget;
struct CRuntimeClass;
using MsgHandler = LRESULT (*)(CCmdTarget* target, WPARAM wparam, LPARAM lparam);

enum MsgMapKind : int { kMapEnd = 0, kMapMessage = 1, kMapCommand = 2, kMapUpdateUi = 3, kMapNotify = 4 };

struct MsgMapEntry {
  UINT message;   // kMapMessage; kMapNotify: the notification code
  UINT first_id;  // kMapCommand, kMapUpdateUi: the id range
  UINT last_id;
  MsgHandler handler;
  int kind;
};

struct MsgMap {
  const MsgMap* (*base)();  // null at CCmdTarget
  const MsgMapEntry* entries;
};

// The state of one command's interface item, handed to update-UI handlers.
class CCmdUI {
 public:
  explicit CCmdUI(UINT id) : m_nID(id) {}
  virtual ~CCmdUI() = default;
  virtual void Enable(BOOL on = TRUE) { enabled_ = on != 0; enable_changed_ = true; }
  virtual void SetCheck(int check = 1) { checked_ = check; }
  virtual void SetText(const char* text) { text_ = text != nullptr ? text : ""; text_set_ = true; }

  UINT m_nID;
  bool enabled() const { return enabled_; }
  bool enable_changed() const { return enable_changed_; }
  int checked() const { return checked_; }
  bool text_set() const { return text_set_; }
  const std::string& text() const { return text_; }

 private:
  bool enabled_ = true;
  bool enable_changed_ = false;
  int checked_ = 0;
  bool text_set_ = false;
  std::string text_;
};

class CCmdTarget {
 public:
  CCmdTarget() = default;
  virtual ~CCmdTarget() = default;
  CCmdTarget(const CCmdTarget&) = delete;
  CCmdTarget& operator=(const CCmdTarget&) = delete;

  static const MsgMap* GetThisMessageMap();
  virtual const MsgMap* GetMessageMap() const { return GetThisMessageMap(); }
  // The object's run-time class (DECLARE_DYNCREATE classes); null otherwise.
  virtual const CRuntimeClass* GetRuntimeClass() const { return nullptr; }

  // Handles command `id` (code 0: a command; `ui` not null: an update-UI
  // query). TRUE when a handler of this target took it.
  virtual BOOL OnCmdMsg(UINT id, CCmdUI* ui);

  // The entry for a window message, or null.
  const MsgMapEntry* FindMessageEntry(UINT message) const;
  // The entry for notification `code` of control `id`, or null.
  const MsgMapEntry* FindNotifyEntry(UINT code, UINT id) const;
};

}  // namespace orv::gui

#define DECLARE_MESSAGE_MAP()                                    \
 public:                                                         \
  static const ::orv::gui::MsgMap* GetThisMessageMap();          \
  const ::orv::gui::MsgMap* GetMessageMap() const override;      \
                                                                 \
 private:

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                         \
  const ::orv::gui::MsgMap* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const ::orv::gui::MsgMap* theClass::GetThisMessageMap() {                            \
    using ThisClass = theClass;                                                        \
    using TheBase = baseClass;                                                         \
    static const ::orv::gui::MsgMapEntry entries[] = {
#define END_MESSAGE_MAP()                                                     \
  { 0, 0, 0, nullptr, ::orv::gui::kMapEnd }                                   \
  }                                                                           \
  ;                                                                           \
  static const ::orv::gui::MsgMap map = {&TheBase::GetThisMessageMap, entries}; \
  return &map;                                                                \
  }

#define ORV_MAP_THUNK(body)                                                              \
  [](::orv::gui::CCmdTarget* t_, ::orv::gui::WPARAM w_, ::orv::gui::LPARAM l_)           \
      -> ::orv::gui::LRESULT {                                                           \
    [[maybe_unused]] ThisClass* self_ = static_cast<ThisClass*>(t_);                     \
    (void)w_;                                                                            \
    (void)l_;                                                                            \
    body                                                                                 \
  }

// LRESULT fn(WPARAM, LPARAM)
#define ON_MESSAGE(msg, fn) \
  {msg, 0, 0, ORV_MAP_THUNK(return self_->fn(w_, l_);), ::orv::gui::kMapMessage},
// void fn()
#define ON_COMMAND(id, fn) \
  {0, id, id, ORV_MAP_THUNK(self_->fn(); return 1;), ::orv::gui::kMapCommand},
// void fn(): notification `code` from control `id` (WM_COMMAND's high word)
#define ON_CONTROL(code, id, fn) \
  {code, id, id, ORV_MAP_THUNK(self_->fn(); return 1;), ::orv::gui::kMapNotify},
// void fn(UINT id)
#define ON_COMMAND_RANGE(first, last, fn) \
  {0, first, last, ORV_MAP_THUNK(self_->fn(::orv::gui::UINT(w_)); return 1;), ::orv::gui::kMapCommand},
// void fn(CCmdUI*)
#define ON_UPDATE_COMMAND_UI(id, fn)                                                        \
  {0, id, id, ORV_MAP_THUNK(self_->fn(reinterpret_cast<::orv::gui::CCmdUI*>(l_)); return 1;), \
   ::orv::gui::kMapUpdateUi},
// void fn(CCmdUI*) for a range of ids
#define ON_UPDATE_COMMAND_UI_RANGE(first, last, fn)                                         \
  {0, first, last, ORV_MAP_THUNK(self_->fn(reinterpret_cast<::orv::gui::CCmdUI*>(l_)); return 1;), \
   ::orv::gui::kMapUpdateUi},
// void fn(UINT flags, int x, int y) for the left-button and move messages
#define ORV_ON_MOUSE(msg, fn)                                                                 \
  {msg, 0, 0,                                                                                 \
   ORV_MAP_THUNK(self_->fn(::orv::gui::UINT(w_), ::orv::gui::GET_X_LPARAM(l_),                \
                           ::orv::gui::GET_Y_LPARAM(l_)); return 0;),                         \
   ::orv::gui::kMapMessage},
#define ON_WM_LBUTTONDOWN() ORV_ON_MOUSE(::orv::gui::WM_LBUTTONDOWN, OnLButtonDown)
#define ON_WM_LBUTTONUP() ORV_ON_MOUSE(::orv::gui::WM_LBUTTONUP, OnLButtonUp)
#define ON_WM_MOUSEMOVE() ORV_ON_MOUSE(::orv::gui::WM_MOUSEMOVE, OnMouseMove)
// int OnCreate()
#define ON_WM_CREATE() \
  {::orv::gui::WM_CREATE, 0, 0, ORV_MAP_THUNK(return self_->OnCreate();), ::orv::gui::kMapMessage},
// void OnClose()
#define ON_WM_CLOSE() \
  {::orv::gui::WM_CLOSE, 0, 0, ORV_MAP_THUNK(self_->OnClose(); return 0;), ::orv::gui::kMapMessage},
// void OnSize(UINT type, int cx, int cy)
#define ON_WM_SIZE()                                                                     \
  {::orv::gui::WM_SIZE, 0, 0,                                                            \
   ORV_MAP_THUNK(self_->OnSize(::orv::gui::UINT(w_), ::orv::gui::LOWORD(::orv::gui::WPARAM(l_)), \
                               ::orv::gui::HIWORD(::orv::gui::WPARAM(l_))); return 0;),  \
   ::orv::gui::kMapMessage},
// void OnTimer(UINT id)
#define ON_WM_TIMER() \
  {::orv::gui::WM_TIMER, 0, 0, ORV_MAP_THUNK(self_->OnTimer(::orv::gui::UINT(w_)); return 0;), ::orv::gui::kMapMessage},
// void OnChar(UINT ch, UINT repeat, UINT flags)
#define ON_WM_CHAR()                                                                       \
  {::orv::gui::WM_CHAR, 0, 0,                                                              \
   ORV_MAP_THUNK(self_->OnChar(::orv::gui::UINT(w_), ::orv::gui::LOWORD(::orv::gui::WPARAM(l_)), \
                               ::orv::gui::HIWORD(::orv::gui::WPARAM(l_))); return 0;),    \
   ::orv::gui::kMapMessage},
// void OnKeyDown(UINT key, UINT repeat, UINT flags)
#define ON_WM_KEYDOWN()                                                                       \
  {::orv::gui::WM_KEYDOWN, 0, 0,                                                              \
   ORV_MAP_THUNK(self_->OnKeyDown(::orv::gui::UINT(w_), ::orv::gui::LOWORD(::orv::gui::WPARAM(l_)), \
                                  ::orv::gui::HIWORD(::orv::gui::WPARAM(l_))); return 0;),    \
   ::orv::gui::kMapMessage},
