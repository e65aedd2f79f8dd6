// The changer driver's helpers for media devices (drives): the status
// refresh with its current and retired volumes, the media information block,
// volume labels, and the reservation of a device between processes.
//
// A device is reserved for a process while the process holds the device's
// lock "OrvDevice" + the device's name (changer/device/device_lock.h); the
// moving operations of the changer driver only touch reserved drives. The
// layer's own ordinals that share these contracts are given as aliases.
// The helpers have no locks and are called from one thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/media_driver.h"
#include "runtime/status.h"

namespace orv {

inline constexpr size_t kDeviceLockNameSize = 64;

// ---- Status and volumes -----------------------------------------------------
// Brings the media status of a device this process has reserved up to date
// (a changed or vanished medium retires the current volume; with `create` a
// new volume is made for a present medium) and returns the current volume.
// A device not reserved keeps its state.
MdVolume* MD_RefreshDeviceStatus(MediaDevice* device, uint32_t create);
inline MdVolume* MD_GetVolume(MediaDevice* device, uint32_t create) {
  return MD_RefreshDeviceStatus(device, create);
}
// Deletes the retired volumes that are not in use.
void MD_PurgeRetiredVolumes(MediaDevice* device);
// Retires the device's current volume when it is `volume`.
void MD_RetireVolume(MediaDevice* device, MdVolume* volume);

// ---- Media information --------------------------------------------------------
// True when the block is valid afterwards. With `force`, or when the block is
// not valid and `read_if_missing` is set, the status is refreshed (and the
// label read) under a reservation taken without waiting for the call; a
// device held elsewhere keeps its block.
bool MD_RefreshMediaInfo(MediaDevice* device, uint32_t read_if_missing, uint32_t force);
void MD_ClearMediaInfo(MediaDevice* device);
void MD_SetMediaEmpty(MediaDevice* device);
void MD_FillMediaInfo(MediaDevice* device, uint32_t formatted, const char* label, uint16_t kind,
                      uint32_t value_b, uint32_t value_a, uint32_t value_c, const void* data256);
uint32_t MD_MediaIdentified(const MediaDevice* device);
uint32_t MD_MediaFormatted(const MediaDevice* device);
uint32_t MD_MediaBlank(const MediaDevice* device);
uint16_t MD_MediaKind(const MediaDevice* device);
uint32_t MD_MediaValue8(const MediaDevice* device);   // value A
uint32_t MD_MediaValue12(const MediaDevice* device);  // value B
uint32_t MD_MediaValue16(const MediaDevice* device);  // value C
inline uint32_t MD_DriveValue(const MediaDevice* device) { return MD_MediaValue12(device); }
// The label when the block is valid, else "" (buffer of kVolumeLabelSize).
char* MD_MediaLabel(const MediaDevice* device, char* buffer);
inline char* MD_ReadLabel(const MediaDevice* device, char* buffer) {
  return MD_MediaLabel(device, buffer);
}
// Bar code copied out (buffer of 33; "" without a block), tested, copied in
// (at most 32 characters and the NUL).
char* MD_GetBarCode(const MediaDevice* device, char* buffer);
bool MD_HasBarCode(const MediaDevice* device);
void MD_SetMediaBarCode(MediaDevice* device, const char* bar_code);

// ---- Volume labels --------------------------------------------------------------
// Identifies a volume not yet identified; MD-97 when it is unformatted.
Status MD_IdentifyVolume(MdVolume* volume);
// Blank: state 2, or state 4 with no label and no closed data session.
Status MD_IsVolumeBlank(MdVolume* volume, uint32_t* blank);
// The label (buffer of kVolumeLabelSize, "" first); MD-96 for a blank volume.
Status MD_ReadVolumeLabel(MdVolume* volume, char* buffer);
// Marks the volume gone and tells its listeners.
void MD_MarkVolumeGone(MdVolume* volume);
void MD_DeleteVolume(MdVolume* volume);

// ---- Reservation ------------------------------------------------------------------
// Reserves the device, waiting up to `milliseconds` for its lock; a busy
// device gives the lock's status with MD-67 behind it.
Status MD_LockDevice(MediaDevice* device, uint32_t milliseconds);
Status MD_TryLockDevice(MediaDevice* device);
inline Status MD_ReserveDevice(MediaDevice* device) { return MD_TryLockDevice(device); }
// Releases the reservation and retires the current volume.
void MD_UnlockDevice(MediaDevice* device);
inline void MD_ReleaseDevice(MediaDevice* device) { MD_UnlockDevice(device); }
// True when another process holds the device.
bool MD_IsDeviceLocked(MediaDevice* device);
// Makes the device's lock on first use. A device name outside letters,
// digits, '_', '-' and '.' (or beginning with '.') gives LOCK-3 with WIN32-123.
Status MD_OpenDeviceLock(MediaDevice* device);
// "OrvDevice" + the device's name into kDeviceLockNameSize bytes.
char* MD_DeviceLockName(const MediaDevice* device, char* buffer);

}  // namespace orv
