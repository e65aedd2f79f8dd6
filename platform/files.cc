/*
 * Maps a path in the system's notation to a host path and makes the POSIX call on it, handing a
 * failure back as false, -1 or null. The calls that return a descriptor go through OpenMapped,
 * which picks the creating or the plain opening by O_CREAT. Streams take their own route in
 * OpenStream, because one that writes must land in a file the user owns. Status read by path and
 * by descriptor meets in FileInfoFromStat, so both fill the same fields alike.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/file_modes.h"
#include "platform/host_path.h"
#include "platform/regular_file.h"

namespace orv::platform {
namespace {

FileTime FromTimespec(const timespec& ts) {
  return FileTime{static_cast<int64_t>(ts.tv_sec), static_cast<uint32_t>(ts.tv_nsec)};
}

// mode counts only together with O_CREAT; the plain opening takes none, which is why OpenReadOnly
// can pass 0.
int OpenMapped(std::string_view path, int flags, uint32_t mode) {
  std::string host;
  if (!ToHostPath(path, &host)) return -1;
  // A file made here gets exactly its mode, whatever the umask.
  if ((flags & O_CREAT) != 0) return OpenHostCreating(host, flags, mode);
  return OpenRegular(host, flags);
}

}  // namespace

bool StatFile(std::string_view path, FileInfo* info) {
  std::string host;
  if (!ToHostPath(path, &host)) return false;
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return false;
  FileInfoFromStat(st, info);
  return true;
}

int CreateExclusive(std::string_view path, uint32_t mode) {
  return OpenMapped(path, O_RDWR | O_CREAT | O_EXCL, mode);
}

int OpenReadOnly(std::string_view path) { return OpenMapped(path, O_RDONLY, 0); }

int CreateTruncate(std::string_view path, uint32_t mode) {
  return OpenMapped(path, O_RDWR | O_CREAT | O_TRUNC, mode);
}

// Only an interrupted call is repeated. A short count goes back as it is, so a caller that needs
// the whole size must call again.
int64_t ReadFile(int fd, void* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<int64_t>(n);
    if (errno != EINTR) return -1;
  }
}

// write() may take only part of the data: with 10 bytes of which 6 are taken, p moves on by 6 and
// the next round writes the remaining 4. A size of 0 succeeds without a call.
bool WriteFile(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Without this exit a write that takes nothing would repeat for ever; since such a call sets
    // no errno, one is supplied.
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Not repeated on EINTR: Linux has released the descriptor by then, and a second close could hit
// one that another thread has just opened.
bool CloseFile(int fd) { return ::close(fd) == 0; }

bool RemoveFile(std::string_view path) {
  std::string host;
  return ToHostPath(path, &host) && ::unlink(host.c_str()) == 0;
}

bool MakeDirectory(std::string_view path, uint32_t mode) {
  std::string host;
  return ToHostPath(path, &host) && MakeHostDirectory(host, mode);
}

bool RemoveDirectory(std::string_view path) {
  std::string host;
  return ToHostPath(path, &host) && ::rmdir(host.c_str()) == 0;
}

bool SetFileTimes(std::string_view path, const FileTime& access, const FileTime& modification) {
  std::string host;
  if (!ToHostPath(path, &host)) return false;
  // utimensat() fixes the order: element 0 is the access time, element 1 the modification time.
  timespec times[2];
  times[0].tv_sec = static_cast<time_t>(access.seconds);
  times[0].tv_nsec = static_cast<long>(access.nanoseconds);
  times[1].tv_sec = static_cast<time_t>(modification.seconds);
  times[1].tv_nsec = static_cast<long>(modification.nanoseconds);
  return ::utimensat(AT_FDCWD, host.c_str(), times, 0) == 0;
}

void FileInfoFromStat(const struct stat& st, FileInfo* info) {
  info->type = S_ISDIR(st.st_mode) ? FileType::kDirectory
               : S_ISREG(st.st_mode) ? FileType::kFile
                                     : FileType::kOther;
  info->size = static_cast<uint64_t>(st.st_size);
  // The mask drops the file type bits and keeps the permissions with set-id and sticky bits:
  // 0100640 becomes 0640.
  info->mode = static_cast<uint32_t>(st.st_mode & 07777);
  info->access_time = FromTimespec(st.st_atim);
  info->modification_time = FromTimespec(st.st_mtim);
}

bool StatOpenFile(int fd, FileInfo* info) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  FileInfoFromStat(st, info);
  return true;
}

bool SetOpenFileTimes(int fd, const FileTime& access, const FileTime& modification) {
  timespec times[2];
  times[0].tv_sec = static_cast<time_t>(access.seconds);
  times[0].tv_nsec = static_cast<long>(access.nanoseconds);
  times[1].tv_sec = static_cast<time_t>(modification.seconds);
  times[1].tv_nsec = static_cast<long>(modification.nanoseconds);
  return ::futimens(fd, times) == 0;
}

bool CurrentDirectory(std::string* directory) {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) break;
    // Only ERANGE, a buffer too small, is worth another try. The size doubles from 4096 to at most
    // 1 MiB (eight doublings); a path that does not fit even then fails.
    if (errno != ERANGE || buffer.size() >= (1u << 20)) return false;
    buffer.resize(buffer.size() * 2);
  }
  *directory = HostDirectoryToSystem(buffer.data());
  return true;
}

std::FILE* OpenStream(std::string_view path, const char* mode) {
  std::string host;
  if (!ToHostPath(path, &host)) return nullptr;
  // A stream that may create its file ("w", "a", with or without "+")
  // creates it with exactly the owner's read and write, and writes only
  // into a file of the user's own: these are the user's logs, traces and
  // reports, never a link or another user's file put in their place.
  const std::string_view how(mode);
  const bool update = how.find('+') != std::string_view::npos;
  // Stays 0 for a mode that begins with neither w nor a, and 0 selects the opening of an existing
  // file: "r+" becomes O_RDWR there, while "a+" becomes O_CREAT | O_APPEND | O_RDWR.
  int flags = 0;
  if (!how.empty() && how[0] == 'w') flags = O_CREAT | O_TRUNC;
  if (!how.empty() && how[0] == 'a') flags = O_CREAT | O_APPEND;
  const int fd = flags == 0 ? OpenRegular(host, update ? O_RDWR : O_RDONLY)
                           : OpenOwnHostFile(host, flags | (update ? O_RDWR : O_WRONLY),
                                             kOwnFileMode);
  if (fd < 0) return nullptr;
  std::FILE* stream = ::fdopen(fd, mode);
  if (stream == nullptr) {
    // A failed fdopen() leaves the descriptor with this function, so it is closed here, with errno
    // kept across the close. On success the stream owns it.
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return stream;
}

bool CloseStream(std::FILE* stream) { return std::fclose(stream) == 0; }

}  // namespace orv::platform
