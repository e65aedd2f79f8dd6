/*
 * Builds a media manager's drive list from device records, reserves the drives for the job and
 * cleans those that ask for it. MUM_PrepareDrives runs the sequence: fill the list or refresh its
 * device pointers, reserve, check that something was reserved, make the SCSI reservations, then
 * clean. The steps share manager->drives, whose entries are copied out by ForEachDrive, so a
 * change to an entry has to be written back with CL_Replace. A Status that tests true is a
 * failure, and walks also use one to stop early.
 */
#include "jobctl/media_drives.h"

#include <cstring>

#include "changer/ald.h"
#include "changer/device/media_device_helpers.h"
#include "database/control/device_record.h"
#include "database/control/system_control_db.h"
#include "database/core/db_key.h"
#include "database/core/db_status.h"
#include "database/core/process_control_db.h"
#include "changer/bind/driver_context.h"
#include "foundation/status_routing.h"
#include "jobctl/drive_handover.h"
#include "jobctl/jobctl_codes.h"
#include "jobctl/media_candidate.h"
#include "jobctl/media_manager.h"
#include "jobctl/media_manager_env.h"
#include "jobctl/media_selector.h"
#include "jobctl/media_session_setup.h"
#include "jobctl/media_trace.h"
#include "service/job_status_display.h"
#include "service/reporter.h"

