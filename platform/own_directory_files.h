// Files kept in a directory of the user's own, reached only by plain names
// through the descriptor of that directory.
//
// Such a directory (the Status Database's attachments, say) lies inside a
// place the installation's group may write in. It is judged once, when it
// is opened, and from then on every file is made, read, looked at and
// removed relative to the descriptor: no symbolic link is followed, neither
// for the directory nor for a file in it, and a rename of the directory
// meanwhile changes nothing. A file is only ever created new, so a name
// that something else holds already is never written through.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace orv::platform {

// Opens the directory the path (system notation) names when it is this
// user's own, not a symbolic link and closed to everyone else
// (platform/private_directory.h). With `make`, a missing directory is made
// first, exactly 0700. The descriptor, or -1 with errno: ENOENT for a
// missing one (without `make`), EACCES for one that is refused, and then
// `why` (when given) says what is wrong with it.
int OpenOwnDirectory(std::string_view path, bool make, std::string* why);

// Why the directory the path names (not followed) is not one that the
// installation's user shares with its group: a directory of the user who
// owns the installation directory `installation` (whoever runs this), not a
// link. "" when it is one, and when nothing is there (its opening then
// fails as it will). Its mode is not judged: one an older version left
// open is the user's still, and orvcheck, which opens it to check its
// databases, closes it.
std::string SharedDirectoryRefusal(std::string_view path, std::string_view installation);

// A plain name: not empty, not "." or "..", no '/' or '\'.
bool IsPlainFileName(std::string_view name);

// A new file `name` in the directory, read and write, exactly `mode`;
// -1 with EEXIST when anything (a file, a directory, a link) holds the
// name already, EINVAL for a name that is not plain.
int CreateNewFileAt(int directory, std::string_view name, uint32_t mode = 0600);

// Opens the regular file `name` in the directory for reading; -1 (ELOOP
// for a link, EPERM for something other than a regular file) otherwise.
int OpenFileReadAt(int directory, std::string_view name);

// What `name` in the directory is, not followed: false when nothing is
// there (a link shows as kOther).
bool StatFileAt(int directory, std::string_view name, FileInfo* info);

// Removes the entry `name` of the directory (a link itself, not what it
// points to); false with errno.
bool RemoveFileAt(int directory, std::string_view name);

}  // namespace orv::platform
