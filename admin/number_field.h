// A number field of a configuration page or dialog: the template's edit
// control taken over as a range field, with a spin button made over the
// rectangle of a placeholder control and joined to the field (step 1).
#pragma once

#include "guilib/filter_edit.h"
#include "guilib/spin_button.h"
#include "platform/gui/wnd.h"

namespace orv {

// A range field that shows a stored value outside its range as it is and
// keeps it (validation leaves it alone) until the operator types into the
// field or steps it: a page never changes a value the operator did not
// touch.
class CStoredRangeEdit : public CRangeEdit {
 public:
  void Keep(int value) {
    kept_ = true;
    kept_value_ = value;
  }
  // A kept value the range does not hold.
  bool KeepsOutOfRange() const { return kept_ && (kept_value_ < GetMin() || kept_value_ > GetMax()); }
  int kept_value() const { return kept_value_; }

  gui::BOOL AcceptChar(gui::UINT ch) override {
    kept_ = false;
    return CRangeEdit::AcceptChar(ch);
  }
  void StepUp() override {
    kept_ = false;
    CRangeEdit::StepUp();
  }
  void StepDown() override {
    kept_ = false;
    CRangeEdit::StepDown();
  }
  void Validate() override {
    if (!kept_) CRangeEdit::Validate();
  }

 private:
  bool kept_ = false;
  int kept_value_ = 0;
};

class CNumberField {
 public:
  // Takes over edit `edit_id` of `parent` and makes the spin `spin_id` over
  // placeholder `placeholder_id`; shows `value` in at most `digits` digits
  // with the range [minimum, maximum]. A value outside the range is shown
  // and kept as it is (see CStoredRangeEdit). FALSE when a control is
  // missing.
  gui::BOOL Attach(gui::CWnd* parent, gui::UINT edit_id, gui::UINT spin_id, gui::UINT placeholder_id,
                   int minimum, int maximum, int digits, int value);
  // Destroys the spin button (the field stays with its window).
  void Release();
  // The value after the field brought itself into its range (a kept value
  // as it is).
  int Get();
  // Once per field: when it still keeps a stored value outside its range,
  // says so in a message box naming the field (string `name_id`), the value
  // and the range.
  void NameIfOutOfRange(gui::UINT name_id);
  bool KeepsOutOfRange() const { return edit_.KeepsOutOfRange(); }
  void Set(int value);
  void SetRange(int minimum, int maximum);
  // Enables or disables the field with its spin.
  void Enable(gui::BOOL enable);
  bool attached() const { return edit_.GetSafeHwnd() != nullptr; }
  CRangeEdit& edit() { return edit_; }
  CSpinButton& spin() { return spin_; }

 private:
  CStoredRangeEdit edit_;
  CSpinButton spin_;
  int digits_ = 2;
  bool named_ = false;
};

// String of the message that names a kept value outside its range: a
// format taking the value, the minimum and the maximum.
inline constexpr gui::UINT kIdsStoredOutOfRange = 18491;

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
