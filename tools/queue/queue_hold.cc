/*
 * Polls until the hold on an installation's job queue is taken, passing it a run-bit check and
 * reporting each change of holder.
 */
#include "tools/queue/queue_hold.h"

#include "adminlib/job_queue.h"
#include "engine/ct_engine.h"
#include "platform/clock.h"
#include "platform/signals.h"

namespace orv::tools {

bool QueueBitClear(const std::string& installation) {
  if (CT_NodeSize() == 0 && CT_Init(3, 132, 4) != 0) return false;
  JobQueueApi api;
  JOBQ_Init(&api);
  // Starts as set, so a failed open returns false, not clear.
  uint16_t state = kJobqRunBit;
  if (JOBQ_Open(&api, installation.c_str()).ok() && !JOBQ_GetQueueState(&api, &state).ok()) {
    state = kJobqRunBit;
  }
  JOBQ_Close(&api);
  return (state & kJobqRunBit) == 0;
}

bool WaitWhileHeld(const std::string& installation, uint32_t poll_millis,
                   const std::function<void(const std::string&)>& tell, CQueueHold* hold) {
  std::string told;
  std::string holder;
  while (!hold->TakeForJob(installation, [&] { return QueueBitClear(installation); }, &holder)) {
    // Checked only after a failed take, so a stop during the sleep still allows one more try,
    // which can return true.
    if (platform::StopSignalCame()) return false;
    // Told again only when another program holds it.
    if (holder != told) tell(holder);
    told = holder;
    platform::CurrentClock().SleepMillis(poll_millis);
  }
  return true;
}

}  // namespace orv::tools
