#include "platform/tsa_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/place_walk.h"
#include "platform/private_directory.h"
#include "platform/regular_file.h"

namespace orv::platform {
namespace {

constexpr char kMagic[] = "ORVTSAS1";
constexpr size_t kMagicSize = 8;
constexpr size_t kRecordTail = 8 + 8 + 12 + 12 + 4;

void PutLe(std::string* out, uint64_t v, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}
uint64_t GetLe(const std::string& in, size_t pos, size_t bytes) {
  uint64_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(in[pos + i])) << (8 * i);
  return v;
}

// Opens the level `name` of the marks' place in `at` (whose path is
// `at_path`) as a directory of the user's own, closed to others, without
// following a link; with `make`, a missing one is made there first, exactly
// 0700. -1 with `why` (the level's path and what is wrong with it) and
// `absent` (nothing there) otherwise.
int OpenOwnLevel(int at, const std::string& at_path, const std::string& name, bool make,
                 bool* absent, std::string* why) {
  const std::string path = at_path + "/" + name;
  bool made = false;
  if (make) {
    made = ::mkdirat(at, name.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) {
      *why = path + ": " + std::strerror(errno);
      return -1;
    }
  }
  int fd;
  do {
    fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  struct stat st;
  std::string fault;
  if (fd < 0) {
    const int error = errno;
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      *absent = errno == ENOENT;
      *why = path + ": " + std::strerror(error);
      errno = error;
      return -1;
    }
    fault = PrivateDirectoryFault(st);
    if (fault.empty()) fault = std::strerror(error);
  } else if (::fstat(fd, &st) != 0) {
    fault = "it cannot be examined";
  } else if (made && ::fchmod(fd, 0700) != 0) {
    fault = std::strerror(errno);  // exactly 0700, whatever the umask took away
  } else if (made) {
    st.st_mode = (st.st_mode & ~07777) | 0700;
  }
  if (fault.empty()) fault = PrivateDirectoryFault(st);
  if (!fault.empty()) {
    if (fd >= 0) ::close(fd);
    *why = path + ": " + fault;
    errno = EACCES;
    return -1;
  }
  return fd;
}

// The marks' directory and the one that holds it (<installation>/tsa/<TSA>
// and <installation>/tsa) are the user's alone: marks that someone else
// could write would say which files need no backup, and a directory of
// theirs, or a link, could lead the writes anywhere. The installation
// directory is reached without following a link someone else could make or
// change (platform/place_walk.h), each of the two levels is judged as it is
// opened, and one is made (with `make`) only in a level already judged, so
// nothing is ever made through someone else's link. The descriptor of the
// marks' directory, or -1 with `why` and `absent` (the marks' directory,
// or the one that holds it, is not there; errno why).
int OpenMarksPlace(const std::string& directory, bool make, bool* absent, std::string* why) {
  *absent = false;
  const size_t leaf_at = directory.rfind('/');
  const size_t level_at = leaf_at == std::string::npos || leaf_at == 0
                              ? std::string::npos
                              : directory.rfind('/', leaf_at - 1);
  if (level_at == std::string::npos) {
    *why = directory + ": " + std::strerror(EINVAL);
    errno = EINVAL;
    return -1;
  }
  const std::string base = level_at == 0 ? "/" : directory.substr(0, level_at);
  const std::string level = directory.substr(level_at + 1, leaf_at - level_at - 1);
  const std::string leaf = directory.substr(leaf_at + 1);
  std::string fault;
  const int installation = OpenDirectoryWalking(base, ::geteuid(), &fault);
  if (installation < 0) {
    *why = base + ": " + (fault.empty() ? std::strerror(errno) : fault);
    return -1;
  }
  bool level_absent = false;
  const int holder =
      OpenOwnLevel(installation, level_at == 0 ? "" : base, level, make, &level_absent, why);
  const int level_error = errno;
  ::close(installation);
  if (holder < 0) {
    // No tsa/ directory either: nothing was marked.
    *absent = level_absent;
    errno = level_error;
    return -1;
  }
  const int place = OpenOwnLevel(holder, directory.substr(0, leaf_at), leaf, make, absent, why);
  const int error = errno;
  ::close(holder);
  errno = error;
  return place;
}

}  // namespace

std::string TsaMarksDirectory(const std::string& installation, const std::string& tsa) {
  return installation + "/tsa/" + tsa;
}

std::string TsaMarksFileName(const std::string& resource) {
  const std::string name = !resource.empty() && resource.back() == ':' ? resource.substr(0, resource.size() - 1)
                                                                        : resource;
  return name + ".state";
}

