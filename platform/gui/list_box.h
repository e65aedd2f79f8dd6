// The list box control over a QListWidget: strings with item data, the
// current selection, the case-blind prefix search, and the owner-draw and
// sort styles.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gui/window_styles.h"
#include "platform/gui/wnd.h"

class QListWidget;

namespace orv::gui {

inline constexpr uint32_t LBS_SORT = 0x0002;
inline constexpr uint32_t LBS_OWNERDRAWFIXED = 0x0010;
inline constexpr uint32_t LBS_OWNERDRAWVARIABLE = 0x0020;
inline constexpr int LB_ERR = -1;

class CListBox : public CWnd {
 public:
  // A list box child of `parent` (rect in the parent's client pixels).
  // The list is shown whatever the style says.
  BOOL Create(uint32_t style, const RECT& rect, CWnd* parent, UINT id);

  int AddString(const std::string& text);
  int InsertString(int index, const std::string& text);
  int DeleteString(int index);
  // Empties the list.
  void ResetContent();
  int GetCount() const;
  int GetText(int index, std::string* text) const;
  int GetCurSel() const;
  int SetCurSel(int index);
  // Selects the first item after `start_after` (-1: from the start, the
  // search wrapping round) whose text begins with `prefix`, letter case
  // aside; its index, or LB_ERR with the selection unchanged.
  int SelectString(int start_after, const std::string& prefix);
  int FindString(int start_after, const std::string& prefix) const;
  int SetItemData(int index, uintptr_t data);
  uintptr_t GetItemData(int index) const;

  // The list widget of the window this object holds (null without one).
  QListWidget* list() const;
};

// void fn(): the list box `id` (with LBS_NOTIFY) notifies its parent.
#define ON_LBN_SELCHANGE(id, fn) ON_CONTROL(::orv::gui::LBN_SELCHANGE, id, fn)
#define ON_LBN_DBLCLK(id, fn) ON_CONTROL(::orv::gui::LBN_DBLCLK, id, fn)

}  // namespace orv::gui
