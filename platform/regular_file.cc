/*
 * Opens files and judges them by their open descriptor, so the file checked is the one handed out.
 * OpenRegular is OpenRegularAt from the working directory. Callers can sort a failure with
 * IsRefusedPlace and name the obstacle with NonRegularPlace, both in the system's error numbering.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"

namespace orv::platform {
namespace {

// Takes O_NONBLOCK off again. F_SETFL changes only the status flags
// (O_APPEND, O_NONBLOCK, ...) and ignores the others, so the flags of the
// opening serve as they are: one system call, not two, on the way of every
// opening of a database file.
bool Blocking(int fd, int flags) { return ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0; }

}  // namespace

int OpenRegularAt(int directory, const char* name, int flags, unsigned mode, FileNames names) {
  const bool truncate = (flags & O_TRUNC) != 0;
  const bool nonblocking = (flags & O_NONBLOCK) != 0;
  // The caller's wishes for O_TRUNC and O_NONBLOCK were saved above, because both bits are changed
  // here for the opening itself.
  flags = (flags & ~O_TRUNC) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd;
  do {
    fd = ::openat(directory, name, flags, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  int error = 0;
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFileErrno;
  } else if (names == FileNames::kSole && st.st_nlink != 1) {
    error = kOtherNamesErrno;
  } else if (!nonblocking && !Blocking(fd, flags)) {
    // Truncation comes last, so a file refused by an earlier check keeps its contents. With
    // O_RDONLY the wish to truncate is dropped without an error.
    error = errno;
  } else if (truncate && (flags & O_ACCMODE) != O_RDONLY && ::ftruncate(fd, 0) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::close(fd);
    // Set after close, which may overwrite errno.
    errno = error;
    return -1;
  }
  return fd;
}

int OpenRegular(const std::string& host_path, int flags, unsigned mode, FileNames names) {
  return OpenRegularAt(AT_FDCWD, host_path.c_str(), flags, mode, names);
}

bool IsRefusedPlace(uint32_t system_errno) {
  return system_errno == ToSystemErrno(kNotRegularFileErrno) ||
         system_errno == ToSystemErrno(EISDIR) || system_errno == ToSystemErrno(ELOOP) ||
         system_errno == ToSystemErrno(kOtherNamesErrno);
}

std::string NonRegularPlace(const std::string& host_path, uint32_t* system_errno) {
  struct stat st;
  // A failed lstat, whatever its cause, also gives "", and `system_errno` is then not written.
  if (::lstat(host_path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return "";
  int refusal = kNotRegularFileErrno;
  const char* what = "a device";
  if (S_ISDIR(st.st_mode)) {
    refusal = EISDIR;
    what = "a directory";
  } else if (S_ISLNK(st.st_mode)) {
    refusal = ELOOP;
    what = "a symbolic link";
  } else if (S_ISFIFO(st.st_mode)) {
    what = "a FIFO";
  } else if (S_ISSOCK(st.st_mode)) {
    what = "a socket";
  }
  *system_errno = ToSystemErrno(refusal);
  return what;
}

ssize_t ReadRegularAt(int fd, void* buffer, size_t length, uint64_t offset) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < length) {
    // Each round asks for the rest only: of 100 bytes at offset 50, a first read of 60 leaves 40
    // to read at offset 110.
    const ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace orv::platform
