// Who may reach the files of an installation: the modes the programs give
// what they make, and orvcheck's mending of an installation whose files
// are open beyond them (one made by an older version, whose files took
// their modes from the umask: 0644 media and logs, 0755 directories).
//
// The modes the programs make, in the places they make things:
// - the installation directory 01770: its group shares the databases in
//   it, and the sticky bit keeps the user's own files there (the logs,
//   traces, the hold file) from being renamed or removed by the group;
// - the lock directory "locks", the virtual library "vtl", the target
//   services' marks "tsa" and the Status Database's attachments "ATTACH",
//   with everything in them, are the user's alone: directories 0700, files
//   0600;
// - the directories that hold databases (the job queue's "JOBS", the
//   volumes' history directories and those on the way to them) 0770;
// - in the installation directory and those database directories, the
//   database files (".OVC", ".OJQ", ".MIG", ".BAD", their lock files
//   ".lck" and undo journals "~U") are shared with the group, 0660; the
//   message resource file (".RSF") is read by the group, 0640; every other
//   file (ORV_LOG, traces and reports "TMP*", the hold file JOBQ.HLD,
//   targets.conf, INSTALLED_AT, attachments, ...) is the user's alone, 0600;
// - in a volume's history directory only the history's own files (its
//   File History and Eligible File Databases, their lock files and
//   journals) are the programs': 0660.
// Other directories of the installation (a tree that a volume backs up,
// say), and what else a history directory holds, are not the programs'
// and are left as they are. A directory's set-group-ID and sticky bits
// open nothing and are never taken away.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::tools {

// The mode the programs give the entry at `path` (relative to the
// installation directory, '/'-separated, "" for the directory itself);
// nullopt for what is not theirs. `databases` are the directories that
// hold databases, and `own` further places that are the user's alone,
// relative as `path` is.
std::optional<unsigned> InstallationMode(const std::string& path, bool directory,
                                         const std::vector<std::string>& databases,
                                         const std::vector<std::string>& own = {});

// The places of an installation besides its directory, as host paths: the
// lock directory and the virtual library's that the programs use (a
// setting may name them outside the installation), and the volumes'
// history directories.
struct HistoryPlace {
  std::string display;  // as the lines name it: the host path it was found by
  std::string root;     // the directory itself, as its judgement held it (/proc/self/fd/N)
};
struct InstallationPlaces {
  std::vector<std::string> own;          // the user's alone: directories 0700, files 0600
  std::vector<HistoryPlace> histories;   // holding databases: 0770, the files as above
};

// Gives every file and directory of the installation at the host path
// `directory` and of its `places` that grants more than its mode above
// (or, for the installation directory and those on the way to a history
// directory in it, lacks the sticky bit while its group may write in it)
// that mode. A place outside the installation is the installation's user's
// as much (a history directory there holds only its databases), but there
// a mode only loses what it grants beyond that mode, never gains a bit; one
// that is not there is passed over, and one of the user's alone that is a
// symbolic link is named and not followed. A history directory is walked
// through the directory `root` names, the one its check used. The
// installation is its directory's owner's: an entry of another
// user is left as it is and not looked into, and so is a file with other
// names (hard links, which may lie outside the installation); each is
// named when it is open beyond its mode, and so is one of another user in
// a place that is the user's alone; and so is anything of another user
// that is neither a file nor a directory (a symbolic link, a FIFO) in a
// directory of the programs', which they never make there, and such a
// thing of the user's own in the place of one of their directories or in
// a place of the user's alone, which the programs refuse. A directory that cannot be looked into
// is named too. One line for each entry found so, saying what it was and
// what it is now, or why it was left; none when nothing is wrong.
// `mended_all` is false when an entry was left or could not be mended.
std::vector<std::string> MendInstallationAccess(const std::string& directory,
                                                const InstallationPlaces& places,
                                                bool* mended_all);

}  // namespace orv::tools
