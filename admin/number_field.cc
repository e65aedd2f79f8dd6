#include "admin/number_field.h"

#include "platform/gui/window_styles.h"

namespace orv {

bool AttachNumberField(gui::CWnd* page, NumberField* field, gui::UINT edit_id, gui::UINT spin_id,
                       gui::UINT placeholder_id) {
  if (field->attached) return true;
  gui::CWnd* placeholder = page->GetDlgItem(placeholder_id);
  if (placeholder == nullptr || !field->edit.SubclassDlgItem(edit_id, page)) return false;
  gui::RECT rect{};
  placeholder->GetWindowRect(&rect);
  page->ScreenToClient(&rect);
  placeholder->ShowWindow(gui::SW_HIDE);
  if (!field->spin.Create(rect, page, spin_id)) return false;
  field->spin.ShowWindow(gui::SW_SHOW);
  field->edit.SetSpinButton(&field->spin);
  field->attached = true;
  return true;
}

void SetNumberField(NumberField* field, int minimum, int maximum, int digits, int value) {
  field->edit.SetValue(value, digits);
  field->edit.SetRange(maximum, minimum);
}

int NumberFieldValue(NumberField* field) {
  field->edit.Validate();
  return field->edit.GetValue();
}

void ReleaseNumberField(NumberField* field) {
  if (field->spin.GetSafeHwnd() != nullptr) field->spin.DestroyWindow();
}

}  // namespace orv
