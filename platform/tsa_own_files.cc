#include "platform/tsa_own_files.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

#include "platform/test_failpoint.h"
#include "platform/unpredictable_name.h"

namespace orv::platform {
namespace {

constexpr const char* kKindStub = "stub";
constexpr const char* kKindTemporary = "temp";
// The mark's value is short text; anything longer is not a mark.
constexpr size_t kMarkLargest = 320;

constexpr size_t kRandomDigits = 16;

// Tests stand a name someone made first in the service's way: every name
// drawn is this one (ORV_TEST_FORESEEN_NAMES, 16 hexadecimal digits).
const char* ForeseenSuffix() {
  static const char* const suffix = [] {
    const char* text = std::getenv("ORV_TEST_FORESEEN_NAMES");
    return text != nullptr && std::strlen(text) == kRandomDigits ? text : nullptr;
  }();
  return suffix;
}

std::string MarkText(TsaOwnKind kind, uint64_t inode, const std::string& name) {
  return std::string(kind == TsaOwnKind::kStub ? kKindStub : kKindTemporary) + " " +
         std::to_string(inode) + " " + name;
}

struct Mark {
  std::string kind;
  uint64_t inode = 0;
  std::string name;
};

// The mark of an open file, when it has a well-formed one.
bool ReadMark(int fd, Mark* mark) {
  char value[kMarkLargest + 1] = {};
  const ssize_t n = ::fgetxattr(fd, kTsaOwnMark, value, kMarkLargest);
  if (n <= 0) return false;
  const std::string text(value, static_cast<size_t>(n));
  const size_t first = text.find(' ');
  if (first == std::string::npos) return false;
  const size_t second = text.find(' ', first + 1);
  if (second == std::string::npos || second == first + 1) return false;
  mark->kind = text.substr(0, first);
  const std::string digits = text.substr(first + 1, second - first - 1);
  if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 20) return false;
  errno = 0;
  mark->inode = std::strtoull(digits.c_str(), nullptr, 10);
  if (errno != 0) return false;
  mark->name = text.substr(second + 1);
  return true;
}

// Opens the entry without following a link, without waiting on a device or
// a FIFO, and only when it is still the regular file `expected` (when
// given). -1 otherwise.
int OpenRegular(int dir, const std::string& leaf, const struct stat* expected, struct stat* st) {
  const int fd = ::openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode) ||
      (expected != nullptr && (st->st_ino != expected->st_ino || st->st_dev != expected->st_dev))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string TsaNewTemporaryName(const std::string& leaf) {
  std::string name = kTsaTemporaryPrefix;
  name += ForeseenSuffix() != nullptr ? std::string(ForeseenSuffix()) : UnpredictableSuffix();
  if (!leaf.empty() && name.size() + 1 + leaf.size() <= NAME_MAX) name += "-" + leaf;
  return name;
}

namespace {

// The earlier form ".orv-restore-<digits>-<digits>" (a process number and a
// count), which carries no name.
bool EarlierAsideName(const std::string& name, size_t prefix) {
  const size_t dash = name.find('-', prefix);
  if (dash == std::string::npos || dash == prefix || dash + 1 == name.size()) return false;
  const auto digits = [&](size_t from, size_t to) {
    if (to - from > 20) return false;
    for (size_t i = from; i < to; ++i) {
      if (name[i] < '0' || name[i] > '9') return false;
    }
    return true;
  };
  return digits(prefix, dash) && digits(dash + 1, name.size());
}

}  // namespace

bool TsaParseAsideName(const std::string& name, std::string* own, bool* earlier) {
  const size_t prefix = std::strlen(kTsaTemporaryPrefix);
  if (name.compare(0, prefix, kTsaTemporaryPrefix) != 0) return false;
  if (EarlierAsideName(name, prefix)) {
    if (own != nullptr) own->clear();
    if (earlier != nullptr) *earlier = true;
    return true;
  }
  if (name.size() < prefix + kRandomDigits) return false;
  for (size_t i = prefix; i < prefix + kRandomDigits; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  std::string carried;
  if (name.size() > prefix + kRandomDigits) {
    if (name[prefix + kRandomDigits] != '-') return false;
    carried = name.substr(prefix + kRandomDigits + 1);
    if (carried.empty() || carried == "." || carried == ".." || carried.find('/') != std::string::npos) {
      return false;
    }
  }
  if (own != nullptr) *own = std::move(carried);
  if (earlier != nullptr) *earlier = false;
  return true;
}

int TsaTemporary::Create(int dir, const std::string& leaf) {
  Discard();
  dir_ = dir;
  leaf_ = leaf;
  int fd = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  if (fd < 0) {
    // No unnamed files here: named at once, marked in the next call. A
    // writer killed between the two leaves a file no one can tell is ours.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      std::string name = TsaNewTemporaryName(leaf_);
      fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        name_ = std::move(name);
        named_ = true;
      } else if (errno != EEXIST) {
        return errno;
      }
    }
    if (fd < 0) return EEXIST;
  }
  fd_ = fd;
  // Held for as long as the writer has it open: a scan that meets it named
  // tells a live writer's temporary from a dead one's by this lock.
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd_, F_OFD_SETLK, &lock) != 0) {
    const int error = errno;
    Discard();
    return error;
  }
  if (named_) return SetMark(TsaOwnKind::kTemporary);
  return 0;
}

