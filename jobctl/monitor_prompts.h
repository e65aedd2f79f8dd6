// The job monitor server's media prompt as the media manager's prompt
// callbacks. It lives with the media manager, whose layout the monitor
// server's folder cannot see.
#pragma once

namespace orv {

struct MediaManager;

// Installs MON_ShowMediaPrompt (over the manager's candidates),
// MON_PollAnswer and MON_EndPrompt as the manager's show-prompt, poll-answer
// and end-prompt callbacks.
void MON_AttachPromptCallbacks(MediaManager* manager);

}  // namespace orv
