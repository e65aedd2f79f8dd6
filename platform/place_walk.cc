/*
 * Walks a path with a queue of its components: Split fills it, the loop takes names off its front,
 * and an accepted link puts its own components back ahead of the rest. The descriptor of the
 * directory reached, its stat data and its text for messages advance together, since a link is
 * judged against the directory that holds it. Failures after the first open end in Refuse, which
 * closes that descriptor. A separate check judges from stat data alone who else may add names.
 */
#include "platform/place_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <string>

namespace orv::platform {
namespace {

constexpr int kMostLinks = 40;  // as the kernel's own walk

int OpenPath(int at, const char* name) {
  int fd;
  do {
    // With O_PATH and O_NOFOLLOW a link is itself opened instead of failing, so the caller can
    // examine it and read its text.
    fd = ::openat(at, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Empty pieces are dropped, so "/a//b/" gives "a" and "b". With "c" still queued, a link to "x/y"
// put in front leaves "x", "y", "c".
void Split(const std::string& text, std::deque<std::string>* parts, bool in_front) {
  std::deque<std::string> found;
  size_t at = 0;
  while (at <= text.size()) {
    size_t slash = text.find('/', at);
    if (slash == std::string::npos) slash = text.size();
    if (slash > at) found.push_back(text.substr(at, slash - at));
    at = slash + 1;
  }
  if (in_front) {
    parts->insert(parts->begin(), found.begin(), found.end());
  } else {
    parts->insert(parts->end(), found.begin(), found.end());
  }
}

// Whether nobody but root and `owner` could have made the link `link` in
// the directory `holder`, or could put another in its place.
bool LinkOfTheOwners(const struct stat& link, const struct stat& holder, uid_t owner) {
  const auto trusted = [owner](uid_t uid) { return uid == 0 || uid == owner; };
  return trusted(link.st_uid) && trusted(holder.st_uid) &&
         ((holder.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (holder.st_mode & S_ISVTX) != 0);
}

int Refuse(int fd, int error, const std::string& fault, std::string* why) {
  if (fd >= 0) ::close(fd);
  if (why != nullptr && !fault.empty()) *why = fault;
  // Set after close, which may change errno itself.
  errno = error;
  return -1;
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

int OpenDirectoryWalking(const std::string& host, uid_t owner, std::string* why) {
  if (host.empty()) return Refuse(-1, ENOENT, "", nullptr);
  const bool rooted = host[0] == '/';
  int dir = OpenPath(AT_FDCWD, rooted ? "/" : ".");
  if (dir < 0) return -1;
  struct stat dir_st;
  if (::fstat(dir, &dir_st) != 0) return Refuse(dir, errno, "", nullptr);
  // Empty for the root, so that joining "/" and a name gives "/a" and not "//a".
  std::string walked = rooted ? "" : ".";
  std::deque<std::string> parts;
  Split(host, &parts, false);
  int links = 0;
  while (!parts.empty()) {
    const std::string name = parts.front();
    parts.pop_front();
    if (name == ".") continue;
    const int next = OpenPath(dir, name.c_str());
    if (next < 0) return Refuse(dir, errno, "", nullptr);
    struct stat st;
    if (::fstat(next, &st) != 0) {
      const int error = errno;
      ::close(next);
      return Refuse(dir, error, "", nullptr);
    }
    const std::string here = name == ".." ? walked + "/.." : walked + "/" + name;
    if (S_ISLNK(st.st_mode)) {
      if (parts.empty()) {
        ::close(next);
        return Refuse(dir, EACCES, "it is a symbolic link", why);
      }
      if (!LinkOfTheOwners(st, dir_st, owner)) {
        ::close(next);
        return Refuse(dir, EACCES,
                      here + " is a symbolic link that another user could make or change", why);
      }
      // The fortieth link is still followed; the next gives ELOOP, which also ends links that
      // point at each other.
      if (++links > kMostLinks) {
        ::close(next);
        return Refuse(dir, ELOOP, "", nullptr);
      }
      // The link's own text, read through what was judged.
      char target[4096];
      const ssize_t length = ::readlinkat(next, "", target, sizeof target - 1);
      const int error = errno;
      ::close(next);
      if (length <= 0) return Refuse(dir, length < 0 ? error : ENOENT, "", nullptr);
      const std::string text(target, static_cast<size_t>(length));
      Split(text, &parts, true);
      // A relative target goes on from dir, still the directory holding the link; an absolute one
      // starts over at the root. The text has at least one character here, as an empty read has
      // already returned.
      if (text[0] == '/') {
        ::close(dir);
        dir = OpenPath(AT_FDCWD, "/");
        if (dir < 0 || ::fstat(dir, &dir_st) != 0) return Refuse(dir, errno, "", nullptr);
        walked.clear();
      }
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      ::close(next);
      return Refuse(dir, ENOTDIR, "", nullptr);
    }
    ::close(dir);
    dir = next;
    dir_st = st;
    walked = here;
  }
  return dir;
}

// Mode 0775 with gid 100 passes when group is 100 and is refused when it is 200; mode 1777 is
// refused either way.
std::string ForeignWritersFault(const struct stat& st, gid_t group) {
  if ((st.st_mode & S_IWOTH) != 0) {
    return "other users may add names to it (mode " + ModeText(st.st_mode) + ")";
  }
  if ((st.st_mode & S_IWGRP) != 0 && st.st_gid != group) {
    return "the members of its group (gid " + std::to_string(st.st_gid) +
           ") may add names to it (mode " + ModeText(st.st_mode) +
           "), and that is not the installation's group (gid " + std::to_string(group) + ")";
  }
  return "";
}

}  // namespace orv::platform
