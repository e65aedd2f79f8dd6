/*
 * Joins a template's edit control with a spin button made at run time, and reads and writes the
 * pair as one number. Attach comes first: until the edit has its window, reading gives 0 and
 * setting does nothing. A stored value outside the range is marked as kept before the controls are
 * set up, and validation then passes over it.
 */
#include "admin/number_field.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "admin/page_support.h"

namespace orv {

bool GetControlRect(gui::CWnd* parent, gui::UINT id, gui::RECT* rect) {
  gui::CWnd* control = parent != nullptr ? parent->GetDlgItem(id) : nullptr;
  if (control == nullptr) return false;
  control->GetWindowRect(rect);
  // GetWindowRect gives screen coordinates, while a child window is created in its parent's client
  // coordinates.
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
  // SetRange takes the maximum first.
  edit->SetRange(maximum, minimum);
  return gui::TRUE;
}

gui::BOOL CNumberField::Attach(gui::CWnd* parent, gui::UINT edit_id, gui::UINT spin_id,
                               gui::UINT placeholder_id, int minimum, int maximum, int digits, int value) {
  if (value < minimum || value > maximum) {
    // Marked before the value and range are set, so that a validation on the way already leaves it
    // alone. For 120 in the range 0 to 99 with 2 digits, the width becomes 3.
    edit_.Keep(value);
    // Room for the kept value's own digits.
    digits = std::max(digits, int(std::to_string(value).size()));
  }
  digits_ = digits;
  named_ = false;
  return AttachRangeField(parent, edit_id, spin_id, placeholder_id, &edit_, &spin_, minimum, maximum, digits, value);
}

void CNumberField::NameIfOutOfRange(gui::UINT name_id) {
  if (named_ || !attached() || !edit_.KeepsOutOfRange()) return;
  // Set before the message box opens, so that a call made meanwhile returns at once.
  named_ = true;
  const std::string format = PageString(kIdsStoredOutOfRange);
  // The 64 spare characters hold three printed ints, at most 11 characters each, and the final
  // zero.
  std::vector<char> text(format.size() + 64);
  std::snprintf(text.data(), text.size(), format.c_str(), edit_.kept_value(), edit_.GetMin(), edit_.GetMax());
  ShowPageRefusal(PageString(name_id) + ": " + text.data());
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
  // Checked apart from the edit, because Release destroys the spin while the edit stays attached.
  if (spin_.GetSafeHwnd() != nullptr) {
    spin_.EnableSpin(enable);
    spin_.EnableWindow(enable);
  }
}

}  // namespace orv
