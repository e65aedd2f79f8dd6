// DeviceLock: the reservation of a device between processes.
//
// Every process that reserves a device uses the lock named "OrvDevice" + the
// device's name, so only one process holds a device at a time; within the
// process the lock object counts recursive locks. Underneath is the platform's
// named device lock (platform/device_lock.h), which the kernel frees when the
// holder dies.
#pragma once

#include <cstdint>
#include <string>

#include "media/md_codes.h"
#include "runtime/status.h"

namespace orv {

namespace platform {
class DeviceLockHandle;
}

// Time-out values of LOCK_Lock and LOCK_LockWithTimeout.
inline constexpr uint32_t kLockWaitForever = 0xFFFFFFFFu;  // -1
inline constexpr uint32_t kLockRetryMillis = 50;

struct DeviceLock;

// The lock's operations in slot order.
struct DeviceLockOps {
  Status (*lock)(DeviceLock* lock, uint32_t milliseconds);
  Status (*try_lock)(DeviceLock* lock);
  Status (*unlock)(DeviceLock* lock);
  Status (*is_busy)(DeviceLock* lock, uint32_t* busy);
  void (*destroy)(DeviceLock* lock);
};

struct DeviceLock {
  char* name;      // owned heap copy
  uint32_t count;  // recursion within this object
  const DeviceLockOps* operations;
  platform::DeviceLockHandle* handle;  // owned; null until made
};

// Makes a lock of the name: LOCK-3 ("CreateSemaphore", name) followed by
// WIN32 0x880000 | error when the lock cannot be made (123 for a name
// outside letters, digits, '_', '-', '.' or beginning with '.'), and then by
// LOCK-4 (the directory, what is wrong with it) when the lock directory is
// not the user's own or open to others; the half-made lock is then deleted
// and null returned.
[[nodiscard]] DeviceLock* LOCK_New(const char* name, Status* status);
// LOCK-4: the lock directory is refused for `refusal` (what is wrong with it).
[[nodiscard]] Status LOCK_DirectoryRefused(const std::string& refusal);
Status LOCK_Init(DeviceLock* lock, const char* name);
// Destroys and frees (null is ignored); the lock is released with it.
void LOCK_Delete(DeviceLock* lock);

// Recursive within the object; otherwise waits up to `milliseconds` (0: one
// try, kLockWaitForever: no limit). A time-out gives LOCK-1; only a
// successful wait acquires, any other failure is LOCK-3 with the Win32 error.
Status LOCK_Lock(DeviceLock* lock, uint32_t milliseconds);
Status LOCK_TryLock(DeviceLock* lock);
// LOCK-2 when not held; the last unlock releases the lock.
Status LOCK_Unlock(DeviceLock* lock);
// Busy when this object holds it or another holder does.
Status LOCK_IsBusy(DeviceLock* lock, uint32_t* busy);
void LOCK_Destroy(DeviceLock* lock);
void LOCK_FreeName(DeviceLock* lock);

// 0: one try; kLockWaitForever: tries every 50 ms until it gets the lock; n:
// tries every 50 ms and gives up with LOCK-1 once the waits exceed n, so at
// most n / 50 + 1 tries. A failure other than LOCK-1 ends the tries.
Status LOCK_LockWithTimeout(DeviceLock* lock, uint32_t milliseconds);
// Success; *held = the recursion count is not 0.
Status LOCK_IsHeld(DeviceLock* lock, uint32_t* held);
// Releases the lock whatever the recursion depth; LOCK-2 when not held.
Status LOCK_ForceUnlock(DeviceLock* lock);

}  // namespace orv
