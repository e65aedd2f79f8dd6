// The maintenance worker: the class-0 worker the job controller starts for
// database maintenance and verification of a volume.
//
//   maint ADDRESS-LIST OPERATION-ID INSTALLATION [TRACE]
//
// Connects back to the controller's worker listener, registers, and serves
// maintenance operations until the controller stops it. Any other argument
// count ends the program at once.
#include "foundation/exit_handlers.h"
#include "foundation/process_exit.h"
#include "foundation/status_routing.h"
#include "maint/maintenance_worker.h"
#include "platform/clock.h"
#include "platform/test_failpoint.h"
#include "runtime/memory.h"
#include "service/reporter.h"

int main(int argc, char** argv) {
  using namespace orv;
  if (argc != 4 && argc != 5) return 0;
  platform::FailpointLoad();
  platform::PinLocalTimeZone();
  MEM_SetFailHandler(&EXIT_OutOfMemory);
  static MaintenanceApp app;
  MAINT_ConstructApp(&app, argv);
  EXIT_RegisterHandler(&MAINT_CleanupApp, &app);
  Status status = MAINT_RunRequestLoop(&app);
  StatusReporter* reporter = app.context.reporter;
  (void)EH_ReportStatus(reporter, std::move(status));
  EXIT_Process(reporter->exit_code);
}
