// The worker's application object: construction from the program's
// arguments, the start-up work of the first loop step, and the clean-up
// that runs as an exit handler.
#include "mover/worker_app.h"

#include <cstring>
#include <string>

#include "changer/device/media_device_helpers.h"
#include "database/core/database.h"
#include "foundation/exit_handlers.h"
#include "foundation/operation_id.h"
#include "foundation/shutdown_signal.h"
#include "database/control/system_control_db.h"
#include "foundation/status_routing.h"
#include "foundation/trace_file.h"
#include "mover/locator.h"
#include "mover/worker_shell.h"
#include "mover/worker_streams.h"
#include "platform/host_path.h"
#include "runtime/memory.h"
#include "runtime/path.h"
#include "service/job_status_display.h"
#include "service/reporter.h"
#include "service/transport_manager.h"

namespace orv {

namespace {

// Set by APBU_ConstructApp and nulled as the last step of APBU_CleanupApp, so APBU_CurrentApp
// returns null outside that span.
WorkerApp* g_app = nullptr;

// Fills the table's second slot; a null Status counts as success.
Status DoNothing(WorkerApp*) { return nullptr; }

const WorkerAppOperations kWorkerOperations = {&APBU_InitApp, &DoNothing, &APBU_CloseApp};

void ShowDriverStatus(void* display, uint32_t code) {
  SPUI_MediaDriverStatus(static_cast<JobStatusDisplay*>(display), code);
}

void ReportDriverStatus(void* reporter, Status status) {
  (void)EH_ReportStatus(static_cast<StatusReporter*>(reporter), std::move(status));
}

// The result is dropped: a trace that cannot be started does not stop the worker's start.
void StartTrace(WorkerApp* app) {
  (void)NETIPC_TraceIntoNewFile(app->channel, app->context.installation_directory,
                                AP_ApplicationName(app->context.program_path));
}

// A request that begins to wait for its history database says so on the
// worker's status, naming the volume.
void ShowHistoryWait(void* argument) {
  WorkerApp* app = static_cast<WorkerApp*>(argument);
  if (app->display != nullptr) {
    SPUI_SetStatus(app->display->display, kLineHistoryWait, &app->work.location);
  }
}

}  // namespace

WorkerApp* APBU_CurrentApp() { return g_app; }

// Resets every field first, so the null tests in APBU_CloseApp and APBU_CleanupApp hold even when
// start-up ends early. It reads argv[0] to argv[3] without looking at argc, so the caller must
// have checked the count.
void APBU_ConstructApp(WorkerApp* app, int argc, char** argv) {
  *app = WorkerApp{};
  g_app = app;
  APBU_StartWorkerProcess(&app->context, argv, &app->operation_id, &app->channel);
  app->operations = &kWorkerOperations;
  // The app is the argument of both callbacks, and waited starts at 0 so that the first step of a
  // wait calls ShowHistoryWait.
  app->history_wait = HistoryWait{&APBU_CheckAbort, app, 0, &ShowHistoryWait};

  // The media driver layer finds the virtual tape library and the device
  // locks under the installation's host directory, as the controller does.
  std::string host_directory;
  // A path that cannot be converted is used as it was given.
  if (!platform::ToHostPath(argv[3], &host_directory)) host_directory = argv[3];
  MD_SetInstallationDirectory(host_directory.c_str());
  app->pool = MX_NewPool(kWorkerPoolMinimum, kWorkerPoolWanted, kPoolBufferSize,
                         kWorkerPoolReserve);
  app->md_session = MD_NewSession();
  app->request = static_cast<uint8_t*>(MEM_Alloc(kVolumeWorkSize));
  std::memset(app->request, 0, kVolumeWorkSize);
}

// Reached through the operations table when APBU_RunRequestLoop starts. A failure returned here
// keeps the loop from taking any request.
Status APBU_InitApp(WorkerApp* app) {
  AppContext* context = &app->context;
  Status status = AP_OpenDatabases(context);
  if (!status.ok()) return status;
  if (app->channel_trace != 0) StartTrace(app);

  FDM_UseTargetClientTexts();
  app->display = SPUI_NewWorkerDisplay();
  // The driver layer keeps the inner JobStatusDisplay, which is the type ShowDriverStatus casts
  // back to, not the WorkerDisplay around it.
  MD_SetDisplayCallback(app->md_session, &ShowDriverStatus, app->display->display);
  MD_SetReportCallback(app->md_session, &ReportDriverStatus, context->reporter);

  status = DB_OpenDatabaseFiles(context->control_database);
  if (!status.ok()) return status;

  // All three steps run even when an earlier one fails, so the chain returned below can carry more
  // than one failure.
  STATUS_Chain(&status, AP_OpenNameSpace(context, 1, 0));
  STATUS_Chain(&status, AP_InitTargetConnections());
  STATUS_Chain(&status, AP_LoadMailVolume(context));
  if (!status.ok()) return status;

  status = NETIPC_Register(app->channel, app->operation_id);
  if (!status.ok()) return status;
  APBU_CloseChannelAtExit(app->channel);

  status = AP_CreateHistoryManager(context, ".OVC");
  if (!status.ok()) return status;
  app->history = AP_HistoryManager();
  return MX_FillPool(app->pool);
}

// Asks for the stop and ends the media session but frees nothing; that is left to APBU_CleanupApp.
// The display and session may still be null if start-up failed early.
void APBU_CloseApp(WorkerApp* app) {
  AP_RequestStop(&app->context);
  if (app->display != nullptr) app->display->display->no_operator = 1;
  if (app->md_session != nullptr) MD_EndSession(app->md_session);
}

void APBU_CleanupApp(void* argument) {
  auto* app = static_cast<WorkerApp*>(argument);
  if (app->volume != nullptr && app->device != nullptr) {
    // A volume still in use has its status reported before the drive is released, while the
    // reporter still exists.
    if (MD_VolumeState(app->volume) == kVolumeInUse) {
      (void)EH_ReportStatus(app->context.reporter, MD_VolumeStatus(app->volume));
    }
    MD_ReleaseDevice(app->device);
  }
  app->volume = nullptr;
  app->device = nullptr;
  MX_DeletePool(app->pool);
  app->pool = nullptr;
  // The session goes before the display, because its callbacks hold pointers to the display and
  // the reporter.
  MD_CloseSession(app->md_session);
  app->md_session = nullptr;
  NETIPC_Delete(app->channel);
  app->channel = nullptr;
  MEM_Free(app->request);
  app->request = nullptr;
  ORV_DeleteOperationId(app->operation_id);
  app->operation_id = nullptr;
  if (app->drive_trace != nullptr) EH_CloseLogObject(app->drive_trace);
  app->drive_trace = nullptr;
  PATH_Delete(app->drive_trace_path);
  app->drive_trace_path = nullptr;
  SPUI_DeleteWorkerDisplay(app->display);
  app->display = nullptr;
  (void)AP_Shutdown(&app->context);
  // Last, after AP_Shutdown has ended the context that the reports above relied on.
  g_app = nullptr;
}

// argc counts the program name, so 5 means argv[4] is present; 4 or 6 leaves the trace off. Call
// it after APBU_ConstructApp, which resets the field, and before APBU_InitApp, which reads it.
void APBU_StartChannelTrace(WorkerApp* app, int argc) { app->channel_trace = argc == 5 ? 1 : 0; }

}  // namespace orv
