// The combo box control over a QComboBox: a drop-down list (CBS_DROPDOWNLIST)
// or a drop-down with an edit field (CBS_DROPDOWN), strings with item data,
// sorted case-blind with CBS_SORT. A selection the user makes notifies the
// parent with CBN_SELCHANGE; one the program makes does not. The template's
// height is that of the dropped list: the closed field takes the font's.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gui/window_styles.h"
#include "platform/gui/wnd.h"

class QComboBox;

namespace orv::gui {

inline constexpr int CB_ERR = -1;

class CComboBox : public CWnd {
 public:
  BOOL Create(uint32_t style, const RECT& rect, CWnd* parent, UINT id);

  int AddString(const std::string& text);
  int InsertString(int index, const std::string& text);
  int DeleteString(int index);
  void ResetContent();
  int GetCount() const;
  int GetCurSel() const;
  // Selects item `index` (-1: none); CB_ERR when out of range.
  int SetCurSel(int index);
  int GetLBText(int index, std::string* text) const;
  // The first item after `start_after` (wrapping round) whose text begins
  // with `prefix` (FindString) or equals `text` (FindStringExact), letter
  // case aside; CB_ERR when none.
  int FindString(int start_after, const std::string& prefix) const;
  int FindStringExact(int start_after, const std::string& text) const;
  int SelectString(int start_after, const std::string& prefix);
  int SetItemData(int index, uintptr_t data);
  uintptr_t GetItemData(int index) const;

  LRESULT DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;

  QComboBox* combo() const;
};

// void fn(): the combo box `id` notifies its parent.
#define ON_CBN_SELCHANGE(id, fn) ON_CONTROL(::orv::gui::CBN_SELCHANGE, id, fn)
#define ON_CBN_SETFOCUS(id, fn) ON_CONTROL(::orv::gui::CBN_SETFOCUS, id, fn)
#define ON_CBN_KILLFOCUS(id, fn) ON_CONTROL(::orv::gui::CBN_KILLFOCUS, id, fn)

}  // namespace orv::gui
