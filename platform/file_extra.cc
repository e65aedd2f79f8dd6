/*
 * Opens files for reading through the share-mode layer, and tells whether a path names an open
 * descriptor's file by comparing device and inode numbers.
 */
#include "platform/file_extra.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/host_path.h"
#include "platform/share_mode.h"

namespace orv::platform {

int OpenReadShared(std::string_view path) {
  std::string host;
  if (!ToHostPath(path, &host)) return -1;
  return OpenWithShare(host, 0, 0, FileAccess::kRead, FileShare::kDenyNone).fd;
}

void CloseReadShared(int fd) { CloseShared(fd); }

bool IsSameFile(int fd, std::string_view path) {
  const int saved = errno;  // a probe; it must not disturb the caller's errno
  std::string host;
  struct stat by_fd, by_path;
  // The && chain compares the two structures only once both calls have filled them; an earlier
  // failure leaves same false.
  bool same = ToHostPath(path, &host) && ::fstat(fd, &by_fd) == 0 &&
              ::stat(host.c_str(), &by_path) == 0 && by_fd.st_dev == by_path.st_dev &&
              by_fd.st_ino == by_path.st_ino;
  errno = saved;
  return same;
}

}  // namespace orv::platform
