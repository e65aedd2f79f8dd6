// Operating-system files under the record engine.
//
// Paths are in the system's notation and are mapped to the host through
// platform/host_path.h. Sharing follows the Windows rules through
// platform/share_mode.h: a conflicting open fails with system errno 13.
//
// The engine addresses its files by 32-bit byte positions and reads and writes
// them in place (pread/pwrite, or a shared mapping of the file), so nothing is
// buffered in user space and a reader in another process sees each write at
// once. Every descriptor is
// opened close-on-exec so that a spawned worker never inherits a file or its
// locks.
//
// Crash-test seam: when the environment variable ORV_FAILPOINT_WRITES holds a
// number K > 0, the process ends with kEngineFailpointExitCode right after its
// K-th successful engine write, leaving the files exactly as a killed writer
// would. With "K:ENOSPC" the disk is full instead: after the K-th successful
// engine write, every write that would make its file longer fails with
// ENOSPC and writes nothing (bytes the file already has can still be
// written, as on a full file system).
#pragma once

#include <cstdint>

namespace orv::platform {

// An open engine file; kNoEngineHandle when none.
using EngineHandle = int32_t;
inline constexpr EngineHandle kNoEngineHandle = -1;

enum class EngineAccess : uint8_t { kReadOnly, kReadWrite };

// What other openers (in this process or another) may do while this handle
// is open.
enum class EngineShare : uint8_t {
  kDenyNone,   // others may read and write
  kDenyWrite,  // others may read only
  kExclusive,  // others may neither read nor write
};

inline constexpr int kEngineFailpointExitCode = 86;

// Opens an existing file, never through a symbolic link (ELOOP). A file
// opened for writing is taken only when this name is its only one: the
// databases lie where the installation's group may add names, and a hard
// link a member put there to a file of someone else's reach would have the
// engine write into that file (platform::kOtherNamesErrno). Returns
// kNoEngineHandle on failure with the reason in CurrentErrno() (system
// numbering); *share_conflict (when given) tells a refusal by another
// open's sharing (errno 13) from a real permission error.
EngineHandle EngineOpen(const char* path, EngineAccess access, EngineShare share,
                        bool* share_conflict = nullptr);

// Opens an existing undo journal, shared with everybody: as EngineOpen, but
// taken only through its only name however it is opened, since what a
// reader or a recovery reads in it is put back into the file it serves.
EngineHandle EngineOpenJournal(const char* path, EngineAccess access);

// Creates a new file for reading and writing, sharing it with everybody: an
// existing file is refused (EEXIST), never truncated. Permissions are read
// and write for owner and group (0660), whatever the umask.
EngineHandle EngineCreate(const char* path);

// Reads or writes exactly `length` bytes at `position`. False on an error or a
// short transfer (CurrentErrno() then tells which; 0 for a short read at the
// end of the file).
bool EngineReadAt(EngineHandle handle, uint32_t position, void* buffer, uint32_t length);
bool EngineWriteAt(EngineHandle handle, uint32_t position, const void* data, uint32_t length);

// Reads up to `length` bytes at `position`, fewer only where the file ends.
// The number of bytes read, or -1 on an error (CurrentErrno() tells which).
int64_t EngineReadUpTo(EngineHandle handle, uint64_t position, void* buffer, uint32_t length);

// The file's size in bytes; false on failure.
bool EngineFileSize(EngineHandle handle, uint64_t* size);

// Closes the handle; false when the system reports a failure.
bool EngineClose(EngineHandle handle);

// Removes a file by name (tests and the database layer's clean-up).
bool EngineRemove(const char* path);

// Whether `path` names the very file the handle has open (the same device
// and file number): false when it names another file, or none; with
// `sole`, also false when another name reaches the file too.
bool EngineIsFileAt(EngineHandle handle, const char* path, bool sole = false);

// A shared mapping of an engine file, through which the engine reads, and
// writes bytes the file already has, without a system call each time. It
// shares the system's pages with every other opener: a write through it is
// seen by readers in other processes at once, as a pwrite is, and outlives a
// killed writer alike. Only the first `valid` bytes (those the file held when
// last looked at, or that this process wrote since) are touched; the rest of
// `length` is address space kept for growth.
struct EngineMapping {
  uint8_t* base = nullptr;
  uint64_t length = 0;
  uint64_t valid = 0;
  bool writable = false;  // the handle it serves was opened for writing: writes may go through it
  bool mapped_writable = false;  // mapped for writing (it may serve a read-only handle too)
  uint64_t device = 0;    // the file mapped
  uint64_t inode = 0;
};

// Maps the file, or maps it again when it has grown past the mapping, so that
// `valid` is the file's size now. A mapping of the same file kept from an
// earlier handle is used on (its pages are mapped already) when it allows
// the handle's access (one mapped for writing serves a read-only handle's
// reads); one of another file is replaced. False (the mapping left empty)
// when the system gives none, for example for an empty file: callers then
// read and write with EngineReadAt/EngineWriteAt.
bool EngineMapFile(EngineHandle handle, EngineMapping* mapping);
void EngineUnmapFile(EngineMapping* mapping);

// Writes through a writable mapping, inside its valid bytes. It counts as an
// engine write for the crash-test seam, as EngineWriteAt does (a full disk
// refuses nothing here: the file already has these bytes).
void EngineWriteMapped(EngineMapping* mapping, uint32_t position, const void* data,
                       uint32_t length);

// The engine's write lock of a file, between the writer that changes bytes
// readers may be copying and those readers: an open-file-description lock
// on one byte of the sharing sentinels' range (platform/share_mode.h), which
// the kernel drops when the holder's description closes or its process
// dies, so that nothing a killed writer held stays held. kExclusive is taken
// by a writer for a group of writes, kShared by a reader around one copy;
// both wait while the other kind is held. kNone releases. False on a
// failure of the system (the errno in CurrentErrno()).
enum class EngineLock : uint8_t { kNone, kShared, kExclusive };
bool EngineLockWrites(EngineHandle handle, EngineLock lock);
// Takes the write lock only when it is free now (never waits): false with
// *busy set while another description holds a conflicting kind, false with
// *busy clear on a failure of the system.
bool EngineTryLockWrites(EngineHandle handle, EngineLock lock, bool* busy);

// Cuts the file back to `size` bytes; false on failure.
bool EngineTruncate(EngineHandle handle, uint64_t size);

// Number of successful engine writes made by this process so far.
uint64_t EngineWriteCount();

// Reads ORV_FAILPOINT_WRITES again (tests that change it in the process).
void ReloadEngineFailpoint();

}  // namespace orv::platform
