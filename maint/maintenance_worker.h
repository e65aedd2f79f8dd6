// The maintenance worker `maint`: the class-0 worker the job controller
// starts for database maintenance (DM, 0x110D) and database verification
// (DV, 0x110E) of a volume. It connects back to the controller, registers,
// and serves one MaintenanceWorkMessage (type 33) at a time, each answered
// with a MaintenanceResultMessage (type 34), until it is told to stop.
//
// DM does for the volume what a recycled media set needs: the versions in
// the volume's File History Database whose sessions the recycling purged
// from the System Control Database are taken out (the history database's
// check removes every version whose session is gone), and the volume's
// maintenance state (its state bits 0x1F: "Was Media Rotated" and the
// others) is cleared. DV runs the same check of the volume's history and
// changes nothing else. A check that ends clean or repaired is a success
// (its outcome is reported); anything else fails the operation.
//
// Like the data mover, it ends on a stop signal and when its controller is
// gone, and a cancel (the stop signal, or the controller's StopWorkerMessage
// while a request runs) ends each of its waits for a database another
// process holds: the request then ends with AP-15, unanswered, the check
// not begun or stopped, and nothing of the volume's state changed.
#pragma once

#include <cstdint>

#include "mover/worker_display.h"
#include "mover/worker_shell.h"
#include "runtime/net_location.h"
#include "runtime/status.h"
#include "service/app_context.h"

namespace orv {

struct SystemControlDatabase;
struct TransportManager;

inline constexpr uint16_t kMaintenanceWorkSize = 213;
inline constexpr uint16_t kMaintenanceResultSize = 26;

struct MaintenanceApp {
  AppContext context;
  OperationId* operation_id;  // owned; cleared when the text does not parse
  TransportManager* channel;  // owned: the channel to the job controller
  uint32_t aborted;           // a StopWorkerMessage came during a request
  HistoryWait wait;           // the current request's wait for a held database
  WorkerDisplay* display;     // owned: the status the monitors show
  NetLocation location;       // the current request's volume
};

// Builds the application from the program's arguments (address list,
// operation id, installation directory).
void MAINT_ConstructApp(MaintenanceApp* app, char** argv);
// Exit handler (argument: the application).
void MAINT_CleanupApp(void* app);
// Opens the databases, registers with the controller and serves requests
// until a StopWorkerMessage, another type or a broken channel.
Status MAINT_RunRequestLoop(MaintenanceApp* app);

// The work of one request on the volume at `location`: `operation` is 0x110D
// (DM) or 0x110E (DV); any other code is refused (APBU-56). While another
// process holds the volume's history or the control database, the request
// waits through `wait`, which a cancel ends; the worker's status says what
// it waits for, naming the volume.
Status MAINT_RunOperation(SystemControlDatabase* scd, uint16_t operation,
                          const NetLocation* location, HistoryWait* wait);

}  // namespace orv
