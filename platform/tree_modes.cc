#include "platform/tree_modes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace orv::platform {
namespace {

// Guards against a tree deeper than any installation holds.
constexpr int kMostDepth = 64;

class Walk {
 public:
  Walk(const std::function<TreeVisit(const TreeEntry&)>& wanted,
       std::vector<TreeModeChange>* changes)
      : wanted_(wanted), changes_(changes) {}

  // The directory open at `fd` (owned here), found at `path`.
  void Directory(int fd, const std::string& path, int depth) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      Unread(path, 0, errno);
      ::close(fd);
      return;
    }
    if (!Judge(path, true, st, [fd](uint32_t mode) { return ::fchmod(fd, mode); }) ||
        depth >= kMostDepth) {
      ::close(fd);
      return;
    }
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
      Unread(path, st.st_mode, errno);
      ::close(fd);
      return;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    if (errno != 0) Unread(path, st.st_mode, errno);
    std::sort(names.begin(), names.end());
    const int dir = ::dirfd(listing);
    for (const std::string& name : names) {
      const std::string inner = path.empty() ? name : path + "/" + name;
      // What is judged is what was opened, never followed: a name given
      // to another file (a link to one outside the tree) meanwhile turns
      // neither the judgement nor the change onto it.
      const int at = ::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (at < 0) {
        if (errno != ENOENT) Unread(inner, 0, errno);
        continue;
      }
      if (::fstat(at, &st) != 0) {
        ::close(at);
        continue;
      }
      if (S_ISDIR(st.st_mode)) {
        // Reopened for listing from the very directory that was judged.
        const int sub = ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (sub >= 0) {
          Directory(sub, inner, depth + 1);
        } else {
          const int error = errno;
          // Its mode is still looked at, and mended where it may be.
          if (Judge(inner, true, st, [at](uint32_t mode) { return ChmodOpened(at, mode); })) {
            Unread(inner, st.st_mode, error);
          }
        }
      } else if (S_ISREG(st.st_mode)) {
        Judge(inner, false, st, [at](uint32_t mode) { return ChmodOpened(at, mode); });
      } else {
        // Shown, never changed: a link's mode means nothing, and the mode
        // of a FIFO or a device is not the programs' to give.
        Judge(inner, false, st, [](uint32_t) { return 0; }, Special(st.st_mode));
      }
      ::close(at);
    }
    ::closedir(listing);
  }

 private:
  // Gives the entry the mode asked for; whether to descend into it.
  template <class SetMode>
  bool Judge(const std::string& path, bool directory, const struct stat& st, SetMode set,
             const char* special = "") {
    TreeEntry entry;
    entry.path = path;
    entry.directory = directory;
    entry.mode = static_cast<uint32_t>(st.st_mode & 07777);
    entry.owner = static_cast<uint32_t>(st.st_uid);
    entry.links = static_cast<uint64_t>(st.st_nlink);
    entry.special = special;
    const TreeVisit visit = wanted_(entry);
    if (!entry.special.empty()) return false;
    if (visit.mode && *visit.mode != entry.mode) {
      TreeModeChange change{path, entry.mode, *visit.mode, 0};
      if (set(static_cast<mode_t>(*visit.mode)) != 0) change.error = errno;
      changes_->push_back(change);
    }
    return visit.descend;
  }

  // A directory the walk could not look into.
  void Unread(const std::string& path, mode_t mode, int error) {
    TreeModeChange change{path, static_cast<uint32_t>(mode & 07777),
                          static_cast<uint32_t>(mode & 07777), error};
    change.unread = true;
    changes_->push_back(change);
  }

  static const char* Special(mode_t mode) {
    if (S_ISLNK(mode)) return "symbolic link";
    if (S_ISFIFO(mode)) return "FIFO";
    if (S_ISSOCK(mode)) return "socket";
    return "device";
  }

  // chmod of what a descriptor opened without following (O_PATH), through
  // the kernel's name for the descriptor, which names that very file.
  static int ChmodOpened(int fd, uint32_t mode) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::chmod(self.c_str(), static_cast<mode_t>(mode));
  }

  const std::function<TreeVisit(const TreeEntry&)>& wanted_;
  std::vector<TreeModeChange>* changes_;
};

}  // namespace

bool MendTreeModes(const std::string& root,
                   const std::function<TreeVisit(const TreeEntry&)>& wanted,
                   std::vector<TreeModeChange>* changes) {
  // The root is the directory the caller names, also through a link.
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  Walk(wanted, changes).Directory(fd, "", 0);
  return true;
}

}  // namespace orv::platform
