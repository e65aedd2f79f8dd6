#include "jobctl/job_controller_frame.h"

#include <cstring>
#include <new>
#include <string>

#include "database/control/system_control_db.h"
#include "engine/ct_engine.h"
#include "foundation/operation_id.h"
#include "foundation/shutdown_signal.h"
#include "foundation/status_routing.h"
#include "jobctl/held_by_set.h"
#include "jobctl/job_preparation.h"
#include "jobctl/work_queues.h"
#include "jobctl/worker_scheduler.h"
#include "media/media_driver.h"
#include "platform/host_path.h"
#include "runtime/dyn_array.h"
#include "runtime/memory.h"
#include "runtime/path.h"
#include "service/job_records.h"
#include "service/job_status_display.h"
#include "service/reporter.h"
#include "service/transport_manager.h"

namespace orv {
namespace {

void ShowMediaDriverStatus(void* display, uint32_t code) {
  SPUI_MediaDriverStatus(static_cast<JobStatusDisplay*>(display), code);
}

void ReportMediaDriverStatus(void* reporter, Status status) {
  (void)EH_ReportStatus(static_cast<StatusReporter*>(reporter), std::move(status));
}

// Work items are admitted against the running workers (no two conflicting
// operations on one volume at a time).
bool AdmitWorkItem(void* controller, const WorkItem* item) {
  return APBU_AdmitWorkItem(static_cast<JobController*>(controller)->workers, item);
}

}  // namespace

void APBU_ConstructController(JobController* controller, int argc, char** argv) {
  // The object is cleared field by field: AppContext has a constructor-free
  // layout but the controller is built in place on main's stack.
  std::memset(static_cast<void*>(controller), 0, sizeof(*controller));
  AP_Startup(controller, EHMGR_AskOperator, argv[0], argv[3]);

  // The media driver layer finds the virtual tape library and the device
  // locks under the installation's directory.
  std::string host_directory;
  if (!platform::ToHostPath(argv[3], &host_directory)) host_directory = argv[3];
  MD_SetInstallationDirectory(host_directory.c_str());
  controller->media_session = MD_NewSession();
  controller->media_manager = nullptr;

  controller->work_queues = APBU_NewWorkQueues();
  APBU_SetAdmission(controller->work_queues, controller, AdmitWorkItem);

  controller->operation_id = ORV_NewOperationId();
  controller->operation_id_text = argv[2];
  controller->installation_text = argv[3];
  controller->job_channel = NETIPC_New();
  NETIPC_SetPeerAddressList(controller->job_channel, argv[1]);
  controller->receive_buffer = static_cast<uint8_t*>(MEM_Alloc(kRunRequestBufferSize));
  std::memset(controller->receive_buffer, 0, kRunRequestBufferSize);

  // Lists of pointers: records of a pointer's width.
  controller->workers =
      CL_NewOfRecords(kWorkerListCapacity, kWorkerListBlock, sizeof(WorkerRecord*));
  controller->pending_connections = CL_NewOfRecords(
      kPendingConnectionCapacity, kPendingConnectionBlock, sizeof(void*));
  (void)argc;
}

Status APBU_Initialise(JobController* controller) {
  // Damage the engine meets in an installation file fails the job with the
  // file named (DB-74), as a file cut short does, rather than ending the
  // controller before it answers the job. Reads stop at the damage; a write
  // that meets it is taken back by the table layer.
  (void)CT_SetFatalOnDamage(false);
  Status status = AP_OpenDatabases(controller);
  if (status) return status;

  controller->status_display = SPUI_NewDisplay();
  controller->reporter->prompt_flag = 1;
  if (controller->media_session != nullptr) {
    MD_SetDisplayCallback(controller->media_session, ShowMediaDriverStatus,
                          controller->status_display);
    MD_SetReportCallback(controller->media_session, ReportMediaDriverStatus,
                         controller->reporter);
  }

  SystemControlDatabase* scd = controller->control_database;
  status = scd->ops->open_files(scd);
  if (status) return status;

  status = AP_OpenNameSpace(controller, 1, 0);
  STATUS_Chain(&status, AP_LoadMailVolume(controller));
  return status;
}

Status APBU_Interrupt(JobController* controller) {
  AP_RequestStop(controller);
  if (controller->status_display != nullptr) controller->status_display->no_operator = 1;
  if (controller->media_session != nullptr) MD_EndSession(controller->media_session);
  return nullptr;
}

void APBU_Cleanup(void* argument) {
  auto* controller = static_cast<JobController*>(argument);
  if (controller->operation_id != nullptr) {
    ORV_DeleteOperationId(controller->operation_id);
    controller->operation_id = nullptr;
  }
  if (controller->job_channel != nullptr) {
    NETIPC_Delete(controller->job_channel);
    controller->job_channel = nullptr;
  }
  MEM_Free(controller->receive_buffer);
  controller->receive_buffer = nullptr;
  // Workers are stopped while the media manager can still take their
  // drives back; then the job's own objects go, the planner and the media
  // manager before the rotation schedule they refer to.
  if (controller->workers != nullptr) {
    (void)APBU_StopWorkers(controller);
    CL_Destroy(controller->workers);
    controller->workers = nullptr;
  }
  APBU_ReleaseJob(controller);
  if (controller->media_session != nullptr) {
    MD_CloseSession(controller->media_session);
    controller->media_session = nullptr;
  }
  CMD_DeleteJobHeader(controller->job_header);
  controller->job_header = nullptr;
  CMD_DeleteJobOptions(controller->job_options);
  controller->job_options = nullptr;
  if (controller->work_queues != nullptr) {
    APBU_DeleteWorkQueues(controller->work_queues);
    controller->work_queues = nullptr;
  }
  if (controller->pending_connections != nullptr) {
    APBU_DropPendingConnections(controller);
    CL_Destroy(controller->pending_connections);
    controller->pending_connections = nullptr;
  }
  APBU_CloseWorkerListener(controller);
  APBU_ForgetHeldBySet(controller);
  STATUS_Free(controller->lost_workers);
  controller->lost_workers = nullptr;
  STATUS_Free(controller->start_failure);
  controller->start_failure = nullptr;
  STATUS_Free(controller->no_medium);
  controller->no_medium = nullptr;
  if (controller->status_display != nullptr) {
    if (controller->reporter != nullptr) controller->reporter->prompt_flag = 0;
    SPUI_DeleteDisplay(controller->status_display);
    controller->status_display = nullptr;
  }
  (void)AP_Shutdown(controller);
}

}  // namespace orv
