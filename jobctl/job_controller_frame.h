// The job controller's process frame: building the application object,
// opening what a job needs once per process, the stop request and the
// clean-up that runs as an exit handler.
//
// Order of use (jobctl_main.cc): APBU_ConstructController, then
// EXIT_RegisterHandler(APBU_Cleanup, controller), then the run loop
// (run_loop.h), whose first step is APBU_Initialise; the process ends
// through EXIT_Process, which runs the clean-up.
#pragma once

#include "jobctl/job_controller.h"
#include "runtime/status.h"

namespace orv {

// Clears the object and builds it from the command line (argc 4 or 5):
// argv[1] the job-queue service's address list, argv[2] the operation id
// text, argv[3] the installation directory. Opens nothing but the
// media-driver session.
void APBU_ConstructController(JobController* controller, int argc, char** argv);

// The databases, the status display and the media-driver session's
// callbacks, the System Control Database's files, the network name table
// and the mail volume.
Status APBU_Initialise(JobController* controller);

// A stop: sets the stop flag, lets questions take their default answers
// (no operator any more) and ends the media-driver session's pending work.
Status APBU_Interrupt(JobController* controller);

// Exit handler (argument: the controller): frees everything the controller
// owns, each only when it exists; errors are dropped.
void APBU_Cleanup(void* controller);

}  // namespace orv
