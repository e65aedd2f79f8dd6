// The hold on an installation's job queue: while an administration program
// edits the installation's configuration, bit value 2 of the queue's state
// word is clear, and the job-queue service starts no job. orvqueue, which
// plays that service, waits before each job until the queue is given back,
// and holds the installation's hold file shared while the job runs, so that
// no administration program opens the installation meanwhile
// (adminlib/queue_hold.h). Only a running program holds the queue: a bit or
// a hold file left by an administration program that died holds nothing.
#pragma once

#include <functional>
#include <string>

#include "adminlib/queue_hold.h"

namespace orv::tools {

// Whether the installation's job queue's bit (`installation` in the
// system's notation) is clear; an installation without a job queue, or one
// whose queue cannot be read, has it set.
bool QueueBitClear(const std::string& installation);

// Waits while the queue is held, looking again every `poll_millis` on the
// process's clock; `tell` is called with the holder when it has to wait
// (again when another program holds it). True with the job's hold taken in
// `hold`; false, without it, once a stop signal came to the process.
bool WaitWhileHeld(const std::string& installation, uint32_t poll_millis,
                   const std::function<void(const std::string&)>& tell, CQueueHold* hold);

}  // namespace orv::tools
