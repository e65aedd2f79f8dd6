// The hold on an installation's job queue: while an administration program
// edits the installation's configuration, bit value 2 of the queue's state
// word is clear, and the job-queue service starts no job. orvqueue, which
// plays that service, waits before each job until the queue is given back.
#pragma once

#include <functional>
#include <string>

namespace orv::tools {

// Whether the installation's job queue (`installation` in the system's
// notation) is held; an installation without a job queue, or one whose
// queue cannot be read, is not.
bool QueueHeld(const std::string& installation);

// Waits while the queue is held, looking again every `poll_millis` on the
// process's clock; `tell` is called once when it has to wait.
void WaitWhileHeld(const std::string& installation, uint32_t poll_millis,
                   const std::function<void()>& tell);

}  // namespace orv::tools
