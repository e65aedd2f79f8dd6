/*
 * Maps stored option values to drop-down indexes and back by table lookup, with index 2 as the
 * fallback both ways.
 */
#include "admin/option_lists.h"

#include <string>

#include "platform/gui/resources.h"

namespace orv {

int OptionIndexOf(const OptionList& list, int value) {
  // With values {1, 0, 2}, 0 gives index 1 and 7 gives 2.
  for (int i = 0; i < 2; ++i) {
    if (list.values[i] == value) return i;
  }
  return 2;
}

int OptionValueAt(const OptionList& list, int index) { return list.values[index >= 0 && index < 3 ? index : 2]; }

void FillOptionList(gui::CComboBox* combo, const OptionList& list) {
  if (combo == nullptr) return;
  combo->ResetContent();
  for (gui::UINT id : list.strings) {
    std::string text;
    gui::AfxLoadString(id, &text);
    combo->AddString(text);
  }
}

}  // namespace orv
