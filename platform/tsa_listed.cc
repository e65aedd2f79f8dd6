/*
 * Remembers the directories a walk lists and, at its end, finds those that hold entries the
 * caller's test reports as unseen. Add stores each directory's identity, change time and parent
 * index; Changed goes through the records in the order they were added, reopens the tree from the
 * base and compares. Where the change time moved or cannot be relied on, CountUnseen reads the
 * directory again and puts each entry to the caller's test. Records must be added depth first, a
 * directory's first subdirectory right after it, because Changed keeps a directory open only when
 * the next record is its child.
 */
#include "platform/tsa_listed.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace orv::platform {
namespace {

// Sole owner of a file descriptor, -1 for none; a move leaves the source at -1, so that each
// descriptor is closed once.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// A directory beneath `parent` (`name` empty: `parent` itself), opened for
// listing without following a link.
Descriptor OpenDirectory(int parent, const std::string& name) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  return Descriptor(::openat(parent, name.empty() ? "." : name.c_str(), name.empty() ? flags : flags | O_NOFOLLOW));
}

int StatAt(int parent, const std::string& name, struct stat* st) {
  if (name.empty()) return ::fstat(parent, st);
  return ::fstatat(parent, name.c_str(), st, AT_SYMLINK_NOFOLLOW);
}

bool Before(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

// The coarse clock is the one Linux file systems commonly stamp change times from; a finer clock
// could read later than the stamp of a change made after it, and Add would then take that stamp
// for settled.
struct timespec TsaListedDirectories::Now() {
  struct timespec now = {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

uint32_t TsaListedDirectories::Add(uint32_t parent, const std::string& name, const struct stat& st,
                                   const struct timespec& before) {
  // The second field is set when the change time is not earlier than `before`: a later change in
  // the same clock tick could leave the same stamp. With `before` 100.004, a stamp of 100.004 sets
  // it and 100.000 does not.
  Listed d{parent,
           !Before(st.st_ctim, before),
           static_cast<int64_t>(st.st_ctim.tv_sec),
           static_cast<uint32_t>(st.st_ctim.tv_nsec),
           static_cast<uint64_t>(st.st_dev),
           static_cast<uint64_t>(st.st_ino),
           parent == kNone ? std::string() : name};
  listed_.push_back(std::move(d));
  return static_cast<uint32_t>(listed_.size() - 1);
}

std::vector<std::string> TsaListedDirectories::PathOf(uint32_t index,
                                                      const std::vector<std::string>& base_components) const {
  std::vector<std::string> reversed;
  // Climbs to the base, whose own name is left out since base_components already holds it: "c" in
  // "b" in the base {"a"} gives c, b, then a, b, c.
  for (uint32_t at = index; at != kNone && listed_[at].parent != kNone; at = listed_[at].parent) {
    reversed.push_back(listed_[at].name);
  }
  std::vector<std::string> path = base_components;
  path.insert(path.end(), reversed.rbegin(), reversed.rend());
  return path;
}

uint32_t TsaListedDirectories::CountUnseen(int dir, std::vector<std::string> components,
                                           const Unseen& unseen) const {
  // A second open of the same directory, since closedir closes its descriptor while the caller
  // still needs `dir`.
  const int walk = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (walk < 0) return 0;
  DIR* d = ::fdopendir(walk);  // closedir closes it
  if (d == nullptr) {
    ::close(walk);
    return 0;
  }
  // A slot for the entry's name, overwritten for each entry.
  components.emplace_back();
  uint32_t found = 0;
  for (;;) {
    struct dirent* e = ::readdir(d);
    if (e == nullptr) break;
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone again
    components.back() = name;
    if (unseen(components, st, dir) && found < UINT32_MAX) ++found;
  }
  ::closedir(d);
  return found;
}

std::vector<TsaListedDirectories::Missed> TsaListedDirectories::Changed(
    int base_parent, const std::string& base_leaf, const std::vector<std::string>& base_components,
    const Unseen& unseen) const {
  std::vector<Missed> changed;
  // The directories held open: the chain from the base to the directory
  // looked at last (a directory is opened only when one listed beneath it
  // follows; the others cost one look each).
  std::vector<std::pair<uint32_t, Descriptor>> chain;
  for (uint32_t i = 0; i < listed_.size(); ++i) {
    const Listed& d = listed_[i];
    int parent = base_parent;
    const std::string* name = &base_leaf;
    if (d.parent == kNone) {
      chain.clear();
    } else {
      // Drops the directories the walk had left: with the chain base, a and a next record beneath
      // the base, a is closed. A directory skipped below never enters the chain, so its
      // descendants are skipped here too.
      size_t at = chain.size();
      while (at > 0 && chain[at - 1].first != d.parent) --at;
      if (at == 0) continue;  // its parent is no longer where it was listed
      chain.resize(at);
      parent = chain.back().second.get();
      name = &d.name;
    }
    const bool holds_next = i + 1 < listed_.size() && listed_[i + 1].parent == i;
    Descriptor dir;
    struct stat st;
    if (holds_next) {
      dir = OpenDirectory(parent, *name);
      if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0) continue;
    } else if (StatAt(parent, *name, &st) != 0) {
      continue;
    }
    if (!S_ISDIR(st.st_mode) || static_cast<uint64_t>(st.st_dev) != d.device ||
        static_cast<uint64_t>(st.st_ino) != d.inode) {
      continue;  // another directory, or none, holds its name now
    }
    // A racy record is read again even when its stamp is equal.
    const bool moved = d.racy || static_cast<int64_t>(st.st_ctim.tv_sec) != d.ctime ||
                       static_cast<uint32_t>(st.st_ctim.tv_nsec) != d.ctime_ns;
    if (moved) {
      if (dir.get() < 0) dir = OpenDirectory(parent, *name);
      if (dir.get() >= 0) {
        const uint32_t missed = CountUnseen(dir.get(), PathOf(i, base_components), unseen);
        // A change time also moves on a removal or a mode change, so a directory without unseen
        // entries is not named.
        if (missed > 0) changed.push_back({PathOf(i, base_components), missed});
      }
    }
    if (holds_next) chain.emplace_back(i, std::move(dir));
  }
  return changed;
}

}  // namespace orv::platform