TsaIdentity TsaIdentityOf(const struct stat& st) {
  TsaIdentity id;
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<uint64_t>(st.st_size);
  id.mtime = st.st_mtim.tv_sec;
  id.mtime_ns = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  id.ctime = st.st_ctim.tv_sec;
  id.ctime_ns = static_cast<uint32_t>(st.st_ctim.tv_nsec);
  return id;
}

void TsaParseMarks(const std::string& bytes, TsaMarks* marks) {
  marks->clear();
  if (bytes.size() < kMagicSize || bytes.compare(0, kMagicSize, kMagic) != 0) return;
  size_t pos = kMagicSize;
  while (pos + 2 <= bytes.size()) {
    size_t length = GetLe(bytes, pos, 2);
    if (pos + 2 + length + kRecordTail > bytes.size()) return;
    std::string path = bytes.substr(pos + 2, length);
    pos += 2 + length;
    TsaMark mark;
    mark.identity.inode = GetLe(bytes, pos, 8);
    mark.identity.size = GetLe(bytes, pos + 8, 8);
    mark.identity.mtime = static_cast<int64_t>(GetLe(bytes, pos + 16, 8));
    mark.identity.mtime_ns = static_cast<uint32_t>(GetLe(bytes, pos + 24, 4));
    mark.identity.ctime = static_cast<int64_t>(GetLe(bytes, pos + 28, 8));
    mark.identity.ctime_ns = static_cast<uint32_t>(GetLe(bytes, pos + 36, 4));
    mark.when = static_cast<uint32_t>(GetLe(bytes, pos + 40, 4));
    pos += kRecordTail;
    (*marks)[path] = mark;
  }
}

std::string TsaEncodeMarks(const TsaMarks& marks) {
  std::string out(kMagic, kMagicSize);
  for (const auto& [path, mark] : marks) {
    if (path.size() > 0xFFFF) continue;
    PutLe(&out, path.size(), 2);
    out += path;
    PutLe(&out, mark.identity.inode, 8);
    PutLe(&out, mark.identity.size, 8);
    PutLe(&out, static_cast<uint64_t>(mark.identity.mtime), 8);
    PutLe(&out, mark.identity.mtime_ns, 4);
    PutLe(&out, static_cast<uint64_t>(mark.identity.ctime), 8);
    PutLe(&out, mark.identity.ctime_ns, 4);
    PutLe(&out, mark.when, 4);
  }
  return out;
}

bool TsaLoadMarks(const std::string& path, TsaMarks* marks) {
  marks->clear();
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash);
  // No directory yet: nothing was marked.
  bool absent = false;
  std::string why;
  const int place = OpenMarksPlace(directory, false, &absent, &why);
  if (place < 0) return absent && errno == ENOENT;
  // As every file of the system's places: a FIFO there does not hold the
  // reader, and a directory is no file of marks (not an empty one).
  const int fd = OpenRegularAt(place, path.substr(slash + 1).c_str(), O_RDONLY | O_NOFOLLOW);
  const int error = errno;
  ::close(place);
  if (fd < 0) return error == ENOENT;
  std::string bytes;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  TsaParseMarks(bytes, marks);
  return true;
}

bool TsaMarksPlace(const std::string& directory, std::string* why) {
  bool absent = false;
  std::string fault;
  const int place = OpenMarksPlace(directory, true, &absent, &fault);
  if (place >= 0) {
    ::close(place);
    return true;
  }
  if (why != nullptr) *why = fault;
  return false;
}

bool TsaSaveMarks(const std::string& directory, const std::string& file, const TsaMarks& marks,
                  std::string* why) {
  bool absent = false;
  std::string fault;
  const int place = OpenMarksPlace(directory, true, &absent, &fault);
  if (place < 0) {
    if (why != nullptr) *why = fault;
    return false;
  }
  const std::string target = directory + "/" + file;
  const std::string temporary = file + ".tmp" + std::to_string(::getpid());
  int fd = OpenRegularAt(place, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (why != nullptr) *why = directory + "/" + temporary + ": " + std::strerror(errno);
    ::close(place);
    return false;
  }
  std::string bytes = TsaEncodeMarks(marks);
  size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && ::renameat(place, temporary.c_str(), place, file.c_str()) != 0) ok = false;
  if (!ok) {
    if (why != nullptr) *why = target + ": " + std::strerror(errno);
    ::unlinkat(place, temporary.c_str(), 0);
  }
  ::close(place);
  return ok;
}

}  // namespace orv::platform
