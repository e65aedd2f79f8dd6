#include "runtime/status_files.h"

namespace orv::status_internal {

// Placeholder until path objects exist: no debug files, paths are not kept.
void MakeDebugFile(StatusObject*) {}
void FreeStatusPath(PathName*, bool) {}
PathName* CopyStatusPath(const PathName*) { return nullptr; }

}  // namespace orv::status_internal
