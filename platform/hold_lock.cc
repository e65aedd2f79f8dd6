#include "platform/hold_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_modes.h"

namespace orv::platform {
namespace {

constexpr size_t kMarkMost = 256;
// The hold covers the file's bytes (the mark among them) up to the gate's
// byte, far beyond any mark.
constexpr off_t kGateByte = off_t(1) << 40;

struct flock RangeLock(short type, off_t start, off_t length) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  lock.l_pid = 0;  // must be 0 for open-file-description locks
  return lock;
}
struct flock HoldLock(short type) { return RangeLock(type, 0, kGateByte); }
struct flock GateLock(short type) { return RangeLock(type, kGateByte, 1); }

}  // namespace

bool HoldLockFile::Open(const std::string& host_path, bool create) {
  Close();
  // The holder writes its mark into the file: only a file of the user's
  // own, never what a link put in its place leads to.
  fd_ = OpenOwnHostFile(host_path, O_RDWR | (create ? O_CREAT : 0), kOwnFileMode);
  return fd_ >= 0;
}

HoldKind HoldLockFile::TryTake(HoldKind kind) {
  if (fd_ < 0 || (kind != HoldKind::kShared && kind != HoldKind::kExclusive)) {
    return HoldKind::kFailed;
  }
  struct flock lock = HoldLock(kind == HoldKind::kShared ? F_RDLCK : F_WRLCK);
  if (::fcntl(fd_, F_OFD_SETLK, &lock) == 0) return HoldKind::kNone;
  if (errno != EAGAIN && errno != EACCES) return HoldKind::kFailed;
  const HoldKind holder = Holder();
  // A holder that went between the two calls: the caller tries again.
  return holder == HoldKind::kNone ? kind : holder;
}

HoldKind HoldLockFile::Holder() const {
  if (fd_ < 0) return HoldKind::kFailed;
  // A write lock conflicts with every lock of another description; the
  // kernel reports one of them, a write lock when there is one.
  struct flock lock = HoldLock(F_WRLCK);
  if (::fcntl(fd_, F_OFD_GETLK, &lock) != 0) return HoldKind::kFailed;
  if (lock.l_type == F_UNLCK) return HoldKind::kNone;
  return lock.l_type == F_WRLCK ? HoldKind::kExclusive : HoldKind::kShared;
}

void HoldLockFile::Release() {
  if (fd_ < 0) return;
  struct flock lock = HoldLock(F_UNLCK);
  (void)::fcntl(fd_, F_OFD_SETLK, &lock);
}

bool HoldLockFile::WaitGate(HoldKind kind) {
  if (fd_ < 0 || (kind != HoldKind::kShared && kind != HoldKind::kExclusive)) return false;
  struct flock lock = GateLock(kind == HoldKind::kShared ? F_RDLCK : F_WRLCK);
  int result;
  do {
    result = ::fcntl(fd_, F_OFD_SETLKW, &lock);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

void HoldLockFile::ReleaseGate() {
  if (fd_ < 0) return;
  struct flock lock = GateLock(F_UNLCK);
  (void)::fcntl(fd_, F_OFD_SETLK, &lock);
}

void HoldLockFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool HoldLockFile::WriteMark(const std::string& mark) {
  if (fd_ < 0 || ::ftruncate(fd_, 0) != 0) return false;
  size_t done = 0;
  while (done < mark.size()) {
    const ssize_t n = ::pwrite(fd_, mark.data() + done, mark.size() - done,
                               static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return ::fsync(fd_) == 0;
}

std::string HoldLockFile::ReadMark() const {
  if (fd_ < 0) return {};
  char buffer[kMarkMost];
  ssize_t n;
  do {
    n = ::pread(fd_, buffer, sizeof buffer, 0);
  } while (n < 0 && errno == EINTR);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

bool HoldLockFile::ClearMark() { return fd_ >= 0 && ::ftruncate(fd_, 0) == 0 && ::fsync(fd_) == 0; }

}  // namespace orv::platform
