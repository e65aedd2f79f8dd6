// The data mover: the worker the job controller starts for each drive.
//
//   mover ADDRESS-LIST OPERATION-ID INSTALLATION [TRACE]
//
// Connects back to the controller's worker listener, registers, and serves
// volume operations until the controller stops it. Any other argument count
// ends the program at once.
#include "foundation/exit_handlers.h"
#include "foundation/process_exit.h"
#include "foundation/status_routing.h"
#include "mover/operation_calls.h"
#include "mover/worker_app.h"
#include "platform/clock.h"
#include "platform/test_failpoint.h"
#include "runtime/memory.h"

int main(int argc, char** argv) {
  using namespace orv;
  if (argc != 4 && argc != 5) return 0;
  platform::FailpointLoad();
  platform::PinLocalTimeZone();
  MEM_SetFailHandler(&EXIT_OutOfMemory);
  APBU_InstallOperationCalls();
  static WorkerApp app;
  // Its controller gone, the worker stops as it would on SIGTERM, and its
  // drive is free for the next job (APBU_StartWorkerProcess).
  APBU_ConstructApp(&app, argc, argv);
  EXIT_RegisterHandler(&APBU_CleanupApp, &app);
  if (argc == 5) APBU_StartChannelTrace(&app, argc);
  Status status = APBU_RunRequestLoop(&app);
  StatusReporter* reporter = app.context.reporter;
  (void)EH_ReportStatus(reporter, std::move(status));
  EXIT_Process(reporter->exit_code);
}
