#include "platform/engine_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host_path.h"
#include "platform/regular_file.h"
#include "platform/share_mode.h"

namespace orv::platform {
namespace {

std::atomic<uint64_t> g_writes{0};

struct Failpoint {
  uint64_t limit = 0;  // K; 0 when unset or not understood
  bool disk_full = false;
};

Failpoint ParseFailpoint() {
  Failpoint point;
  const char* text = std::getenv("ORV_FAILPOINT_WRITES");
  if (text == nullptr || *text == '\0') return point;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text, &end, 10);
  if (end == nullptr || end == text) return point;
  if (std::string(end) == ":ENOSPC") {
    point.disk_full = true;
  } else if (*end != '\0') {
    return point;
  }
  point.limit = static_cast<uint64_t>(value);
  return point;
}

std::atomic<uint64_t> g_limit{0};
std::atomic<bool> g_disk_full{false};

// ORV_FAILPOINT_WRITES, read once (and again on request).
const Failpoint& LoadedFailpoint() {
  static const Failpoint loaded = [] {
    ReloadEngineFailpoint();
    return Failpoint{};
  }();
  return loaded;
}

// Counts a successful write; the crash-test seam ends the process after the
// K-th.
void CountWrite(uint64_t limit) {
  uint64_t count = g_writes.fetch_add(1) + 1;
  if (limit != 0 && !g_disk_full.load() && count == limit) ::_exit(kEngineFailpointExitCode);
}

}  // namespace

void ReloadEngineFailpoint() {
  Failpoint point = ParseFailpoint();
  g_disk_full.store(point.disk_full);
  g_limit.store(point.limit);
}

namespace {

FileShare ToFileShare(EngineShare share) {
  switch (share) {
    case EngineShare::kDenyNone:
      return FileShare::kDenyNone;
    case EngineShare::kDenyWrite:
      return FileShare::kDenyWrite;
    case EngineShare::kExclusive:
      break;
  }
  return FileShare::kExclusive;
}

EngineHandle OpenEngineFile(const char* path, EngineAccess access, EngineShare share,
                            FileNames names, bool* share_conflict) {
  if (share_conflict != nullptr) *share_conflict = false;
  std::string host;
  if (!ToHostPath(path, &host)) return kNoEngineHandle;
  // A database file is never reached through a symbolic link: the group
  // that shares the databases' directories could point its name at any file
  // of the user's, which an update would then write.
  ShareOpenResult r = OpenWithShare(
      host, O_NOFOLLOW, 0,
      access == EngineAccess::kReadOnly ? FileAccess::kRead : FileAccess::kReadWrite,
      ToFileShare(share), names);
  if (r.fd < 0 && share_conflict != nullptr) *share_conflict = r.share_conflict;
  return r.fd < 0 ? kNoEngineHandle : r.fd;
}

}  // namespace

EngineHandle EngineOpen(const char* path, EngineAccess access, EngineShare share,
                        bool* share_conflict) {
  return OpenEngineFile(path, access, share,
                        access == EngineAccess::kReadWrite ? FileNames::kSole : FileNames::kAny,
                        share_conflict);
}

EngineHandle EngineOpenJournal(const char* path, EngineAccess access) {
  return OpenEngineFile(path, access, EngineShare::kDenyNone, FileNames::kSole, nullptr);
}

EngineHandle EngineCreate(const char* path) {
  std::string host;
  if (!ToHostPath(path, &host)) return kNoEngineHandle;
  ShareOpenResult r =
      OpenWithShare(host, O_CREAT | O_EXCL, 0660, FileAccess::kReadWrite, FileShare::kDenyNone);
  if (r.fd < 0) return kNoEngineHandle;
  // Exactly owner and group, whatever the umask: the installation's group
  // shares the databases.
  (void)::fchmod(r.fd, 0660);
  return r.fd;
}

bool EngineReadAt(EngineHandle handle, uint32_t position, void* buffer, uint32_t length) {
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t offset = position;
  while (length > 0) {
    ssize_t got = ::pread(handle, out, length, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) {
      errno = 0;  // short: the file ends before the range
      return false;
    }
    out += got;
    offset += static_cast<uint64_t>(got);
    length -= static_cast<uint32_t>(got);
  }
  return true;
}

int64_t EngineReadUpTo(EngineHandle handle, uint64_t position, void* buffer, uint32_t length) {
  return ReadRegularAt(handle, buffer, length, position);
}

