// The end of the display under a running program: when the X server goes
// (or its connection breaks), the toolkit says so and ends the process
// through exit() while its windows are still up, so that the exit handlers
// run over a half-gone toolkit. A program may ask to be told first: its
// handler gives back what the process holds, says why it ends and ends the
// process itself (std::_Exit), before the toolkit goes on.
#pragma once

namespace orv::gui {

// Installs `handler` (null: none). The toolkit's own message is still
// printed first.
void SetDisplayLostHandler(void (*handler)());

}  // namespace orv::gui
