/*
 * Creates an installation's directories and files so that each is new and owned by the running
 * user, and can undo this. Open comes first: it makes missing parents, checks ownership, sets the
 * mode and keeps a descriptor, the group and the names found there. MakeDirectories, CreateFile
 * and CopyIn then work from that descriptor, and a file can go only into the top directory or one
 * recorded in made_. TakeBack compares a new listing with the names Open kept, removes the
 * difference and ends the use of the object.
 */
#include "tools/inst/installation_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file_modes.h"
#include "platform/files.h"
#include "platform/place_walk.h"
#include "platform/regular_file.h"
#include "platform/test_failpoint.h"

namespace orv::tools {
namespace {

// O_NOFOLLOW makes the open fail when the last part of the name is a link, so a directory replaced
// by a link is not entered.
constexpr int kOpenDirectory = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The names in the directory `fd` (not "." and ".."); false when it cannot
// be read.
bool ListNames(int fd, std::vector<std::string>* names) {
  names->clear();
  // closedir closes the descriptor it was given, so it gets a copy and the caller's stays open.
  // The copy shares its read position with the original, hence the rewind: without it a second
  // listing would start at the end and find nothing.
  const int copy = ::dup(fd);
  if (copy < 0) return false;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return false;
  }
  ::rewinddir(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  ::closedir(dir);
  return true;
}

// Removes `name` in the directory `at` when it is this user's: a directory
// with what is this user's in it, through descriptors, so that nothing
// another user renames meanwhile leads the removal elsewhere. What another
// user owns is left, and so is the directory that holds it.
void RemoveOwn(int at, const std::string& name) {
  struct stat st;
  if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid()) {
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    ::unlinkat(at, name.c_str(), 0);
    return;
  }
  // The name may have come to mean something else since it was examined. The device and inode are
  // therefore compared below, and the contents are removed only if this is still the same
  // directory.
  const int fd = ::openat(at, name.c_str(), kOpenDirectory);
  if (fd < 0) return;
  struct stat opened;
  std::vector<std::string> names;
  if (::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
      ListNames(fd, &names)) {
    for (const std::string& inner : names) RemoveOwn(fd, inner);
  }
  ::close(fd);
  ::unlinkat(at, name.c_str(), AT_REMOVEDIR);
}

// Splits at slashes and drops empty parts: "a//b/" gives a and b, and "" gives none. The parts "."
// and ".." are kept, for MakeDirectories to refuse.
std::vector<std::string> Components(const std::string& relative) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= relative.size()) {
    size_t slash = relative.find('/', at);
    if (slash == std::string::npos) slash = relative.size();
    if (slash > at) parts.push_back(relative.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

}  // namespace

InstallationDirectory::~InstallationDirectory() {
  if (fd_ >= 0) ::close(fd_);
}

bool InstallationDirectory::Open(const std::string& path, std::string* error) {
  path_ = path;
  // The missing directories, topmost first, made for the installation.
  std::vector<std::string> missing;
  struct stat st;
  // Climbs from the path to the first ancestor that exists, putting each missing one in front: for
  // /srv/a/b with only /srv there, the list is /srv/a, /srv/a/b. The minimum length of 1 leaves
  // "/" after a top-level name, which ends the loop. lstat counts a dangling link as existing, so
  // it is not taken for a missing directory.
  for (std::string p = path; !p.empty() && p != "/" && ::lstat(p.c_str(), &st) != 0 && errno == ENOENT;
       p = p.substr(0, std::max<size_t>(p.find_last_of('/'), 1))) {
    missing.insert(missing.begin(), p);
  }
  for (const std::string& directory : missing) {
    if (!platform::MakeHostDirectory(directory, platform::kSharedDirectoryMode)) {
      *error = "cannot make " + directory + ": " + std::strerror(errno);
      return false;
    }
    // Recorded one at a time, so that TakeBack can remove those made before a later one failed.
    made_parents_.push_back(directory);
  }
  std::string why;
  const int walked = platform::OpenDirectoryWalking(path, ::geteuid(), &why);
  if (walked < 0) {
    *error = "cannot use " + path + ": " + (why.empty() ? std::strerror(errno) : why) +
             "; name the installation directory itself, reached through no link that another "
             "user could make or change";
    return false;
  }
  // Opened from the descriptor just walked to, not by path, so the directory in use is the one
  // that was checked.
  fd_ = ::openat(walked, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::close(walked);
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    *error = path + " belongs to another user (uid " + std::to_string(st.st_uid) +
             "): an installation is the user's that runs its programs; make its directory as "
             "that user (the group that is to share it may be any), or let orvinst make it";
    return false;
  }
  // What is there must be this user's: judged before the directory is
  // changed at all, and again once nobody else can rename what is there.
  const auto foreign_entries = [&]() -> bool {
    // Each call replaces before_, so what remains is the second listing, taken after the mode was
    // set; TakeBack spares the names in it.
    if (!ListNames(fd_, &before_)) {
      *error = "cannot read " + path + ": " + std::strerror(errno);
      return false;
    }
    std::string foreign;
    for (const std::string& name : before_) {
      struct stat entry;
      // The entry itself is examined, not what a link points to. One that vanished since the
      // listing is passed over.
      if (::fstatat(fd_, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
          entry.st_uid != ::geteuid()) {
        foreign += (foreign.empty() ? "" : ", ") + name + " (uid " + std::to_string(entry.st_uid) + ")";
      }
    }
    if (foreign.empty()) return true;
    *error = path + " holds what another user put there: " + foreign +
             ". orvinst makes the installation's files itself and takes nothing of another "
             "user's into it (a member of the directory's group could have put a file or a link "
             "in the place of one of them); remove these as root or their owner, and run "
             "orvinst again";
    return false;
  };
  if (!foreign_entries()) return false;
  // The group may add files to the installation directory, but the sticky
  // bit keeps it from renaming or removing what is the user's alone there
  // (the logs, traces, the hold file, the locks, the attachments of stored
  // statuses, the "backed up" marks). A set-group-ID bit the administrator
  // gave it stays: it hands the installation's group on to what is made in
  // it.
  group_ = st.st_gid;
  set_group_ = st.st_mode & S_ISGID;
  // With the set-group-ID bit kept, mode 1770 becomes 3770.
  if (::fchmod(fd_, static_cast<mode_t>(platform::kInstallationDirectoryMode) | set_group_) != 0) {
    *error = "cannot give " + path + " its mode 1770: " + std::strerror(errno);
    return false;
  }
  return foreign_entries();
}

// Compares text only and looks at no file. A false return leaves `relative` as it was; the
// directory itself gives an empty one.
bool InstallationDirectory::Within(const std::string& host, std::string* relative) const {
  if (host == path_) {
    relative->clear();
    return true;
  }
  // The closing slash keeps a sibling out: /srv/inst2 does not lie within /srv/inst. For "/" a
  // second slash would match no ordinary path.
  const std::string prefix = path_ == "/" ? "/" : path_ + "/";
  if (host.compare(0, prefix.size(), prefix) != 0) return false;
  *relative = host.substr(prefix.size());
  while (!relative->empty() && relative->back() == '/') relative->pop_back();
  return true;
}

std::string InstallationDirectory::Taken(const std::string& relative) const {
  return path_ + "/" + relative +
         " is there already, and orvinst did not make it: it makes every file and directory of "
         "the installation new and takes none that something else holds (a member of the "
         "directory's group could have put a file or a link there); remove it as root or its "
         "owner, and run orvinst again";
}

// Opens the top directory for an empty name, otherwise only a directory this object made. The name
// must be spelled as MakeDirectories recorded it, "a/b" and not "a//b". The descriptor returned is
// the caller's to close.
int InstallationDirectory::OpenMade(const std::string& relative, std::string* error) const {
  if (relative.empty()) {
    const int fd = ::dup(fd_);
    if (fd < 0) *error = std::string("cannot open ") + path_ + ": " + std::strerror(errno);
    return fd;
  }
  if (std::find(made_.begin(), made_.end(), relative) == made_.end()) {
    *error = Taken(relative);
    return -1;
  }
  const int fd = ::openat(fd_, relative.c_str(), kOpenDirectory);
  if (fd < 0) *error = "cannot open " + path_ + "/" + relative + ": " + std::strerror(errno);
  return fd;
}

// Walks down holding one descriptor at a time, making the parts not yet in made_ and opening the
// others. For "a/b" after "a", it opens a and makes b, recorded as "a/b". An empty name makes
// nothing and succeeds.
bool InstallationDirectory::MakeDirectories(const std::string& relative, uint32_t mode,
                                            std::string* error) {
  std::string done;
  int at = OpenMade("", error);
  if (at < 0) return false;
  for (const std::string& part : Components(relative)) {
    if (part == "." || part == "..") {
      ::close(at);
      *error = path_ + "/" + relative + " is not a plain name";
      return false;
    }
    done += (done.empty() ? "" : "/") + part;
    if (std::find(made_.begin(), made_.end(), done) == made_.end()) {
      platform::FailpointPause("orvinst-makes-", done);
      // Made for the user alone; the group gets access only once the group and mode are set below.
      if (::mkdirat(at, part.c_str(), 0700) != 0) {
        *error = errno == EEXIST ? Taken(done)
                                 : "cannot make " + path_ + "/" + done + ": " + std::strerror(errno);
        ::close(at);
        return false;
      }
      made_.push_back(done);
      const int made = ::openat(at, part.c_str(), kOpenDirectory);
      struct stat st;
      // The order matters: were the mode set before the group, the permissions would for a moment
      // go to whatever group the directory was born with. The -1 leaves the owner unchanged, and
      // fchown is skipped where the group is right already. fchmod gives the exact mode whatever
      // the umask: 0770 with the set-group-ID bit becomes 2770.
      const bool given =
          made >= 0 && ::fstat(made, &st) == 0 &&
          (st.st_gid == group_ || ::fchown(made, static_cast<uid_t>(-1), group_) == 0) &&
          ::fchmod(made, static_cast<mode_t>(mode) | set_group_) == 0;
      // Kept before the close below, which may change errno.
      const int fault = errno;
      ::close(at);
      at = made;
      if (!given) {
        *error = "cannot give " + path_ + "/" + done + " its mode and the installation's group: " +
                 std::strerror(fault);
        if (at >= 0) ::close(at);
        return false;
      }
      continue;
    }
    const int next = ::openat(at, part.c_str(), kOpenDirectory);
    ::close(at);
    if (next < 0) {
      *error = "cannot open " + path_ + "/" + done + ": " + std::strerror(errno);
      return false;
    }
    at = next;
  }
  ::close(at);
  return true;
}

// Returns a descriptor open for writing, which the caller closes, or -1 with `error` set. Files
// are not entered in made_, so asking for the same one twice is refused as taken.
int InstallationDirectory::CreateFile(const std::string& relative, uint32_t mode,
                                      std::string* error) {
  const size_t slash = relative.rfind('/');
  // "vtl/x" is split into vtl and x; a name without a slash has an empty holder, which means the
  // top directory.
  const std::string holder = slash == std::string::npos ? "" : relative.substr(0, slash);
  const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  const int at = OpenMade(holder, error);
  if (at < 0) return -1;
  platform::FailpointPause("orvinst-makes-", relative);
  // O_EXCL fails on any existing name, a link included. The file starts as 0600 and gets its final
  // mode through the descriptor, so the umask has no say in it.
  const int fd = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
  const int fault = errno;
  ::close(at);
  if (fd < 0) {
    *error = fault == EEXIST ? Taken(relative)
                             : "cannot make " + path_ + "/" + relative + ": " + std::strerror(fault);
    return -1;
  }
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    *error = "cannot give " + path_ + "/" + relative + " its mode: " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

bool InstallationDirectory::CopyIn(const std::string& source, const std::string& name,
                                   uint32_t mode, std::string* error) {
  const int in = platform::OpenRegular(source, O_RDONLY);
  if (in < 0) {
    *error = "cannot read " + source + ": " + std::strerror(errno);
    return false;
  }
  const int out = CreateFile(name, mode, error);
  bool copied = out >= 0;
  char buffer[65536];
  // `copied` is tested first, so nothing is read when the file could not be made. A count of 0
  // ends the copy, a negative one makes it fail.
  for (int64_t got; copied && (got = platform::ReadFile(in, buffer, sizeof buffer)) != 0;) {
    copied = got > 0 && platform::WriteFile(out, buffer, static_cast<size_t>(got));
  }
  const int fault = errno;
  ::close(in);
  if (out >= 0 && ::close(out) != 0) copied = false;
  // When CreateFile failed it has already written the error, which must not be replaced here.
  if (!copied && out >= 0) {
    *error = "cannot copy " + source + " to " + path_ + "/" + name + ": " + std::strerror(fault);
  }
  return copied;
}

void InstallationDirectory::TakeBack() {
  if (fd_ >= 0) {
    std::vector<std::string> now;
    if (ListNames(fd_, &now)) {
      for (const std::string& name : now) {
        // If before_ holds "notes" and the directory now holds "notes" and "vtl", only "vtl" is
        // removed, and of that only what this user owns.
        if (std::find(before_.begin(), before_.end(), name) == before_.end()) RemoveOwn(fd_, name);
      }
    }
    ::close(fd_);
    // Keeps the destructor from closing the descriptor a second time.
    fd_ = -1;
  }
  // Deepest first, as rmdir takes only an empty directory; a parent that still holds something
  // stays. This runs without an open descriptor too, since Open can fail after making parents.
  for (auto it = made_parents_.rbegin(); it != made_parents_.rend(); ++it) ::rmdir(it->c_str());
  made_.clear();
  made_parents_.clear();
}

}  // namespace orv::tools
