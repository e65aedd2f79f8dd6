/*
 * Keeps what the process knows about the medium in a drive in step with the drive, and reserves
 * the drive between processes. A status refresh compares the drive's answer with the cached media
 * information, retires a volume that no longer applies and may create a new one. Retired volumes
 * stay allocated while their use count is above zero. The drive is asked only while the device is
 * reserved, so callers lock first, and unlocking retires the current volume. Labels and blankness
 * are read through the volume, which is identified on first need.
 */
#include "changer/device/media_device_helpers.h"

#include <cstdio>
#include <cstring>

#include "changer/device/device_lock.h"
#include "database/core/record_codec.h"
#include "platform/device_lock.h"

namespace orv {
namespace {

MdVolume* Current(const MediaDevice* device) { return device->current_volume; }

}  // namespace

// ---- Status and volumes -------------------------------------------------------

MdVolume* MD_RefreshDeviceStatus(MediaDevice* device, uint32_t create) {
  // Without the reservation the drive is not asked, and the caller gets the volume as last known,
  // which may be null.
  if (device->reserved == 0) return device->current_volume;
  uint32_t changed = 0;
  const bool present = MD_MediaStatus(device, &changed);
  // Catches a change the drive did not report: the cache says a medium was identified but the
  // drive is empty, or the other way round.
  if (changed == 0 && (MD_MediaIdentified(device) != 0) != present) changed = 1;
  if (changed != 0) MD_ClearMediaInfo(device);
  if (!present) MD_SetMediaEmpty(device);
  // Only a medium that is present and unchanged keeps its volume object; otherwise the old one
  // must go before a new one can be made below.
  if (Current(device) != nullptr && (!present || changed != 0)) {
    MD_RetireVolume(device, Current(device));
  }
  if (Current(device) == nullptr && present) {
    // With create 0 the volume stays null, yet volume_changed is still set, so the arrival of a
    // medium is noted either way.
    if (create != 0) (void)MD_CreateVolume(device);
    device->volume_changed = 1;
  }
  // A volume retired just above is deleted here if its use count is 0, so a pointer held across a
  // refresh needs a count of its own.
  MD_PurgeRetiredVolumes(device);
  return device->current_volume;
}

void MD_PurgeRetiredVolumes(MediaDevice* device) {
  DynArray* retired = device->retired_volumes;
  if (retired == nullptr) return;
  uint32_t index = 0;
  while (index < retired->count) {
    MdVolume* volume = nullptr;
    if (!CL_Get(retired, index, &volume).ok()) break;
    // After a removal the index stays, because the next volume has moved into this place. Volumes
    // still in use are stepped over and wait for a later purge.
    if (volume != nullptr && volume->use_count == 0) {
      (void)CL_RemoveAt(retired, index, &volume);
      MD_DeleteVolume(volume);
    } else {
      ++index;
    }
  }
}

void MD_RetireVolume(MediaDevice* device, MdVolume* volume) {
  // Only the current volume can be retired, so a second call for the same volume does nothing and
  // cannot list it twice.
  if (volume == nullptr || volume != device->current_volume) return;
  if (device->retired_volumes != nullptr) (void)CL_Append(device->retired_volumes, &volume);
  // The listeners run while current_volume still points to this volume; it is cleared only
  // afterwards.
  MD_MarkVolumeGone(volume);
  device->volume_changed = 1;
  device->current_volume = nullptr;
}

// ---- Media information ----------------------------------------------------------

bool MD_RefreshMediaInfo(MediaDevice* device, uint32_t read_if_missing, uint32_t force) {
  MediaInfo* info = device->media_info;
  if (info == nullptr) return false;
  if (force != 0 || (info->valid == 0 && read_if_missing != 0)) {
    bool reserved_here = false;
    // One try without waiting. If another process holds the drive, the refreshes below do not ask
    // it and the result rests on what was cached.
    if (device->reserved == 0) reserved_here = MD_TryLockDevice(device).ok();
    // The forced refresh creates no volume. It may clear the information, and the next test then
    // decides whether to read the medium.
    if (force != 0) (void)MD_RefreshDeviceStatus(device, 0);
    if (info->valid == 0 && read_if_missing != 0) {
      if (MdVolume* volume = MD_RefreshDeviceStatus(device, 1); volume != nullptr) {
        char label[kVolumeLabelSize];
        (void)MD_ReadVolumeLabel(volume, label);
      }
    }
    // Only a reservation made here is given up. Unlocking also retires the current volume, but
    // leaves the media information in place.
    if (reserved_here) MD_UnlockDevice(device);
  }
  return info->valid != 0;
}

void MD_ClearMediaInfo(MediaDevice* device) {
  if (device->media_info != nullptr) std::memset(device->media_info, 0, sizeof(MediaInfo));
}

// An empty drive is a known state: valid is 1 while identified is 0. Cleared information has both
// at 0, meaning nothing is known. The bar code is wiped in either case.
void MD_SetMediaEmpty(MediaDevice* device) {
  if (device->media_info == nullptr) return;
  MD_ClearMediaInfo(device);
  device->media_info->identified = 0;
  device->media_info->valid = 1;
}

void MD_FillMediaInfo(MediaDevice* device, uint32_t formatted, const char* label, uint16_t kind,
                      uint32_t value_b, uint32_t value_a, uint32_t value_c, const void* data256) {
  MediaInfo* info = device->media_info;
  if (info == nullptr) return;
  // Withdrawn while the fields change, so MD_MediaLabel does not hand out a half-written label.
  // The bar code is not touched here.
  info->valid = 0;
  info->identified = 1;
  info->value_a = value_a;
  info->value_b = value_b;
  info->value_c = value_c;
  info->formatted = formatted;
  // Follows from the label alone: a null or empty one makes the medium blank, whatever formatted
  // says.
  info->blank = (label == nullptr || label[0] == '\0') ? 1 : 0;
  DB_SetFieldText(info->label, label);
  info->kind = kind;
  if (data256 != nullptr) {
    std::memcpy(info->data, data256, sizeof(info->data));
  } else {
    std::memset(info->data, 0, sizeof(info->data));
  }
  info->valid = 1;  // last: the block is whole
}

uint32_t MD_MediaIdentified(const MediaDevice* device) {
  return device->media_info != nullptr ? device->media_info->identified : 0;
}
uint32_t MD_MediaFormatted(const MediaDevice* device) {
  return device->media_info != nullptr ? device->media_info->formatted : 0;
}
uint32_t MD_MediaBlank(const MediaDevice* device) {
  return device->media_info != nullptr ? device->media_info->blank : 0;
}
uint16_t MD_MediaKind(const MediaDevice* device) {
  return device->media_info != nullptr ? device->media_info->kind : 0;
}
uint32_t MD_MediaValue8(const MediaDevice* device) {
  return device->media_info != nullptr ? device->media_info->value_a : 0;
}
uint32_t MD_MediaValue12(const MediaDevice* device) {
  return device->media_info != nullptr ? device->media_info->value_b : 0;
}
uint32_t MD_MediaValue16(const MediaDevice* device) {
  return device->media_info != nullptr ? device->media_info->value_c : 0;
}

char* MD_MediaLabel(const MediaDevice* device, char* buffer) {
  buffer[0] = '\0';
  const MediaInfo* info = device->media_info;
  if (info != nullptr && info->valid != 0) {
    // The whole field is copied, so the buffer must be at least as large as the label field. The
    // last byte is then forced to zero in case the field is full.
    std::memcpy(buffer, info->label, sizeof(info->label));
    buffer[sizeof(info->label) - 1] = '\0';
  }
  return buffer;
}

char* MD_GetBarCode(const MediaDevice* device, char* buffer) {
  buffer[0] = '\0';
  const MediaInfo* info = device->media_info;
  // Unlike the label, the bar code is returned without asking for valid, since MD_SetMediaBarCode
  // stores it independently of MD_FillMediaInfo.
  if (info != nullptr) {
    std::memcpy(buffer, info->bar_code, sizeof(info->bar_code));
    buffer[sizeof(info->bar_code) - 1] = '\0';
  }
  return buffer;
}

bool MD_HasBarCode(const MediaDevice* device) {
  return device->media_info != nullptr && device->media_info->bar_code[0] != '\0';
}

void MD_SetMediaBarCode(MediaDevice* device, const char* bar_code) {
  if (device->media_info != nullptr) DB_SetFieldText(device->media_info->bar_code, bar_code);
}

// ---- Volume labels ----------------------------------------------------------------

Status MD_IdentifyVolume(MdVolume* volume) {
  Status status;
  // The medium is identified only while its state is unknown; later calls rely on the stored
  // state. An unformatted volume therefore fails on each call, not just the first.
  if (volume->state == kVolumeNotIdentified) status = MD_VolumeIdentify(volume);
  if (volume->state == kVolumeUnformatted) {
    STATUS_Chain(&status, STATUS_New(kMdUnformatted, nullptr, ""));
  }
  return status;
}

Status MD_IsVolumeBlank(MdVolume* volume, uint32_t* blank) {
  *blank = 0;
  // Besides the plain blank state, a volume in use counts as blank when it has neither a label nor
  // a closed session. With no label but one closed session it is not blank.
  if (Status status = MD_IdentifyVolume(volume); !status.ok()) return status;
  *blank = volume->state == kVolumeBlank || (volume->state == kVolumeInUse &&
                                             volume->has_label == 0 && volume->closed_sessions == 0)
               ? 1
               : 0;
  return nullptr;
}

Status MD_ReadVolumeLabel(MdVolume* volume, char* buffer) {
  buffer[0] = '\0';
  uint32_t blank = 0;
  if (Status status = MD_IsVolumeBlank(volume, &blank); !status.ok()) return status;
  // Blank is reported as a status of its own, with the buffer left as an empty string.
  if (blank != 0) return STATUS_New(kMdBlank, nullptr, "");
  std::memcpy(buffer, volume->label, kVolumeLabelSize);
  buffer[kVolumeLabelSize - 1] = '\0';
  return nullptr;
}

void MD_MarkVolumeGone(MdVolume* volume) {
  // Set before the listeners are called, so they already see the volume as gone.
  volume->gone = 1;
  DynArray* listeners = volume->listeners;
  if (listeners == nullptr) return;
  for (uint32_t i = 0; i < listeners->count; ++i) {
    MdVolumeListener listener = nullptr;
    if (CL_Get(listeners, i, &listener).ok() && listener != nullptr) listener(volume, &listener);
  }
}

void MD_DeleteVolume(MdVolume* volume) {
  if (volume != nullptr) MD_VolumeDestroy(volume);
}

// ---- Reservation --------------------------------------------------------------------

char* MD_DeviceLockName(const MediaDevice* device, char* buffer) {
  // The buffer must hold kDeviceLockNameSize bytes; a longer name is cut off by snprintf.
  char name[kDeviceNameSize + 1] = {};
  MD_DeviceName(device, name, sizeof(name));
  std::snprintf(buffer, kDeviceLockNameSize, "OrvDevice%s", name);
  return buffer;
}

Status MD_OpenDeviceLock(MediaDevice* device) {
  // The lock is made on first need and kept after unlocking, so later reservations reuse it.
  if (device->lock != nullptr) return nullptr;
  // The bare name is fetched too, because in the full lock name the prefix would hide a leading
  // dot from the check below.
  char name[kDeviceNameSize + 1] = {};
  MD_DeviceName(device, name, sizeof(name));
  char lock_name[kDeviceLockNameSize];
  MD_DeviceLockName(device, lock_name);
  // The device's name becomes part of a file name: refuse anything that
  // could leave the lock directory.
  if (!platform::IsSafeLockName(name)) {
    Status status = STATUS_New(kLockNotCreated, nullptr, "%s%s", "CreateSemaphore", lock_name);
    STATUS_Chain(&status,
                 STATUS_New(MakeStatusCode(kModuleWin32, platform::kWinInvalidName), nullptr, ""));
    return status;
  }
  Status status;
  DeviceLock* lock = LOCK_New(lock_name, &status);
  if (lock == nullptr) return status;
  device->lock = lock;
  device->lock_delete = LOCK_Delete;
  return nullptr;
}

Status MD_LockDevice(MediaDevice* device, uint32_t milliseconds) {
  // Reservations are not counted: a second call succeeds without locking again, and a single
  // MD_UnlockDevice ends them all.
  if (device->reserved != 0) return nullptr;
  if (Status status = MD_OpenDeviceLock(device); !status.ok()) return status;
  Status status = LOCK_Lock(device->lock, milliseconds);
  if (status.ok()) {
    device->reserved = 1;
    // While another process held the drive it may have written the medium
    // in it, a label on a blank say, without unloading it: what this
    // process knew of the medium is read again now (a volume it made
    // before the reservation stays as it is).
    const bool known = device->media_info != nullptr && device->media_info->valid != 0;
    if (known && device->current_volume == nullptr) {
      // Clearing sets identified to 0, so the refresh takes a medium that is present as changed
      // and makes a new volume to read from.
      MD_ClearMediaInfo(device);
      if (MdVolume* volume = MD_RefreshDeviceStatus(device, 1); volume != nullptr) {
        char label[kVolumeLabelSize];
        (void)MD_ReadVolumeLabel(volume, label);
      }
    }
    return nullptr;
  }
  // Added to the lock's own status, so the caller sees both that the device is not reserved and
  // why.
  STATUS_Chain(&status, STATUS_New(kMdNotReserved, nullptr, ""));
  return status;
}

Status MD_TryLockDevice(MediaDevice* device) { return MD_LockDevice(device, 0); }

void MD_UnlockDevice(MediaDevice* device) {
  if (device->reserved == 0) return;
  if (device->lock != nullptr) (void)LOCK_Unlock(device->lock);
  device->reserved = 0;
  // Once the lock is released another process may change the medium, so the volume must not stay
  // current. Users still counting it keep a valid object marked gone.
  MD_RetireVolume(device, device->current_volume);
}

bool MD_IsDeviceLocked(MediaDevice* device) {
  // A device reserved through this object counts as not locked, since the question is about other
  // holders. A lock that cannot be opened also gives false.
  if (!MD_OpenDeviceLock(device).ok() || device->reserved != 0) return false;
  uint32_t busy = 0;
  if (!LOCK_IsBusy(device->lock, &busy).ok()) return false;
  return busy != 0;
}

}  // namespace orv
