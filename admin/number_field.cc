#include "admin/number_field.h"

#include "platform/gui/window_styles.h"

namespace orv {

bool GetControlRect(gui::CWnd* parent, gui::UINT id, gui::RECT* rect) {
  gui::CWnd* control = parent != nullptr ? parent->GetDlgItem(id) : nullptr;
  if (control == nullptr) return false;
  control->GetWindowRect(rect);
  parent->ScreenToClient(rect);
  return true;
}

gui::BOOL AttachRangeField(gui::CWnd* parent, gui::UINT edit_id, gui::UINT spin_id, gui::UINT placeholder_id,
                           CRangeEdit* edit, CSpinButton* spin, int minimum, int maximum, int digits, int value) {
  gui::RECT rect{};
  if (!GetControlRect(parent, placeholder_id, &rect)) return gui::FALSE;
  if (!edit->SubclassDlgItem(edit_id, parent)) return gui::FALSE;
  if (!spin->Create(rect, parent, spin_id)) return gui::FALSE;
  spin->ShowWindow(gui::SW_SHOW);
  edit->SetSpinButton(spin);
  edit->SetStep(1);
  edit->SetValue(value, digits);
  edit->SetRange(maximum, minimum);
  return gui::TRUE;
}

gui::BOOL CNumberField::Attach(gui::CWnd* parent, gui::UINT edit_id, gui::UINT spin_id,
                               gui::UINT placeholder_id, int minimum, int maximum, int digits, int value) {
  digits_ = digits;
  return AttachRangeField(parent, edit_id, spin_id, placeholder_id, &edit_, &spin_, minimum, maximum, digits, value);
}

void CNumberField::Release() {
  if (spin_.GetSafeHwnd() != nullptr) spin_.DestroyWindow();
}

int CNumberField::Get() {
  if (!attached()) return 0;
  edit_.Validate();
  return edit_.GetValue();
}

void CNumberField::Set(int value) {
  if (!attached()) return;
  edit_.SetValue(value, digits_);
  edit_.Validate();
}

void CNumberField::SetRange(int minimum, int maximum) {
  if (attached()) edit_.SetRange(maximum, minimum);
}

void CNumberField::Enable(gui::BOOL enable) {
  if (attached()) edit_.EnableWindow(enable);
  if (spin_.GetSafeHwnd() != nullptr) {
    spin_.EnableSpin(enable);
    spin_.EnableWindow(enable);
  }
}

// ---- NumberField

bool AttachNumberField(gui::CWnd* page, NumberField* field, gui::UINT edit_id, gui::UINT spin_id,
                       gui::UINT placeholder_id) {
  if (field->attached) return true;
  gui::RECT rect{};
  if (!GetControlRect(page, placeholder_id, &rect) || !field->edit.SubclassDlgItem(edit_id, page)) return false;
  page->GetDlgItem(placeholder_id)->ShowWindow(gui::SW_HIDE);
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
