#include "platform/tree_modes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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
    if (::fstat(fd, &st) != 0 ||
        !Judge(path, true, st, [fd](uint32_t mode) { return ::fchmod(fd, mode); }) ||
        depth >= kMostDepth) {
      ::close(fd);
      return;
    }
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
      ::close(fd);
      return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    const int dir = ::dirfd(listing);
    for (const std::string& name : names) {
      const std::string inner = path.empty() ? name : path + "/" + name;
      if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        const int sub = ::openat(dir, name.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) Directory(sub, inner, depth + 1);
      } else if (S_ISREG(st.st_mode)) {
        // Not followed should a link have taken the file's place since.
        Judge(inner, false, st, [dir, &name](uint32_t mode) {
          return ::fchmodat(dir, name.c_str(), mode, AT_SYMLINK_NOFOLLOW);
        });
      }
    }
    ::closedir(listing);
  }

 private:
  // Gives the entry the mode asked for; whether to descend into it.
  template <class SetMode>
  bool Judge(const std::string& path, bool directory, const struct stat& st, SetMode set) {
    TreeEntry entry;
    entry.path = path;
    entry.directory = directory;
    entry.mode = static_cast<uint32_t>(st.st_mode & 07777);
    entry.owner = static_cast<uint32_t>(st.st_uid);
    const TreeVisit visit = wanted_(entry);
    if (visit.mode && *visit.mode != entry.mode) {
      TreeModeChange change{path, entry.mode, *visit.mode, 0};
      if (set(static_cast<mode_t>(*visit.mode)) != 0) change.error = errno;
      changes_->push_back(change);
    }
    return visit.descend;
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
