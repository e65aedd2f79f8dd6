#include "platform/own_directory_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file_modes.h"
#include "platform/host_path.h"
#include "platform/place_walk.h"
#include "platform/private_directory.h"
#include "platform/regular_file.h"

namespace orv::platform {
namespace {

int Refused(const std::string& fault, std::string* why) {
  if (why != nullptr) *why = fault;
  errno = EACCES;
  return -1;
}

}  // namespace

int OpenOwnDirectory(std::string_view path, bool make, std::string* why) {
  std::string host;
  if (!ToHostPath(path, &host)) return -1;
  if (make) return OpenPrivateDirectory(host, why);
  int fd;
  do {
    fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno != ELOOP && errno != ENOTDIR) return -1;
    // Something other than a directory: say what.
    bool absent = false;
    const std::string fault = PrivateDirectoryRefusal(host, &absent);
    if (absent) return -1;
    return Refused(fault.empty() ? "it is not a directory" : fault, why);
  }
  struct stat st;
  const std::string fault = ::fstat(fd, &st) == 0 ? PrivateDirectoryFault(st) : "it cannot be examined";
  if (!fault.empty()) {
    ::close(fd);
    return Refused(fault, why);
  }
  return fd;
}

int OpenSharedDirectory(std::string_view path, std::string_view installation, std::string* why) {
  std::string host, owner_host;
  struct stat owner;
  if (!ToHostPathAsNamed(path, &host) || !ToHostPath(installation, &owner_host)) return -1;
  if (::stat(owner_host.c_str(), &owner) != 0) return -1;
  // A relative name leads wherever the program that reads it was started.
  if (host.empty() || host[0] != '/') {
    return Refused("it is not named from the root of a drive, so it would lie wherever the "
                   "program was started",
                   why);
  }
  const int fd = OpenDirectoryWalking(host, owner.st_uid, why);
  if (fd < 0) return -1;
  struct stat st;
  std::string fault = ::fstat(fd, &st) == 0 ? DirectoryFault(st, owner.st_uid, 0)
                                            : "it cannot be examined";
  if (fault.empty()) {
    fault = ForeignWritersFault(st, owner.st_gid);
    // The jobs do what the installation's group asks of them (its members
    // write the control database that names the directory), so they work
    // only in a directory the user gave to that group: another
    // installation's history, the same user's but closed to this group or
    // shared with another, is left alone however closed it is. Where two
    // installations share one group, that group holds both already.
    if (fault.empty() && st.st_gid != owner.st_gid) {
      fault = "its group (gid " + std::to_string(st.st_gid) +
              ") is not the installation's group (gid " + std::to_string(owner.st_gid) +
              "), so it is not a history directory of this installation";
    }
    // One made before the installation directory was given its group
    // (chgrp without -R) is the installation's all the same, and given
    // that group it is used.
    if (!fault.empty() && (st.st_mode & S_IWOTH) == 0) {
      fault += "; when it is this installation's own, give it the installation's group: chgrp " +
               std::to_string(owner.st_gid) + " " + host;
    }
  }
  if (!fault.empty()) {
    ::close(fd);
    return Refused(fault, why);
  }
  return fd;
}

int HoldSharedDirectory(std::string_view path, std::string_view installation, std::string* why) {
  std::string fault;
  const int fd = OpenSharedDirectory(path, installation, &fault);
  int error = errno;
  std::string host;
  int hold = 0;
  if (fd >= 0 && ToHostPathAsNamed(path, &host)) {
    hold = HoldHostDirectory(host, fd);
    if (hold == 0) {
      // Nothing wrong with the directory: this computer's /proc cannot
      // stand for what was opened.
      error = EOPNOTSUPP;
      fault = "/proc/self/fd, through which the programs work in what they judged, does not "
              "lead to it on this computer";
    }
  } else if (fd >= 0) {
    error = errno;
    ::close(fd);
  }
  if (hold == 0 && why != nullptr) {
    *why = !fault.empty() ? fault : std::string(std::strerror(error));
  }
  errno = error;
  return hold;
}

bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

int CreateNewFileAt(int directory, std::string_view name, uint32_t mode) {
  if (!IsPlainFileName(name)) {
    errno = EINVAL;
    return -1;
  }
  // O_EXCL fails on whatever holds the name, a dangling link too.
  return OpenOwnFileAt(directory, std::string(name), O_RDWR | O_CREAT | O_EXCL, mode);
}

int OpenFileReadAt(int directory, std::string_view name) {
  if (!IsPlainFileName(name)) {
    errno = EINVAL;
    return -1;
  }
  const int fd = OpenRegularAt(directory, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0 && (errno == kNotRegularFileErrno || errno == EISDIR)) errno = EPERM;
  return fd;
}

bool StatFileAt(int directory, std::string_view name, FileInfo* info) {
  if (!IsPlainFileName(name)) {
    errno = EINVAL;
    return false;
  }
  struct stat st;
  if (::fstatat(directory, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  FileInfoFromStat(st, info);
  return true;
}

bool RemoveFileAt(int directory, std::string_view name) {
  if (!IsPlainFileName(name)) {
    errno = EINVAL;
    return false;
  }
  return ::unlinkat(directory, std::string(name).c_str(), 0) == 0;
}

int RemakePlantedFile(const std::string& host, uint32_t mode) {
  const size_t slash = host.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "." : host.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? host : host.substr(slash + 1);
  if (!IsPlainFileName(name)) {
    errno = EINVAL;
    return -1;
  }
  const int held = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (held < 0) return -1;
  struct stat place;
  struct stat there;
  int error = EPERM;
  int fd = -1;
  // Only the user's own directory: elsewhere the name may be someone
  // else's to keep, whatever it holds.
  if (::fstat(held, &place) == 0 && S_ISDIR(place.st_mode) && place.st_uid == ::geteuid() &&
      ::fstatat(held, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
      (S_ISLNK(there.st_mode) || (S_ISREG(there.st_mode) && there.st_nlink > 1))) {
    if (::unlinkat(held, name.c_str(), 0) != 0) {
      error = errno;
    } else {
      fd = OpenOwnFileAt(held, name, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, mode);
      error = errno;
    }
  }
  ::close(held);
  if (fd < 0) errno = error;
  return fd;
}

}  // namespace orv::platform
