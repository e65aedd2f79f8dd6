/*
 * Places a time-of-day control over the placeholder's rectangle and passes its ownership to the
 * caller; a failed Create destroys the half-made object on return.
 */
#include "admin/schedule_time.h"

#include "admin/number_field.h"
#include "admin/rotation_ids.h"
#include "platform/gui/window_styles.h"

namespace orv {

std::unique_ptr<CTimeOfDayCtrl> MakeRotationTimeControl(gui::CWnd* parent, int hour, int minute) {
  gui::RECT rect{};
  if (!GetControlRect(parent, kIdcTimePlaceholder, &rect)) return nullptr;
  auto control = std::make_unique<CTimeOfDayCtrl>(0, 1, 1);
  if (!control->Create(gui::WS_CHILD | gui::WS_VISIBLE, rect, parent, kIdcTimeControl,
                       parent->GetDlgItem(kIdcTimePlaceholder))) {
    return nullptr;
  }
  // The control counts seconds from midnight: 13:30 gives 46800 + 1800 = 48600.
  control->SetSeconds(hour * 3600 + minute * 60);
  return control;
}

}  // namespace orv
