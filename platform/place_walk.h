// Reaching a directory by its host path without following what someone
// else could have put on the way.
//
// A path is walked from the root (or from the working directory, for a
// relative one) one component at a time, each opened relative to the one
// before it. A symbolic link on the way is followed only when nobody but
// root or the place's owner could have made it or could change it: root or
// the owner owns it, and so the directory that holds it, in which neither
// the group nor others may write, unless its sticky bit keeps them from
// renaming or removing what is not theirs. The last component is never
// followed. What is opened is what is then judged and worked in, through
// its descriptor: a name switched once the walk passed it changes nothing.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace orv::platform {

// Opens the directory the host path names so. A descriptor (O_PATH,
// O_DIRECTORY, close-on-exec), or -1 with errno: ENOENT when a component
// is not there, EACCES when a link on the way is refused or the last
// component is a link, and then `why` (when given) says which and why.
int OpenDirectoryWalking(const std::string& host, uid_t owner, std::string* why);

// Why the directory `st` describes lets someone other than its owner and
// the members of `group` add names to it: others may write in it (whatever
// its sticky bit), or its group may and is not `group`. "" when nobody
// else may.
std::string ForeignWritersFault(const struct stat& st, gid_t group);

}  // namespace orv::platform