namespace orv {

namespace {

// Operator answers that MUM_AddDriveWithRetry acts on. Any other value, including the 0 used when
// there is no reporter, ends the question with the original status.
constexpr uint16_t kAnswerStop = 1;
constexpr uint16_t kAnswerRetry = 7;
constexpr uint16_t kAnswerSkip = 15;

// Owns a device table for one scope, so early returns still delete it. Copying is disabled because
// two owners would delete the same table.
struct DeviceTable {
  DbTable* table;
  DeviceTable() : table(DB_NewDeviceTable(DB_GetProcessControlDatabase(), kDeviceKey)) {}
  ~DeviceTable() { DB_DeleteTable(table); }
  DeviceTable(const DeviceTable&) = delete;
  DeviceTable& operator=(const DeviceTable&) = delete;
};

// Calls `visit(index, entry)` for every drive entry; a non-ok status stops.
template <class Visit>
Status ForEachDrive(MediaManager* manager, Visit&& visit) {
  // A null list counts as empty. The visitor receives a copy of the entry, and an entry that
  // cannot be read is skipped without ending the walk.
  DynArray* drives = manager->drives;
  for (uint32_t i = 0; drives != nullptr && i < drives->count; ++i) {
    DriveEntry entry{};
    if (!CL_Get(drives, i, &entry).ok()) continue;
    Status status = visit(i, entry);
    if (status) return status;
  }
  return Status();
}

void LocationOfRecord(const DbDeviceRecord& record, char (&text)[6]) {
  std::memcpy(text, record.location, sizeof record.location);
  text[5] = '\0';
}

}  // namespace

void MUM_DriveLocation(const DriveEntry& entry, char (&text)[6]) {
  std::memcpy(text, entry.location, sizeof entry.location);
  // A location of 5 characters fills the field and brings no terminator, so the sixth byte
  // supplies it.
  text[5] = '\0';
}

void MUM_InitManager(MediaManager* manager, const MediaManagerOps* ops, MdSession* session,
                     JobStatusDisplay* display) {
  *manager = MediaManager{};
  // The record was just value-initialised, so only fields whose start value is not zero or null
  // need setting from here on.
  manager->ops = ops;
  manager->session = session;
  manager->display = display;
  manager->drives = CL_NewOfRecords(kMaxDriveEntries, kDriveListBlocks, sizeof(DriveEntry));
  // Zero would be a valid place in the candidate list, so "none chosen" needs -1.
  manager->chosen_index = -1;
  // Sets all three filter bits, giving 7.
  manager->listing_filter = 1 | 2 | 4;
}

void MUM_DestroyManager(MediaManager* manager) {
  if (manager->candidates != nullptr) {
    CL_Destroy(manager->candidates);
    manager->candidates = nullptr;
  }
  // Devices are released while the list still exists, since the entries hold the only pointers
  // used here. Entries that are held or excluded fail MUM_DriveUsable, so their devices are not
  // released.
  Status ignored = ForEachDrive(manager, [](uint32_t, const DriveEntry& entry) {
    if (MUM_DriveUsable(entry)) MD_ReleaseDevice(entry.device);
    return Status();
  });
  CL_Destroy(manager->drives);
  manager->drives = nullptr;
  delete manager->chosen;
  manager->chosen = nullptr;
  DB_DeleteTable(manager->device);
  manager->device = nullptr;
  DB_DeleteTable(manager->job_medium);
  manager->job_medium = nullptr;
}

// Adds the table's current record to the drive list when at least one of its three priorities is
// nonzero. The device may be null: the entry is then listed but not usable, and a later
// MUM_RefreshDriveDevices can fill in the pointer.
Status MUM_AddDriveEntry(DbTable* table, MediaManager* manager, MediaDevice* device) {
  const DbDeviceRecord record = DB_GetDevice(table);
  if (record.archive_priority != 0 || record.backup_priority != 0 ||
      record.restore_priority != 0) {
    DriveEntry entry{};
    entry.device = device;
    std::memcpy(entry.logical_name, record.logical_name, sizeof entry.logical_name);
    entry.backup_priority = record.backup_priority;
    entry.restore_priority = record.restore_priority;
    entry.archive_priority = record.archive_priority;
    std::memcpy(entry.location, record.location, sizeof entry.location);
    entry.set_restrict = record.is_set_restrict;
    // Appended: the list follows the records' key order.
    Status status = CL_Append(manager->drives, &entry);
    if (!status && record.has_loader != 0) manager->changer_present = 1;
    return status;
  }
  // With all priorities 0 the drive stays out of the list. If it is present and has a loader, its
  // changer is told to treat it as restricted; without a changer or that driver entry nothing is
  // done, and the result is still ok.
  if (device == nullptr || record.has_loader == 0) return Status();
  Ald* ald = MD_AutoloaderOfDevice(manager->session, device);
  auto restrict_device =
      MUM_ChangerEntry<decltype(&ALD_SetDeviceAsRestricted)>(kAldOrdSetDeviceAsRestricted);
  if (ald == nullptr || restrict_device == nullptr) return Status();
  return Status(restrict_device(ald, device));
}

Status MUM_AddDriveOfRecord(DbTable* table, MediaManager* manager) {
  const DbDeviceRecord record = DB_GetDevice(table);
  char location[6];
  LocationOfRecord(record, location);
  MediaDevice* device = MD_DeviceByName(manager->session, location);
  if (device == nullptr) {
    // One byte longer than the field and zero-filled, so a name that uses the whole field is still
    // terminated for the message.
    char name[sizeof record.logical_name + 1] = {};
    std::memcpy(name, record.logical_name, sizeof record.logical_name);
    return STATUS_New(kDbDeviceNotAttached, nullptr, "%s%s", name, location);
  }
  return MUM_AddDriveEntry(table, manager, device);
}

// Repeats the attempt for the table's current record until it succeeds, fails for a reason other
// than a missing device, or the operator ends it. The table must stay on that record throughout,
// because each attempt reads it again.
Status MUM_AddDriveWithRetry(MediaManager* manager, DbTable* table, StatusCode prompt) {
  Status status = MUM_AddDriveOfRecord(table, manager);
  while (status) {
    if (!STATUS_HasCode(status.get(), kDbDeviceNotAttached)) return status;
    StatusReporter* reporter = STATUS_GetReporter();
    const uint16_t answer =
        reporter != nullptr ? EHMGR_Report(reporter, status.get(), prompt) : 0;
    if (answer == kAnswerStop) {
      // The missing-device status stays in place and the operator's stop is appended, so a caller
      // can find both codes.
      STATUS_Append(status.get(), STATUS_New(kApOperatorStopped, nullptr, ""));
      return status;
    }
    if (answer == kAnswerSkip) {
      // Skipping still lists the drive, but without a device, and counts as success. A failure to
      // append the entry is dropped.
      Status dropped = MUM_AddDriveEntry(table, manager, nullptr);
      return Status();
    }
    if (answer != kAnswerRetry) return status;
    status.reset();
    DeviceDriverContext context{};
    // A retry attaches the drive and then the changer again before looking the device up. Each
    // step runs only if the one before succeeded, and the loop condition judges whichever status
    // results: another missing-device code asks the operator again, any other failure is returned.
    status = ALD_FillDriverContext(manager->session, MUM_ChangerDriver(), &context);
    const uint32_t keep_failures = 1;
    if (!status) status = DB_AttachDeviceDrive(table, &context, &keep_failures);
    if (!status) status = DB_AttachDeviceChanger(table, &context, &keep_failures);
    if (!status) status = MUM_AddDriveOfRecord(table, manager);
  }
  return status;
}

Status MUM_AddRecordedDrives(MediaManager* manager) {
  DeviceTable devices;
  uint32_t count = 0;
  // The records are counted first because the choice of prompt below depends on knowing which one
  // is last.
  Status status = DB_ForEachRecord(devices.table, 0, DB_CountRecordCallback, nullptr, &count);
  if (status) return status;
  for (uint32_t i = 0; i < count; ++i) {
    status = DB_FindRecord(devices.table, i == 0 ? DB_FirstKey : DB_NextKey, DB_NextKey);
    if (status) return status;
    StatusCode prompt = kMumPreparingDrives;
    // The stronger prompt is used when this record is the last chance for a usable drive. With 3
    // records and the first two skipped, i is 2, i + 1 equals 3 and no drive is usable, so
    // kMumUseOneDrive is asked; had one been usable, it would stay kMumPreparingDrives.
    if (count == 1 || (i + 1 == count && MUM_CountUsableDrives(manager) == 0)) {
      prompt = kMumUseOneDrive;
    }
    status = MUM_AddDriveWithRetry(manager, devices.table, prompt);
    if (status) return status;
  }
  return Status();
}

Status MUM_AddJobDrive(MediaManager* manager) {
  return MUM_AddDriveWithRetry(manager, manager->device, kMumUseOneDrive);
}

Status MUM_RefreshDriveDevices(MediaManager* manager) {
  return ForEachDrive(manager, [&](uint32_t i, const DriveEntry& entry) {
    // Only the device pointer changes; priorities and the held and excluded marks carry over. A
    // lookup that finds nothing stores null, which makes the entry unusable until a later refresh.
    DriveEntry refreshed = entry;
    char location[6];
    MUM_DriveLocation(entry, location);
    refreshed.device = MD_DeviceByName(manager->session, location);
    return CL_Replace(manager->drives, i, &refreshed);
  });
}

Status MUM_ReserveAllDrives(MediaManager* manager) {
  Status first;
  Status ignored = ForEachDrive(manager, [&](uint32_t, const DriveEntry& entry) {
    if (!MUM_DriveUsable(entry)) return Status();
    Status status = MUM_ReserveDriveUnlessHandedOver(entry.device);
    // Only a busy drive is worth waiting for: a lock that cannot be made
    // never frees itself.
    if (status && !STATUS_HasCode(status.get(), kLockTimedOut) && !first) {
      first = std::move(status);
    }
    // Returning ok even after a failure keeps the walk going, so one bad drive does not prevent
    // the others from being reserved.
    return Status();
  });
  return first;
}

Status MUM_CheckReservedDrives(MediaManager* manager) {
  uint32_t held = 0;
  uint32_t reserved = 0;
  Status ignored = ForEachDrive(manager, [&](uint32_t, const DriveEntry& entry) {
    // Held entries are counted apart and never as reserved, even if their device is. With one held
    // drive and one unreserved drive the result is kMumDrivesHeldByWorkers; with no held drive it
    // is kMumNoDriveReserved. One reserved drive is enough for success.
    if (entry.held != 0) {
      ++held;
    } else if (entry.device != nullptr && entry.device->reserved != 0) {
      ++reserved;
    }
    return Status();
  });
  if (reserved != 0) return Status();
  return STATUS_New(held != 0 ? kMumDrivesHeldByWorkers : kMumNoDriveReserved, nullptr, "");
}

uint32_t MUM_CountUsableDrives(MediaManager* manager) {
  uint32_t count = 0;
  Status ignored = ForEachDrive(manager, [&](uint32_t, const DriveEntry& entry) {
    if (MUM_DriveUsable(entry)) ++count;
    return Status();
  });
  return count;
}

uint32_t MUM_CountDrives(MediaManager* manager) {
  uint32_t count = 0;
  Status ignored = ForEachDrive(manager, [&](uint32_t, const DriveEntry& entry) {
    // Held and excluded drives count here too, unlike in MUM_CountUsableDrives.
    if (entry.device != nullptr) ++count;
    return Status();
  });
  return count;
}

bool MUM_FindDriveEntry(MediaManager* manager, const MediaDevice* device, DriveEntry* found) {
  bool any = false;
  Status ignored = ForEachDrive(manager, [&](uint32_t, const DriveEntry& entry) {
    if (entry.device != device) return Status();
    // `found` may be null when the caller only wants to know whether the drive is listed.
    if (found != nullptr) *found = entry;
    any = true;
    return STATUS_New(kClOutOfRange, nullptr, "");  // stops the walk
  });
  return any;
}

bool MUM_DriveOwned(MediaManager* manager, const MediaDevice* device) {
  DriveEntry entry{};
  // The null test comes first because entries of missing devices hold a null pointer and would
  // match a null argument.
  return device != nullptr && MUM_FindDriveEntry(manager, device, &entry) &&
         MUM_DriveUsable(entry) && device->reserved != 0;
}

bool MUM_DriveShouldReserve(const DriveEntry& entry) {
  DeviceTable devices;
  DbDeviceRecord record{};
  std::memcpy(record.logical_name, entry.logical_name, sizeof record.logical_name);
  DB_PutDevice(devices.table, record);
  Status status = DB_FindRecord(devices.table, DB_FindKey, nullptr);
  // A drive whose record cannot be found by its logical name is treated as one to reserve.
  if (status) return true;
  return DB_GetDevice(devices.table).should_reserve != 0;
}

bool MUM_AnyDriveToReserve(MediaManager* manager) {
  bool any = false;
  Status ignored = ForEachDrive(manager, [&](uint32_t, const DriveEntry& entry) {
    if (MUM_DriveShouldReserve(entry)) any = true;
    return Status();
  });
  return any;
}

Status MUM_ReserveMarkedDrives(MediaManager* manager) {
  // Unlike MUM_ReserveAllDrives, the first failure ends this walk and becomes the result.
  return ForEachDrive(manager, [](uint32_t, const DriveEntry& entry) {
    if (!MUM_DriveShouldReserve(entry) || !MUM_DriveUsable(entry)) return Status();
    return MD_ReserveForThirdParty(entry.device, nullptr);
  });
}

// Selects an element by its cleaning mark; the null return reports no failure to the changer walk.
StatusObject* MUM_KeepCleaningCartridge(void*, uint32_t* keep, Mald* mald) {
  *keep = mald->cleaning;
  return nullptr;
}

Status MUM_CleanDriveWhenNeeded(const DriveEntry& entry, MediaManager* manager) {
  // Cleaning moves a cartridge into the drive, so it is limited to usable drives that are
  // reserved. Drives without a changer or SCSI device, and random-access ones, are passed over
  // with an ok result.
  if (!MUM_DriveUsable(entry) || entry.device->reserved == 0) return Status();
  Ald* ald = MD_AutoloaderOfDevice(manager->session, entry.device);
  ScsiDevice* scsi = MD_DeviceScsi(entry.device);
  if (ald == nullptr || scsi == nullptr || MD_IsRandomAccess(entry.device)) return Status();
  if (entry.archive_priority == 0 && entry.backup_priority == 0 && entry.restore_priority == 0) {
    return Status();
  }
  uint32_t requests = 0;
  SD_RequestsCleaning(scsi, &requests);
  if (requests == 0) return Status();

  auto do_until = MUM_ChangerEntry<decltype(&ALD_DoUntil)>(kAldOrdDoUntil);
  auto clean = MUM_ChangerEntry<decltype(&ALD_CleanDevice)>(kAldOrdCleanDevice);
  auto mald_delete = MUM_ChangerEntry<decltype(&MALD_Delete)>(kAldOrdMaldDelete);
  // The driver entries are checked together before the walk, so a cartridge is never obtained
  // without the means to delete it.
  if (do_until == nullptr || clean == nullptr || mald_delete == nullptr) {
    return STATUS_New(kWin32ProcNotFound, nullptr, "");
  }
  uint32_t stopped = 0;
  Mald* cartridge = nullptr;
  Status status(do_until(ald, MUM_KeepCleaningCartridge, &stopped, nullptr, &cartridge));
  if (status) {
    // The walk may have handed over an element before failing, so it is deleted here as on every
    // later exit.
    if (cartridge != nullptr) mald_delete(cartridge);
    return status;
  }
  // No cleaning cartridge is not an error: the drive stays as it is and preparation continues.
  if (cartridge == nullptr) return Status();

  char name[sizeof entry.logical_name + 1] = {};
  std::memcpy(name, entry.logical_name, sizeof entry.logical_name);
  if (manager->display != nullptr) {
    SPUI_SetStatusMessage(manager->display, kMumCleaningDrive, 0);
    SPUI_SetDriveField(manager->display, name);
  }
  status = Status(clean(ald, entry.device, cartridge));
  if (status) {
    mald_delete(cartridge);
    return status;
  }
  // The drive is asked again, since a clean call that succeeds does not prove that the request has
  // gone. The answer decides which report is sent.
  requests = 0;
  SD_RequestsCleaning(scsi, &requests);
  Status report;
  if (requests == 0) {
    DeviceTable devices;
    // The lookup leaves the table on the drive's record, which the next call then updates. Failing
    // to find or update it does not change the report.
    if (MUM_FindDeviceOfDrive(devices.table, entry.device)) {
      Status dropped = DB_RecordDeviceCleaning(devices.table);
    }
    report = STATUS_New(kMumDriveCleaned, nullptr, "%s", name);
  } else {
    report = STATUS_New(kMumDriveStillDirty, nullptr, "%s", name);
  }
  // The outcome goes to the reporter only. A drive that still asks for cleaning therefore does not
  // fail the preparation.
  EH_ReportStatus(STATUS_GetReporter(), std::move(report));
  mald_delete(cartridge);
  return Status();
}

bool MUM_FindDeviceOfDrive(DbTable* devices, MediaDevice* drive) {
  char mapping[kDeviceMappingSize] = {};
  MD_DeviceMapping(drive, mapping);
  uint32_t found = 0;
  Status walk = DB_ForEachRecord(devices, 1, DB_DeviceMappingEquals, &found, mapping);
  return !walk && found != 0;
}

Status MUM_PrepareDrives(MediaManager* manager) {
  if (manager->display != nullptr) {
    SPUI_SetStatusMessage(manager->display, kMumPreparingDrives, 0);
  }
  Status status;
  // An empty list means the first preparation; later calls keep the entries and their marks and
  // only renew the device pointers.
  if (manager->drives->count == 0) {
    status = MUM_AttachRecordedDevices(manager);
    if (!status) {
      status = manager->device != nullptr ? MUM_AddJobDrive(manager)
                                          : MUM_AddRecordedDrives(manager);
    }
  } else {
    status = MUM_RefreshDriveDevices(manager);
  }
  // Reservation is tried even if filling the list failed, because entries added before the failure
  // may be usable. The earlier failure takes precedence over the one from here.
  Status reserved = MUM_ReserveAllDrives(manager);
  if (!status) status = std::move(reserved);
  if (!status) status = MUM_CheckReservedDrives(manager);
  if (status.code() == kMumNoDriveReserved) {
    // Waiting is for drives that other processes hold; when no drive can
    // serve the job's operation at all there is nothing to wait for.
    const MediaCandidate job = MUM_JobCandidate(manager);
    // An operation of 0 gives nothing to check, so kMumNoDriveReserved stands. Otherwise only
    // kMumNoDriveForOperation replaces it; other results of the check are ignored.
    Status served = job.operation != 0 ? MUM_CheckDrivesFor(manager, job) : Status();
    if (served.code() == kMumNoDriveForOperation) status = std::move(served);
  }
  if (!status && manager->trace_device_commands != 0) {
    Status traced = ForEachDrive(manager, [&](uint32_t, const DriveEntry& entry) {
      MUM_TraceDriveCommands(entry, manager->session);
      return Status();
    });
  }
  // Runs only after the check has found a reserved drive, so no SCSI reservation is made for a
  // preparation that has already failed.
  if (!status && MUM_AnyDriveToReserve(manager)) status = MUM_ReserveMarkedDrives(manager);
  if (status) return status;
  // Set after the list is final; a held or excluded drive still counts, so one usable and one held
  // drive give 0.
  manager->single_drive = MUM_CountDrives(manager) == 1 ? 1 : 0;
  return ForEachDrive(manager, [&](uint32_t, const DriveEntry& entry) {
    return MUM_CleanDriveWhenNeeded(entry, manager);
  });
}

}  // namespace orv
