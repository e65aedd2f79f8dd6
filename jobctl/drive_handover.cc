/*
 * Lets one job give up a tape drive without other jobs taking it in between, by means of a second
 * named lock beside the drive's own. APBU_HandDriveOver takes that lock, releases the drive and
 * keeps the lock in a process-wide map. While it is held, MUM_ReserveDriveUnlessHandedOver reports
 * the drive as busy. The entry goes once the drive is seen locked again, or when the hand-over is
 * ended explicitly.
 */
#include "jobctl/drive_handover.h"

#include <map>
#include <memory>
#include <string>

#include "changer/device/media_device_helpers.h"
#include "media/md_codes.h"
#include "platform/device_lock.h"

namespace orv {

namespace {

// The hand-overs this process has begun, by drive (main thread only).
std::map<const MediaDevice*, std::unique_ptr<platform::DeviceLockHandle>>& HandOvers() {
  // Allocated once and never deleted, so no destructor runs on the map at process exit.
  static auto* hand_overs =
      new std::map<const MediaDevice*, std::unique_ptr<platform::DeviceLockHandle>>();
  return *hand_overs;
}

// The hand-over lock of the drive, opened; null when it cannot be made.
std::unique_ptr<platform::DeviceLockHandle> OpenHandOverLock(const MediaDevice* drive) {
  char name[kDeviceLockNameSize] = {};
  MD_DeviceLockName(drive, name);
  // "OrvDevice" + name becomes "OrvHandover" + name.
  const std::string lock = "OrvHandover" + std::string(name).substr(sizeof "OrvDevice" - 1);
  auto handle = std::make_unique<platform::DeviceLockHandle>();
  uint32_t error = 0;
  if (!handle->Open(lock, &error)) return nullptr;
  return handle;
}

}  // namespace

Status MUM_ReserveDriveUnlessHandedOver(MediaDevice* drive) {
  if (drive->reserved != 0) return Status();
  std::unique_ptr<platform::DeviceLockHandle> hand_over = OpenHandOverLock(drive);
  // A lock that cannot be opened does not block the reservation; only one held elsewhere does.
  if (hand_over != nullptr && hand_over->TryAcquire() != platform::DeviceLockWait::kAcquired) {
    char name[kDeviceLockNameSize] = {};
    Status busy = STATUS_New(kLockTimedOut, nullptr, "%s", MD_DeviceLockName(drive, name));
    STATUS_Append(busy.get(), STATUS_New(kMdNotReserved, nullptr, ""));
    return busy;
  }
  Status status = MD_ReserveDevice(drive);
  // Held just across the reservation, so a job waiting in APBU_HandDriveOver can go on.
  if (hand_over != nullptr) hand_over->Release();
  return status;
}

void APBU_HandDriveOver(MediaDevice* drive) {
  std::unique_ptr<platform::DeviceLockHandle> hand_over = OpenHandOverLock(drive);
  // Another job takes the lock only for a moment around its reservation.
  if (hand_over != nullptr &&
      hand_over->Acquire(0xFFFFFFFF) != platform::DeviceLockWait::kAcquired) {
    hand_over.reset();
  }
  // Must follow the acquisition: released earlier, the drive could be reserved by another job
  // before the lock guards it.
  MD_ReleaseDevice(drive);
  if (hand_over != nullptr) HandOvers()[drive] = std::move(hand_over);
}

void APBU_EndFinishedHandOvers() {
  auto& hand_overs = HandOvers();
  for (auto it = hand_overs.begin(); it != hand_overs.end();) {
    if (MD_IsDeviceLocked(const_cast<MediaDevice*>(it->first))) {
      it = hand_overs.erase(it);
    } else {
      ++it;
    }
  }
}

void APBU_EndHandOver(const MediaDevice* drive) { HandOvers().erase(drive); }

void APBU_EndAllHandOvers() { HandOvers().clear(); }

}  // namespace orv
