// The file side of status objects: debug files, attached files and their
// removal. Kept apart from the status core because it needs path objects.
#pragma once

#include "runtime/status.h"

namespace orv::status_internal {

// Gives the status a new empty temporary file in the reporter's directory
// (or the default directory); leaves it without one when that fails.
void MakeDebugFile(StatusObject* status);

// Removes the file a path names when `remove_file`, then frees the path.
void FreeStatusPath(PathName* path, bool remove_file);

// A copy of the path, owned by the status.
PathName* CopyStatusPath(const PathName* path);

}  // namespace orv::status_internal
