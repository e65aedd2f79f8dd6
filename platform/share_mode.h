// File sharing modes between handles and processes.
//
// The system's shared files (databases, their lock files) rely on the rule
// that an open states what it does with the file and what it denies to
// everybody else, and that a conflicting open fails with "access denied"
// (system errno 13) so that the caller's waiting loop can try again.
//
// Linux has no such rule, so it is built here from open-file-description
// locks (F_OFD_SETLK) on four sentinel bytes far past the end of the file,
// where real data never reaches:
//
//   base + 0  held (shared) by every open that reads
//   base + 1  held by every open that writes
//   base + 2  held by every open that denies reading to others
//   base + 3  held by every open that denies writing to others
//   base + 4  the record engine's write lock (platform/engine_file.h), not
//             a sharing byte: held exclusively by a writer while it changes
//             bytes, shared by a reader while it copies them
//   base + 5  a device's reservation (platform/device_lock.h) on its lock
//             file, not a sharing byte: held exclusively by the reserver
//
// An open first publishes its own bytes as shared locks and then probes the
// opposite bytes with F_OFD_GETLK, which sees every other open file
// description, in this process or any other. Publishing before probing means
// that of two incompatible racing opens at least one sees the other; both
// may fail (callers retry), but both never succeed.
//
// The kernel drops the locks when the last descriptor of the description is
// closed, including when the process dies. Every descriptor is O_CLOEXEC, so
// a spawned program never inherits one; callers must not dup() the
// descriptor or fork() without exec while holding it, or the sharing would
// outlive CloseShared(). Nothing else may take fcntl() locks on the sentinel
// range but the engine's write lock and a device's reservation (or on whole
// files opened through here).
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/regular_file.h"

namespace orv::platform {

// What the open does with the file.
enum class FileAccess { kRead, kWrite, kReadWrite };

// What the open denies to every other open of the same file.
enum class FileShare {
  kDenyNone,   // others may read and write
  kDenyWrite,  // others may read but not write
  kExclusive,  // others may neither read nor write
};

// Offset of the first sentinel byte.
inline constexpr off_t kShareSentinelBase = static_cast<off_t>(0x7FFF'FFFF'0000'0000LL);
// The record engine's write lock, as an offset from kShareSentinelBase.
inline constexpr off_t kEngineWriteLockByte = 4;
// A device's reservation, as an offset from kShareSentinelBase.
inline constexpr off_t kDeviceReservationByte = 5;

// An open-file-description lock request of `type` on the sentinel byte
// kShareSentinelBase + `byte`.
inline struct flock SentinelByteLock(short type, off_t byte) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kShareSentinelBase + byte;
  lock.l_len = 1;
  lock.l_pid = 0;  // must be 0 for open-file-description locks
  return lock;
}

struct ShareOpenResult {
  int fd = -1;                  // the descriptor, -1 on failure
  uint32_t error = 0;           // system errno numbering; 0 on success
  bool share_conflict = false;  // the failure is another open's sharing
};

// Opens `host_path` with the access and sharing given. Only a regular file
// is opened, and nothing in its place holds the opening
// (platform/regular_file.h).
//
// `open_flags` carries O_CREAT, O_EXCL, O_TRUNC, O_APPEND; any access bits
// in it are ignored (the access comes from `access`), O_CLOEXEC is always
// added. O_TRUNC is applied only after the sharing check has passed, so a
// refused open never truncates a file someone else holds; it needs write
// access (EINVAL otherwise). A write-only open is made read/write
// underneath, because a description must be readable to hold the shared
// sentinel locks; the sharing check still counts it as a writer only.
//
// Failure: fd -1, `error` the system errno, and errno set to match. A share
// conflict gives error 13 (access denied) with `share_conflict` true; an
// EACCES from open() itself (a real permission error) gives 13 with
// `share_conflict` false, which callers report at once instead of waiting.
// `names` as for OpenRegular: kSole refuses a file that other names reach.
ShareOpenResult OpenWithShare(const std::string& host_path, int open_flags, mode_t perm,
                              FileAccess access, FileShare share,
                              FileNames names = FileNames::kAny);

// Closes a descriptor from OpenWithShare(); its sharing ends with it.
// Negative values are ignored.
void CloseShared(int fd);

}  // namespace orv::platform
