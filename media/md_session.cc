// Sessions of the media driver layer: the SCSI scan, media devices and the
// attachment of changers through the supported-changer table.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "media/media_driver.h"
#include "media/vtl_access.h"
#include "platform/device_lock.h"

namespace orv {
namespace {

// Keeps the SCSI devices, drives and changers of one session and hands them out. A scan fills the
// device and adapter lists once; lookups by address start it when needed. A drive becomes one
// MediaDevice, reused on later attaches. A changer is matched against the caller's table, and the
// row's handler builds it and appends it to the session's list. Teardown has two steps:
// MD_EndSession gives up the locks, MD_CloseSession frees the drives, SCSI devices, adapters and
// lists.
constexpr uint32_t kListCapacity = 1024;

// The records are bare pointers, so destroying a list does not free what they point to;
// MD_CloseSession deletes the objects first.
DynArray* NewPointerList() { return CL_NewOfRecords(kListCapacity, 10, sizeof(void*)); }

// A failed read and a stored null look alike to callers. The list carries no type, so T must be
// the type that was appended.
template <class T>
T* PointerAt(DynArray* list, uint32_t index) {
  T* value = nullptr;
  Status status = CL_Get(list, index, &value);
  return status.ok() ? value : nullptr;
}

template <class T>
Status Append(DynArray* list, T* value) {
  return CL_Append(list, &value);
}

// Also used on devices that were never listed or only half built, hence the null checks. It does
// not take the device off the session's list, so a listed device may be destroyed only when that
// list goes too.
void DestroyDevice(MediaDevice* device) {
  if (device->current_volume != nullptr) MD_VolumeDestroy(device->current_volume);
  if (device->retired_volumes != nullptr) {
    for (uint32_t i = 0; i < device->retired_volumes->count; ++i) {
      if (auto* volume = PointerAt<MdVolume>(device->retired_volumes, i)) MD_VolumeDestroy(volume);
    }
    CL_Destroy(device->retired_volumes);
  }
  if (device->lock != nullptr && device->lock_delete != nullptr) device->lock_delete(device->lock);
  std::free(device->media_info);
  delete device;
}

// The order here is target, lun, adapter, while MD_FindScsiDevice takes the adapter first; all are
// uint8_t, so the compiler accepts a swapped call.
ScsiDevice* FindScsi(MdSession* session, uint8_t target, uint8_t lun, uint8_t adapter) {
  for (uint32_t i = 0; i < session->scsi_devices->count; ++i) {
    ScsiDevice* device = PointerAt<ScsiDevice>(session->scsi_devices, i);
    if (SD_DeviceIsAt(device, target, lun, adapter)) return device;
  }
  return nullptr;
}

MediaDevice* DeviceOfScsi(MdSession* session, const ScsiDevice* scsi) {
  for (uint32_t i = 0; i < session->media_devices->count; ++i) {
    MediaDevice* device = PointerAt<MediaDevice>(session->media_devices, i);
    if (device != nullptr && device->scsi_device == scsi) return device;
  }
  return nullptr;
}

// A failed scan leaves `scanned` at zero, so the next lookup tries again.
Status EnsureScanned(MdSession* session) {
  if (session->scanned != 0) return nullptr;
  return MD_ScanScsiBuses(session, MD_ScanDefaults());
}

const SupportedChangerRowView* FindRow(const void* table, const ScsiDevice* device) {
  const auto* row = static_cast<const SupportedChangerRowView*>(table);
  // A null table matches nothing. The walk ends at the END row or after 256 rows, so a shorter
  // table needs that row.
  for (int i = 0; row != nullptr && i < 256; ++i, ++row) {
    char vendor[10] = {};
    // The zeroed copies end row fields that fill their arrays without a terminator, so they can be
    // compared as strings.
    std::memcpy(vendor, row->vendor, sizeof row->vendor);
    if (std::strcmp(vendor, "**END**") == 0) break;
    char product[18] = {};
    std::memcpy(product, row->product, sizeof row->product);
    // The vendor must match whole, the product only as a prefix: a row with product "AB" takes a
    // device "AB-20". The first fitting row wins, so a longer prefix must stand before a shorter
    // one.
    if (std::strcmp(vendor, device->vendor) == 0 &&
        std::strncmp(product, device->product, std::strlen(product)) == 0) {
      return row;
    }
  }
  return nullptr;
}

Ald* AttachedAt(MdSession* session, uint8_t target, uint8_t lun, uint8_t adapter) {
  for (uint32_t i = 0; i < session->changers->count; ++i) {
    auto* ald = PointerAt<AldPrefix>(session->changers, i);
    if (ald == nullptr || ald->changer == nullptr) continue;
    const ScsiChanger* changer = ald->changer;
    if (changer->target == target && changer->lun == lun && changer->adapter.number == adapter) {
      // Ald is read through AldPrefix, so its leading fields must keep that layout.
      return reinterpret_cast<Ald*>(ald);
    }
  }
  return nullptr;
}

}  // namespace

void MD_SetInstallationDirectory(const char* installation) {
  std::string directory = installation != nullptr ? installation : "";
  platform::VtlSetInstallationDirectory(directory);
  platform::SetDeviceLockBase(directory);
}

MdSession* MD_NewSession() {
  auto* session = new (std::nothrow) MdSession{};
  if (session == nullptr) return nullptr;
  session->media_devices = NewPointerList();
  session->changers = NewPointerList();
  session->scsi_devices = NewPointerList();
  session->adapters = NewPointerList();
  return session;
}

void MD_EndSession(MdSession* session) {
  if (session == nullptr) return;
  // Abort: every reservation this process holds goes with its lock.
  for (uint32_t i = 0; i < session->media_devices->count; ++i) {
    MediaDevice* device = PointerAt<MediaDevice>(session->media_devices, i);
    if (device == nullptr || device->lock == nullptr || device->lock_delete == nullptr) continue;
    device->lock_delete(device->lock);
    // Cleared because the device lives on until MD_CloseSession, whose DestroyDevice would delete
    // the lock again.
    device->lock = nullptr;
    device->reserved = 0;
  }
}

void MD_CloseSession(MdSession* session) {
  if (session == nullptr) return;
  // Drives go before the SCSI devices they point to. The lists go last because the loops read
  // them; the changer objects are not deleted here, just their list.
  for (uint32_t i = 0; i < session->media_devices->count; ++i) {
    if (auto* device = PointerAt<MediaDevice>(session->media_devices, i)) DestroyDevice(device);
  }
  for (uint32_t i = 0; i < session->scsi_devices->count; ++i) {
    SD_DeleteDevice(PointerAt<ScsiDevice>(session->scsi_devices, i));
  }
  for (uint32_t i = 0; i < session->adapters->count; ++i) {
    delete PointerAt<ScsiAdapter>(session->adapters, i);
  }
  CL_Destroy(session->media_devices);
  CL_Destroy(session->changers);
  CL_Destroy(session->scsi_devices);
  CL_Destroy(session->adapters);
  delete session;
}

void MD_SetDisplayCallback(MdSession* session, MdDisplayCallback callback, void* context) {
  session->display = callback;
  session->display_context = context;
}

void MD_SetReportCallback(MdSession* session, MdReportCallback callback, void* context) {
  session->report = callback;
  session->report_context = context;
}

uint32_t MD_ScanDefaults() { return 1; }

Status MD_ScanScsiBuses(MdSession* session, uint32_t) {
  if (session->scanned != 0) return nullptr;
  uint32_t error = 0;
  std::vector<ScsiDevice*> devices = SD_ScanDevices(&error);
  // Without a library the machine simply has no devices.
  if (error != 0 && error != platform::kVtlNoLibrary) return VtlErrorStatus(error);
  uint32_t highest = 0;
  for (ScsiDevice* device : devices) {
    if (Status status = Append(session->scsi_devices, device); !status.ok()) {
      SD_DeleteDevice(device);
      return status;
    }
    // One more than the highest adapter number: devices on adapters 0 and 2 give 3, so adapter 1
    // is created too and list position equals adapter number.
    highest = std::max<uint32_t>(highest, device->adapter + 1u);
  }
  for (uint32_t number = 0; number < highest; ++number) {
    auto* adapter = new (std::nothrow) ScsiAdapter{number};
    if (adapter == nullptr) return STATUS_NewErrno(12);
    if (Status status = Append(session->adapters, adapter); !status.ok()) {
      delete adapter;
      return status;
    }
  }
  session->adapter_count = highest;
  session->scanned = 1;
  VtlTrace("scan " + std::to_string(devices.size()) + " devices");
  return nullptr;
}

DynArray* MD_ScsiDevices(MdSession* session, uint32_t) { return session->scsi_devices; }

Status MD_NewMediaDevice(MdSession* session, ScsiDevice* scsi_device, MediaDevice** out) {
  if (out != nullptr) *out = nullptr;
  if (scsi_device == nullptr || !SD_Probe(scsi_device)) {
    return STATUS_New(kMdBadArgument, nullptr, "%s", "a device that is no drive");
  }
  // A drive attached before is returned again, so there is one MediaDevice, with one lock and one
  // set of counters, for each SCSI device.
  if (MediaDevice* known = DeviceOfScsi(session, scsi_device)) {
    if (out != nullptr) *out = known;
    return nullptr;
  }
  platform::VtlTopology topology;
  if (uint32_t error = platform::VtlReadTopology(VtlLibraryDirectory(), &topology); error != 0) {
    return VtlErrorStatus(error);
  }
  // The index dates from the scan, while the topology is read afresh, so the range is checked
  // again.
  if (scsi_device->library_index < 0 ||
      static_cast<size_t>(scsi_device->library_index) >= topology.devices.size()) {
    return STATUS_New(kMdLibraryDamaged, nullptr, "%s", VtlLibraryDirectory());
  }
  auto* device = new (std::nothrow) MediaDevice{};
  if (device == nullptr) return STATUS_NewErrno(12);
  // calloc pairs with the free in DestroyDevice.
  device->media_info = static_cast<MediaInfo*>(std::calloc(1, sizeof(MediaInfo)));
  device->retired_volumes = NewPointerList();
  device->session = session;
  device->scsi_device = scsi_device;
  // The drive's record index is looked up apart from library_index, which counts in the device
  // table; the state's drive table has its own numbering.
  device->drive = VtlDriveRecordOfDevice(scsi_device->library_index);
  const std::string& name = topology.devices[scsi_device->library_index].name;
  std::strncpy(device->name, name.c_str(), sizeof device->name - 1);
  if (device->media_info == nullptr || device->retired_volumes == nullptr) {
    DestroyDevice(device);
    return STATUS_NewErrno(12);
  }
  // From here on the list owns the device; until then each failure destroys it here.
  if (Status status = Append(session->media_devices, device); !status.ok()) {
    DestroyDevice(device);
    return status;
  }
  VtlTrace(std::string("drive ") + device->name + " attached");
  if (out != nullptr) *out = device;
  return nullptr;
}

Status MD_FindScsiDeviceAt(MdSession* session, uint8_t target, uint8_t lun, uint8_t adapter,
                           ScsiDevice** scsi_device) {
  *scsi_device = nullptr;
  if (Status status = EnsureScanned(session); !status.ok()) return status;
  *scsi_device = FindScsi(session, target, lun, adapter);
  if (*scsi_device == nullptr) {
    return STATUS_New(kMdNoScsiDevice, nullptr, "%d%d%d", target, lun, adapter);
  }
  return nullptr;
}

// `device` may be null: the drive is attached all the same and can be found with MD_DeviceByName.
Status MD_AttachDeviceAt(MdSession* session, uint32_t, uint8_t target, uint8_t lun, uint8_t adapter,
                         MediaDevice** device) {
  if (device != nullptr) *device = nullptr;
  ScsiDevice* scsi = nullptr;
  if (Status status = MD_FindScsiDeviceAt(session, target, lun, adapter, &scsi); !status.ok()) {
    return status;
  }
  return MD_NewMediaDevice(session, scsi, device);
}

MediaDevice* MD_DeviceByName(MdSession* session, const char* location) {
  if (location == nullptr) return nullptr;
  for (uint32_t i = 0; i < session->media_devices->count; ++i) {
    MediaDevice* device = PointerAt<MediaDevice>(session->media_devices, i);
    if (device != nullptr && std::strcmp(device->name, location) == 0) return device;
  }
  return nullptr;
}

Ald* MD_AutoloaderOfDevice(MdSession* session, const MediaDevice* device) {
  for (uint32_t i = 0; i < session->changers->count; ++i) {
    auto* ald = PointerAt<AldPrefix>(session->changers, i);
    if (ald == nullptr || ald->drives == nullptr) continue;
    for (uint32_t k = 0; k < ald->drives->count; ++k) {
      // Compared by pointer, which works because MD_NewMediaDevice keeps one object for each
      // drive.
      if (PointerAt<MediaDevice>(ald->drives, k) == device) return reinterpret_cast<Ald*>(ald);
    }
  }
  return nullptr;
}

// Searches just the list it is given and starts no scan; a null list finds nothing, and a null
// `device` makes it a plain test.
bool MD_FindScsiDevice(DynArray* scsi_devices, uint8_t adapter, uint8_t target, uint8_t lun,
                       ScsiDevice** device) {
  if (device != nullptr) *device = nullptr;
  for (uint32_t i = 0; scsi_devices != nullptr && i < scsi_devices->count; ++i) {
    ScsiDevice* candidate = PointerAt<ScsiDevice>(scsi_devices, i);
    if (SD_DeviceIsAt(candidate, target, lun, adapter)) {
      if (device != nullptr) *device = candidate;
      return true;
    }
  }
  return false;
}

Status MD_AttachChanger(MdSession* session, const void* table, uint8_t target, uint8_t lun,
                        uint8_t adapter, Ald** changer) {
  if (changer != nullptr) *changer = nullptr;
  ScsiDevice* scsi = nullptr;
  if (Status status = MD_FindScsiDeviceAt(session, target, lun, adapter, &scsi); !status.ok()) {
    return status;
  }
  // A second attach hands out the known changer together with kMdAlreadyAttached, so the result is
  // set although the status is not ok.
  if (Ald* known = AttachedAt(session, target, lun, adapter)) {
    if (changer != nullptr) *changer = known;
    return STATUS_New(kMdAlreadyAttached, nullptr, "");
  }
  const SupportedChangerRowView* row = FindRow(table, scsi);
  if (row == nullptr || row->handler == nullptr) {
    return STATUS_New(kMdNoChangerRow, nullptr, "%s%s", scsi->vendor, scsi->product);
  }
  // The handler returns only a status; its changer is recognised by the list having grown, and
  // taken from the end. A handler that succeeds without appending leaves the result null.
  uint32_t before = session->changers->count;
  if (Status status = row->handler(session, adapter, target, lun); !status.ok()) return status;
  if (session->changers->count <= before) return nullptr;
  auto* ald = PointerAt<AldPrefix>(session->changers, session->changers->count - 1);
  for (uint32_t k = 0; ald != nullptr && ald->drives != nullptr && k < ald->drives->count; ++k) {
    if (auto* drive = PointerAt<MediaDevice>(ald->drives, k)) {
      drive->attached_changer = reinterpret_cast<Ald*>(ald);
    }
  }
  VtlTrace("changer " + std::to_string(adapter) + "," + std::to_string(target) + " attached (" +
           scsi->vendor + " " + scsi->product + ")");
  if (changer != nullptr) *changer = reinterpret_cast<Ald*>(ald);
  return nullptr;
}

Status MD_RegisterChangers(MdSession* session, const void* table) {
  if (Status status = EnsureScanned(session); !status.ok()) return status;
  for (uint32_t i = 0; i < session->scsi_devices->count; ++i) {
    ScsiDevice* scsi = PointerAt<ScsiDevice>(session->scsi_devices, i);
    if (scsi == nullptr || scsi->is_changer == 0) continue;
    if (FindRow(table, scsi) == nullptr) continue;  // not a supported model: left alone
    Ald* ald = nullptr;
    Status status = MD_AttachChanger(session, table, scsi->target, scsi->lun, scsi->adapter, &ald);
    // An attached changer is no failure, so the call can be repeated. Another failure stops the
    // loop, and changers attached before it stay.
    if (!status.ok() && status.code() != kMdAlreadyAttached) return status;
  }
  return nullptr;
}

}  // namespace orv
