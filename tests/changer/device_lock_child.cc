// Child program for the device reservation tests with real processes.
//
// usage: device_lock_child <drive name> <marker file>
//   opens a media driver session on $ORV_VTL_DIR, reserves the named drive
//   ($ORV_LOCKDIR), creates the marker file and waits to be killed.
//   Exit 2: no such drive; 3: the reservation failed.
#include <unistd.h>

#include <cstdio>

#include "changer/device/media_device_helpers.h"
#include "media/media_driver.h"

int main(int argc, char** argv) {
  using namespace orv;
  if (argc != 3) return 1;
  MdSession* session = MD_NewSession();
  if (session == nullptr || !MD_ScanScsiBuses(session, MD_ScanDefaults()).ok()) return 2;
  for (uint32_t i = 0; i < session->scsi_devices->count; ++i) {
    ScsiDevice* scsi = nullptr;
    if (CL_Get(session->scsi_devices, i, &scsi).ok() && SD_Probe(scsi)) {
      MediaDevice* device = nullptr;
      (void)MD_NewMediaDevice(session, scsi, &device);
    }
  }
  MediaDevice* device = MD_DeviceByName(session, argv[1]);
  if (device == nullptr) return 2;
  if (!MD_TryLockDevice(device).ok()) return 3;
  std::FILE* marker = std::fopen(argv[2], "w");
  if (marker == nullptr) return 4;
  std::fclose(marker);
  for (;;) ::pause();
}
