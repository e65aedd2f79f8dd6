#include "platform/device_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/env_var.h"
#include "platform/file_modes.h"
#include "platform/files.h"
#include "platform/private_directory.h"
#include "platform/share_mode.h"

namespace orv::platform {
namespace {

constexpr uint32_t kForever = 0xFFFFFFFFu;
constexpr uint32_t kRetryMillis = 10;
// Win32 numbers for the host failures a lock file can meet.
constexpr uint32_t kWinPathNotFound = 3;
constexpr uint32_t kWinAccessDenied = 5;
constexpr uint32_t kWinTooManyOpenFiles = 4;
constexpr uint32_t kWinGenFailure = 31;

std::mutex base_mutex;
std::string lock_base;

// The reservation is an exclusive lock on one byte past any data the lock
// file could hold (platform/share_mode.h), not a writer's lock on its data:
// a program that reads the file under a read lock over its data (a backup
// of the installation's volume) neither meets a reservation as a writer nor
// holds up the next one while it reads.
struct flock ReservationLock(short type) { return SentinelByteLock(type, kDeviceReservationByte); }

uint32_t Win32Error(int host_errno) {
  switch (host_errno) {
    case ENOENT:
    case ENOTDIR:
      return kWinPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return kWinAccessDenied;
    case EMFILE:
    case ENFILE:
      return kWinTooManyOpenFiles;
    default:
      return kWinGenFailure;
  }
}

}  // namespace

bool IsSafeLockName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
  });
}

void SetDeviceLockBase(const std::string& installation_directory) {
  std::lock_guard<std::mutex> hold(base_mutex);
  lock_base = installation_directory;
}

std::string DeviceLockDirectory() {
  if (auto dir = GetEnvironment("ORV_LOCKDIR"); dir && !dir->empty()) return *dir;
  std::lock_guard<std::mutex> hold(base_mutex);
  return lock_base.empty() ? std::string("locks") : lock_base + "/locks";
}

bool DeviceLockDirectoryRefused(std::string* refusal) {
  refusal->clear();
  const int dir = OpenPrivateDirectory(DeviceLockDirectory(), refusal);
  // Every lock is a file made in it: a directory that cannot be written (a
  // read-only installation) would fail each reservation.
  if (dir >= 0 && ::faccessat(dir, ".", W_OK, AT_EACCESS) != 0) {
    *refusal = std::string("it cannot be written (") + std::strerror(errno) + ")";
  }
  if (dir >= 0) ::close(dir);
  return !refusal->empty();
}

std::optional<std::string> ReadLockDirectoryFile(const std::string& name, size_t most) {
  if (!IsSafeLockName(name)) return std::nullopt;
  const int dir = OpenPrivateDirectory(DeviceLockDirectory());
  if (dir < 0) return std::nullopt;
  const int fd = OpenOwnFileAt(dir, name, O_RDONLY, 0);
  ::close(dir);
  if (fd < 0) return std::nullopt;
  std::string text(most, '\0');
  size_t got = 0;
  while (got < most) {
    const ssize_t n = ::read(fd, text.data() + got, most - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  return text;
}

bool ReplaceLockDirectoryFile(const std::string& name, const std::string& text) {
  if (!IsSafeLockName(name)) {
    errno = EINVAL;
    return false;
  }
  const int dir = OpenPrivateDirectory(DeviceLockDirectory());
  if (dir < 0) return false;
  // The new file's name is the file's own with ".new": the caller holds the
  // lock that goes with the file, so a file of that name is one a writer
  // that died left behind.
  const std::string fresh = name + ".new";
  (void)::unlinkat(dir, fresh.c_str(), 0);
  const int fd = OpenOwnFileAt(dir, fresh, O_WRONLY | O_CREAT | O_EXCL, kOwnFileMode);
  bool written = fd >= 0 && WriteFile(fd, text.data(), text.size());
  if (written && ::fsync(fd) != 0) written = false;
  if (fd >= 0 && ::close(fd) != 0) written = false;
  if (written && ::renameat(dir, fresh.c_str(), dir, name.c_str()) != 0) written = false;
  const int error = errno;
  if (!written && fd >= 0) (void)::unlinkat(dir, fresh.c_str(), 0);
  ::close(dir);
  errno = error;
  return written;
}

bool DeviceLockHandle::Open(std::string_view name, uint32_t* win32_error, std::string* refusal) {
  Close();
  if (!IsSafeLockName(name)) {
    *win32_error = kWinInvalidName;
    return false;
  }
  // The locks and their directory are the installation's user's alone:
  // whoever can open a lock file can hold it.
  const int dir = OpenPrivateDirectory(DeviceLockDirectory(), refusal);
  if (dir < 0) {
    *win32_error = Win32Error(errno);
    return false;
  }
  fd_ = OpenOwnFileAt(dir, std::string(name), O_RDWR | O_CREAT, kOwnFileMode);
  const int error = errno;
  ::close(dir);
  if (fd_ < 0) {
    *win32_error = Win32Error(error);
    return false;
  }
  *win32_error = 0;
  return true;
}

DeviceLockWait DeviceLockHandle::TryAcquire() {
  if (fd_ < 0) return DeviceLockWait::kFailed;
  struct flock lock = ReservationLock(F_WRLCK);
  if (::fcntl(fd_, F_OFD_SETLK, &lock) == 0) return DeviceLockWait::kAcquired;
  return (errno == EAGAIN || errno == EACCES) ? DeviceLockWait::kBusy : DeviceLockWait::kFailed;
}

DeviceLockWait DeviceLockHandle::Acquire(uint32_t milliseconds) {
  Clock& clock = CurrentClock();
  const uint64_t start = clock.MonotonicMillis();
  for (;;) {
    const DeviceLockWait result = TryAcquire();
    if (result != DeviceLockWait::kBusy) return result;
    const uint64_t waited = clock.MonotonicMillis() - start;
    if (milliseconds != kForever && waited >= milliseconds) return result;
    uint32_t slice = kRetryMillis;
    if (milliseconds != kForever) {
      slice = static_cast<uint32_t>(std::min<uint64_t>(slice, milliseconds - waited));
    }
    clock.SleepMillis(slice);
  }
}

void DeviceLockHandle::Release() {
  if (fd_ < 0) return;
  struct flock lock = ReservationLock(F_UNLCK);
  (void)::fcntl(fd_, F_OFD_SETLK, &lock);
}

void DeviceLockHandle::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace orv::platform
