// File primitives beside platform/files.h used by the file-system helpers.
#pragma once

#include <string_view>

namespace orv::platform {

// Opens an existing file for reading, sharing it with everyone (deny none):
// the open is refused (EACCES) only while another open denies reading.
// Descriptor or -1 with errno set; close it with CloseReadShared().
int OpenReadShared(std::string_view path);
void CloseReadShared(int fd);

// True when the path names the very file that the open descriptor refers to
// (same device and file number, so also through another name or a link).
// False when either cannot be examined. errno is left as it was.
bool IsSameFile(int fd, std::string_view path);

}  // namespace orv::platform
