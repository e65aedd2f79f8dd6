// A console program on the application context, as the job controller is
// built, for the end-to-end test: started by a job-queue stand-in with the
// address list of its listener, the operation identifier, the installation
// directory and optionally a trace switch.
//
// It registers (1), opens the databases, starts its monitor server (13),
// and runs every run request (11) it is sent: it reads the job's command
// file, shows a status record and each inclusion as the current file and
// directory, asks a status question when the run request is attended, and
// answers with the job's result (12) to its parent and its monitors. A
// monitor's abort request (211) or a stop signal ends the job with AP-15.
// Any other message, a lost parent or a stop signal while waiting ends the
// program. The reporter's exit code is the number of the last job's final
// status (0 for success).
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/exit_handlers.h"
#include "foundation/operation_id.h"
#include "foundation/shutdown_signal.h"
#include "foundation/status_routing.h"
#include "foundation/trace_file.h"
#include "platform/host_path.h"
#include "runtime/dyn_array.h"
#include "runtime/path.h"
#include "runtime/process_hooks.h"
#include "runtime/status.h"
#include "service/app_context.h"
#include "service/channel_messages.h"
#include "service/command_file.h"
#include "service/job_status_display.h"
#include "service/monitor_server.h"
#include "service/reporter.h"
#include "service/transport_manager.h"

namespace orv {
namespace {

constexpr uint32_t kUnknownTarget = 0x210012;  // "The target <%s> is not a known volume ..."
constexpr uint32_t kShownStatus = 0x170029;    // "The job log is attached."
constexpr uint32_t kFileWorkMillis = 100;

AppContext g_app;
TransportManager* g_parent = nullptr;
JobStatusDisplay* g_display = nullptr;
uint32_t g_exit_code = 0;

// The application object's clean-up: runs as an exit handler.
void CleanUp(void*) {
  if (g_app.reporter != nullptr) g_exit_code = g_app.reporter->exit_code;
  AP_CloseJobLog(&g_app);
  SPUI_DeleteDisplay(g_display);
  g_display = nullptr;
  NETIPC_Delete(g_parent);
  g_parent = nullptr;
  (void)AP_Shutdown(&g_app);
  std::printf("exit handlers ran\n");
  std::fflush(stdout);
}

// Ends a wait for the next request when the program is to stop.
Status StopWhileIdle(void*) {
  if (g_app.stop_signal != nullptr && g_app.stop_signal->stop.load() != 0) {
    return STATUS_New(kApJobCancelled, nullptr, "");
  }
  return nullptr;
}

void SendResult(const OperationId* id, StatusCode code, const std::string& command_file) {
  JobResultMessage result;
  MSG_Init(&result, kMsgJobResult, id);
  MSG_PutU32(result.code, code);
  MSG_PutText(result.command_file, command_file);
  result.flags[0] = 1;
  (void)EH_ReportStatus(g_app.reporter, NETIPC_Send(g_parent, &result, sizeof(result), 1));
  if (JobMonitorServer* server = MON_Current()) {
    (void)MON_SendToAll(server, &result, sizeof(result));
  }
}

// One job: its final status.
Status RunJob(const std::string& command_file, bool unattended) {
  AP_OpenJobLog(&g_app);
  AP_WriteJobLog(&g_app, ("Job " + command_file).c_str());
  g_display->no_operator = unattended ? 1 : 0;
  g_app.reporter->prompt_flag = unattended ? 0 : 1;

  JobCommandFile* file = CMD_NewJobCommandFile(0, nullptr);
  std::snprintf(file->file_name, sizeof(file->file_name), "%s", command_file.c_str());
  Status status;
  if (CMD_EnsureParsed(file) != 1) status = CMD_TakeStatus(file);
  SPUI_SetStatusText(g_display, kShownStatus, command_file.c_str());

  if (status.ok() && !unattended) {
    (void)EH_ReportStatus(g_app.reporter,
                          STATUS_New(kUnknownTarget, nullptr, "%s", "\\\\SRV9\\DATA"));
  }
  DynArray* inclusions = nullptr;
  if (status.ok() && CMD_TakeInclusions(file, &inclusions)) {
    SelectionEntry entry;
    for (uint32_t i = 0; status.ok() && i < inclusions->count; ++i) {
      if (CL_Get(inclusions, i, &entry)) break;
      PathPtr path(PATH_New(kPathDefaultCapacity));
      (void)PATH_Set(path.get(), entry.path);
      SPUI_ShowPath(g_display, path.get(), 1);
      PATH_PopAndForget(path.get());
      SPUI_ShowPath(g_display, path.get(), 0);
      AP_WriteJobLog(&g_app, entry.path);
      THREAD_Sleep(kFileWorkMillis);
      status = SPUI_CheckCancel(g_display);
    }
    CL_Destroy(inclusions);
  }
  CMD_DeleteJobCommandFile(file);
  g_app.reporter->prompt_flag = 0;
  return status;
}

int Main(int argc, char** argv) {
  char program[PATH_MAX];
  if (::realpath(argv[0], program) == nullptr) return 1;
  AP_Startup(&g_app, EHMGR_AskOperator, platform::FromHostPath(program).c_str(), argv[3]);
  EXIT_RegisterHandler(CleanUp, nullptr);

  OperationId id{};
  Status status = ORV_ParseOperationId(&id, argv[2]);
  EHMGR_SetOperationId(g_app.reporter, &id);
  g_parent = NETIPC_New();
  if (argc == 5) {
    (void)NETIPC_TraceIntoNewFile(g_parent, g_app.installation_directory,
                                  AP_ApplicationName(g_app.program_path));
  }
  NETIPC_SetPeerAddressList(g_parent, argv[1]);
  NETIPC_SetIdleCallback(g_parent, StopWhileIdle, &g_app);
  if (status.ok()) status = NETIPC_Register(g_parent, &id);
  if (status.ok()) status = AP_OpenDatabases(&g_app);
  if (status.ok()) {
    g_display = SPUI_NewDisplay();
    status = AP_StartMonitorServer(&g_app, g_parent, &id);
  }
  if (status.ok()) {
    (void)EH_ReportStatus(g_app.reporter, AP_OpenNameSpace(&g_app, 0, 0));
    (void)EH_ReportStatus(g_app.reporter, AP_LoadMailVolume(&g_app));
  }
  while (status.ok()) {
    uint8_t buffer[sizeof(RunJobMessage)];
    uint32_t type = 0;
    status = NETIPC_WaitForRequest(g_parent, buffer, sizeof(buffer), &type);
    if (status || type != kMsgRunJob) break;
    RunJobMessage request;
    MSG_Decode(buffer, &request);
    const std::string command_file = MSG_GetText(request.command_file);
    Status job = RunJob(command_file, request.unattended[0] == 1);
    const StatusCode code = job.code();
    g_app.reporter->exit_code = StatusNumber(code);
    SendResult(&id, code, command_file);
    (void)EH_ReportStatus(g_app.reporter, std::move(job));
    AP_CloseJobLog(&g_app);
    // A stop during the job ends the program too.
    status = StopWhileIdle(nullptr);
  }
  if (status && !STATUS_HasCode(status.get(), kApJobCancelled)) {
    (void)EH_ReportStatus(g_app.reporter, std::move(status));
  }
  EXIT_RunHandlers();
  PROC_ExitCleanup();
  PROC_ExitFinal();
  return static_cast<int>(g_exit_code);
}

}  // namespace
}  // namespace orv

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return 0;
  return orv::Main(argc, argv);
}
