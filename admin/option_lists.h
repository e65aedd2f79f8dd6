// The drop-down lists of the option pages: the index each stored value is
// shown at, and the value each index stores. The lists are not in value
// order, so both directions go through these tables.
#pragma once

#include "platform/gui/combo_box.h"
#include "platform/gui/win_types.h"

namespace orv {

struct OptionList {
  gui::UINT strings[3];  // the string of each index
  int values[3];         // the stored value of each index
};

// CRC level of backups: Calculate, None, Verify.
inline constexpr OptionList kCrcLevelList = {{18432, 18431, 18430}, {1, 0, 2}};
// Sort order of migration candidates: Size, Least recently used, Length of
// eligibility.
inline constexpr OptionList kSortOrderList = {{18411, 18413, 18414}, {1, 0, 2}};

// The index of a stored value; a value the list does not know shows the
// last entry.
int OptionIndexOf(const OptionList& list, int value);
// The stored value of an index; no selection stores the last entry's.
int OptionValueAt(const OptionList& list, int index);
// Fills the combo box with the list's strings, in index order.
void FillOptionList(gui::CComboBox* combo, const OptionList& list);

}  // namespace orv
