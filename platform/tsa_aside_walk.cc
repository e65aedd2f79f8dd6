/*
 * Walks a directory tree by descriptors and has the aside files in it put back under their own
 * names. For each directory the names are first collected in two lists, then the asides go to
 * TsaPutAsidesBack as one batch, and last the walk recurses into the subdirectories. The root's
 * owner, the record lookup and the callback pass unchanged through the recursion.
 */
#include "platform/tsa_aside_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace orv::platform {
namespace {

using Found = std::function<void(const std::string&, const std::string&, const TsaAside&)>;

// The directory open as `fd` (taken over), at `path`.
void Walk(int fd, const std::string& path, uid_t owner, const TsaOwnNameRecords& records, const Found& found) {
  std::vector<std::string> asides, directories;
  // closedir also closes the descriptor given to fdopendir, so the listing gets one of its own and
  // fd stays usable for the calls below.
  const int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (d == nullptr) {
    if (listing >= 0) ::close(listing);
    ::close(fd);
    return;
  }
  while (struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (e->d_type == DT_DIR) {
      directories.push_back(name);
    } else if (TsaParseAsideName(name, nullptr)) {
      asides.push_back(name);
    } else if (e->d_type == DT_UNKNOWN) {
      // Some file systems do not report the type; a stat that follows no link then decides.
      struct stat st;
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        directories.push_back(name);
      }
    }
  }
  ::closedir(d);
  struct stat directory;
  if (!asides.empty() && ::fstat(fd, &directory) == 0) {
    const std::vector<TsaAside> met = TsaPutAsidesBack(
        fd, directory, asides, owner, [&](const std::string& own) { return records(path + "/" + own); });
    for (size_t i = 0; i < asides.size(); ++i) {
      if (met[i].state != TsaAside::State::kNone) found(path, asides[i], met[i]);
    }
  }
  for (const std::string& name : directories) {
    // If the name has become a link since the listing, O_NOFOLLOW makes the open fail and the
    // entry is passed over.
    const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) Walk(sub, path + "/" + name, owner, records, found);
  }
  ::close(fd);
}

}  // namespace

bool TsaPutAsideBackUnder(const std::string& root, const TsaOwnNameRecords& records, const Found& found) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return false;
  }
  Walk(fd, root, st.st_uid, records, found);
  return true;
}

}  // namespace orv::platform
