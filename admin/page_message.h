// The message boxes of the configuration pages and their dialogs: text and
// caption are strings of the program's resources.
#pragma once

#include "platform/gui/win_types.h"

namespace orv {

// Caption strings: refusals and questions.
inline constexpr gui::UINT kIdsRefusalCaption = 18418;
inline constexpr gui::UINT kIdsQuestionCaption = 18443;

// Shows string `text_id` with caption string `caption_id` and the MB_ flags
// `type`; the pressed button's id.
int ShowPageMessage(gui::UINT text_id, gui::UINT caption_id, gui::UINT type);

}  // namespace orv
