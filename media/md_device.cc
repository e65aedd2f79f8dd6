// Device operations of the media driver layer: media status, volume
// creation, eject, names and the statistics block of a drive.
#include <cstring>
#include <new>

#include "media/md_internal.h"
#include "media/vtl_access.h"
#include "platform/clock.h"
#include "runtime/byte_order.h"

namespace orv {
namespace {

// Keeps a drive's in-memory statistics and reads or changes the drive's record in the library. The
// statistics block is edited in place at fixed little-endian byte offsets. State questions go
// through ReadDrive, which copies the drive's record inside a library transaction; MD_MediaStatus
// compares that copy with the seen_ fields and feeds the load and cleaning counters.
// MD_CreateVolume stamps a volume with the medium number and load count by which later operations
// notice a changed medium.
void Put32(uint8_t* p, uint32_t v) { StoreLe32(p, v); }
uint32_t Get32(const uint8_t* p) { return LoadLe32(p); }
uint16_t Get16(const uint8_t* p) { return LoadLe16(p); }
void Put16(uint8_t* p, uint16_t v) { StoreLe16(p, v); }
// Doubles are stored as the little-endian bytes of their IEEE-754 form.
double GetF64(const uint8_t* p) {
  // The upper half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  uint64_t bits = LoadLe32(p) | (static_cast<uint64_t>(LoadLe32(p + 4)) << 32);
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}
void PutF64(uint8_t* p, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  StoreLe32(p, static_cast<uint32_t>(bits));
  StoreLe32(p + 4, static_cast<uint32_t>(bits >> 32));
}

void AddF64(uint8_t* p, double v) { PutF64(p, GetF64(p) + v); }

void DeviceTrace(MediaDevice* device, const std::string& text) {
  std::string line = std::string("drive ") + device->name + " " + text;
  if (device->trace != nullptr) device->trace(device->trace_context, line.c_str());
  VtlTrace(line);
}

// The drive's record as the library holds it now; false when unreadable.
bool ReadDrive(MediaDevice* device, platform::VtlElement* drive, bool* poll_fault) {
  *poll_fault = false;
  // The lambda returns 0 even for a drive index outside the table, so the error alone cannot tell
  // that nothing was copied.
  bool found = false;
  uint32_t error =
      platform::VtlTransact(VtlLibraryDirectory(), [&](platform::VtlState& state, bool* dirty) {
        if (device->drive < 0 || static_cast<size_t>(device->drive) >= state.drives.size())
          return 0u;
        *drive = state.drives[device->drive];
        found = true;
        std::string text;
        // A poll fault does not fail the read; callers get the record and treat the drive as
        // without a usable medium.
        if (VtlTakeFault(state, "poll", -1, device->drive, dirty, &text) != 0) *poll_fault = true;
        return 0u;
      });
  return error == 0 && found;
}

}  // namespace

int32_t MdNow() { return static_cast<int32_t>(platform::CurrentClock().NowSeconds()); }

// Each amount goes into two counters: offsets 8 and 24 run on, while 40 and 48 restart in
// MdCountCleaning. Write 1000 bytes after a cleaning and offset 40 holds 1000, while offset 8 has
// grown by 1000.
void MdAddDeviceBytes(MediaDevice* device, double written, double read) {
  uint8_t* s = device->statistics;
  AddF64(s + 8, written);
  AddF64(s + 24, read);
  AddF64(s + 40, written);
  AddF64(s + 48, read);
}

void MdAddDeviceSeconds(MediaDevice* device, uint32_t seconds) {
  uint8_t* s = device->statistics;
  Put32(s + 0, Get32(s + 0) + seconds);
  Put32(s + 36, Get32(s + 36) + seconds);
}

// The counter is 16 bits wide and wraps: 65535 plus 1 stores 0.
void MdCountLoad(MediaDevice* device, uint32_t loads) {
  Put16(device->statistics + 60, static_cast<uint16_t>(Get16(device->statistics + 60) + loads));
}

// Besides raising its count, a cleaning stores the time it was noticed and zeroes the since-then
// counters, so this must run before any use after the cleaning is added.
void MdCountCleaning(MediaDevice* device, uint32_t cleanings) {
  uint8_t* s = device->statistics;
  Put16(s + 56, static_cast<uint16_t>(Get16(s + 56) + cleanings));
  Put32(s + 32, static_cast<uint32_t>(MdNow()));
  Put32(s + 36, 0);
  PutF64(s + 40, 0.0);
  PutF64(s + 48, 0.0);
}

void MdAddMediumBytes(MdVolume* volume, double written, double read, double units_written,
                      double units_read) {
  uint8_t* s = volume->statistics;
  AddF64(s + 16, written);
  AddF64(s + 32, read);
  AddF64(s + 40, units_written);
  AddF64(s + 56, units_read);
}

// The volume's copy changes here; MD_FlushVolume or MD_FormatVolume carries it to the medium.
void MdCountMediumOpen(MdVolume* volume) {
  Put32(volume->statistics + 0, Get32(volume->statistics + 0) + 1);
}

void MdCountMediumOverwrite(MdVolume* volume) {
  Put32(volume->statistics + 8, Get32(volume->statistics + 8) + 1);
  volume->statistics[74] = 0;
}

bool MD_MediaStatus(MediaDevice* device, uint32_t* changed) {
  platform::VtlElement drive;
  bool poll_fault = false;
  if (changed != nullptr) *changed = 0;
  // An unreadable library repeats the last answer and leaves the seen_ fields alone, so the next
  // good poll still finds the difference.
  if (!ReadDrive(device, &drive, &poll_fault)) return device->seen_present != 0;
  bool present =
      drive.medium != 0 && (drive.drive_flags & platform::kVtlEjected) == 0 && !poll_fault;
  // The load count is compared too, because a medium swapped between two polls is present both
  // times.
  bool differs =
      drive.load_count != device->seen_load_count || (present ? 1u : 0u) != device->seen_present;
  // Several loads can lie between polls: seen 3 and now 5 adds 2. With no load seen yet, a present
  // medium counts as one load, whatever the record's total.
  if (drive.load_count > device->seen_load_count && device->seen_load_count != 0) {
    MdCountLoad(device, drive.load_count - device->seen_load_count);
  } else if (device->seen_load_count == 0 && drive.load_count != 0 && present) {
    MdCountLoad(device, 1);
  }
  if (drive.clean_count > device->seen_clean_count) {
    // While both seen counters are zero the record's cleanings are just a baseline: a first poll
    // finding 7 counts none, a later 8 counts one.
    if (device->seen_clean_count != 0 || device->seen_load_count != 0) {
      MdCountCleaning(device, drive.clean_count - device->seen_clean_count);
    }
  }
  device->seen_clean_count = drive.clean_count;
  device->seen_load_count = drive.load_count;
  device->seen_present = present ? 1 : 0;
  if (changed != nullptr) *changed = differs ? 1 : 0;
  return present;
}

Status MD_CreateVolume(MediaDevice* device) {
  // An existing volume is kept and reported as success, so a volume for a new medium needs
  // current_volume cleared first.
  if (device->current_volume != nullptr) return nullptr;
  platform::VtlElement drive;
  bool poll_fault = false;
  if (!ReadDrive(device, &drive, &poll_fault)) {
    return STATUS_New(kMdLibraryDamaged, nullptr, "%s", VtlLibraryDirectory());
  }
  if (drive.medium == 0 || poll_fault || (drive.drive_flags & platform::kVtlEjected) != 0) {
    return STATUS_New(kMdNoMedium, nullptr, "%s", device->name);
  }
  auto* volume = new (std::nothrow) MdVolume{};
  if (volume == nullptr) return STATUS_NewErrno(12);
  volume->listeners = CL_NewOfRecords(64, 4, sizeof(MdVolumeListener));
  volume->device = device;
  volume->medium = drive.medium;
  volume->load_count = drive.load_count;
  volume->eject_request = (drive.drive_flags & platform::kVtlNeedsCleaning) != 0 ? 1 : 0;
  // The medium's statistics as its image last kept them; the data mover
  // replaces them with the media record's when it knows the medium.
  platform::VtlImageFile file;
  platform::VtlImage image;
  // Without a readable image the volume is still created, with zeroed statistics.
  if (file.Open(VtlLibraryDirectory(), volume->medium, false) == 0 && file.ReadHead(&image) == 0) {
    std::memcpy(volume->statistics, image.header.statistics, sizeof volume->statistics);
  }
  device->current_volume = volume;
  return nullptr;
}

Status MD_EjectMedium(MediaDevice* device, uint32_t eject) {
  DeviceTrace(device, eject != 0 ? "eject" : "unload");
  if (eject == 0) return nullptr;
  std::string text;
  uint32_t code = 0;
  uint32_t error =
      platform::VtlTransact(VtlLibraryDirectory(), [&](platform::VtlState& state, bool* dirty) {
        if (device->drive < 0 || static_cast<size_t>(device->drive) >= state.drives.size()) {
          return platform::kVtlDamaged;
        }
        // A fault returns 0 to the transaction and travels in `code`; the medium is then not
        // flagged.
        if ((code = VtlTakeFault(state, "eject", -1, device->drive, dirty, &text)) != 0) return 0u;
        platform::VtlElement& drive = state.drives[device->drive];
        // The medium number stays in the drive's record; the flag alone makes MD_MediaStatus and
        // MD_CreateVolume treat the drive as empty.
        if (drive.medium != 0) drive.drive_flags |= platform::kVtlEjected;
        *dirty = true;
        return 0u;
      });
  if (error != 0) return VtlErrorStatus(error);
  if (code != 0) return VtlFaultStatus(code, text);
  return nullptr;
}

char* MD_DeviceName(const MediaDevice* device, char* buffer, size_t size) {
  if (size == 0) return buffer;
  // strncpy adds no terminator when the name fills the space: size 4 and a name of 6 characters
  // keep 3, and the next line ends them.
  std::strncpy(buffer, device->name, size - 1);
  buffer[size - 1] = '\0';
  return buffer;
}

char* MD_DeviceDescription(const MediaDevice* device, char* buffer, size_t size) {
  if (size == 0) return buffer;
  // Set first, so an unreadable library or an index outside its device table yields an empty
  // string.
  buffer[0] = '\0';
  platform::VtlTopology topology;
  if (platform::VtlReadTopology(VtlLibraryDirectory(), &topology) == 0 &&
      device->scsi_device->library_index >= 0 &&
      static_cast<size_t>(device->scsi_device->library_index) < topology.devices.size()) {
    const std::string& text = topology.devices[device->scsi_device->library_index].description;
    std::strncpy(buffer, text.c_str(), size - 1);
    buffer[size - 1] = '\0';
  }
  return buffer;
}

char* MD_DeviceMapping(const MediaDevice* device, char* buffer8) {
  return MD_DeviceName(device, buffer8, kDeviceMappingSize);
}

ScsiDevice* MD_DeviceScsi(const MediaDevice* device) { return device->scsi_device; }

Status MD_AttachDeviceChanger(MediaDevice* device, Ald* changer) {
  device->attached_changer = changer;
  return nullptr;
}

Status MD_ReserveForThirdParty(MediaDevice* device, const void* third_party) {
  device->third_party = third_party;
  DeviceTrace(device,
              third_party != nullptr ? "reserved for the changer" : "reserved for this host");
  return nullptr;
}

// False also stands for a library that cannot be read.
bool MD_IsRandomAccess(const MediaDevice* device) {
  platform::VtlTopology topology;
  if (platform::VtlReadTopology(VtlLibraryDirectory(), &topology) != 0) return false;
  int32_t index = device->scsi_device->library_index;
  return index >= 0 && static_cast<size_t>(index) < topology.devices.size() &&
         topology.devices[index].random_access != 0;
}

void MD_SetDeviceTrace(MediaDevice* device, MdTraceCallback callback, void* context) {
  device->trace = callback;
  device->trace_context = context;
}

uint32_t MD_DeviceOverwriteType(const MediaDevice*) { return 3; }

bool MD_DriveRequestsCleaning(const MediaDevice* device) {
  uint32_t requests = 0;
  return SD_RequestsCleaning(device->scsi_device, &requests) == 0 && requests != 0;
}

// The drive lists are searched as well as the field, since MD_AttachChanger fills the field only
// after the handler has built the list.
bool MD_OperatorCanSwap(const MediaDevice* device) {
  return device->attached_changer == nullptr &&
         MD_AutoloaderOfDevice(device->session, device) == nullptr;
}

char* MD_DriveInfo(const MediaDevice* device, char* buffer) {
  return MD_DeviceName(device, buffer, 34);
}

// This is the live block, not a copy, and is valid as long as the device.
uint8_t* MD_DeviceStatistics(MediaDevice* device) { return device->statistics; }

// Replaces the whole block, so anything counted before the load is lost.
void MD_LoadDeviceStatistics(MediaDevice* device, const uint8_t* block72) {
  std::memcpy(device->statistics, block72, kDeviceStatisticsSize);
}

}  // namespace orv
