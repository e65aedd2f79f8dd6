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

// Opens the directory the path (system notation) names as one that the
// installation's user shares with its group, for the databases in it. This
// is the one judgement of a volume's history directory, for the jobs, the
// maintenance worker and orvcheck alike: it is named from a root (not
// relative to wherever a program was started), reached without following
// a link that someone other than root or that user could make or change
// (platform/place_walk.h), is not a link itself, is a directory of the user
// who owns the installation directory `installation` (whoever runs this),
// its group is the installation's group (the group of `installation`,
// which shares the databases: a directory of another group, another
// installation's say, is not this one's, however closed), and nobody
// outside that user and that group may add names to it. Its mode is not
// judged further: one an older version left open to reading is the user's
// still, and orvcheck closes it. The descriptor (O_PATH), or -1 with errno:
// ENOENT when nothing is there, EACCES when it is refused, and then `why`
// says why.
int OpenSharedDirectory(std::string_view path, std::string_view installation, std::string* why);

// Judges the directory as OpenSharedDirectory does and holds what it
// opened for the path-based code that works in it (HoldHostDirectory,
// platform/host_path.h): the hold's number, or 0 with `why` saying why the
// directory is not used and errno: as OpenSharedDirectory's for one that
// is missing or refused, EOPNOTSUPP for a sound one that cannot be held
// (no /proc).
int HoldSharedDirectory(std::string_view path, std::string_view installation, std::string* why);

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

// Makes anew a file of the user's alone (a log) whose name `host` (a host
// path) holds what someone else may have planted where the user's file was
// missing: a symbolic link, or a file that other names reach too (a hard
// link). Only in a directory of this user's own: the name is removed (a
// link holds no data, and a file's stay under its other names) and a new
// file made in its place through the directory's descriptor, never through
// a link nor over a name taken meanwhile (exactly `mode`), opened for
// writing at its end. The descriptor, or -1 with errno: EPERM when the name
// holds anything else (a file of another user's that no other name reaches,
// which would be lost; a pipe; a directory) or the directory is not the
// user's own, EEXIST when something took the name again meanwhile.
int RemakePlantedFile(const std::string& host, uint32_t mode);

}  // namespace orv::platform
