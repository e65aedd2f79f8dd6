// Copying a file so that the copy keeps the original's times.
#include "foundation/fs_helpers.h"
#include "foundation/fs_status.h"
#include "runtime/path.h"
#include "platform/file_modes.h"
#include "platform/errors.h"
#include "platform/file_extra.h"
#include "platform/files.h"
#include "runtime/buffer.h"
#include "runtime/memory.h"
#include "runtime/path_ops.h"

namespace orv {
namespace {

using fs_internal::OsFailure;
using fs_internal::PathStatus;

constexpr uint32_t kCopyBufferWanted = 32768;
constexpr uint32_t kCopyBufferMinimum = 512;

// Chooses the file the copy goes to: a directory target gets the source's
// name appended (*appended set), a missing target needs an existing parent
// directory (OVCLIB-1 otherwise).
Status ResolveTarget(PathName* source, PathName* target, bool* appended) {
  platform::FileInfo info;
  if (OVCLIB_StatPath(target, &info) == 0) {
    if (info.type != platform::FileType::kDirectory) return nullptr;  // overwritten
    if (PATH_Append(target, PATH_LastComponent(source)) != 0)
      return PathStatus(kOvclibCopyTargetCreate, target);
    *appended = true;
    return nullptr;
  }
  Status result;
  if (PATH_Pop(target) != nullptr) {
    if (OVCLIB_StatPath(target, &info) != 0 || info.type != platform::FileType::kDirectory)
      result = PathStatus(kOvclibCopyTargetDirMissing, target);
    PATH_RedoOne(target);
  }
  return result;
}

// Copies the open source's bytes into `out` and gives it the source's
// times.
Status CopyBytes(int in, int out, PathName* source, PathName* target) {
  uint32_t size = 0;
  void* buffer = BUF_New(kCopyBufferWanted, kCopyBufferMinimum, 0, &size);
  if (size > kCopyBufferWanted) size = kCopyBufferWanted;
  Status result;
  for (;;) {
    const int64_t got = platform::ReadFile(in, buffer, size);
    if (got < 0) {
      result = OsFailure(platform::CurrentErrno());
      break;
    }
    if (got == 0) break;
    if (!platform::WriteFile(out, buffer, static_cast<size_t>(got))) {
      result = OsFailure(platform::CurrentErrno());
      STATUS_Chain(&result, PathStatus(kOvclibCopyTargetWrite, target));
      break;
    }
  }
  MEM_Free(buffer);
  if (result.ok()) {
    platform::FileInfo info;
    if (platform::StatFile(PATH_FullText(source), &info))
      platform::SetOpenFileTimes(out, info.access_time, info.modification_time);
  }
  return result;
}

// Copies the open source into the target, which it creates. On failure the
// target is removed again.
Status CopyContents(int in, PathName* source, PathName* target) {
  const char* target_text = PATH_FullText(target);
  // Truncating the source itself would destroy it; refuse, and leave it alone.
  if (platform::IsSameFile(in, target_text)) return PathStatus(kOvclibCopyTargetCreate, target);

  const int out = platform::CreateTruncate(target_text, platform::kOwnFileMode);
  if (out < 0) {
    Status result = OsFailure(platform::CurrentErrno());
    STATUS_Chain(&result, PathStatus(kOvclibCopyTargetCreate, target));
    return result;
  }
  Status result = CopyBytes(in, out, source, target);
  // A close can be the first to report that written data did not reach the
  // disk; then the copy is incomplete.
  if (!platform::CloseFile(out) && result.ok()) {
    result = OsFailure(platform::CurrentErrno());
    STATUS_Chain(&result, PathStatus(kOvclibCopyTargetWrite, target));
  }
  if (!result.ok()) platform::RemoveFile(target_text);
  return result;
}

}  // namespace

Status OVCLIB_CopyFile(PathName* source, PathName* target) {
  bool appended = false;
  Status result = ResolveTarget(source, target, &appended);
  if (result.ok()) {
    const int in = platform::OpenReadShared(PATH_FullText(source));
    if (in < 0) {
      result = OsFailure(platform::CurrentErrno());
      STATUS_Chain(&result, PathStatus(kOvclibCopySourceOpen, source));
    } else {
      result = CopyContents(in, source, target);
      platform::CloseReadShared(in);
    }
  }
  if (appended) PATH_PopAndForget(target);
  return result;
}

Status OVCLIB_CopyFileInto(PathName* source, int out, PathName* target) {
  const int in = platform::OpenReadShared(PATH_FullText(source));
  if (in < 0) {
    Status result = OsFailure(platform::CurrentErrno());
    STATUS_Chain(&result, PathStatus(kOvclibCopySourceOpen, source));
    return result;
  }
  Status result = CopyBytes(in, out, source, target);
  platform::CloseReadShared(in);
  return result;
}

}  // namespace orv
