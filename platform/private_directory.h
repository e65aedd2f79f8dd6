// Directories that hold what only this user may reach: sockets that carry
// commands, service registrations.
//
// A place of its own is the directory a setting names, else one under the
// user's runtime directory, else one in /tmp named with the user's number.
// A directory is used only when it is this user's own, not reached through
// a symbolic link, and closed to everyone else (no group or other bits); a
// missing one is made so. Header-only: the family's messaging library, which
// does not link the platform layer, uses it too.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Makes the directory (exactly 0700) when it is missing; true when it is
// this user's own directory, closed to others. errno is EACCES when a
// directory is there that does not qualify.
inline bool EnsurePrivateDirectory(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // Exactly 0700, whatever the umask took away.
    if (::chmod(dir.c_str(), 0700) != 0) return false;
  } else if (errno != EEXIST) {
    return false;
  }
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    errno = EACCES;
    return false;
  }
  return true;
}

}  // namespace orv::platform
