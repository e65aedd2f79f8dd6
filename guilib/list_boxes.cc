// List boxes (see list_boxes.h).
#include "guilib/list_boxes.h"

namespace orv {

// Selects items by a typed prefix and turns Insert and Delete into calls of the two entry hooks.
// prefix_ grows only by characters that still match an item, and found_ holds the index of that
// match, so a selection that differs from found_ starts a new prefix. Owner-drawn lists skip the
// prefix search.
BEGIN_MESSAGE_MAP(CTypeAheadListBox, gui::CListBox)
ON_WM_CHAR()
ON_WM_KEYDOWN()
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(CAddRemoveListBox, CTypeAheadListBox)
ON_WM_KEYDOWN()
END_MESSAGE_MAP()

void CTypeAheadListBox::OnChar(gui::UINT ch, gui::UINT repeat, gui::UINT flags) {
  if (OwnerDrawn()) {
    DefWindowProc(gui::WM_CHAR, ch, gui::MAKELPARAM(uint16_t(repeat), uint16_t(flags)));
    return;
  }
  if (GetCurSel() != found_) {
    // The user moved the selection by other means: a new prefix.
    prefix_.clear();
    found_ = 0;
  }
  for (gui::UINT n = 0; n < repeat; ++n) {
    std::string wanted = prefix_ + char(ch);
    // The search starts after the index given, so found_ - 1 lets the current item match the
    // longer prefix too.
    int index = SelectString(found_ - 1, wanted);
    if (index == gui::LB_ERR) break;
    prefix_ = wanted;
    found_ = index;
  }
}

void CTypeAheadListBox::OnKeyDown(gui::UINT key, gui::UINT repeat, gui::UINT flags) {
  if (OwnerDrawn() || key != gui::VK_BACK) {
    DefWindowProc(gui::WM_KEYDOWN, key, gui::MAKELPARAM(uint16_t(repeat), uint16_t(flags)));
    return;
  }
  // From prefix "abc", a repeat of 1 leaves "ab"; a repeat of 3 clears it and selects the first
  // item.
  if (repeat < prefix_.size()) {
    prefix_.resize(prefix_.size() - repeat);
    int index = SelectString(-1, prefix_);
    found_ = index == gui::LB_ERR ? 0 : index;
  } else {
    prefix_.clear();
    found_ = 0;
    SetCurSel(0);
  }
}

void CAddRemoveListBox::OnKeyDown(gui::UINT key, gui::UINT repeat, gui::UINT flags) {
  if (key == gui::VK_INSERT) AddEntry();
  if (key == gui::VK_DELETE) RemoveEntry();
  DefWindowProc(gui::WM_KEYDOWN, key, gui::MAKELPARAM(uint16_t(repeat), uint16_t(flags)));
}

}  // namespace orv
