// The button control: push and default push buttons, check boxes (two and
// three states), radio buttons and group boxes, by the low four bits of the
// style. The automatic forms change their own check when clicked (an
// automatic radio button checks itself and clears the others of its group,
// the items from a WS_GROUP item up to the next); the plain forms leave the
// check to the program. A click notifies the parent with BN_CLICKED.
#pragma once

#include <cstdint>

#include "platform/gui/window_styles.h"
#include "platform/gui/wnd.h"

namespace orv::gui {

class CButton : public CWnd {
 public:
  BOOL Create(const char* text, uint32_t style, const RECT& rect, CWnd* parent, UINT id);

  // BST_UNCHECKED, BST_CHECKED or BST_INDETERMINATE.
  int GetCheck() const;
  void SetCheck(int check);
  // The button's type (BS_PUSHBUTTON, BS_AUTORADIOBUTTON, ...).
  uint32_t GetButtonStyle() const { return GetStyle() & BS_TYPEMASK; }
  // Switches a push button between plain and default (BS_DEFPUSHBUTTON).
  void SetButtonStyle(uint32_t type);
  // Clicks the button as the user would.
  void Click();

  LRESULT DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;
};

// Whether the window is a button of one of these kinds.
bool IsPushButton(const CWnd* wnd);
bool IsRadioButton(const CWnd* wnd);

// void fn(): button `id` was clicked (a command with code BN_CLICKED).
#define ON_BN_CLICKED(id, fn) ON_COMMAND(id, fn)

}  // namespace orv::gui
