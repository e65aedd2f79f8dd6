// The maintenance worker's process shell, its request loop and the work of
// one request (see maintenance_worker.h).
#include "maint/maintenance_worker.h"

#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "database/check/db_check.h"
#include "database/control/system_control_db.h"
#include "database/control/volume_ops.h"
#include "database/control/volume_record.h"
#include "database/core/database.h"
#include "database/core/db_table.h"
#include "database/core/file_history_db.h"
#include "database/history/history_db_check.h"
#include "foundation/exit_handlers.h"
#include "foundation/operation_codes.h"
#include "foundation/operation_id.h"
#include "foundation/status_routing.h"
#include "jobctl/default_rules.h"
#include "mover/history_manager.h"
#include "mover/volume_messages.h"
#include "mover/worker_app.h"
#include "mover/worker_shell.h"
#include "platform/test_failpoint.h"
#include "runtime/location_ops.h"
#include "service/app_codes.h"
#include "service/job_status_display.h"
#include "service/channel_messages.h"
#include "service/reporter.h"
#include "service/transport_manager.h"

namespace orv {

namespace {

constexpr uint16_t kOpMaintain = 0x110D;
constexpr uint16_t kOpVerifyDatabase = 0x110E;
// "The <%s> of <%s> completed successfully."
constexpr StatusCode kMaintDone = 0x210081;

struct TableDeleter {
  void operator()(DbTable* table) const { DB_DeleteTable(table); }
};
struct HistoryDeleter {
  void operator()(FileHistoryDatabase* history) const { DB_DeleteDatabase(history); }
};

// The abort test of a request: a stop signal, or a StopWorkerMessage read on
// the channel (the controller's cancel), ends it with AP-15.
Status CheckAbort(void* argument) {
  auto* app = static_cast<MaintenanceApp*>(argument);
  Status status = APBU_StopSignalled(&app->context);
  if (!status.ok()) return status;
  uint32_t stop = 0;
  status = APBU_ReadStopMessage(app->channel, &stop);
  if (!status.ok() || stop == 0) return status;
  app->aborted = 1;
  return STATUS_New(kApJobCancelled, nullptr, "");
}

// The databases' busy callback inside the history check (context: the
// request's HistoryWait): a step of the wait, which a cancel ends; the
// database's own pause follows it, since the check's own updates cannot be
// begun again from here.
Status WaitWhileHeld(void* wait) { return APBU_WaitForHistory(static_cast<HistoryWait*>(wait)); }

// A request that begins to wait for a database says so on the worker's
// status, naming the volume; once the wait ended, that it works on it.
void ShowHistoryWait(void* argument) {
  auto* app = static_cast<MaintenanceApp*>(argument);
  if (app->display != nullptr) {
    SPUI_SetStatus(app->display->display, kLineHistoryWait, &app->location);
  }
}
void ShowWaitEnded(HistoryWait* wait) {
  if (wait->waited == 0 || wait->abort != &CheckAbort) return;
  auto* app = static_cast<MaintenanceApp*>(wait->argument);
  if (app->display != nullptr) SPUI_SetStatus(app->display->display, kLineVolume, &app->location);
}

// The holder of the volume's history is waited for before the check
// begins, so that a cancel during the wait ends the request with no check
// begun. The check meets and reports any other failure of the lock itself.
Status WaitForHolder(Database* history, HistoryWait* wait) {
  for (;;) {
    Status status = DB_OpenLockFile(history);
    if (status.ok()) {
      DB_CloseLockFile(history);
      ShowWaitEnded(wait);
      return nullptr;
    }
    if (!STATUS_HasCode(status.get(), kDbLocked)) return nullptr;
    status = APBU_WaitForHistory(wait);
    if (!status.ok()) return status;
  }
}

// The database check of the volume's history; a clean or repaired outcome
// is reported and counts as success.
Status CheckHistory(SystemControlDatabase* scd, DbTable* volumes, HistoryWait* wait) {
  Status status;
  std::unique_ptr<FileHistoryDatabase, HistoryDeleter> history(
      HM_NewVolumeHistory(volumes, kScdExtension, &status));
  if (history == nullptr) return status;
  HM_SetNameSpace(history.get(), DB_GetVolume(volumes).tracking_name_space);
  if (wait != nullptr) {
    history->busy_callback = &WaitWhileHeld;
    history->busy_context = wait;
    status = WaitForHolder(history.get(), wait);
    if (status) return status;
  }
  DbCheck* check = DB_NewHistoryDatabaseCheck(scd, history.get(), &SYSRULE_DefaultRules());
  // Tests kill the worker here, its history's data sets checked and the
  // check not yet ended.
  check->phase_callback = [](void*, uint32_t phase, uint32_t) {
    if (phase == kCheckPhaseBackupRules) platform::FailpointReach("maint-in-check");
  };
  status = DB_OpenCheckReport(check);
  if (!status) status = DB_RunCheck(check);
  DB_DeleteCheck(check);
  if (status && (STATUS_HasCode(status.get(), kDbCheckClean) ||
                 STATUS_HasCode(status.get(), kDbCheckRepaired))) {
    if (AppContext* context = AP_Current()) {
      (void)EH_ReportStatus(context->reporter, std::move(status));
    }
    return Status();
  }
  return status;
}

// Clears the volume's maintenance state bits and writes the record, inside
// an update bracket of the control database. While another process holds
// that database, the request waits for it (`wait`) as the mover waits for a
// history database: each step of the wait is followed by a new attempt at
// once.
Status ClearMaintenanceState(SystemControlDatabase* scd, const NetLocation* location,
                             HistoryWait* wait) {
  const DbBusyCallback busy = scd->busy_callback;
  void* const busy_context = scd->busy_context;
  if (wait != nullptr) {
    scd->busy_callback = &APBU_HistoryBusy;
    scd->busy_context = wait;
  }
  Status status = APBU_BeginUpdateWaiting(scd);
  scd->busy_callback = busy;
  scd->busy_context = busy_context;
  if (status) return status;
  if (wait != nullptr) ShowWaitEnded(wait);
  std::unique_ptr<DbTable, TableDeleter> volumes(DB_NewVolumeTable(scd, kVolumeIdKey));
  status = DB_FindVolumeByPath(volumes.get(), location);
  if (!status) {
    DB_SetVolumeStateBits(volumes.get(), false, kVolumeMaintenanceBits);
    status = DB_WriteTableRecord(volumes.get());
  }
  volumes.reset();
  Status end = DB_EndUpdate(scd);
  STATUS_Chain(&status, std::move(end));
  return status;
}

std::string VolumeText(const NetLocation* location) {
  char text[kNetLocationSize] = {};
  LOC_GetText(location, text, sizeof text);
  return text;
}

// Runs the request in `request` and answers it.
Status ServeRequest(MaintenanceApp* app, const uint8_t* request) {
  MaintenanceWorkMessage work;
  MSG_Decode({request, kMaintenanceWorkSize}, &work);
  const uint16_t operation = MSG_GetU16(work.operation);
  NetLocation location{};
  LOC_Decode(std::span<const uint8_t, kNetLocationSize>(work.volume), &location);
  const std::string name = OPCODE_Name(operation);
  const std::string volume = VolumeText(&location);
  StatusReporter* reporter = app->context.reporter;
  (void)EH_ReportStatus(reporter, STATUS_New(kApbuRequestStartNoMedium, nullptr, "%s%s",
                                             name.c_str(), volume.c_str()));
  // The monitors learn the worker's status from its own server, as the
  // mover's.
  if (app->context.monitor_listener == nullptr) {
    Status monitor = AP_StartMonitorServer(&app->context, app->channel, app->operation_id);
    if (!monitor.ok()) {
      STATUS_Chain(&monitor, STATUS_New(kApbuNoMonitorServer, nullptr, ""));
      (void)EH_ReportStatus(reporter, std::move(monitor));
    }
  }
  app->location = location;
  if (app->display != nullptr) SPUI_SetStatus(app->display->display, kLineVolume, &location);
  app->wait.waited = 0;
  // Tests hold the worker here: its request taken, the volume's history
  // not yet looked at.
  platform::FailpointPause("maint-request");
  Status chain = MAINT_RunOperation(app->context.control_database, operation, &location, &app->wait);
  // A cancelled request is not answered: its chain (AP-15) ends the worker.
  if (!APBU_StopSignalled(&app->context).ok()) app->aborted = 1;
  if (app->aborted != 0) return chain;
  const uint32_t code = APBU_ResultCodeOf(chain.get());
  if (code == 0) {
    (void)EH_ReportStatus(reporter,
                          STATUS_New(kMaintDone, nullptr, "%s%s", name.c_str(), volume.c_str()));
  } else {
    (void)EH_ReportStatus(reporter, std::move(chain));
  }
  MaintenanceResultMessage result;
  MSG_Init(&result, kMsgMaintenanceResult, app->operation_id);
  MSG_PutU32(result.code, code);
  Status sent = NETIPC_Send(app->channel, &result, sizeof result, 1);
  if (app->display != nullptr) SPUI_SetStatusMessage(app->display->display, kLineWaiting, 0);
  return sent;
}

}  // namespace

static_assert(sizeof(MaintenanceWorkMessage) == kMaintenanceWorkSize);
static_assert(sizeof(MaintenanceResultMessage) == kMaintenanceResultSize);

namespace {

Status RunOperation(SystemControlDatabase* scd, uint16_t operation, const NetLocation* location,
                    HistoryWait* wait, HistoryWait* control) {
  uint32_t all_open = 1;
  Status status = DB_ForEachFileWhile(scd, &DB_IsFileOpen, &all_open);
  if (!status && all_open == 0) status = DB_OpenDatabaseFiles(scd);
  if (status) return status;
  {
    std::unique_ptr<DbTable, TableDeleter> volumes(DB_NewVolumeTable(scd, kVolumeIdKey));
    status = DB_FindVolumeByPath(volumes.get(), location);
    if (status) {
      STATUS_Chain(&status, STATUS_New(kApbuNoHistory, nullptr, "%s",
                                       VolumeText(location).c_str()));
      return status;
    }
    status = CheckHistory(scd, volumes.get(), wait);
  }
  // A cancel is no failure of the history: the request ends with it alone.
  if (STATUS_HasCode(status.get(), kApJobCancelled)) return status;
  if (status) {
    STATUS_Chain(&status, STATUS_New(kApbuNoHistory, nullptr, "%s", VolumeText(location).c_str()));
    return status;
  }
  if (operation == kOpMaintain) status = ClearMaintenanceState(scd, location, control);
  return status;
}

}  // namespace

Status MAINT_RunOperation(SystemControlDatabase* scd, uint16_t operation,
                          const NetLocation* location, HistoryWait* wait) {
  if (operation != kOpMaintain && operation != kOpVerifyDatabase) {
    return STATUS_New(kApbuUnknownCode, nullptr, "%hu", operation);
  }
  // The control database is waited for as the history is, through a wait
  // of its own: the status line that names the history's wait is not said
  // of it.
  const DbBusyCallback busy = scd->busy_callback;
  void* const busy_context = scd->busy_context;
  HistoryWait control = {};
  if (wait != nullptr) {
    control = *wait;
    control.begins = nullptr;
    scd->busy_callback = &WaitWhileHeld;
    scd->busy_context = &control;
  }
  Status status = RunOperation(scd, operation, location, wait, wait != nullptr ? &control : nullptr);
  scd->busy_callback = busy;
  scd->busy_context = busy_context;
  return status;
}

void MAINT_ConstructApp(MaintenanceApp* app, char** argv) {
  *app = MaintenanceApp{};
  APBU_StartWorkerProcess(&app->context, argv, &app->operation_id, &app->channel);
  app->wait = HistoryWait{&CheckAbort, app, 0, &ShowHistoryWait};
}

void MAINT_CleanupApp(void* argument) {
  auto* app = static_cast<MaintenanceApp*>(argument);
  NETIPC_Delete(app->channel);
  app->channel = nullptr;
  SPUI_DeleteWorkerDisplay(app->display);
  app->display = nullptr;
  ORV_DeleteOperationId(app->operation_id);
  app->operation_id = nullptr;
  (void)AP_Shutdown(&app->context);
}

Status MAINT_RunRequestLoop(MaintenanceApp* app) {
  Status status = AP_OpenDatabases(&app->context);
  if (status) return status;
  app->display = SPUI_NewWorkerDisplay();
  platform::FailpointReach("maint-before-register");
  status = NETIPC_Register(app->channel, app->operation_id);
  if (status) return status;
  APBU_CloseChannelAtExit(app->channel);
  uint8_t request[kMaintenanceWorkSize];
  for (;;) {
    // Nothing of an earlier message is left behind a shorter one.
    std::memset(request, 0, sizeof request);
    uint32_t type = 0;
    status = NETIPC_WaitForRequest(app->channel, request, sizeof request, &type);
    if (status || type != kMsgMaintenanceWork) break;
    status = ServeRequest(app, request);
    if (status || app->aborted != 0) break;
  }
  return status;
}

}  // namespace orv
