// Running the request in the request buffer: the medium, the volume's
// record, the operation object, the volume's File History Database inside
// its update bracket, the operation itself, and what is left over.
#include <cstring>

#include "database/control/device_record.h"
#include "database/control/media_record.h"
#include "database/control/system_control_db.h"
#include "database/control/volume_ops.h"
#include "database/control/volume_record.h"
#include "database/core/database.h"
#include "mover/locator.h"
#include "mover/request_operation.h"
#include "mover/target_client.h"
#include "mover/transfer_session.h"
#include "mover/volume_handling.h"
#include "mover/worker_app.h"
#include "mover/worker_shell.h"
#include "service/job_status_display.h"

namespace orv {

namespace {

// While another process holds the volume's history database (another job
// inside its update, or a program holding one of its files), the request
// waits for it without a limit (APBU_WaitForHistory through the database's
// busy callback APBU_HistoryBusy): a stop signal, a monitor's abort or the
// controller's StopWorkerMessage ends the wait. The stop test runs after an
// update that began.
Status BeginHistoryUpdate(WorkerApp* app, Database* db, bool* begun) {
  Status status = APBU_BeginUpdateWaiting(db);
  if (!status.ok()) return status;
  *begun = true;
  // A wait shown on the display has ended: the request works on.
  if (app->history_wait.waited != 0) {
    SPUI_SetStatus(app->display->display, kLineVolume, &app->work.location);
  }
  return APBU_CheckStop(app);
}

// Before a medium is mounted the volume's root is scanned once: a root that
// the target service cannot open takes, labels and writes no medium, and
// as BS-30 it is not mended by another attempt, so the volume fails once
// with the reason. Any other failure of this look is left to the steps
// that meet it in their turn.
Status CheckVolumeRoot(WorkerApp* app) {
  TargetServiceConnectionList* list = AP_TargetConnections();
  TargetServiceSession* session = nullptr;
  if (list == nullptr || !AP_LocateDataSet(list, &app->work.location, &session).ok()) {
    return nullptr;
  }
  char name[kLocTextSize] = {};
  OVSM_SessionName(session, name, sizeof name);
  ScanEntry* entry = nullptr;
  Status status = OVSM_ScanBeginShallow(session, &entry);
  Status ended = OVSM_ScanEnd(session, &entry);
  Status disconnected = OVSM_Disconnect(list, session);
  if (!OVSM_HasSmsResult(status.get(), kSmsResourceGone)) return nullptr;
  STATUS_Chain(&status, STATUS_New(kBsOpenRefused, nullptr, "%s%s", name, app->work.location.text));
  return status;
}

}  // namespace

Status APBU_OpenHistoryDatabase(WorkerApp* app, OperationObject* operation,
                                FileHistoryDatabase** db) {
  *db = nullptr;
  char volume[kNetLocationSize] = {};
  std::memcpy(volume, app->work.location.text, strnlen(app->work.location.text, sizeof volume - 1));
  SPUI_SetStatus(app->display->display, kLineOpenHistory, &app->work.location);
  Status status = HM_Open(app->history, volume, &DB_OpenDatabase, &DB_CloseDatabase, false);
  // A file of the set held by another process in a way that refuses this
  // opening (DB-25) is waited for as the update's lock is.
  while (STATUS_HasCode(status.get(), kDbLocked)) {
    status = APBU_WaitForHistory(&app->history_wait);
    if (!status.ok()) return status;
    status = HM_Open(app->history, volume, &DB_OpenDatabase, &DB_CloseDatabase, false);
  }
  if (!status.ok()) {
    STATUS_Chain(&status, STATUS_New(kApbuNoHistory, nullptr, "%s", volume));
    return status;
  }
  *db = HM_First(app->history);
  const OperationCalls* calls = APBU_OperationCalls();
  if (calls != nullptr && calls->set_database != nullptr) calls->set_database(operation, *db);
  return nullptr;
}

Status APBU_RunRequest(WorkerApp* app) {
  SystemControlDatabase* scd = app->context.control_database;
  const VolumeWork& work = app->work;
  uint32_t all_open = 1;
  Status status = DB_ForEachFileWhile(scd, &DB_IsFileOpen, &all_open);
  if (status.ok() && all_open == 0) status = DB_OpenDatabaseFiles(scd);
  if (!status.ok()) return status;

  DbTable* media = DB_NewMediaTable(scd, kMediaLabelKey);
  DbTable* devices = DB_NewDeviceTable(scd, kDeviceKey);
  if (work.keep_job_log == 1) AP_OpenJobLog(&app->context);

  if (!APBU_WorksWithoutMedium(work.operation)) {
    app->new_medium = 0;
    status = CheckVolumeRoot(app);
    if (status.ok()) status = APBU_MountRequestVolume(app, media, devices);
    if (!status.ok()) {
      DB_DeleteTable(media);
      DB_DeleteTable(devices);
      return status;
    }
  }

  char volume_text[kNetLocationSize] = {};
  std::memcpy(volume_text, work.location.text, strnlen(work.location.text, sizeof volume_text - 1));
  DbTable* volumes = DB_NewVolumeTable(scd, kVolumeIdKey);
  status = DB_FindVolumeByPath(volumes, &work.location);
  OperationObject* operation = nullptr;
  if (status.ok()) {
    status = APBU_NewOperation(app, volumes, media, devices, &operation);
  } else {
    DB_DeleteTable(volumes);
    DB_DeleteTable(media);
    DB_DeleteTable(devices);
  }
  if (!status.ok()) {
    STATUS_Chain(&status, STATUS_New(kApbuNoOperation, nullptr, "%s", volume_text));
    return status;
  }
  const OperationCalls* calls = APBU_OperationCalls();

  FileHistoryDatabase* history = nullptr;
  app->history_wait.waited = 0;
  status = APBU_OpenHistoryDatabase(app, operation, &history);
  if (status.ok()) {
    if (calls->set_name_space != nullptr) {
      calls->set_name_space(operation, DB_GetVolume(volumes).tracking_name_space);
    }
    history->busy_callback = &APBU_HistoryBusy;
    history->busy_context = &app->history_wait;
  }
  SPUI_SetStatus(app->display->display, kLineVolume, &work.location);

  bool begun = false;
  if (status.ok()) status = BeginHistoryUpdate(app, history, &begun);
  if (status.ok() && !APBU_WorksWithoutMedium(work.operation) && calls->media_table != nullptr) {
    status = APBU_PrepareRequestVolume(app, calls->media_table(operation));
  }
  if (status.ok() && calls->perform != nullptr) status = calls->perform(app, operation);

  if (STATUS_HasCode(status.get(), kBsLeftOver6) || STATUS_HasCode(status.get(), kBsLeftOver7)) {
    char extension[5] = {};
    if (calls->take_backup_list != nullptr && calls->take_backup_list(operation, extension)) {
      std::memcpy(app->result_text, extension, sizeof extension);
    }
  }
  if (calls->destroy != nullptr) calls->destroy(operation);

  if (begun) STATUS_Chain(&status, DB_EndUpdate(history));
  if (history != nullptr) {
    SPUI_SetStatusMessage(app->display->display, kLineCloseHistory, 0);
    history->busy_callback = nullptr;
    STATUS_Chain(&status, HM_Close(app->history, history));
  }
  return status;
}

}  // namespace orv
