// Number fields of the configuration pages and their dialogs: the edit item
// of a template taken over as a range field, with a spin button made over
// the rectangle of a placeholder item (given its own window id) and joined
// to the field, step 1.
#pragma once

#include "guilib/filter_edit.h"
#include "guilib/spin_button.h"
#include "platform/gui/wnd.h"

namespace orv {

struct NumberFieldIds {
  gui::UINT edit;
  gui::UINT spin;
  gui::UINT placeholder;
};

// Takes edit item `ids.edit` of `parent` over as `edit` (once), makes
// `spin` over the placeholder (once), then shows `value` with at most
// `digits` typed digits, kept within `minimum`..`maximum`. False when the
// template lacks the edit or the placeholder.
bool AttachNumberField(gui::CWnd* parent, const NumberFieldIds& ids, CRangeEdit* edit, CSpinButton* spin,
                       int value, int minimum, int maximum, int digits);
// The field's value brought into its range first, as when it loses the
// focus (a value typed a moment ago and not yet left counts too).
int ReadNumberField(CRangeEdit* edit);
// Destroys the spin button; the field stays with its window.
void ReleaseNumberField(CSpinButton* spin);

}  // namespace orv
