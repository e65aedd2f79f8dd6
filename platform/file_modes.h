// The modes of what the system makes, whatever the umask.
//
// Everything the system creates gets its mode exactly: a file or directory
// made here is set to the mode asked for after it is made, so that neither a
// wide umask (000) nor a narrow one changes who may reach it. What exists
// already keeps its mode.
//
// Who may reach what: the media images, the logs, traces, counters, lock
// files and reports are the installation's user's alone (0600), and so are
// the directories of the virtual library and of the locks (0700); the
// databases are shared with the installation's group (0660), and so are the
// directories that hold them (0770). The installation directory itself also
// holds what is the user's alone: it carries the sticky bit (01770), so that
// its group may add files there but not rename or remove the user's. So
// does a directory that holds the volumes' history directories (history/):
// the group may not rename one of the user's away and put another in its
// place.
//
// A file is never written through a symbolic link: whoever may write in its
// directory could point its name anywhere the user may write.
#pragma once

#include <cstdint>
#include <string>

namespace orv::platform {

inline constexpr uint32_t kOwnFileMode = 0600;
inline constexpr uint32_t kOwnDirectoryMode = 0700;
inline constexpr uint32_t kSharedFileMode = 0660;
inline constexpr uint32_t kSharedDirectoryMode = 0770;
inline constexpr uint32_t kInstallationDirectoryMode = 01770;
inline constexpr uint32_t kHistoriesDirectoryMode = 01770;

// open(2) of a host path whose flags hold O_CREAT: a file this call creates
// gets exactly `mode`; an existing one is opened as it is (O_TRUNC and the
// other flags apply) when it is a regular file (platform/regular_file.h:
// anything else in its place neither holds nor serves the opening).
// O_CLOEXEC and O_NOFOLLOW are added: a symbolic link in the file's place
// fails (ELOOP). The descriptor, or -1 with errno.
int OpenHostCreating(const std::string& host, int flags, uint32_t mode);

// A file that is the user's alone (a log, a trace, a lock, a counter): as
// OpenHostCreating (O_CREAT may be left out to open only an existing one),
// but a file is used only when it is a regular file that this user owns.
// Anything else in its place (a symbolic link, another user's file, a
// device or a pipe) is left untouched, not even truncated, and the call
// fails with EPERM. `directory` is a descriptor of the directory the name
// is in (AT_FDCWD: the name is a path).
int OpenOwnFileAt(int directory, const std::string& name, int flags, uint32_t mode);
int OpenOwnHostFile(const std::string& host, int flags, uint32_t mode);

// Why the open file `fd`, which lies in the directory `directory` (a host
// path), is not a file of that directory's owner (the installation's user,
// for a file of the installation) or root's: it is not a regular file, or
// another user owns it. "" when it is. A file the programs take as the
// installation's own (its message resource file) is taken only then.
std::string ForeignFileFault(int fd, const std::string& directory);

// Why the open file `fd` is not one that only the owner of `directory` or
// root can change: as ForeignFileFault, or its group or others may write
// it. "" when nobody else can. A file whose text decides what the programs
// run (the message resource file names the worker programs) is taken only
// then: whoever could write it would run programs as the installation's
// user.
std::string UnguardedFileFault(int fd, const std::string& directory);

// Why the open file `fd` is not one that the owner of `directory` (or this
// process's own user) alone holds: as ForeignFileFault, though a file of
// this process's user is taken too, or another name reaches it (a hard link,
// which whoever may add names to a directory of the file's file system can
// make). "" when it is the owner's one name. A file the system appends to
// (its text error log) is written only then: what it writes would otherwise
// go into a file that is someone else's to read.
std::string OwnFileFault(int fd, const std::string& directory);

// mkdir(2) of a host path: a directory this call makes gets exactly `mode`.
// False with errno when it was not made (EEXIST when it is there already).
bool MakeHostDirectory(const std::string& host, uint32_t mode);

// Every missing directory of the host path, each made with exactly `mode`;
// true when the whole path is a directory afterwards.
bool MakeHostDirectories(const std::string& host, uint32_t mode);

// Writes `text` to a host file of the user's own (OpenOwnHostFile), created
// with exactly `mode` when missing and truncated when there; false with
// errno on failure.
bool WriteHostFile(const std::string& host, const std::string& text, uint32_t mode);

}  // namespace orv::platform
