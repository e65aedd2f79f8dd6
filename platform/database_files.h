// File operations of the database layer that the generic file helpers lack:
// the lock file of a database and renaming a file without replacing another.
//
// Paths are in the system's notation (platform/host_path.h).
#pragma once

#include <cstdint>
#include <string_view>

namespace orv::platform {

struct LockFileResult {
  int fd = -1;                  // -1 on failure
  uint32_t error = 0;           // system errno numbering; 0 on success
  bool share_conflict = false;  // another open holds the file (error 13)
};

// Opens a database's lock file for reading and writing, creating it when
// missing (permissions 0660: the installation's group shares the databases),
// with others denied write; a symbolic link in its place is not followed. A second opener, in this process or another,
// gets error 13 with `share_conflict` set until the first one closes it or
// its process ends.
LockFileResult OpenDatabaseLockFile(std::string_view path);
void CloseDatabaseLockFile(int fd);

// Renames `from` to `to`, refusing (EEXIST, system errno 17) when `to`
// exists, as the system's file renaming always did. False with the reason in
// CurrentErrno().
bool RenameFileNoReplace(std::string_view from, std::string_view to);

}  // namespace orv::platform
