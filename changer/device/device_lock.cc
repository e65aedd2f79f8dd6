/*
 * Implements a recursive device lock on top of a named lock of the platform. A count in the object
 * answers repeated locking, and only the change between zero and one touches the platform handle.
 * The count is changed without any synchronisation here, so threads sharing one object must
 * arrange their own. Creation, locking and unlocking report through chained statuses.
 */
#include "changer/device/device_lock.h"

#include <cstring>
#include <new>
#include <string>

#include "platform/device_lock.h"
#include "runtime/memory.h"

namespace orv {
namespace {

const DeviceLockOps kLockOps = {LOCK_Lock, LOCK_TryLock, LOCK_Unlock, LOCK_IsBusy, LOCK_Destroy};

const char* NameOf(const DeviceLock* lock) { return lock->name != nullptr ? lock->name : ""; }

Status Win32Failure(const char* call, const DeviceLock* lock, uint32_t error) {
  Status status = STATUS_New(kLockNotCreated, nullptr, "%s%s", call, NameOf(lock));
  STATUS_Chain(&status, STATUS_New(MakeStatusCode(kModuleWin32, error), nullptr, ""));
  return status;
}

}  // namespace

DeviceLock* LOCK_New(const char* name, Status* status) {
  auto* lock = static_cast<DeviceLock*>(MEM_Alloc(sizeof(DeviceLock)));
  // Zeroed first, so that LOCK_Delete finds null pointers rather than garbage if LOCK_Init stops
  // halfway.
  std::memset(lock, 0, sizeof(DeviceLock));
  *status = LOCK_Init(lock, name);
  if (!status->ok()) {
    LOCK_Delete(lock);
    return nullptr;
  }
  return lock;
}

Status LOCK_DirectoryRefused(const std::string& refusal) {
  return STATUS_New(kLockDirectoryRefused, nullptr, "%s%s", platform::DeviceLockDirectory().c_str(),
                    refusal.c_str());
}

Status LOCK_Init(DeviceLock* lock, const char* name) {
  lock->count = 0;
  lock->handle = nullptr;
  lock->name = MEM_StrDup(name != nullptr ? name : "");
  // Set before the first step that can fail, so that LOCK_Delete runs destroy and frees the name
  // of a half-made lock.
  lock->operations = &kLockOps;
  auto* handle = new (std::nothrow) platform::DeviceLockHandle();
  if (handle == nullptr) return STATUS_NewErrno(12);
  uint32_t error = 0;
  std::string refusal;
  if (!handle->Open(NameOf(lock), &error, &refusal)) {
    delete handle;
    Status status = Win32Failure("CreateSemaphore", lock, error);
    if (!refusal.empty()) {
      STATUS_Chain(&status, LOCK_DirectoryRefused(refusal));
    }
    return status;
  }
  lock->handle = handle;
  return nullptr;
}

void LOCK_Delete(DeviceLock* lock) {
  if (lock == nullptr) return;
  if (lock->operations != nullptr) lock->operations->destroy(lock);
  MEM_Free(lock);
}

Status LOCK_Lock(DeviceLock* lock, uint32_t milliseconds) {
  // An object that already holds the lock succeeds at once, without looking at the time-out. Each
  // such call needs its own LOCK_Unlock.
  if (lock->count > 0) {
    ++lock->count;
    return nullptr;
  }
  // 6 is the Win32 code for an invalid handle; 31, below, is the one for a general failure.
  if (lock->handle == nullptr) return Win32Failure("WaitForSingleObject", lock, 6);
  switch (lock->handle->Acquire(milliseconds)) {
    case platform::DeviceLockWait::kAcquired:
      lock->count = 1;
      return nullptr;
    case platform::DeviceLockWait::kBusy:
      return STATUS_New(kLockTimedOut, nullptr, "%s", NameOf(lock));
    case platform::DeviceLockWait::kFailed:
      break;
  }
  return Win32Failure("WaitForSingleObject", lock, 31);
}

Status LOCK_TryLock(DeviceLock* lock) { return LOCK_Lock(lock, 0); }

Status LOCK_Unlock(DeviceLock* lock) {
  if (lock->count == 0) return STATUS_New(kLockNotHeld, nullptr, "%s", NameOf(lock));
  // With a count of 2 the first unlock only lowers it to 1; the second reaches 0 and releases the
  // platform lock.
  if (--lock->count == 0 && lock->handle != nullptr) lock->handle->Release();
  return nullptr;
}

Status LOCK_IsBusy(DeviceLock* lock, uint32_t* busy) {
  if (lock->count != 0) {
    *busy = 1;
    return nullptr;
  }
  *busy = 1;
  // The question is answered by really taking the lock and giving it back at once. Without a
  // handle, or when the attempt fails for another reason, the answer stays busy.
  if (lock->handle != nullptr &&
      lock->handle->TryAcquire() == platform::DeviceLockWait::kAcquired) {
    lock->handle->Release();
    *busy = 0;
  }
  return nullptr;
}

void LOCK_Destroy(DeviceLock* lock) {
  delete lock->handle;  // closing the handle frees a lock still held
  lock->handle = nullptr;
  lock->count = 0;
  LOCK_FreeName(lock);
}

void LOCK_FreeName(DeviceLock* lock) {
  MEM_Free(lock->name);
  lock->name = nullptr;
}

Status LOCK_LockWithTimeout(DeviceLock* lock, uint32_t milliseconds) {
  if (milliseconds == 0) return LOCK_TryLock(lock);
  // 64 bits wide, so that the sum cannot wrap round before it exceeds a time-out close to the
  // 32-bit limit.
  uint64_t waited = 0;
  for (;;) {
    Status status = LOCK_TryLock(lock);
    if (status.ok() || status.code() != kLockTimedOut) return status;
    // Counted before the sleep. With 120 ms the sum goes 50, 100, 150, and the third try returns
    // the time-out without sleeping again.
    waited += kLockRetryMillis;
    if (milliseconds != kLockWaitForever && waited > milliseconds) return status;
    THREAD_Sleep(kLockRetryMillis);
  }
}

Status LOCK_IsHeld(DeviceLock* lock, uint32_t* held) {
  *held = lock->count != 0 ? 1 : 0;
  return nullptr;
}

Status LOCK_ForceUnlock(DeviceLock* lock) {
  if (lock->count == 0) return STATUS_New(kLockNotHeld, nullptr, "%s", NameOf(lock));
  // Dropping the depth to 1 makes the single decrement in LOCK_Unlock reach 0, so even a depth of
  // 3 is released in one call.
  lock->count = 1;
  return LOCK_Unlock(lock);
}

}  // namespace orv
