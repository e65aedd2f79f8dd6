#include "platform/share_mode.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/regular_file.h"

namespace orv::platform {
namespace {

// Sentinel bytes, as offsets from kShareSentinelBase.
enum Sentinel : off_t {
  kHasRead = 0,
  kHasWrite = 1,
  kDeniesRead = 2,
  kDeniesWrite = 3,
};

struct Bits {
  bool read;
  bool write;
};

Bits AccessBits(FileAccess access) {
  return {access != FileAccess::kWrite, access != FileAccess::kRead};
}

Bits DenyBits(FileShare share) {
  return {share == FileShare::kExclusive, share != FileShare::kDenyNone};
}

// Publishes one of our bytes as a shared lock. A foreign exclusive lock on a
// sentinel byte counts as a conflict.
int Publish(int fd, Sentinel byte) {
  struct flock lock = SentinelByteLock(F_RDLCK, byte);
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
  return (errno == EAGAIN || errno == EACCES) ? EACCES : errno;
}

// Looks for any lock on the byte held by another open file description.
// Returns 0 when there is none, EACCES when there is, another errno when the
// probe itself fails.
int Probe(int fd, Sentinel byte) {
  struct flock lock = SentinelByteLock(F_WRLCK, byte);
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return errno;
  return lock.l_type == F_UNLCK ? 0 : EACCES;
}

// Publishes this open's access and denials, then checks that no other open
// denies our access and that no other open has an access we deny.
int ClaimShare(int fd, FileAccess access, FileShare share) {
  const Bits has = AccessBits(access);
  const Bits denies = DenyBits(share);
  const struct {
    bool wanted;
    Sentinel publish;
    Sentinel probe;
  } steps[] = {
      {has.read, kHasRead, kDeniesRead},
      {has.write, kHasWrite, kDeniesWrite},
      {denies.read, kDeniesRead, kHasRead},
      {denies.write, kDeniesWrite, kHasWrite},
  };
  for (const auto& step : steps) {
    if (!step.wanted) continue;
    if (int err = Publish(fd, step.publish); err != 0) return err;
  }
  // Probing starts only once every byte is published.
  for (const auto& step : steps) {
    if (!step.wanted) continue;
    if (int err = Probe(fd, step.probe); err != 0) return err;
  }
  return 0;
}

ShareOpenResult Fail(int host_errno, bool share_conflict) {
  errno = host_errno;
  return {-1, ToSystemErrno(host_errno), share_conflict};
}

}  // namespace

ShareOpenResult OpenWithShare(const std::string& host_path, int open_flags, mode_t perm,
                              FileAccess access, FileShare share, FileNames names) {
  const bool truncate = (open_flags & O_TRUNC) != 0;
  if (truncate && access == FileAccess::kRead) return Fail(EINVAL, false);

  int flags = open_flags & ~(O_ACCMODE | O_TRUNC);
  flags |= access == FileAccess::kRead ? O_RDONLY : O_RDWR;
  // The shared files are the databases, their journals and lock files: a
  // FIFO or a device in their place neither holds nor serves the opening.
  const int fd = OpenRegular(host_path, flags, perm, names);
  if (fd < 0) return Fail(errno, false);

  if (int err = ClaimShare(fd, access, share); err != 0) {
    // Closing the only descriptor of the description drops what was
    // published.
    close(fd);
    return Fail(err, err == EACCES);
  }
  if (truncate && ftruncate(fd, 0) != 0) {
    int err = errno;
    close(fd);
    return Fail(err, false);
  }
  return {fd, 0, false};
}

void CloseShared(int fd) {
  // Linux releases the descriptor even when close() reports an error, so it
  // is never retried.
  if (fd >= 0) close(fd);
}

}  // namespace orv::platform