int TsaTemporary::SetMark(TsaOwnKind kind) {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return errno;
  const std::string value = MarkText(kind, static_cast<uint64_t>(st.st_ino), name_);
  if (::fsetxattr(fd_, kTsaOwnMark, value.data(), value.size(), 0) != 0) return errno;
  return 0;
}

int TsaTemporary::Name(TsaOwnKind kind) {
  if (fd_ < 0) return EBADF;
  if (named_) return SetMark(kind);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name_ = TsaNewTemporaryName(leaf_);
    // The mark names the name before the name exists: a temporary is never
    // named without its mark.
    if (int error = SetMark(kind); error != 0) {
      name_.clear();
      return error;
    }
    int rc = ::linkat(fd_, "", dir_, name_.c_str(), AT_EMPTY_PATH);
    if (rc != 0 && (errno == ENOENT || errno == EPERM)) {
      // Without the right to link by descriptor: through its /proc name.
      const std::string self = "/proc/self/fd/" + std::to_string(fd_);
      rc = ::linkat(AT_FDCWD, self.c_str(), dir_, name_.c_str(), AT_SYMLINK_FOLLOW);
    }
    if (rc == 0) {
      named_ = true;
      FailpointReach("tsa-temporary-named");
      return 0;
    }
    const int error = errno;
    name_.clear();
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

void TsaTemporary::Discard() {
  if (named_ && !name_.empty() && dir_ >= 0 && fd_ >= 0) {
    // Only while the name is still this file's: what a trade of names left
    // under it may be a user's.
    struct stat own, there;
    if (::fstat(fd_, &own) == 0 && ::fstatat(dir_, name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        own.st_ino == there.st_ino && own.st_dev == there.st_dev) {
      ::unlinkat(dir_, name_.c_str(), 0);
    }
  }
  name_.clear();
  named_ = false;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

// The mark of the entry `leaf` of `dir`, in the state `st`, when it is a
// stub the service wrote (its mark names it).
bool OwnStubMark(int dir, const std::string& leaf, const struct stat& st, Mark* mark) {
  if (!S_ISREG(st.st_mode) || st.st_size != 0 || leaf.empty()) return false;
  struct stat opened;
  const int fd = OpenRegular(dir, leaf, &st, &opened);
  if (fd < 0) return false;
  const bool stub = ReadMark(fd, mark) && mark->kind == kKindStub &&
                    mark->inode == static_cast<uint64_t>(opened.st_ino) && opened.st_size == 0;
  ::close(fd);
  return stub;
}

}  // namespace

bool TsaIsOwnStub(int dir, const std::string& leaf, const struct stat& st) {
  Mark mark;
  return OwnStubMark(dir, leaf, st, &mark);
}

TsaTemporaryState TsaTemporaryOf(int dir, const std::string& name) {
  if (name.compare(0, std::strlen(kTsaTemporaryPrefix), kTsaTemporaryPrefix) != 0) {
    return TsaTemporaryState::kNotOurs;
  }
  struct stat st;
  const int fd = OpenRegular(dir, name, nullptr, &st);
  if (fd < 0) return TsaTemporaryState::kNotOurs;
  Mark mark;
  TsaTemporaryState state = TsaTemporaryState::kNotOurs;
  // Its mark names this very file under this very name: only the service
  // named it so (a stub of a user's file of such a name records another).
  if (ReadMark(fd, &mark) && (mark.kind == kKindStub || mark.kind == kKindTemporary) &&
      mark.inode == static_cast<uint64_t>(st.st_ino) && mark.name == name) {
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    state = ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? TsaTemporaryState::kLeftOver
                                                 : TsaTemporaryState::kInUse;
  }
  ::close(fd);
  return state;
}

bool TsaPassOverTemporary(int dir, const std::string& name) {
  switch (TsaTemporaryOf(dir, name)) {
    case TsaTemporaryState::kNotOurs:
      return false;
    case TsaTemporaryState::kLeftOver:
      // No writer holds it, and none can come back to it: only the writer
      // that made it knew it.
      ::unlinkat(dir, name.c_str(), 0);
      return true;
    case TsaTemporaryState::kInUse:
      return true;
  }
  return false;
}

namespace {

// Whether the user `uid` may rename entries of the directory `directory`
// (write and search, as its owner, a member of its group or another).
bool MayRenameIn(uid_t uid, const struct stat& directory) {
  if (uid == 0) return true;
  const mode_t rights = S_IWOTH | S_IXOTH;
  if (uid == directory.st_uid) return (directory.st_mode & (S_IWUSR | S_IXUSR)) == (S_IWUSR | S_IXUSR);
  std::vector<char> buffer(16384);
  struct passwd entry, *found = nullptr;
  bool member = false;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    std::vector<gid_t> groups(256);
    int count = static_cast<int>(groups.size());
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) >= 0) {
      member = std::find(groups.begin(), groups.begin() + count, directory.st_gid) != groups.begin() + count;
    }
  }
  if (member) return (directory.st_mode & (S_IWGRP | S_IXGRP)) == (S_IWGRP | S_IXGRP);
  return (directory.st_mode & rights) == rights;
}

