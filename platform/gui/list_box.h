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

class CDC;

// Owner drawing: what a list with LBS_OWNERDRAWFIXED or
// LBS_OWNERDRAWVARIABLE asks of its CListBox object for each item.
inline constexpr UINT ODT_LISTBOX = 2;
inline constexpr UINT ODA_DRAWENTIRE = 0x0001;
inline constexpr UINT ODS_SELECTED = 0x0001;
inline constexpr UINT ODS_FOCUS = 0x0010;

struct DRAWITEMSTRUCT {
  UINT CtlType = ODT_LISTBOX;
  UINT CtlID = 0;
  UINT itemID = 0;
  UINT itemAction = ODA_DRAWENTIRE;
  UINT itemState = 0;  // ODS_ bits
  HWND hwndItem = nullptr;
  CDC* pDC = nullptr;  // draws on the list while the item paints
  RECT rcItem{};
  uintptr_t itemData = 0;
};

struct MEASUREITEMSTRUCT {
  UINT CtlType = ODT_LISTBOX;
  UINT CtlID = 0;
  UINT itemID = 0;
  UINT itemWidth = 0;
  UINT itemHeight = 0;  // in: the font's line height
  uintptr_t itemData = 0;
};

struct COMPAREITEMSTRUCT {
  UINT CtlType = ODT_LISTBOX;
  UINT CtlID = 0;
  HWND hwndItem = nullptr;
  UINT itemID1 = 0;
  uintptr_t itemData1 = 0;
  UINT itemID2 = 0;
  uintptr_t itemData2 = 0;
};

class CListBox : public CWnd {
 public:
  // A list box child of `parent` (rect in the parent's client pixels).
  // The list is shown whatever the style says.
  BOOL Create(uint32_t style, const RECT& rect, CWnd* parent, UINT id);

  int AddString(const std::string& text);
  int InsertString(int index, const std::string& text);
  int DeleteString(int index);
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

  // Owner-drawn lists: each item is painted by DrawItem of the object that
  // holds the list's window at the time, at the height MeasureItem gives.
  // CompareItem is the order a derived list may keep (-1, 0, 1).
  virtual void DrawItem(DRAWITEMSTRUCT* item) {}
  virtual void MeasureItem(MEASUREITEMSTRUCT* item) {}
  virtual int CompareItem(COMPAREITEMSTRUCT* item) { return 0; }
  // The width in pixels the list scrolls across (0: the list's own width).
  void SetHorizontalExtent(int extent);
  int GetHorizontalExtent() const;
};

// void fn(): the list box `id` (with LBS_NOTIFY) notifies its parent.
#define ON_LBN_SELCHANGE(id, fn) ON_CONTROL(::orv::gui::LBN_SELCHANGE, id, fn)
#define ON_LBN_DBLCLK(id, fn) ON_CONTROL(::orv::gui::LBN_DBLCLK, id, fn)

}  // namespace orv::gui
