#include "platform/file_modes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orv::platform {

int OpenHostCreating(const std::string& host, int flags, uint32_t mode) {
  flags |= O_CLOEXEC;
  const bool exclusive = (flags & O_EXCL) != 0;
  // A file that is there already is opened as it is; one that vanishes in
  // between is created after all.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd;
    do {
      fd = ::open(host.c_str(), flags | O_CREAT | O_EXCL, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(host.c_str());
        errno = error;
        return -1;
      }
      return fd;
    }
    if (errno != EEXIST || exclusive) return -1;
    do {
      fd = ::open(host.c_str(), flags & ~O_CREAT);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != ENOENT) return fd;
  }
  return -1;
}

bool MakeHostDirectory(const std::string& host, uint32_t mode) {
  if (::mkdir(host.c_str(), static_cast<mode_t>(mode)) != 0) return false;
  return ::chmod(host.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool MakeHostDirectories(const std::string& host, uint32_t mode) {
  struct stat st;
  if (::stat(host.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  const size_t slash = host.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeHostDirectories(host.substr(0, slash), mode)) {
    return false;
  }
  if (MakeHostDirectory(host, mode) || errno == EEXIST) return true;
  return false;
}

bool WriteHostFile(const std::string& host, const std::string& text, uint32_t mode) {
  const int fd = OpenHostCreating(host, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      errno = error;
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return ::close(fd) == 0;
}

}  // namespace orv::platform
