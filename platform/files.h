// Small file primitives for the upper layers.
//
// Every call takes a path text in the system's notation (full text of a
// PathName: drive, share or server/volume prefix and '\' separators) and maps
// it to the host through platform/host_path.h. Descriptors are opened
// close-on-exec. Failures return false or -1 and leave errno set; callers
// read it in the system's numbering with platform::CurrentErrno(). A file is
// opened only when it is a regular file, and nothing in its place holds the
// opening (platform/regular_file.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

struct stat;

namespace orv::platform {

enum class FileType { kFile, kDirectory, kOther };

struct FileTime {
  int64_t seconds;       // since 1970-01-01 00:00 UTC
  uint32_t nanoseconds;
};

struct FileInfo {
  FileType type;
  uint64_t size;
  uint32_t mode;  // permission bits (07777)
  FileTime access_time;
  FileTime modification_time;
};

// The file status of what the path names (symbolic links followed).
bool StatFile(std::string_view path, FileInfo* info);

// A new empty file, failing when the name exists (EEXIST); read and write.
// Returns the descriptor or -1. Files and directories made here get exactly
// the mode given, whatever the umask (platform/file_modes.h).
int CreateExclusive(std::string_view path, uint32_t mode = 0600);

// Opens an existing file for reading. Descriptor or -1.
int OpenReadOnly(std::string_view path);

// Creates the file or truncates an existing one, opened for reading and
// writing. Descriptor or -1.
int CreateTruncate(std::string_view path, uint32_t mode = 0600);

// Reads up to `size` bytes (retrying interrupted calls): the count read,
// 0 at the end of the file, -1 on failure.
int64_t ReadFile(int fd, void* buffer, size_t size);

// Writes all `size` bytes; false when the system wrote less (a full disk
// shows as ENOSPC).
bool WriteFile(int fd, const void* data, size_t size);

// Closes a descriptor; false when the close reported an error.
bool CloseFile(int fd);

bool RemoveFile(std::string_view path);
// Directories the system makes in an installation hold its databases, which
// its group shares: 0770 unless said otherwise.
bool MakeDirectory(std::string_view path, uint32_t mode = 0770);
bool RemoveDirectory(std::string_view path);

// Sets the access and modification times of the file the path names.
bool SetFileTimes(std::string_view path, const FileTime& access, const FileTime& modification);

// The file status of an open descriptor.
bool StatOpenFile(int fd, FileInfo* info);
// The file status that a stat call gave.
void FileInfoFromStat(const struct stat& st, FileInfo* info);

// Sets the access and modification times of an open file.
bool SetOpenFileTimes(int fd, const FileTime& access, const FileTime& modification);

// The process's working directory in the system's notation ("C:\...").
bool CurrentDirectory(std::string* directory);

// Opens a stdio stream; `mode` as for fopen ("a", "r", "w", ...). The
// stream's descriptor is close-on-exec; a file it creates gets exactly 0600.
// A stream that writes ("w", "a") writes only into a file of the user's own
// (platform/file_modes.h, OpenOwnHostFile: EPERM otherwise). Null on
// failure.
std::FILE* OpenStream(std::string_view path, const char* mode);

// Closes a stream from OpenStream; false when the close reported an error.
bool CloseStream(std::FILE* stream);

}  // namespace orv::platform
