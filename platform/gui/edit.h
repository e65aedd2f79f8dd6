// The edit control: a single-line field over a QLineEdit or a multi-line one
// over a QPlainTextEdit.
//
// A typed character reaches the text only through the control's default
// handling of WM_CHAR, which inserts it at once (so a handler that passed it
// on sees the new text when the call returns). The text limit binds typing
// only: a text the program sets shows whole, however long.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gui/wnd.h"

class QLineEdit;
class QPlainTextEdit;

namespace orv::gui {

// Window styles (high word) and edit styles (low word).
inline constexpr uint32_t WS_CHILD = 0x40000000;
inline constexpr uint32_t WS_VISIBLE = 0x10000000;
inline constexpr uint32_t WS_DISABLED = 0x08000000;
inline constexpr uint32_t WS_BORDER = 0x00800000;
inline constexpr uint32_t WS_VSCROLL = 0x00200000;
inline constexpr uint32_t WS_GROUP = 0x00020000;
inline constexpr uint32_t WS_TABSTOP = 0x00010000;
inline constexpr uint32_t ES_MULTILINE = 0x0004;
inline constexpr uint32_t ES_PASSWORD = 0x0020;
inline constexpr uint32_t ES_AUTOHSCROLL = 0x0080;
inline constexpr uint32_t ES_READONLY = 0x0800;

class CEdit : public CWnd {
 public:
  // An edit child of `parent` (rect in the parent's client pixels).
  BOOL Create(uint32_t style, const RECT& rect, CWnd* parent, UINT id);

  void SetWindowText(const char* text);
  std::string GetWindowText() const;
  // At most `count` characters may be typed (0: no limit of ours).
  void LimitText(int count);
  int GetLimitText() const { return limit_; }
  void SetSel(int start, int end);
  void ReplaceSel(const char* text);
  void SetReadOnly(BOOL read_only = TRUE);
  BOOL IsReadOnly() const;
  int GetLineCount() const;
  // Scrolls the caret into view.
  void ScrollCaret();

  LRESULT DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;

  QLineEdit* line() const { return line_; }
  QPlainTextEdit* text_box() const { return box_; }

 private:
  QLineEdit* line_ = nullptr;
  QPlainTextEdit* box_ = nullptr;
  int limit_ = 0;
};

}  // namespace orv::gui
