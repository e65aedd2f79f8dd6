// Open-file-description locks (F_OFD_SETLK) on the whole of a file: the
// kernel ties them to the open file, so they end with the process that holds
// them however it ends, and two opens in one process conflict like two
// processes.
#pragma once

#include <fcntl.h>

namespace orv::platform {

// A lock request of `type` (F_RDLCK, F_WRLCK or F_UNLCK) over the whole
// file, however long it grows.
inline struct flock WholeFileLock(short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  lock.l_pid = 0;  // must be 0 for open-file-description locks
  return lock;
}

// Gives back whatever lock the open file `fd` holds on the whole file.
inline void ReleaseWholeFileLock(int fd) {
  struct flock lock = WholeFileLock(F_UNLCK);
  (void)::fcntl(fd, F_OFD_SETLK, &lock);
}

}  // namespace orv::platform