std::string UserText(uid_t uid) {
  std::vector<char> buffer(16384);
  struct passwd entry, *found = nullptr;
  std::string text = "uid " + std::to_string(uid);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    text = std::string(found->pw_name) + " (" + text + ")";
  }
  return text;
}

}  // namespace

std::vector<TsaAside> TsaPutAsidesBack(int dir, const struct stat& directory, const std::vector<std::string>& names,
                                       uid_t volume_owner, const TsaOwnNameRecords& records) {
  std::vector<TsaAside> result(names.size());
  std::vector<struct stat> states(names.size());
  // The aside files of each own name, for the rule on two of one name.
  std::map<std::string, std::vector<size_t>> by_own;
  for (size_t i = 0; i < names.size(); ++i) {
    TsaAside& aside = result[i];
    std::string own;
    bool earlier = false;
    struct stat& st = states[i];
    if (!TsaParseAsideName(names[i], &own, &earlier)) continue;
    if (::fstatat(dir, names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // A temporary of the service's (in use, or one a walk removes) holds no
    // user's data.
    if (TsaTemporaryOf(dir, names[i]) != TsaTemporaryState::kNotOurs) continue;
    aside.own = own;
    aside.earlier_form = earlier;
    aside.file_owner = st.st_uid;
    aside.directory_owner = directory.st_uid;
    if (own.empty()) {
      aside.state = TsaAside::State::kOwnNameUnknown;
    } else if (st.st_uid != volume_owner && st.st_uid != directory.st_uid) {
      aside.state = TsaAside::State::kNotTheOwners;
      aside.owner_may_rename = MayRenameIn(st.st_uid, directory);
    } else {
      aside.state = TsaAside::State::kNotPutBack;  // decided below
      by_own[own].push_back(i);
    }
  }
  for (const auto& [own, group] : by_own) {
    const TsaOwnNameRecord record = records(own);
    for (size_t i : group) {
      TsaAside& aside = result[i];
      const struct stat& st = states[i];
      struct stat there;
      if (::fstatat(dir, own.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
        // Whatever holds the name now took it after this file left it.
        aside.state = TsaAside::State::kOwnNameTaken;
        Mark mark;
        if (OwnStubMark(dir, own, there, &mark)) {
          // A stub is first named as the file it trades names with is named
          // after: the one put in this file's place names this very name.
          aside.there = mark.name == names[i] ? TsaAside::There::kItsStub : TsaAside::There::kAnotherStub;
        }
        continue;
      }
      if (!record.known) {
        aside.state = TsaAside::State::kNameHistoryUnknown;
      } else if (record.recorded != nullptr && record.recorded->inode != static_cast<uint64_t>(st.st_ino)) {
        aside.state = TsaAside::State::kOtherRecorded;
      } else if (group.size() > 1) {
        aside.state = TsaAside::State::kAnotherAside;
      } else if (::renameat2(dir, names[i].c_str(), dir, own.c_str(), RENAME_NOREPLACE) == 0) {
        aside.state = TsaAside::State::kPutBack;
      } else {
        aside.error = errno;
        aside.state = aside.error == EEXIST ? TsaAside::State::kOwnNameTaken : TsaAside::State::kNotPutBack;
      }
    }
  }
  return result;
}

std::string TsaAsideWhy(const TsaAside& aside) {
  // What the user does with it, where that is the user's to settle. The
  // whole fits an error text of the service (255 characters).
  const std::string settle = "; compare the two and keep the one wanted under the name (mv)";
  const std::string rename = "; mv it there if it is wanted under its own name";
  switch (aside.state) {
    case TsaAside::State::kNone:
    case TsaAside::State::kPutBack:
      return "";
    case TsaAside::State::kOwnNameTaken:
      switch (aside.there) {
        case TsaAside::There::kItsStub:
          return "its own name holds the stub that took it as it was set aside, which holds no data: mv this file "
                 "over the stub to have its data under its own name";
        case TsaAside::There::kAnotherStub:
          return "its own name holds a stub written later for another file that had the name after this one, so "
                 "that one is the later at the name (its data archived)" + settle;
        case TsaAside::There::kAnotherFile:
          break;
      }
      return "another file took its own name as this one was set aside or after, and has it, so that one is the "
             "later at the name" + settle;
    case TsaAside::State::kOtherRecorded:
      return "its own name is free, but the last record under it (a backup's or a migration's) is of another file, "
             "and which of the two is newer is not known" + rename;
    case TsaAside::State::kAnotherAside:
      return "another file set aside for the same name is beside it, and which went aside last is not known, so "
             "neither gets the name" + settle;
    case TsaAside::State::kNameHistoryUnknown:
      return "its own name is free, but what was recorded under it cannot be read here, so whether another file "
             "had it since is not known" + rename;
    case TsaAside::State::kOwnNameUnknown:
      return aside.earlier_form
                 ? "an earlier version of the target service gave it this name, which does not carry its own; "
                   "the file it belongs to is in the same directory"
                 : "its own name was too long to be carried in this name; the file it belongs to is in the same "
                   "directory";
    case TsaAside::State::kNotTheOwners:
      return "it is neither the volume owner's nor its directory owner's file, so it is not renamed for another "
             "user" +
             (aside.owner_may_rename
                  ? std::string("; its owner, ") + UserText(aside.file_owner) + ", may rename it there"
                  : std::string("; its owner, ") + UserText(aside.file_owner) +
                        ", may not rename it in this directory, so root or the directory's owner, " +
                        UserText(aside.directory_owner) + ", must settle it");
    case TsaAside::State::kNotPutBack:
      return std::string("giving it its own name back failed: ") + std::strerror(aside.error) + rename;
  }
  return "";
}

}  // namespace orv::platform
