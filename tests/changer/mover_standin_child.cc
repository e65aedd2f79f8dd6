// A data mover stand-in for the end-to-end test of the changer driver.
//
// usage: mover_standin_child <drive name> <marker file>
//   binds the changer driver as the data mover does (ordinal 61), reserves
//   the drive, writes a data session of three blocks on the volume in it,
//   reads it back, writes "ok <sum>" into the marker file and waits to be
//   killed. Exit codes 2 to 9 name the step that failed.
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "changer/bind/driver_binding.h"
#include "changer/device/media_device_helpers.h"
#include "media/media_driver.h"

int main(int argc, char** argv) {
  using namespace orv;
  if (argc != 3) return 1;
  AldDriverTable driver;
  if (!ALD_BindDriver(ORV_ALDRV_DIR, kDataMoverOrdinals, &driver).ok()) return 2;
  MdSession* session = MD_NewSession();
  if (session == nullptr || !MD_ScanScsiBuses(session, MD_ScanDefaults()).ok()) return 3;
  for (uint32_t i = 0; i < session->scsi_devices->count; ++i) {
    ScsiDevice* scsi = nullptr;
    MediaDevice* device = nullptr;
    if (CL_Get(session->scsi_devices, i, &scsi).ok() && SD_Probe(scsi)) {
      (void)MD_NewMediaDevice(session, scsi, &device);
    }
  }
  MediaDevice* device = MD_DeviceByName(session, argv[1]);
  if (device == nullptr || !MD_TryLockDevice(device).ok()) return 4;
  MdVolume* volume = MD_RefreshDeviceStatus(device, 1);
  if (volume == nullptr || !MD_IdentifyVolume(volume).ok()) return 5;

  MdDataSession* data = nullptr;
  if (!MD_OpenDataSessionForWrite(volume, "STANDIN", "TSA", "LINUX", "1.0", "SERVER", "DATA",
                                  "/srv", &data)
           .ok()) {
    return 6;
  }
  uint32_t written = 0;
  std::vector<uint8_t> block(1000);
  for (uint32_t b = 0; b < 3; ++b) {
    for (size_t k = 0; k < block.size(); ++k) block[k] = static_cast<uint8_t>(b * 7 + k);
    for (uint8_t byte : block) written += byte;
    if (!MD_WriteBlock(data, block).ok()) return 7;
  }
  if (!MD_SessionClose(data).ok()) return 7;
  MD_CloseDataSession(data);

  if (!MD_OpenDataSessionForRead(volume, "STANDIN", &data).ok() ||
      !MD_SetSessionMode(data, kSessionModeRead).ok()) {
    return 8;
  }
  uint32_t read = 0;
  std::vector<uint8_t> room(4096);
  for (;;) {
    uint32_t length = 0;
    Status status = MD_ReadBlock(data, room, &length);
    if (status.code() == kMdNoData) break;
    if (!status.ok()) return 9;
    for (uint32_t k = 0; k < length; ++k) read += room[k];
  }
  MD_CloseDataSession(data);
  if (read != written) return 9;
  std::FILE* marker = std::fopen(argv[2], "w");
  if (marker == nullptr) return 10;
  std::fprintf(marker, "ok %u\n", read);
  std::fclose(marker);
  for (;;) ::pause();
}
