// Opening the files of the system's own places.
//
// A name in a directory that others may add names to (a volume's history
// directory, which the installation's group shares; the installation
// directory) can stand for anything: a FIFO, whose opening waits for a
// partner for ever; a device, which the opening itself may act on and
// whose reads never end; a socket; a directory; a symbolic link. So every
// file the system opens in its places is opened here:
//   - without waiting (O_NONBLOCK, O_NOCTTY): a FIFO without a partner
//     does not hold the opening, a terminal does not become the process's;
//   - not through a symbolic link where the caller says so (O_NOFOLLOW:
//     ELOOP);
//   - its kind looked at on the open descriptor, and used only when it is
//     a regular file: anything else is closed again untouched (not even
//     truncated: O_TRUNC is applied only once the file is known to be
//     regular) and the call fails with EISDIR (a directory) or
//     kNotRegularFileErrno (a FIFO, a socket or a device);
//   - where the caller asks for a sole name (FileNames::kSole), used only
//     when no other name reaches it (one link): a file the system writes
//     in such a place could otherwise be a hard link to a file of someone
//     else's reach, which whoever may add names there can make to any file
//     of the file system they may read and write, and the write would land
//     in it; it fails with kOtherNamesErrno;
//   - then O_NONBLOCK is taken off again, unless the caller asked for it.
// A file under another process's lease is not waited for either: the
// opening fails with EWOULDBLOCK (only the target service takes leases,
// on the files of the volumes it serves, never on the system's own).
//
// Reading such a file goes on after a short count: a FUSE or network file
// system may answer any read with fewer bytes than asked for, far from the
// file's end. Only a read that returns 0 says the file ends there.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace orv::platform {

// What is in a file's place is no regular file (nor a directory): a FIFO,
// a socket or a device. The kernel's own answer to opening a socket, or a
// FIFO that nobody reads, without waiting.
inline constexpr int kNotRegularFileErrno = ENXIO;

// What is in a file's place is a regular file that other names reach too
// (more than one link), where the caller asked for a sole name.
inline constexpr int kOtherNamesErrno = EMLINK;

// Whether the opening takes a file that other names reach too.
enum class FileNames : uint8_t { kAny, kSole };

// openat(2) of a file that must be a regular file, as above. `flags` as
// for openat (the access mode, O_CREAT, O_EXCL, O_TRUNC, O_APPEND,
// O_NOFOLLOW); O_CLOEXEC is always added. The descriptor, or -1 with errno.
int OpenRegularAt(int directory, const char* name, int flags, unsigned mode = 0,
                  FileNames names = FileNames::kAny);
int OpenRegular(const std::string& host_path, int flags, unsigned mode = 0,
                FileNames names = FileNames::kAny);

// Whether the system's error number `system_errno` (platform/errors.h) is
// the refusal of what stands in a file's place: no regular file
// (kNotRegularFileErrno), a directory, a symbolic link where none is
// followed, or a file with other names where a sole name is asked for
// (kOtherNamesErrno). Another attempt meets it again until the place is put right.
bool IsRefusedPlace(uint32_t system_errno);

// What stands at `host_path` (not followed) when it is none of the regular
// files opened above: "a FIFO", "a socket", "a device", "a directory" or "a
// symbolic link", with the refusal's error number in the system's numbering
// (kNotRegularFileErrno, EISDIR, ELOOP). "" for a regular file or nothing.
std::string NonRegularPlace(const std::string& host_path, uint32_t* system_errno);

// pread(2) of `length` bytes at `offset`, read after read until they are all
// there, the file ends (a read returns 0) or a read fails (EINTR is read
// again). The bytes read, fewer than `length` only at the end of the file;
// -1 with errno on a failure.
ssize_t ReadRegularAt(int fd, void* buffer, size_t length, uint64_t offset);

}  // namespace orv::platform
