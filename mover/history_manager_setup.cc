// The worker's history-database manager, made once at start-up.
#include "database/control/system_control_db.h"
#include "foundation/exit_handlers.h"
#include "mover/history_manager.h"
#include "mover/locator.h"
#include "runtime/path.h"
#include "service/app_context.h"

namespace orv {
namespace {

HistoryDatabaseManager* g_manager = nullptr;
// Static, so it outlives each manager, which only borrows it.
NameSpaceTable g_servers;

}  // namespace

HistoryDatabaseManager* AP_HistoryManager() { return g_manager; }

// Harmless when no manager exists, since HM_DeleteManager accepts null.
void AP_DestroyHistoryManager(void*) {
  HM_DeleteManager(g_manager);
  g_manager = nullptr;
}

// The extension is kept by the manager as a pointer, so it must stay valid until the manager is
// deleted.
Status AP_CreateHistoryManager(AppContext* application, const char* extension) {
  SystemControlDatabase* control = application != nullptr ? application->control_database : nullptr;
  if (control == nullptr) return STATUS_New(kApNoManagerDatabase, nullptr, "");
  Status status = control->ops->open_files(control);
  if (status) return status;
  PathName* directory = nullptr;
  status = AP_NewDatabaseDirectoryPath(nullptr, &directory);
  if (!status) {
    // A second call replaces the manager: the old exit handler is withdrawn and the old databases
    // are closed first, so one handler remains.
    if (g_manager != nullptr) {
      (void)EXIT_UnregisterHandler(&AP_DestroyHistoryManager, application);
      AP_DestroyHistoryManager(application);
    }
    g_manager = HM_NewManager(directory, extension, &g_servers);
    EXIT_RegisterHandler(&AP_DestroyHistoryManager, application);
  }
  // Reached whether or not the path could be made, so the files opened above are closed again. A
  // failed close is returned even though the manager was set up.
  STATUS_Chain(&status, control->ops->close_files(control));
  return status;
}

}  // namespace orv
