// Reservation of a device between processes.
//
// A device is reserved through a lock named "OrvDevice" + the device's name.
// The lock is an open-file-description lock (F_OFD_SETLK) on the file
// $ORV_LOCKDIR/<lock name> (default: the installation's "locks" directory,
// see SetDeviceLockBase), on a byte past any data (platform/share_mode.h), so
// that it is not taken for a writer of the file. The kernel drops it when the holder closes the
// descriptor or dies, so a killed process never leaves a device taken. Two
// handles opened separately exclude each other, also within one process;
// recursion is the caller's count.
//
// Lock names are file names: only letters, digits, '_', '-' and '.', not
// beginning with '.', so no name reaches outside the lock directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orv::platform {

// Win32 number of an invalid name.
inline constexpr uint32_t kWinInvalidName = 123;

// True when the text is a name the lock directory accepts.
bool IsSafeLockName(std::string_view name);

// The installation directory (host path) whose "locks" directory holds the
// device locks when ORV_LOCKDIR is not set. Unset: the current directory.
void SetDeviceLockBase(const std::string& installation_directory);

// The host path of the lock directory in force.
std::string DeviceLockDirectory();

enum class DeviceLockWait { kAcquired, kBusy, kFailed };

// One handle on a named device lock; it holds the lock or not.
class DeviceLockHandle {
 public:
  DeviceLockHandle() = default;
  ~DeviceLockHandle() { Close(); }
  DeviceLockHandle(const DeviceLockHandle&) = delete;
  DeviceLockHandle& operator=(const DeviceLockHandle&) = delete;

  // Opens (creating when needed) the lock file of the name. False with the
  // Win32 error in *win32_error: 123 for a name IsSafeLockName refuses.
  bool Open(std::string_view name, uint32_t* win32_error);
  bool is_open() const { return fd_ >= 0; }

  // One try to take the lock, without waiting.
  DeviceLockWait TryAcquire();
  // Takes the lock, trying again through the clock seam until `milliseconds`
  // have passed (0xFFFFFFFF: without limit; 0: one try).
  DeviceLockWait Acquire(uint32_t milliseconds);
  // Gives the lock up (nothing when it is not held by this handle).
  void Release();
  void Close();

 private:
  int fd_ = -1;
};

}  // namespace orv::platform
