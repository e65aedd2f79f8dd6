// A number field of a configuration page: the page's edit item taken over by
// a range edit, with a spin button made at the place of a hidden
// placeholder item.
#pragma once

#include "guilib/filter_edit.h"
#include "guilib/spin_button.h"

namespace orv {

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

}  // namespace orv
