// Directories that hold what only this user may reach: sockets that carry
// commands, service registrations, locks, the virtual library.
//
// A place of its own is the directory a setting names, else one under the
// user's runtime directory, else one in /tmp named with the user's number.
// A directory is used only when it is this user's own, not reached through
// a symbolic link, and closed to everyone else (no group or other bits); a
// missing one is made so. Header-only: the family's messaging library, which
// does not link the platform layer, uses it too.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace orv::platform {

// The directory `setting` names when set and not empty, else
// $XDG_RUNTIME_DIR/<name>, else /tmp/<name>-<uid>.
inline std::string PerUserDirectory(const char* setting, const char* name) {
  const char* named = std::getenv(setting);
  if (named != nullptr && *named != '\0') return named;
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (run != nullptr && *run != '\0') return std::string(run) + "/" + name;
  return std::string("/tmp/") + name + "-" + std::to_string(geteuid());
}

// Why what `st` describes (not followed, if it is a link) is not a directory
// of the user `owner`, with none of the permission bits `closed` set: ""
// when it is one.
inline std::string DirectoryFault(const struct stat& st, uid_t owner, mode_t closed) {
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "it is not a directory";
  if (st.st_uid != owner) {
    return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  }
  if ((st.st_mode & closed) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("other users may reach it (mode ") + mode + ")";
  }
  return "";
}

// Why what `st` describes is not a directory of this user's own, closed to
// others: "" when it is one.
inline std::string PrivateDirectoryFault(const struct stat& st) {
  return DirectoryFault(st, ::geteuid(), 077);
}

// Why the directory `path` (not followed, if it is a link) is refused as a
// directory of this user's own, closed to others: "" when it is one, and ""
// when there is nothing there to judge (then `absent`, when given, is set,
// and errno says why: ENOENT for a missing directory).
inline std::string PrivateDirectoryRefusal(const std::string& path, bool* absent = nullptr) {
  struct stat st;
  const bool there = ::lstat(path.c_str(), &st) == 0;
  if (absent != nullptr) *absent = !there;
  return there ? PrivateDirectoryFault(st) : std::string();
}

// Makes the directory (exactly 0700) when it is missing; true when it is
// this user's own directory, closed to others. errno is EACCES when a
// directory is there that does not qualify, and `why` (when given) then
// says what is wrong with it.
inline bool EnsurePrivateDirectory(const std::string& dir, std::string* why = nullptr) {
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // Exactly 0700, whatever the umask took away.
    if (::chmod(dir.c_str(), 0700) != 0) return false;
  } else if (errno != EEXIST) {
    return false;
  }
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return false;
  const std::string fault = PrivateDirectoryFault(st);
  if (!fault.empty()) {
    if (why != nullptr) *why = fault;
    errno = EACCES;
    return false;
  }
  return true;
}

// The same, but the directory is opened, and what is judged is what was
// opened: a descriptor (O_DIRECTORY, close-on-exec) through which files
// are reached in the very directory that was judged, whatever is renamed
// meanwhile; -1 with errno (EACCES and `why` as above) otherwise.
inline int OpenPrivateDirectory(const std::string& dir, std::string* why = nullptr) {
  if (!EnsurePrivateDirectory(dir, why)) return -1;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A link put in its place since it was made or judged.
    if (errno == ELOOP || errno == ENOTDIR) {
      if (why != nullptr) *why = "it is a symbolic link";
      errno = EACCES;
    }
    return -1;
  }
  struct stat st;
  std::string fault = ::fstat(fd, &st) == 0 ? PrivateDirectoryFault(st) : "it cannot be examined";
  if (!fault.empty()) {
    ::close(fd);
    if (why != nullptr) *why = fault;
    errno = EACCES;
    return -1;
  }
  return fd;
}

}  // namespace orv::platform
