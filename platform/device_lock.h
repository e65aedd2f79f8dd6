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
//
// Whoever can open a lock file can hold it, and whoever can write in the
// lock directory can put a link where the system writes: the directory is
// used only when it is this user's own and closed to others, as the SPX II
// socket directories (platform/private_directory.h; a missing one is made
// so), and a lock file only when it is a file of the user's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

// Whether the lock directory in force is refused (it is made when
// missing): true when it is not the user's own, is open to others or
// cannot be written, with what is wrong with it in `refusal`. A directory that cannot be made or
// opened at all is not refused here; taking a lock there fails.
bool DeviceLockDirectoryRefused(std::string* refusal);

// Small files beside the locks (a counter advanced under a lock): the
// text of the file of the name in the lock directory, at most `most` bytes
// (nullopt when it is missing, or is not a file of the user's own), and
// its replacement: the text goes into a new file that is then renamed in
// place, so no existing file, nor what a link in its place leads to, is
// ever truncated or written through the name. False with errno (EACCES
// for a lock directory that is refused).
std::optional<std::string> ReadLockDirectoryFile(const std::string& name, size_t most);
bool ReplaceLockDirectoryFile(const std::string& name, const std::string& text);

enum class DeviceLockWait { kAcquired, kBusy, kFailed };

// One handle on a named device lock; it holds the lock or not.
class DeviceLockHandle {
 public:
  DeviceLockHandle() = default;
  ~DeviceLockHandle() { Close(); }
  DeviceLockHandle(const DeviceLockHandle&) = delete;
  DeviceLockHandle& operator=(const DeviceLockHandle&) = delete;

  // Opens (creating when needed) the lock file of the name. False with the
  // Win32 error in *win32_error: 123 for a name IsSafeLockName refuses, 5
  // (access denied) for a lock directory that is refused, whose fault
  // `refusal` (when given) then tells.
  bool Open(std::string_view name, uint32_t* win32_error, std::string* refusal = nullptr);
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
