/*
 * Makes, copies and frees the path objects a status owns. A debug file is recorded in its status
 * only after it has been created and shown to open, so a failure on the way leaves the field as it
 * was.
 */
#include "runtime/status_files.h"

#include <cstdio>

#include "runtime/path.h"
#include "platform/files.h"
#include "runtime/error_log.h"

namespace orv::status_internal {

void MakeDebugFile(StatusObject* status) {
  if (status == nullptr) return;
  PathPtr path(PATH_New(kPathDefaultCapacity));
  if (DebugFileDirectory(STATUS_GetReporter(), path.get()) != 0) return;
  if (PATH_MakeTempFile(path.get()) != 0) return;
  std::FILE* stream = platform::OpenStream(PATH_FullText(path.get()), "r+");
  if (stream == nullptr) {
    // The temporary file already exists here and would stay behind with no status naming it.
    platform::RemoveFile(PATH_FullText(path.get()));
    return;
  }
  platform::CloseStream(stream);
  status->debug_file = path.release();
}

void FreeStatusPath(PathName* path, bool remove_file) {
  if (path == nullptr) return;
  if (remove_file) platform::RemoveFile(PATH_FullText(path));
  PATH_Delete(path);
}

PathName* CopyStatusPath(const PathName* path) {
  return path != nullptr ? PATH_Clone(path) : nullptr;
}

}  // namespace orv::status_internal
