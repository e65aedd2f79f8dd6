// The device lock: the reservation of a drive between processes.
//
// One lock per device name for the whole machine: an open-file-description
// lock on $ORV_LOCKDIR/OrvDevice<name> (default: the installation
// directory's locks/). The kernel frees it when the holding process dies.
// Within one lock object the lock is recursive by its own count.
//
// Only a successful wait acquires: a time-out is LOCK-1, any other failure
// of the wait is LOCK-1's place taken by the system error (0x7C0000 | errno).
// A name outside letters, digits, '_', '-' and '.' (or starting with '.')
// gives LOCK-3 followed by WIN32-123, so no name leaves the lock directory.
#pragma once

#include <cstdint>

#include "media/md_codes.h"

namespace orv {

struct DeviceLock;

struct DeviceLockOperations {
  Status (*lock)(DeviceLock* lock, int32_t milliseconds);
  Status (*try_lock)(DeviceLock* lock);
  Status (*unlock)(DeviceLock* lock);
  Status (*is_busy)(DeviceLock* lock, uint32_t* busy);
  void (*destroy)(DeviceLock* lock);
};

struct DeviceLock {
  char* name;                           // owned heap copy ("OrvDevice" + device name)
  uint32_t count;                       // recursion count of this object
  const DeviceLockOperations* operations;
  int fd;                               // the lock file, -1 when none
};

// Where lock files go: $ORV_LOCKDIR, else `installation`/locks when set by
// LOCK_SetInstallationDirectory, else ./locks.
void LOCK_SetInstallationDirectory(const char* installation);

// Makes a lock object; *status is cleared or holds LOCK-3 (the object is
// then returned half made, to be freed with LOCK_Delete).
DeviceLock* LOCK_New(const char* name, Status* status);
Status LOCK_Init(DeviceLock* lock, const char* name);
void LOCK_Delete(DeviceLock* lock);

// Waits up to `milliseconds` (0 one try, -1 without limit) through the
// clock seam; time-out: LOCK-1 with the name.
Status LOCK_Lock(DeviceLock* lock, int32_t milliseconds);
Status LOCK_TryLock(DeviceLock* lock);
Status LOCK_Unlock(DeviceLock* lock);           // LOCK-2 when not held
Status LOCK_IsBusy(DeviceLock* lock, uint32_t* busy);
void LOCK_Destroy(DeviceLock* lock);
// 0: one try; -1: try every 50 ms until it succeeds; n: try every 50 ms,
// giving up with LOCK-1 once the waited total exceeds n.
Status LOCK_LockWithTimeout(DeviceLock* lock, int32_t milliseconds);
Status LOCK_IsHeld(DeviceLock* lock, uint32_t* held);
Status LOCK_ForceUnlock(DeviceLock* lock);

// True when `name` may name a lock file (see above).
bool LOCK_NameIsSafe(const char* name);

}  // namespace orv
