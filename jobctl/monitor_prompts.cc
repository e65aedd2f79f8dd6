#include "jobctl/monitor_prompts.h"

#include "jobctl/media_descriptions.h"
#include "jobctl/media_manager.h"
#include "runtime/dyn_array.h"
#include "service/monitor_server.h"

namespace orv {
namespace {

MediaManager* ManagerOf(void* context) { return static_cast<MediaManager*>(context); }

uint8_t HasLoader(void* context) { return ManagerOf(context)->changer_present != 0 ? 1 : 0; }

uint32_t CandidateCount(void* context) {
  const MediaManager* manager = ManagerOf(context);
  return manager->candidates != nullptr ? manager->candidates->count : 0;
}

// The prompt entry of the candidate at `index`; false when the listing
// filter leaves it out or it cannot be read.
bool FillItem(void* context, uint32_t index, PromptListItem* item) {
  uint32_t listed = 0;
  if (MUM_FillPromptItem(ManagerOf(context), index, item, &listed)) return false;
  return listed != 0;
}

void ShowPrompt(MediaManager* manager) {
  const MediaPromptSource source{manager, &HasLoader, &CandidateCount, &FillItem};
  MON_ShowMediaPrompt(&source);
}

}  // namespace

void MON_AttachPromptCallbacks(MediaManager* manager) {
  manager->prompt_show = &ShowPrompt;
  manager->prompt_poll = &MON_PollAnswer;
  manager->prompt_end = &MON_EndPrompt;
}

}  // namespace orv
