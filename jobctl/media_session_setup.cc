/*
 * Gives a job's driver session its drives and changers from the device table of the process
 * control database. If that table is empty, the SCSI buses are scanned, the responding devices and
 * supported changers are registered with the session, and one default record per media device is
 * written. The recorded devices are then attached in two walks over the table, drives first and
 * changers second. A Status that tests true is a failure throughout, so loops and steps guarded by
 * !result stop at the first error.
 */
#include "jobctl/media_session_setup.h"

#include <cstdio>
#include <cstring>

#include "changer/ald.h"
#include "changer/bind/driver_context.h"
#include "database/control/device_record.h"
#include "database/control/system_control_db.h"
#include "database/core/db_key.h"
#include "database/core/db_status.h"
#include "database/core/process_control_db.h"
#include "jobctl/jobctl_codes.h"
#include "jobctl/media_manager.h"
#include "jobctl/media_manager_env.h"
#include "runtime/byte_order.h"

namespace orv {

namespace {

constexpr size_t kDefaultValueOffset = 104;  // the 32-bit value in the reserved bytes
constexpr uint32_t kDefaultValue = 0x10000;

// Owner of a DBDEVICE table on key 14.
struct DeviceTable {
  // Owned: the destructor deletes it, so copying is disabled to keep two owners from deleting one
  // table.
  DbTable* table;
  explicit DeviceTable(Database* db) : table(DB_NewDeviceTable(db, kDeviceKey)) {}
  ~DeviceTable() { DB_DeleteTable(table); }
  DeviceTable(const DeviceTable&) = delete;
  DeviceTable& operator=(const DeviceTable&) = delete;
};

// True when the table has no record; a failed look other than DB-1 is *status.
bool TableIsEmpty(DbTable* table, Status* status) {
  // An empty table leaves *status untouched. Otherwise *status is overwritten, with success if a
  // record was found, so a false return alone does not mean the look succeeded.
  Status found = DB_FindRecord(table, DB_FirstKey, DB_NextKey);
  if (found.code() == kDbNotFound) return true;
  *status = std::move(found);
  return false;
}

template <class T>
T* ElementAt(DynArray* array, uint32_t index) {
  T* element = nullptr;
  // A failed fetch becomes null and its status is lost; callers skip null elements.
  if (!CL_Get(array, index, &element).ok()) return nullptr;
  return element;
}

}  // namespace

Status MUM_AttachRecordedDevices(MediaManager* manager) {
  SystemControlDatabase* db = DB_GetProcessControlDatabase();
  DeviceTable devices(db);
  Status status;
  if (TableIsEmpty(devices.table, &status)) {
    status = MUM_SetUpDriverSession(manager);
    if (status) return status;
  }
  status.reset();  // a failed first look shows again in the walks

  DeviceDriverContext context{};
  Status result = ALD_FillDriverContext(manager->session, MUM_ChangerDriver(), &context);
  if (result) return result;
  const uint32_t keep_failures = 0;
  result = DB_ForEachRecord(devices.table, 0, nullptr, [&](DbTable* table, uint32_t*) {
    return DB_AttachDeviceDrive(table, &context, &keep_failures);
  });
  // Runs even when the drive walk failed, so a bad drive does not keep the changers from being
  // attached. The drive walk's failure takes precedence in the result.
  Status changers = DB_ForEachRecord(devices.table, 0, nullptr, [&](DbTable* table, uint32_t*) {
    return DB_AttachDeviceChanger(table, &context, &keep_failures);
  });
  if (!result) result = std::move(changers);
  return result;
}

Status MUM_AddScsiDevice(ScsiDevice* device, MediaManager* manager) {
  // A device that fails the probe counts as success, so the caller's loop goes on to the next one.
  if (!SD_Probe(device)) return Status();
  MediaDevice* media_device = nullptr;
  return MD_NewMediaDevice(manager->session, device, &media_device);
}

Status MUM_SetUpDriverSession(MediaManager* manager) {
  MdSession* session = manager->session;
  Status result = MD_ScanScsiBuses(session, MD_ScanDefaults());
  if (!result) {
    DynArray* scsi = MD_ScsiDevices(session, 1);
    for (uint32_t i = 0; scsi != nullptr && i < scsi->count && !result; ++i) {
      ScsiDevice* device = ElementAt<ScsiDevice>(scsi, i);
      if (device != nullptr) result = MUM_AddScsiDevice(device, manager);
    }
  }
  if (!result) {
    // The changer list comes from an entry looked up at run time, which may be absent.
    // Registration precedes the default records because each record asks the session for its
    // device's autoloader.
    auto supported =
        MUM_ChangerEntry<decltype(&VLX_c_SupportedChangers)>(kAldOrdSupportedChangers);
    if (supported == nullptr) {
      result = STATUS_New(kWin32ProcNotFound, nullptr, "");
    } else {
      result = MD_RegisterChangers(session, supported());
    }
  }
  if (!result) {
    SystemControlDatabase* db = DB_GetProcessControlDatabase();
    result = DB_BeginUpdate(db);
    if (!result) {
      // Another controller may have written the default records since the
      // first look: only an empty table gets them, so one set is written.
      DeviceTable devices(db);
      if (TableIsEmpty(devices.table, &result) && !result) {
        for (uint32_t i = 0; i < session->media_devices->count && !result; ++i) {
          MediaDevice* device = ElementAt<MediaDevice>(session->media_devices, i);
          if (device != nullptr) result = MUM_WriteDefaultDeviceRecord(device, manager);
        }
      }
      Status ended = DB_EndUpdate(db);  // dropped
    }
  }
  // Checked even after an earlier failure: finding no device is an error in itself, and is
  // appended to the earlier status rather than replacing it.
  if (session->media_devices == nullptr || session->media_devices->count == 0) {
    Status none = STATUS_New(kMumNoMediaDevice, nullptr, "");
    if (result) {
      STATUS_Append(result.get(), std::move(none));
    } else {
      result = std::move(none);
    }
  }
  return result;
}

Status MUM_WriteDefaultDeviceRecord(MediaDevice* device, MediaManager* manager) {
  DeviceTable devices(DB_GetProcessControlDatabase());
  DB_ResetTableRecord(devices.table);
  DbDeviceRecord record{};

  ScsiDevice* scsi = MD_DeviceScsi(device);
  Ald* ald = MD_AutoloaderOfDevice(manager->session, device);
  const uint8_t adapter = scsi != nullptr ? scsi->adapter : 0;
  const uint8_t target = scsi != nullptr ? scsi->target : 0;
  // Adapter 1, target 4 gives "DEFAULT_1_4"; a device without SCSI data gets zeros for both.
  std::snprintf(record.logical_name, sizeof record.logical_name, "%s_%d_%d", "DEFAULT",
                adapter, target);
  char name[kDeviceNameSize + 1] = {};
  MD_DeviceName(device, name, sizeof name);
  std::memcpy(record.location, name, sizeof record.location);
  char description[sizeof record.description + 1] = {};
  MD_DeviceDescription(device, description, sizeof description);
  // Copies only the text; the zeroed record pads the rest. A description that fills the field has
  // no terminator there.
  std::memcpy(record.description, description,
              strnlen(description, sizeof record.description));
  record.host_adapter = adapter;
  record.lun = scsi != nullptr ? scsi->lun : 0;
  record.id = target;
  record.drive_mapping = kDeviceNoDriveLetter;
  record.is_sequential = MD_IsRandomAccess(device) ? 0 : 1;
  record.archive_priority = 1;
  record.backup_priority = 1;
  record.restore_priority = 1;
  // The offset counts from the start of the record, so the array's own offset is subtracted to
  // index into it.
  StoreLe32(record.reserved102 + (kDefaultValueOffset - offsetof(DbDeviceRecord, reserved102)),
            kDefaultValue);
  record.starting_slot = 0;
  record.cleaning_slot = kDeviceNoCleaningSlot;
  if (ald != nullptr && ald->changer != nullptr) {
    const uint32_t slots = ald->changer->slot_count;
    record.has_loader = 1;
    record.loader_host_adapter = static_cast<uint8_t>(ald->changer->adapter.number);
    record.loader_lun = ald->changer->lun;
    record.loader_id = ald->changer->target;
    // Slots count from 0 and the end is inclusive: 8 slots give 0 to 7 with a total of 8. Without
    // the zero test, 0 - 1 would wrap and be stored as 65535.
    record.ending_slot = static_cast<uint16_t>(slots == 0 ? 0 : slots - 1);
    record.total_slots = static_cast<uint16_t>(slots);
  } else {
    record.has_loader = 0;
    record.loader_host_adapter = 0xFF;
    record.loader_lun = 0xFF;
    record.loader_id = 0xFF;
    record.ending_slot = 0;
    record.total_slots = 0;
  }
  DB_PutDevice(devices.table, record);
  return DB_WriteTableRecord(devices.table);
}

}  // namespace orv
