#include "platform/file_modes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/regular_file.h"

namespace orv::platform {

namespace {

int OpenCreatingAt(int directory, const char* name, int flags, uint32_t mode) {
  flags |= O_NOFOLLOW;
  const bool exclusive = (flags & O_EXCL) != 0;
  // A file that is there already is opened as it is, when it is a regular
  // file; one that vanishes in between is created after all.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = OpenRegularAt(directory, name, flags | O_CREAT | O_EXCL, mode);
    if (fd >= 0) {
      if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlinkat(directory, name, 0);
        errno = error;
        return -1;
      }
      return fd;
    }
    if (errno != EEXIST || exclusive) return -1;
    fd = OpenRegularAt(directory, name, flags & ~O_CREAT);
    if (fd >= 0 || errno != ENOENT) return fd;
  }
  return -1;
}

}  // namespace

int OpenHostCreating(const std::string& host, int flags, uint32_t mode) {
  return OpenCreatingAt(AT_FDCWD, host.c_str(), flags, mode);
}

int OpenOwnFileAt(int directory, const std::string& name, int flags, uint32_t mode) {
  // What is there is judged before anything is changed: it is truncated
  // only once it is known to be the user's.
  const bool truncate = (flags & O_TRUNC) != 0;
  flags &= ~O_TRUNC;
  const int fd = (flags & O_CREAT) != 0 ? OpenCreatingAt(directory, name.c_str(), flags, mode)
                                        : OpenRegularAt(directory, name.c_str(), flags | O_NOFOLLOW);
  if (fd < 0) {
    // A link, a pipe, a device or a directory: not a file of the user's.
    if (errno == ELOOP || errno == kNotRegularFileErrno || errno == EISDIR) errno = EPERM;
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  if (truncate && ::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int OpenOwnHostFile(const std::string& host, int flags, uint32_t mode) {
  return OpenOwnFileAt(AT_FDCWD, host, flags, mode);
}

namespace {

// What else a file must be besides a regular file of the owner's or root's.
enum class Guard { kOwner, kWriters, kLinks };

std::string FileFault(int fd, const std::string& directory, Guard guard) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return "it cannot be examined";
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  // The directory's owner is the installation's user, whoever runs this
  // (root checking a user's installation, say); one that cannot be looked
  // at leaves this user.
  struct stat holder;
  const uid_t owner = ::stat(directory.c_str(), &holder) == 0 ? holder.st_uid : ::geteuid();
  // A file the writer appends to may also be its own user's: one it made
  // in a directory another user lends it (a shared temporary directory).
  const bool writers_own = guard == Guard::kLinks && st.st_uid == ::geteuid();
  if (st.st_uid != owner && st.st_uid != 0 && !writers_own) {
    return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  }
  if (guard == Guard::kWriters && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string((st.st_mode & S_IWOTH) != 0 ? "other users" : "the members of its group") +
           " may write it (mode " + mode + ")";
  }
  if (guard == Guard::kLinks && st.st_nlink != 1) {
    return "another name reaches it too (" + std::to_string(st.st_nlink) + " links)";
  }
  return "";
}

}  // namespace

std::string ForeignFileFault(int fd, const std::string& directory) {
  return FileFault(fd, directory, Guard::kOwner);
}

std::string UnguardedFileFault(int fd, const std::string& directory) {
  return FileFault(fd, directory, Guard::kWriters);
}

std::string OwnFileFault(int fd, const std::string& directory) {
  return FileFault(fd, directory, Guard::kLinks);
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
  const int fd = OpenOwnHostFile(host, O_WRONLY | O_CREAT | O_TRUNC, mode);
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
