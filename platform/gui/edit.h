// The edit control: a single-line field over a QLineEdit or a multi-line one
// (ES_MULTILINE) over a QPlainTextEdit.
//
// A typed character reaches the text only through the control's default
// handling of WM_CHAR, which inserts it at once (so a handler that passed it
// on sees the new text when the call returns). The text limit binds what the
// user types or pastes, never a text the program sets: a longer text set by
// the program shows whole and reads back unchanged. A password field
// (ES_PASSWORD) shows one bullet per character. A multi-line field keeps
// its lines as CR LF in the text it gives and takes. The parent hears
// EN_CHANGE on every change of the text (the program's too), EN_SETFOCUS,
// EN_KILLFOCUS and EN_MAXTEXT (a typed character or paste cut by the limit).
//
// A single-line field keeps its text one pixel inside its frame, as the
// platform's edits do, so a field sized in character widths shows as much.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/gui/window_styles.h"
#include "platform/gui/wnd.h"

class QLineEdit;
class QPlainTextEdit;

namespace orv::gui {

class CEdit : public CWnd {
 public:
  // An edit child of `parent` (rect in the parent's client pixels).
  BOOL Create(uint32_t style, const RECT& rect, CWnd* parent, UINT id);

  // At most `count` characters may be typed or pasted (0: no limit).
  void LimitText(int count);
  int GetLimitText() const;
  // The selection as character positions (end past its last character).
  void GetSel(int& start, int& end) const;
  // Selects from `start` to `end` (end -1: to the end of the text; start
  // -1: no selection, the caret stays).
  void SetSel(int start, int end);
  // Replaces the selection (or inserts at the caret); not bound by the limit.
  void ReplaceSel(const char* text);
  void SetReadOnly(BOOL read_only = TRUE);
  BOOL IsReadOnly() const;
  int GetLineCount() const;
  // Scrolls the caret into view.
  void ScrollCaret();
  // Pastes the clipboard's text as typed text: cut to the limit.
  void Paste();
  // The pixels a single-line field shows its text in without scrolling it
  // (0 for a multi-line field or without a window).
  int GetTextRoom() const;
  // The width of `text` in the field's font, in pixels.
  int GetTextWidth(std::string_view text) const;

  LRESULT DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;

  // The widget of the window this object holds (null when it is the other
  // form or there is none).
  QLineEdit* line() const;
  QPlainTextEdit* text_box() const;

 private:
  // Inserts a typed or pasted text at the selection, cut to the limit.
  void InsertTyped(const std::string& text);
};

// void fn(): the edit control `id` notifies its parent.
#define ON_EN_CHANGE(id, fn) ON_CONTROL(::orv::gui::EN_CHANGE, id, fn)
#define ON_EN_SETFOCUS(id, fn) ON_CONTROL(::orv::gui::EN_SETFOCUS, id, fn)
#define ON_EN_KILLFOCUS(id, fn) ON_CONTROL(::orv::gui::EN_KILLFOCUS, id, fn)
#define ON_EN_MAXTEXT(id, fn) ON_CONTROL(::orv::gui::EN_MAXTEXT, id, fn)

}  // namespace orv::gui
