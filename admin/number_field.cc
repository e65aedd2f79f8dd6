#include "admin/number_field.h"

namespace orv {

bool AttachNumberField(gui::CWnd* parent, const NumberFieldIds& ids, CRangeEdit* edit, CSpinButton* spin,
                       int value, int minimum, int maximum, int digits) {
  if (edit->GetSafeHwnd() == nullptr && !edit->SubclassDlgItem(ids.edit, parent)) return false;
  if (spin->GetSafeHwnd() == nullptr) {
    gui::CWnd* placeholder = parent->GetDlgItem(ids.placeholder);
    if (placeholder == nullptr) return false;
    gui::RECT rect;
    placeholder->GetWindowRect(&rect);
    parent->ScreenToClient(&rect);
    if (!spin->Create(rect, parent, ids.spin)) return false;
    spin->ShowWindow(gui::SW_SHOW);
  }
  edit->SetSpinButton(spin);
  edit->SetStep(1);
  edit->SetValue(value, digits);
  // A maximum below the minimum (an empty range) keeps the minimum.
  edit->SetRange(maximum < minimum ? minimum : maximum, minimum);
  return true;
}

int ReadNumberField(CRangeEdit* edit) {
  if (edit->GetSafeHwnd() == nullptr) return edit->GetMin();
  edit->Validate();
  return edit->GetValue();
}

void ReleaseNumberField(CSpinButton* spin) {
  if (spin->GetSafeHwnd() != nullptr) spin->DestroyWindow();
}

}  // namespace orv
