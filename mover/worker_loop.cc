// The request loop: one VolumeWorkMessage at a time, each answered with one
// VolumeResultMessage; a StopWorkerMessage between requests ends the worker.
// And the stop and abort tests of the long-running steps.
#include <cstring>
#include <span>

#include "changer/device/media_device_helpers.h"
#include "foundation/operation_codes.h"
#include "foundation/shutdown_signal.h"
#include "foundation/status_routing.h"
#include "mover/worker_app.h"
#include "mover/worker_shell.h"
#include "platform/clock.h"
#include "platform/test_failpoint.h"
#include "runtime/byte_order.h"
#include "runtime/location_ops.h"
#include "service/job_status_display.h"
#include "service/monitor_server.h"
#include "service/transport_manager.h"

namespace orv {

namespace {

constexpr uint16_t kJobResultSize = 1051;

// Releases the drive and forgets the volume.
void ReleaseDrive(WorkerApp* app) {
  if (app->volume != nullptr && MD_VolumeState(app->volume) == kVolumeInUse) {
    (void)EH_ReportStatus(app->context.reporter, MD_VolumeStatus(app->volume));
  }
  if (app->device != nullptr) {
    MD_ReleaseDevice(app->device);
    // Tests hold a worker here, its drive given back.
    platform::FailpointPause("drive-released");
  }
  app->volume = nullptr;
  app->device = nullptr;
}

// The monitors learn that the worker ends: an all-zero JobResultMessage of
// type 12.
void PublishEnd() {
  uint8_t record[kJobResultSize] = {};
  StoreLe16(record, 1);
  StoreLe32(record + 14, kMsgJobResult);
  if (JobMonitorServer* server = MON_Current()) MON_Publish(server, record, sizeof record);
}

// The drive trace of the request, reported beside its own chain.
void ReportDriveTrace(WorkerApp* app) {
  Status trace = STATUS_New(kApDriveTraceAttached, nullptr, "");
  if (app->drive_trace_path != nullptr) STATUS_AttachFile(trace.get(), app->drive_trace_path);
  StatusReporter* reporter = app->context.reporter;
  const uint8_t console = reporter->display_flag;
  reporter->display_flag = 0;
  (void)EH_ReportStatus(reporter, std::move(trace));
  reporter->display_flag = console;
}

void ServeRequest(WorkerApp* app, Status* status) {
  APBU_ReadVolumeWork(std::span<const uint8_t, kVolumeWorkSize>(app->request, kVolumeWorkSize),
                      &app->work);
  app->result_text[0] = '\0';
  app->data_sets_missing = 0;
  app->held_by_set = 0;
  app->catalogue_failures[0] = app->catalogue_failures[1] = 0;
  APBU_ReportRequestStart(app);
  if (app->context.monitor_listener == nullptr) {
    Status monitor = AP_StartMonitorServer(&app->context, app->channel, app->operation_id);
    if (!monitor.ok()) {
      STATUS_Chain(&monitor, STATUS_New(kApbuNoMonitorServer, nullptr, ""));
      (void)EH_ReportStatus(app->context.reporter, std::move(monitor));
    }
  }
  Status chain = APBU_RunRequest(app);
  if (app->work.drive_trace == 1) ReportDriveTrace(app);
  AP_CloseJobLog(&app->context);
  // A stop signal during the request ends the worker as a StopWorkerMessage
  // does: the controller learns it from the closed channel.
  if (!APBU_StopSignalled(&app->context).ok()) app->aborted = 1;
  if (app->aborted != 0) {
    *status = std::move(chain);
    return;
  }
  *status = APBU_SendReply(app, std::move(chain));
  if (app->display != nullptr) SPUI_SetStatusMessage(app->display->display, kLineWaiting, 0);
}

}  // namespace

bool APBU_WorksWithoutMedium(uint16_t operation) {
  return operation == 0x1104 || operation == 0x1105 || operation == 14 || operation == 12;
}

void APBU_RequestTexts(const WorkerApp* app, RequestTexts* texts) {
  std::memset(texts, 0, sizeof *texts);
  const VolumeWork& work = app->work;
  const std::string name = OPCODE_Name(work.operation);
  std::memcpy(texts->operation, name.data(), std::min(name.size(), sizeof texts->operation - 1));
  LOC_GetText(&work.location, texts->volume, sizeof texts->volume);
  if (!APBU_WorksWithoutMedium(work.operation)) {
    std::memcpy(texts->medium, work.identity.name, strnlen(work.identity.name, kMediaNameSize - 1));
    std::memcpy(texts->device, work.device_name, strnlen(work.device_name, kWorkDeviceNameSize));
  }
}

void APBU_ReportRequestStart(WorkerApp* app) {
  RequestTexts texts;
  APBU_RequestTexts(app, &texts);
  Status start;
  if (APBU_WorksWithoutMedium(app->work.operation)) {
    start = STATUS_New(kApbuRequestStartNoMedium, nullptr, "%s%s", texts.operation, texts.volume);
  } else {
    const char* label = app->work.blank != 0 ? "BLANK" : app->work.identity.name;
    start = STATUS_New(kApbuRequestStart, nullptr, "%s%s%s%s", texts.operation, texts.volume,
                       label, app->work.device_name);
  }
  (void)EH_ReportStatus(app->context.reporter, std::move(start));
}

uint32_t APBU_ChooseResultCode(WorkerApp* app, Status* chain) {
  RequestTexts texts;
  APBU_RequestTexts(app, &texts);
  const uint32_t code = APBU_ResultCodeOf(chain->get());
  if (code == 0) {
    (void)EH_ReportStatus(app->context.reporter,
                          STATUS_New(kApbuRequestDone, nullptr, "%s%s%s%s", texts.operation,
                                     texts.volume, texts.medium, texts.device));
  } else {
    STATUS_Chain(chain, STATUS_New(code, nullptr, "%s%s%s%s", texts.operation, texts.volume,
                                   texts.medium, texts.device));
  }
  (void)EH_ReportStatus(app->context.reporter, std::move(*chain));
  return code;
}

Status APBU_SendReply(WorkerApp* app, Status chain) {
  const uint32_t code = APBU_ChooseResultCode(app, &chain);
  uint8_t reply[kVolumeReplySize];
  APBU_BuildVolumeResult(app->operation_id, code,
                         app->result_text[0] != '\0' ? app->result_text : nullptr,
                         app->new_medium != 0 ? &app->work.identity : nullptr,
                         std::span<uint8_t, kVolumeResultSize>(reply, kVolumeResultSize),
                         app->data_sets_missing);
  APBU_PutCatalogueFailures(std::span<uint8_t, kVolumeResultWithCataloguesSize>(
                                reply, kVolumeResultWithCataloguesSize),
                            app->catalogue_failures);
  APBU_PutRotationSkips(std::span<uint8_t, kVolumeReplySize>(reply), app->held_by_set);
  return NETIPC_Send(app->channel, reply, sizeof reply, 1);
}

Status APBU_RunRequestLoop(WorkerApp* app) {
  Status status = app->operations->initialise(app);
  bool done = false;
  while (status.ok() && !done) {
    // Nothing of an earlier, longer message is left behind a shorter one.
    std::memset(app->request, 0, kVolumeWorkSize);
    uint32_t type = 0;
    status = NETIPC_WaitForRequest(app->channel, app->request, kVolumeWorkSize, &type);
    if (!status.ok()) break;
    if (type == kMsgVolumeWork) {
      ServeRequest(app, &status);
      if (app->aborted != 0) done = true;
    } else if (type == kMsgStopWorker) {
      ReleaseDrive(app);
      PublishEnd();
      done = true;
    } else {
      done = true;
    }
  }
  return status;
}

Status APBU_CheckStop(WorkerApp* app) {
  if (app->display != nullptr) return SPUI_CheckCancel(app->display->display);
  return APBU_StopSignalled(&app->context);
}

Status APBU_CheckAbort(void* argument) {
  auto* app = static_cast<WorkerApp*>(argument);
  Status status = APBU_CheckStop(app);
  if (!status.ok()) return status;
  // Between data sets this runs for every file; the channel is polled (two
  // system calls) when a few milliseconds have passed or after a number of
  // tests, so a StopWorkerMessage is still seen at once to a person.
  const uint64_t now = platform::CurrentClock().MonotonicMillis();
  if (app->abort_polled_ms != 0 && now - app->abort_polled_ms < kAbortPollMs &&
      ++app->abort_unpolled < kAbortPollTests) {
    return nullptr;
  }
  app->abort_polled_ms = now != 0 ? now : 1;
  app->abort_unpolled = 0;
  uint32_t stop = 0;
  status = APBU_ReadStopMessage(app->channel, &stop);
  if (!status.ok()) return status;
  if (stop != 0) {
    app->aborted = 1;
    if (app->display != nullptr) app->display->display->hooks.state(app->display->display, kDisplayStopped);
    return STATUS_New(kApJobCancelled, nullptr, "");
  }
  return nullptr;
}

}  // namespace orv
