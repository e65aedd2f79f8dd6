// Turning the system's path texts into host paths and back.
//
// Programs keep the system's own notation (backslashes, drive letters, UNC
// shares, NetWare server/volume names); only the layer's file calls convert:
//   X:\p                  the directory ORV_DRIVES gives the drive
//                         ("C=/,D=/srv/data"; C: is / unless set otherwise)
//   \p  (or /p)           on the current drive C:
//   \\THISHOST\SHARE\p    the drive path of the share in this machine's share
//                         table (registry); an administrative share X$ is X:
//   \\OTHER\SHARE\p       $ORV_NETROOT/OTHER/SHARE/p (default /net)
//   OTHER/VOLUME:p        $ORV_NETROOT/OTHER/VOLUME/p
//   p   (relative)        relative to the process's working directory
// Both '\' and '/' separate components. "." is dropped; ".." takes back one
// component but never climbs above the drive, share or volume root: such a
// path is refused, so that a path from outside cannot reach beyond its root.
#pragma once

#include <string>
#include <string_view>

namespace orv::platform {

// The drive a rooted path without a drive letter ("\p") lies on.
inline constexpr std::string_view kCurrentDrive = "C:";

// The host path of a system path text. False when the text has no host
// place (errno ENOENT: unknown drive or share, a volume without server) or
// climbs out of its root (errno EACCES).
bool ToHostPath(std::string_view system_path, std::string* host_path);
// The same by the names alone, not through a held directory (below): for
// walking to a directory that is to be judged anew.
bool ToHostPathAsNamed(std::string_view system_path, std::string* host_path);

// A host path as it enters the system from a command line: "/var/lib/x"
// becomes "\var\lib\x" on the current drive C:. A relative host path keeps
// its components with '\' separators.
std::string FromHostPath(std::string_view host_path);

// An absolute host directory in drive notation ("X:\..."), using the drive
// whose directory holds it most closely; "\..." (current drive) when none
// does.
std::string HostDirectoryToSystem(std::string_view host_directory);

// A directory of the process's own (its program's directory, the user's
// configuration) in the system's notation: on the drive that holds it most
// closely, else through a hidden share "NAME$" of this computer (`name`
// and '$'; "NAME2$" ... when another directory took that name), which then
// stands for that directory in this process alone: "\\COMPUTER\NAME$\".
// The process's own files are so reached whatever
// ORV_DRIVES says; no other process, and no path given from outside to
// another process, reaches them that way.
std::string OwnDirectoryToSystem(std::string_view name, std::string_view host_directory);

// Holds a directory that was opened and judged for the path-based code
// that works in it (a database's files, their journals, its lock file):
// while the hold lasts, every path of this process that ToHostPath turns
// into a path below `host` leads through the descriptor
// (/proc/self/fd/N/...), never through the directory's name again, so that
// what was judged is what is worked in, whatever is renamed or linked
// meanwhile. `host` itself keeps its name (to be named to someone). Takes the descriptor over. The hold's number (above 0), or 0
// with errno when the descriptor cannot stand for the directory (no /proc);
// the descriptor is then closed.
int HoldHostDirectory(const std::string& host, int fd);
// Ends a hold (0: none) and closes its descriptor.
void ReleaseHostDirectory(int hold);
// The host path that leads through a hold's descriptor to the very
// directory held (/proc/self/fd/N), for work on the directory itself;
// "" for a hold that is not there.
std::string HeldDirectoryPath(int hold);

// Whether a drive letter is a fixed drive of this machine: one that
// ORV_DRIVES maps (C: always is).
bool IsFixedDrive(char letter);

}  // namespace orv::platform
