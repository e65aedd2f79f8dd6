// Mounting the request's medium: the drive named in the request is found
// among the device records, attached and reserved (a drive that another
// process holds is waited for, one second at a time, until the stop test
// ends the wait), and the medium's header is compared with the identity the
// controller expects. A blank medium is initialised when the request says so.
#include <cstring>

#include "changer/device/media_device_helpers.h"
#include "database/control/device_record.h"
#include "database/control/media_assign.h"
#include "database/control/media_record.h"
#include "database/core/database.h"
#include "database/core/db_key.h"
#include "database/core/record_codec.h"
#include "foundation/status_routing.h"
#include "mover/request_volume.h"
#include "mover/volume_handling.h"
#include "mover/worker_app.h"
#include "platform/clock.h"
#include "platform/test_failpoint.h"
#include "runtime/path.h"
#include "service/job_status_display.h"

namespace orv {

namespace {

constexpr size_t kDeviceStatisticsAt = 112;
constexpr size_t kMediumStatisticsAt = 168;
constexpr size_t kTagLength = kMediaTagSize - 1;

// The drive-attach part of the device-record driver context, over this
// process's media-driver session; remembers the device the attach gave.
struct DriveAttach {
  MdSession* session;
  MediaDevice* device;
};

Status AttachAt(void* context, uint8_t id, uint8_t lun, uint8_t adapter) {
  auto* attach = static_cast<DriveAttach*>(context);
  return MD_AttachDeviceAt(attach->session, MD_ScanDefaults(), id, lun, adapter, &attach->device);
}

Status FindScsiAt(void* context, uint8_t id, uint8_t lun, uint8_t adapter, void** scsi) {
  auto* attach = static_cast<DriveAttach*>(context);
  ScsiDevice* device = nullptr;
  Status status = MD_FindScsiDeviceAt(attach->session, id, lun, adapter, &device);
  *scsi = device;
  return status;
}

Status NewMediaDevice(void* context, void* scsi) {
  auto* attach = static_cast<DriveAttach*>(context);
  return MD_NewMediaDevice(attach->session, static_cast<ScsiDevice*>(scsi), &attach->device);
}

// The run-time library's log writer: one line into the log object.
void WriteTraceLine(void* context, const char* line) {
  auto* log = static_cast<ErrorLog*>(context);
  if (std::FILE* out = EH_OpenErrorLog(log)) {
    std::fputs(line, out);
    std::fputc('\n', out);
    EH_CloseErrorLog(log);
  }
}

// The drive trace file, made once per process in the installation directory.
void StartDriveTrace(WorkerApp* app, MediaDevice* device) {
  if (app->drive_trace == nullptr && app->context.installation_directory != nullptr) {
    PathName* path = PATH_Clone(app->context.installation_directory);
    if (PATH_MakeTempFile(path) != 0) {
      PATH_Delete(path);
      return;
    }
    app->drive_trace_path = PATH_Clone(path);
    app->drive_trace = EH_OpenLogObject(path);
  }
  if (app->drive_trace != nullptr) MD_SetDeviceTrace(device, &WriteTraceLine, app->drive_trace);
}

Status LockedWrite(Database* db, DbTable* table) {
  Status status = DB_LockDatabase(db);
  if (status.ok()) status = DB_WriteTableRecord(table);
  Status unlocked = DB_UnlockDatabase(db);
  return status;
}

// Step 3 of the mount: attach, reserve and get the volume.
Status ReserveDrive(WorkerApp* app, DbTable* devices, const char* expected, MdVolume** volume) {
  DriveAttach attach{app->md_session, nullptr};
  DeviceDriverContext driver{};
  driver.session = &attach;
  driver.attach_device_at = &AttachAt;
  driver.find_scsi_device_at = &FindScsiAt;
  driver.new_media_device = &NewMediaDevice;
  const uint32_t keep_failures = 1;
  Status status = DB_AttachDeviceDrive(devices, &driver, &keep_failures);
  if (!status.ok()) return status;
  MediaDevice* device = attach.device;
  if (device == nullptr) return STATUS_New(kApbuNoDevice, nullptr, "%s", app->work.device_name);
  // Tests hold a worker here, its drive handed over to it but not yet taken.
  platform::FailpointPause("reserve-drive");
  // The drive is taken as soon as its holder sets it free; the stop is
  // looked at after each second of waiting.
  auto reserved = [&] {
    status = MD_ReserveDevice(device);
    if (!STATUS_HasCode(status.get(), kMdDeviceBusy)) return true;
    status.reset();
    return false;
  };
  bool waited = false;
  while (!reserved()) {
    // The display says what the request waits for while it waits.
    if (!waited) SPUI_SetStatusText(app->display->display, kLineDriveWait, app->work.device_name);
    waited = true;
    if (platform::CurrentClock().WaitUntil(reserved, kBusyDriveRetryMs)) break;
    // A StopWorkerMessage read here ends the wait as a stop signal does.
    status = APBU_CheckAbort(app);
    if (!status.ok()) return status;
  }
  if (waited) SPUI_SetStatusText(app->display->display, 0, "");
  if (!status.ok()) return status;
  app->device = device;
  uint8_t record[kDeviceRecordLength];
  DB_EncodeDevice(DB_GetDevice(devices), record);
  MD_LoadDeviceStatistics(device, record + kDeviceStatisticsAt);
  if (app->work.drive_trace == 1) StartDriveTrace(app, device);
  *volume = MD_GetVolume(device, 1);
  if (*volume == nullptr) {
    return STATUS_New(kApbuNoVolume, nullptr, "%s%s", app->work.device_name, expected);
  }
  return nullptr;
}

// The header matched: the medium's record (found by label) gets the
// medium's identity and hands the volume its statistics.
void RecogniseMedium(WorkerApp* app, DbTable* media, MdVolume* volume, const char* header) {
  app->volume = volume;
  const char* name = std::strlen(header) > kTagLength ? header + kTagLength : "";
  SPUI_SetMediaName(app->display->display, name);
  DbMediaRecord record{};
  DB_SetFieldText(record.label, name);
  DB_PutMedia(media, record);
  if (!DB_FindRecord(media, DB_FindKey, nullptr).ok()) return;
  record = DB_GetMedia(media);
  (void)MD_CopyMediaIdentity(volume, record.notes, sizeof record.notes);
  DB_PutMedia(media, record);
  uint8_t bytes[kMediaRecordLength];
  DB_EncodeMedia(record, bytes);
  std::memcpy(MD_VolumeStatisticsBlock(volume), bytes + kMediumStatisticsAt,
              kMediumStatisticsSize);
}

// The medium is mounted for writing: a data session that a writer which
// ended left open is discarded (reported once; the sessions before it are
// kept). A medium that a living writer holds is refused (MD-161).
Status RecoverLeftOpen(MdVolume* volume) {
  if (MD_VolumeState(volume) != kVolumeInUse) return nullptr;
  Status notice;
  Status status = MD_DiscardLeftOpenSessions(volume, &notice);
  if (notice) (void)EH_ReportStatus(STATUS_GetReporter(), std::move(notice));
  return status;
}

}  // namespace

Status DB_MatchDeviceLogicalName(DbTable* devices, uint32_t* found, void* name) {
  const DbDeviceRecord record = DB_GetDevice(devices);
  const char* wanted = static_cast<const char*>(name);
  if (std::strncmp(record.logical_name, wanted, sizeof record.logical_name) == 0 &&
      std::strlen(wanted) <= sizeof record.logical_name) {
    *found = 1;
  }
  return nullptr;
}

Status APBU_MountRequestVolume(WorkerApp* app, DbTable* media, DbTable* devices) {
  const VolumeWork& work = app->work;
  char expected[kIdentityTextSize];
  BS_MediaIdentityText(&work.identity, expected);
  if ((work.blank != 0 || expected[0] == '\0') && work.device_name[0] == '\0') return nullptr;

  SPUI_SetDriveField(app->display->display, work.device_name);
  uint32_t found = 0;
  Status status = DB_ForEachRecord(devices, 1, &DB_MatchDeviceLogicalName, &found,
                                   const_cast<char*>(work.device_name));
  if (!status.ok() || found == 0) {
    STATUS_Chain(&status, STATUS_New(kApbuNoDevice, nullptr, "%s", work.device_name));
    return status;
  }

  MdVolume* volume = app->volume;
  if (volume == nullptr) {
    status = ReserveDrive(app, devices, expected, &volume);
    if (!status.ok()) {
      STATUS_Chain(&status, STATUS_New(kApbuNoDevice, nullptr, "%s", work.device_name));
      return status;
    }
  }

  char header[kVolumeHeaderSize] = {};
  status = MD_ReadVolumeHeader(volume, header);
  header[sizeof header - 1] = '\0';
  if (status.ok()) {
    if (std::strcmp(header, expected) == 0) {
      status = RecoverLeftOpen(volume);
      if (status.ok()) RecogniseMedium(app, media, volume, header);
      return status;
    }
    return STATUS_New(kApbuMediumMismatch, nullptr, "%s%s%s", work.device_name, expected, header);
  }
  if (status.code() == kMdBlankMedium && status->next == nullptr) {
    status.reset();
    if (work.blank == 1) {
      app->volume = volume;
      return APBU_InitialiseVolume(app, media, devices);
    }
    return STATUS_New(kApbuMediumMismatch, nullptr, "%s%s%s", work.device_name, expected, "BLANK");
  }
  STATUS_Chain(&status,
               STATUS_New(kApbuLabelUnreadable, nullptr, "%s%s", work.device_name, expected));
  return status;
}

Status APBU_InitialiseVolume(WorkerApp* app, DbTable* media, DbTable* devices) {
  VolumeWork& work = app->work;
  Database* db = media->record->database;
  JobStatusDisplay* display = app->display->display;

  // Tests hold a worker here, before its blank medium is named.
  platform::FailpointPause("label-medium");

  // 1. The new medium's record.
  DbMediaRecord record{};
  DB_SetFieldText(record.prefix, work.job_options[40] != 0 ? "{SIDNA}" : "{SIDXP}");
  record.media_set_id = work.media_set;
  DB_SetFieldText(record.bar_code, work.bar_code);
  DB_PutMedia(media, record);
  Status status = DB_LockDatabase(db);
  if (status.ok()) status = DB_AddMediaRecord(db, media);
  Status unlocked = DB_UnlockDatabase(db);
  if (!status.ok()) {
    STATUS_Chain(&status, STATUS_New(kApbuMediaRecordNotAdded, nullptr, "%lu",
                                     static_cast<unsigned long>(work.media_set)));
    return status;
  }
  record = DB_GetMedia(media);
  char label[kMediaLabelSize + 1] = {};
  std::memcpy(label, record.label, kMediaLabelSize);
  char tag[kMediaTagSize] = {};
  std::memcpy(tag, record.prefix, kMediaTagSize - 1);

  // 2. An unformatted medium is formatted first.
  if (MD_VolumeState(app->volume) != kVolumeReady) {
    SPUI_SetStatusMessage(display, kLineFormat, 0);
    status = MD_FormatVolume(app->volume);
    if (status.ok()) {
      app->volume = MD_GetVolume(app->device, 1);
      if (app->volume == nullptr) {
        char expected[kIdentityTextSize];
        BS_MediaIdentityText(&work.identity, expected);
        status = STATUS_New(kApbuNoVolume, nullptr, "%s%s", work.device_name, expected);
      }
    }
  }

  // The medium's figures go into its record before the label goes on the
  // medium: a worker that dies once the label is written (its result never
  // sent) leaves a record that says what the medium holds, so that the next
  // job ranks the labelled medium by its room and writes it, rather than
  // take it for one without room and label another blank for the set.
  if (status.ok()) {
    record.needs_labelling = 0;
    record.last_access_time = work.job_start;
    record.last_clean_time = work.job_start;
    record.media_type = MD_VolumeKind(app->volume);
    DateTime formatted{};
    if (MD_VolumeDateTime(app->volume, &formatted).ok()) {
      record.last_format_time = static_cast<uint32_t>(formatted.time);
    }
    record.total_space = MD_VolumeCapacity(app->volume);
    record.free_space = record.total_space;
    record.overwrite_type = MD_DeviceOverwriteType(app->device);
    DB_PutMedia(media, record);
    status = LockedWrite(db, media);
  }

  // 3. The label.
  if (status.ok()) {
    SPUI_SetStatusMessage(display, kLineLabel, 0);
    SPUI_SetMediaName(display, label);
    char header[kVolumeHeaderSize] = {};
    std::snprintf(header, sizeof header, "%s%s", tag, label);
    status = MD_WriteVolumeLabel(app->volume, header);
    // Tests hold a worker here, its new medium labelled.
    if (status.ok()) platform::FailpointPause("labelled-medium");
  }

  if (!status.ok()) {
    // 5. The record just added goes again.
    Status removed = DB_LockDatabase(db);
    if (removed.ok()) removed = DB_DeleteTableRecord(media);
    Status unlocked_again = DB_UnlockDatabase(db);
    STATUS_Chain(&status, std::move(removed));
    return status;
  }

  // 4. The reply carries the new identity.
  app->new_medium = 1;
  std::memset(work.identity.name, 0, sizeof work.identity.name);
  std::memcpy(work.identity.name, label, strnlen(label, kMediaNameSize - 1));
  std::memset(work.identity.tag, 0, sizeof work.identity.tag);
  std::memcpy(work.identity.tag, tag, strnlen(tag, kMediaTagSize - 1));
  const DbDeviceRecord device = DB_GetDevice(devices);
  char device_name[kDeviceLogicalNameSize + 1] = {};
  std::memcpy(device_name, device.logical_name, kDeviceLogicalNameSize);
  (void)EH_ReportStatus(STATUS_GetReporter(),
                        STATUS_New(kApbuLabelledBlank, nullptr, "%s%s", device_name, label));
  return nullptr;
}

}  // namespace orv
