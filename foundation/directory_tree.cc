// Creating a directory with its parents, and removing one with its empty
// parents.
#include "foundation/fs_helpers.h"
#include "foundation/fs_status.h"
#include "runtime/path.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace orv {

using fs_internal::OsFailure;
using fs_internal::PathStatus;

Status OVCLIB_CreateDirectoryTree(PathName* path) {
  platform::FileInfo info;
  if (platform::StatFile(PATH_FullText(path), &info)) {
    Status result;
    if (info.type != platform::FileType::kDirectory)
      STATUS_Chain(&result, PathStatus(kOvclibCreateDirectory, path));
    STATUS_Chain(&result, PathStatus(kOvclibPathExists, path));
    return result;
  }

  // Walk down from the top, making each directory that is missing.
  const int popped = PATH_PopAll(path);
  int redone = 0;
  Status result;
  while (redone < popped) {
    PATH_RedoOne(path);
    ++redone;
    if (!platform::MakeDirectory(PATH_FullText(path))) {
      const uint32_t error = platform::CurrentErrno();
      if (error != platform::kErrExist) {
        result = OsFailure(error);
        STATUS_Chain(&result, PathStatus(kOvclibCreateDirectory, path));
        break;
      }
    }
  }
  PATH_Redo(path, popped - redone);
  return result;
}

int OVCLIB_RemoveDirectory(PathName* path) {
  while (platform::RemoveDirectory(PATH_FullText(path))) {
    // An empty path has no directory to try; the root cannot be removed.
    if (PATH_Pop(path) == nullptr || path->end == kPathPrefixArea) break;
  }
  return 0;
}

}  // namespace orv
