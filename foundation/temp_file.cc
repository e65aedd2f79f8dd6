// Unique temporary files "TMP%5.5d" in a directory named by a path.
#include <cstdio>
#include <string>

#include "runtime/path.h"
#include "platform/file_modes.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace orv {
namespace {

constexpr int kLastNumber = 99999;

bool NamesDirectory(const PathName* path) {
  platform::FileInfo info;
  return platform::StatFile(PATH_FullText(path), &info) &&
         info.type == platform::FileType::kDirectory;
}

bool NameExists(const PathName* path) {
  platform::FileInfo info;
  return platform::StatFile(PATH_FullText(path), &info);
}

int MakeTemp(PathName* directory, const char* extension) {
  if (PATH_FullText(directory)[0] == '\0' || !NamesDirectory(directory)) return -1;
  for (int n = 0; n <= kLastNumber; n++) {
    // The directory may be replaced under us; look again now and then.
    if (n % 10 == 0 && NameExists(directory) && !NamesDirectory(directory)) return -1;
    char name[64];
    std::string with_extension;
    const char* text = name;
    std::snprintf(name, sizeof(name), "TMP%5.5d", n);
    if (extension != nullptr) {
      with_extension = std::string(name) + "." + extension;
      text = with_extension.c_str();
    }
    if (PATH_Append(directory, text) != 0) return -1;
    if (NameExists(directory)) {
      PATH_PopAndForget(directory);
      continue;
    }
    int fd = platform::CreateExclusive(PATH_FullText(directory), platform::kOwnFileMode);
    if (fd >= 0) {
      platform::CloseFile(fd);
      return 0;
    }
    // Another process took the name between the test and the creation:
    // go on with the next number.
    if (platform::CurrentErrno() == platform::kErrExist) {
      PATH_PopAndForget(directory);
      continue;
    }
    return -1;
  }
  return -1;
}

}  // namespace

int PATH_MakeTempFile(PathName* directory) { return MakeTemp(directory, nullptr); }

int PATH_MakeTempFileExt(PathName* directory, const char* extension) {
  return MakeTemp(directory, extension);
}

}  // namespace orv