bool EngineWriteAt(EngineHandle handle, uint32_t position, const void* data, uint32_t length) {
  (void)LoadedFailpoint();
  const uint64_t limit = g_limit.load();
  if (limit != 0 && g_disk_full.load() && g_writes.load() >= limit) {
    // A full disk refuses the writes that need new space; bytes the file
    // already has can still be written.
    struct stat st;
    if (::fstat(handle, &st) != 0 || uint64_t{position} + length > uint64_t(st.st_size)) {
      errno = ENOSPC;
      return false;
    }
  }
  const auto* in = static_cast<const uint8_t*>(data);
  uint64_t offset = position;
  while (length > 0) {
    ssize_t put = ::pwrite(handle, in, length, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (put == 0) {
      errno = ENOSPC;
      return false;
    }
    in += put;
    offset += static_cast<uint64_t>(put);
    length -= static_cast<uint32_t>(put);
  }
  CountWrite(limit);
  return true;
}

namespace {

// Address space mapped beyond the file's size, so that a growing file is
// mapped again only now and then.
uint64_t MappingLength(uint64_t size) {
  const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  const uint64_t want = size + size / 2 + (uint64_t{256} << 10);
  return (want + page - 1) / page * page;
}

}  // namespace

bool EngineMapFile(EngineHandle handle, EngineMapping* mapping) {
  struct stat st;
  if (::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    EngineUnmapFile(mapping);
    return false;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const int flags = ::fcntl(handle, F_GETFL);
  const bool writable = flags >= 0 && (flags & O_ACCMODE) == O_RDWR;
  // The databases open their files for writing inside an update bracket
  // and for reading outside it: a mapping made for writing serves both, so
  // that its pages stay mapped from one opening to the next.
  const bool same = mapping->base != nullptr && (mapping->mapped_writable || !writable) &&
                    mapping->device == static_cast<uint64_t>(st.st_dev) &&
                    mapping->inode == static_cast<uint64_t>(st.st_ino);
  if (same && size <= mapping->length) {
    mapping->valid = size;  // never past the file's end, should it have shrunk
    mapping->writable = writable;
    return true;
  }
  EngineUnmapFile(mapping);
  const uint64_t length = MappingLength(size);
  // A mapping holds the open file description it was made from until it is
  // unmapped, and with it the description's sharing locks (share_mode.h).
  // It is made from a description of its own, without locks, so that it may
  // outlive the handle without keeping the file's sharing.
  const std::string own = "/proc/self/fd/" + std::to_string(handle);
  const int fd = ::open(own.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return false;
  void* base = ::mmap(nullptr, length, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                      fd, 0);
  ::close(fd);
  if (base == MAP_FAILED) return false;
  mapping->base = static_cast<uint8_t*>(base);
  mapping->length = length;
  mapping->valid = size;
  mapping->writable = writable;
  mapping->mapped_writable = writable;
  mapping->device = static_cast<uint64_t>(st.st_dev);
  mapping->inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

void EngineUnmapFile(EngineMapping* mapping) {
  if (mapping->base != nullptr) ::munmap(mapping->base, mapping->length);
  *mapping = EngineMapping{};
}

void EngineWriteMapped(EngineMapping* mapping, uint32_t position, const void* data,
                       uint32_t length) {
  (void)LoadedFailpoint();
  std::memcpy(mapping->base + position, data, length);
  CountWrite(g_limit.load());
}

namespace {

struct flock WriteLockRange(EngineLock lock) {
  struct flock range = {};
  range.l_type = lock == EngineLock::kNone     ? F_UNLCK
                 : lock == EngineLock::kShared ? F_RDLCK
                                               : F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = kShareSentinelBase + kEngineWriteLockByte;
  range.l_len = 1;
  range.l_pid = 0;  // open-file-description locks
  return range;
}

}  // namespace

bool EngineLockWrites(EngineHandle handle, EngineLock lock) {
  struct flock range = WriteLockRange(lock);
  for (;;) {
    if (::fcntl(handle, F_OFD_SETLKW, &range) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool EngineTryLockWrites(EngineHandle handle, EngineLock lock, bool* busy) {
  struct flock range = WriteLockRange(lock);
  *busy = false;
  for (;;) {
    if (::fcntl(handle, F_OFD_SETLK, &range) == 0) return true;
    if (errno == EAGAIN || errno == EACCES) {
      *busy = true;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

bool EngineTruncate(EngineHandle handle, uint64_t size) {
  for (;;) {
    if (::ftruncate(handle, static_cast<off_t>(size)) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool EngineFileSize(EngineHandle handle, uint64_t* size) {
  struct stat st;
  if (::fstat(handle, &st) != 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool EngineClose(EngineHandle handle) {
  // Linux releases the descriptor even when close() reports an error.
  int result = ::close(handle);
  return result == 0 || errno == EINTR;
}

bool EngineRemove(const char* path) {
  std::string host;
  if (!ToHostPath(path, &host)) return false;
  return ::unlink(host.c_str()) == 0;
}

bool EngineIsFileAt(EngineHandle handle, const char* path, bool sole) {
  std::string host;
  struct stat open_file = {};
  struct stat named = {};
  return ToHostPath(path, &host) && ::fstat(handle, &open_file) == 0 &&
         ::stat(host.c_str(), &named) == 0 && open_file.st_dev == named.st_dev &&
         open_file.st_ino == named.st_ino && (!sole || open_file.st_nlink == 1);
}

uint64_t EngineWriteCount() { return g_writes.load(); }

}  // namespace orv::platform
