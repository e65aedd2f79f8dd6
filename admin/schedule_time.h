// The rotation time of the schedule pages: a time-of-day control of hours
// and minutes made over the placeholder control, as a visible child with its
// own window id.
#pragma once

#include <memory>

#include "guilib/time_of_day.h"

namespace orv {

// Makes the control over `parent`'s placeholder and sets it to hour:minute;
// null when the placeholder is missing or the control cannot be made.
std::unique_ptr<CTimeOfDayCtrl> MakeRotationTimeControl(gui::CWnd* parent, int hour, int minute);

}  // namespace orv
