// A number field of a configuration page or dialog: the template's edit
// control taken over as a range field, with a spin button made over the
// rectangle of a placeholder control and joined to the field (step 1).
#pragma once

#include "guilib/filter_edit.h"
#include "guilib/spin_button.h"
#include "platform/gui/wnd.h"

namespace orv {

class CNumberField {
 public:
  // Takes over edit `edit_id` of `parent` and makes the spin `spin_id` over
  // placeholder `placeholder_id`; shows `value` within [minimum, maximum] in
  // at most `digits` digits. FALSE when a control is missing.
  gui::BOOL Attach(gui::CWnd* parent, gui::UINT edit_id, gui::UINT spin_id, gui::UINT placeholder_id,
                   int minimum, int maximum, int digits, int value);
  // Destroys the spin button (the field stays with its window).
  void Release();
  // The value after the field brought itself into its range.
  int Get();
  void Set(int value);
  void SetRange(int minimum, int maximum);
  // Enables or disables the field with its spin.
  void Enable(gui::BOOL enable);
  bool attached() const { return edit_.GetSafeHwnd() != nullptr; }
  CRangeEdit& edit() { return edit_; }
  CSpinButton& spin() { return spin_; }

 private:
  CRangeEdit edit_;
  CSpinButton spin_;
  int digits_ = 2;
};

// Takes over edit `edit_id` of `parent` as `edit` (a range field of any
// kind), makes `spin` (window id `spin_id`) over placeholder
// `placeholder_id` and joins them; shows `value` within [minimum, maximum]
// in at most `digits` digits. FALSE when a control is missing.
gui::BOOL AttachRangeField(gui::CWnd* parent, gui::UINT edit_id, gui::UINT spin_id, gui::UINT placeholder_id,
                           CRangeEdit* edit, CSpinButton* spin, int minimum, int maximum, int digits, int value);

struct NumberField {
  CRangeEdit edit;
  CSpinButton spin;
  bool attached = false;
};

// Takes over edit `edit_id` of `page` and makes spin `spin_id` over
// placeholder `placeholder_id` (once; later calls keep what was made);
// false when an item is missing.
bool AttachNumberField(gui::CWnd* page, NumberField* field, gui::UINT edit_id, gui::UINT spin_id,
                       gui::UINT placeholder_id);
// Range and value: the value is shown with `digits` as its width and the
// field takes at most `digits` characters.
void SetNumberField(NumberField* field, int minimum, int maximum, int digits, int value);
// The field's value after validating it into its range.
int NumberFieldValue(NumberField* field);
// Destroys the spin (the edit keeps its window until the page goes).
void ReleaseNumberField(NumberField* field);

// The rectangle of `parent`'s control `id` in the parent's client pixels;
// false when there is no such control.
bool GetControlRect(gui::CWnd* parent, gui::UINT id, gui::RECT* rect);

}  // namespace orv
