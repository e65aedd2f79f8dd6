// What a path names, and making a relative path absolute.
#include <cstring>
#include <string>

#include "foundation/fs_helpers.h"
#include "runtime/path.h"
#include "platform/files.h"

namespace orv {
namespace {

constexpr size_t kMaxWorkingDirectory = 1024;

}  // namespace

int OVCLIB_StatPath(PathName* path, platform::FileInfo* info) {
  const char* text = PATH_Text(path);
  // An empty text and a lone root are answered as a directory without asking the platform.
  if (text[0] == '\0' || std::strcmp(text, "/") == 0 || std::strcmp(text, "\\") == 0) {
    *info = platform::FileInfo{};
    info->type = platform::FileType::kDirectory;
    return 0;
  }
  return platform::StatFile(PATH_FullText(path), info) ? 0 : -1;
}

void OVCLIB_ResolveRelative(PathName* path) {
  if (PATH_IsAbsolute(path)) return;
  std::string directory;
  // On failure, or with a working directory longer than 1024 bytes, the path simply stays
  // relative.
  if (!platform::CurrentDirectory(&directory) || directory.size() > kMaxWorkingDirectory) return;
  OVCLIB_PrependDirectory(path, directory.c_str());
}

int OVCLIB_PrependDirectory(PathName* path, const char* directory) {
  if (directory == nullptr) return -1;
  // The validator can veto the directory before anything in the path changes.
  if (path->validator != nullptr && path->validator(path, directory) != 0) return -1;

  const uint16_t longest = path->longest_end;
  // With nothing behind the prefix area, or just one separator, there is no text to keep and the
  // directory becomes the whole path.
  if (longest == kPathPrefixArea ||
      (longest == kPathPrefixArea + 1 && path->buffer[kPathPrefixArea] == path->separator))
    return PATH_Set(path, directory);

  // One trailing separator goes, unless the directory is the root alone.
  std::string dir = directory;
  if (dir.size() > 1 && dir.back() == path->separator) dir.pop_back();
  const size_t separator = PATH_IsAbsolute(path) ? 0 : 1;
  // This counts only the directory and a joining separator: "/a/" before "b" needs 2 + 1. Whether
  // the old text fits as well shows in PATH_Append.
  if (dir.size() + separator > PATH_Capacity(path)) return -1;

  PATH_ForgetRedo(path);
  // The old text must be copied before the buffer is overwritten, since both the append and the
  // rollback need it.
  const std::string old_text(PATH_Text(path));
  std::memcpy(path->buffer + kPathPrefixArea, dir.data(), dir.size());
  PATH_Truncate(path, static_cast<uint16_t>(kPathPrefixArea + dir.size()));
  if (PATH_Append(path, old_text.c_str()) != 0) {
    PATH_Set(path, old_text.c_str());  // too long after all: leave it as it was
    return -1;
  }
  return 0;
}

}  // namespace orv
