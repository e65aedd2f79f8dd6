#include "tools/check/installation_access.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

#include "adminlib/job_queue.h"
#include "database/control/system_control_db.h"
#include "database/core/file_history_db.h"
#include "database/messages/resource_file.h"
#include "database/status/status_db.h"
#include "engine/ct_engine.h"
#include "mover/eligible_files.h"
#include "platform/file_modes.h"
#include "platform/tree_modes.h"

namespace orv::tools {
namespace {

bool EndsWith(const std::string& text, const char* end) {
  const size_t n = std::strlen(end);
  return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

bool IsDatabaseFile(std::string name) {
  if (EndsWith(name, kCtUndoJournalSuffix)) name.resize(name.size() - std::strlen(kCtUndoJournalSuffix));
  // Every database of the installation (the control, status and history
  // databases share one extension), a damaged status database set aside,
  // and the databases' lock files.
  for (const char* end : {kScdExtension, kJobqExtension, kEligibleExtension, ".BAD", ".lck"}) {
    if (EndsWith(name, end)) return true;
  }
  return false;
}

std::string Octal(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

// Whether `path` is `place` or lies in it (both relative, '/'-separated).
bool Within(const std::string& path, const std::string& place) {
  return path.size() >= place.size() && path.compare(0, place.size(), place) == 0 &&
         (path.size() == place.size() || path[place.size()] == '/');
}

// The directories below the installation that hold only what is the
// user's alone: its own, and `own` (relative, the lock directory and the
// virtual library's when a setting names others there).
bool IsPrivatePlace(const std::string& path, const std::vector<std::string>& own) {
  const std::string top = path.substr(0, path.find('/'));
  if (top == "locks" || top == "vtl" || top == "tsa" || top == kStatusAttachDirectory) return true;
  return std::any_of(own.begin(), own.end(), [&](const std::string& o) { return Within(path, o); });
}

// Whether `path` (relative) is a file of the installation directory that
// the programs take only when it is the installation's user's: the
// message resource file, which names the programs the jobs start, and
// targets.conf.
bool IsOwnersOnlyFile(const std::string& path) {
  return path.find('/') == std::string::npos &&
         (EndsWith(path, kRscExtension) || path == "targets.conf");
}

// The mode of a file in a directory that holds databases.
unsigned DatabaseDirectoryFileMode(const std::string& name) {
  if (IsDatabaseFile(name)) return platform::kSharedFileMode;
  if (EndsWith(name, kRscExtension)) return 0640;
  return platform::kOwnFileMode;
}

// Whether `name` is a file of a volume's history directory's own: a file
// of its File History Database ("AV" and two letters) or of its Eligible
// File Database ("TMPEDB" and two), their lock files and their undo
// journals. Nothing else there is the programs': a directory named as a
// history may hold the user's other files, whose modes are not theirs.
bool IsHistoryFile(std::string name) {
  if (EndsWith(name, kCtUndoJournalSuffix)) name.resize(name.size() - std::strlen(kCtUndoJournalSuffix));
  const auto set_file = [&](const char* prefix, size_t letters, const char* extension) {
    const size_t length = std::strlen(prefix) + letters + std::strlen(extension);
    return name.size() == length && name.rfind(prefix, 0) == 0 && EndsWith(name, extension);
  };
  const auto lock_file = [&](const char* prefix, const char* extension) {
    return name == std::string(prefix) + (extension + 1) + ".lck";
  };
  return set_file("AV", 2, kScdExtension) || set_file("TMPEDB", 2, kEligibleExtension) ||
         lock_file(kHistoryLockPrefix, kScdExtension) ||
         lock_file(kEligibleLockPrefix, kEligibleExtension);
}

// The mode of a file in a volume's history directory: nullopt for what is
// not the history's.
std::optional<unsigned> HistoryFileMode(const std::string& name) {
  if (!IsHistoryFile(name)) return std::nullopt;
  return DatabaseDirectoryFileMode(name);
}

// `path` relative to `base` when it lies in it (`base` and the directory
// that holds `path` made canonical as far as they exist: a link in the
// place of `path` itself is not followed); nullopt otherwise. "" is `base`
// itself.
std::optional<std::string> RelativeWithin(const std::string& base, const std::string& path) {
  std::error_code error;
  const std::filesystem::path from = std::filesystem::weakly_canonical(base, error);
  std::filesystem::path at = std::filesystem::absolute(path, error).lexically_normal();
  if (!at.has_filename()) at = at.parent_path();
  at = std::filesystem::weakly_canonical(at.parent_path(), error) / at.filename();
  const std::string text = at.lexically_relative(from).generic_string();
  if (text.empty() || text.rfind("..", 0) == 0) return std::nullopt;
  return text == "." ? std::string() : text;
}

// Each of `places` relative to `directory` into `within` when it lies in
// it (not the directory itself), as given into `outside` when not.
void SplitPlaces(const std::string& directory, const std::vector<std::string>& places,
                 std::vector<std::string>* within, std::vector<std::string>* outside) {
  for (const std::string& place : places) {
    const std::optional<std::string> relative = RelativeWithin(directory, place);
    if (!relative) {
      outside->push_back(place);
    } else if (!relative->empty()) {
      within->push_back(*relative);
    }
  }
}

// Each history place relative to `directory` into `within` when the
// directory its root opened lies in it, as given into `outside` when not.
void SplitHistories(const std::string& directory, const std::vector<HistoryPlace>& places,
                    std::vector<std::string>* within, std::vector<HistoryPlace>* outside) {
  for (const HistoryPlace& place : places) {
    // Where the opened directory lies now, as the kernel knows it.
    std::error_code error;
    const std::filesystem::path opened = std::filesystem::read_symlink(place.root, error);
    const std::optional<std::string> relative =
        error ? std::nullopt : RelativeWithin(directory, opened.string());
    if (!relative) {
      outside->push_back(place);
    } else if (!relative->empty()) {
      within->push_back(*relative);
    }
  }
}

// One walk of a place of the installation, gathering its lines.
class PlaceWalk {
 public:
  // `display` names the place's root in the lines; `owner` is the
  // installation's user (nullopt: the owner of the root walked first).
  // `outside`: the place lies outside the installation directory, where
  // a mode only ever loses bits.
  PlaceWalk(std::string display, std::optional<uint32_t> owner,
            std::function<std::optional<unsigned>(const std::string&, bool)> mode,
            std::function<bool(const std::string&)> alone, bool outside = false)
      : display_(std::move(display)),
        owner_(owner),
        mode_(std::move(mode)),
        alone_(std::move(alone)),
        outside_(outside) {}

  std::optional<uint32_t> owner() const { return owner_; }

  // Walks the host directory `root`; false when it could not be opened.
  bool Walk(const std::string& root) {
    return platform::MendTreeModes(
        root, [this](const platform::TreeEntry& entry) { return Visit(entry); }, &changes_);
  }

  // The lines of the walk; `mended_all` cleared when an entry was left or
  // could not be mended.
  void Lines(std::vector<std::string>* lines, bool* mended_all) const {
    if (!left_.empty()) *mended_all = false;
    for (const platform::TreeModeChange& change : changes_) {
      const std::string name = NameOf(change.path);
      if (change.unread) {
        *mended_all = false;
        lines->push_back(name + " could not be looked into: " + std::strerror(change.error) +
                         "; what it holds was not checked.");
        continue;
      }
      const bool open = (change.was & ~change.now & 07777) != 0;
      if (change.error == 0) {
        lines->push_back(name + " " +
                         (open ? "was open to other users"
                               : "let the installation's group rename the user's files in it") +
                         " (mode " + Octal(change.was) + "): it is now " + Octal(change.now) + ".");
      } else {
        *mended_all = false;
        lines->push_back(name + " " +
                         (open ? "is open to other users"
                               : "lets the installation's group rename the user's files in it") +
                         " (mode " + Octal(change.was) + ") and could not be given " +
                         Octal(change.now) + ": " + std::strerror(change.error) +
                         "; its owner or root can.");
      }
    }
    lines->insert(lines->end(), left_.begin(), left_.end());
  }

 private:
  std::string NameOf(const std::string& path) const {
    return path.empty() ? display_ : display_ + "/" + path;
  }

  // The installation is its directory's owner's: what another user owns in
  // it is not the programs' to use, and is not changed here (as root, a
  // mode given to a group member's file would be given for them); nor is a
  // file with other names, which may lie outside the installation (a
  // member may link a file of the user's into a directory it may write
  // in). Neither is looked into: a group member does not lead the walk.
  platform::TreeVisit Visit(const platform::TreeEntry& entry) {
    platform::TreeVisit visit;
    const std::optional<unsigned> wanted = mode_(entry.path, entry.directory);
    if (!owner_ && wanted) owner_ = entry.owner;
    const std::string name = NameOf(entry.path);
    if (!entry.special.empty() && owner_) {
      // The programs make only files and directories in the directories
      // they walk into: another user's link or FIFO there is none of
      // theirs, whatever its name, and the programs would meet it in the
      // place of one of theirs. One of the user's own is named where they
      // refuse it: in the place of a directory of theirs (ATTACH, tsa,
      // locks, vtl, a history directory), or in a place of the user's
      // alone.
      const size_t slash = entry.path.rfind('/');
      const std::string parent = slash == std::string::npos ? "" : entry.path.substr(0, slash);
      if (entry.owner != *owner_) {
        left_.push_back(name + " is a " + entry.special + " of another user (uid " +
                        std::to_string(entry.owner) + ")" +
                        (alone_(parent) ? " in a place that is the user's alone" : "") +
                        ": the programs do not use it, and it was left as it is; its owner or "
                        "root can remove it.");
      } else if (!entry.path.empty() && alone_(parent)) {
        left_.push_back(name + " is a " + entry.special +
                        " in a place that is the user's alone: the programs do not use it, and "
                        "it was left as it is; its owner or root can remove it.");
      } else if (!entry.path.empty() && mode_(entry.path, true)) {
        left_.push_back(name + " is a " + entry.special +
                        ": the programs do not use it in the place of their directory, and it "
                        "was left as it is; its owner or root can put a directory of the "
                        "user's in its place.");
      }
      return visit;
    }
    if (!wanted) return visit;
    // A directory's set-group-ID bit only hands its group on to what is
    // made in it (the installation's group, to new databases), and its
    // sticky bit only keeps the group from renaming or removing what is
    // not theirs (history/, which holds the user's history directories):
    // neither opens anything, and both stay.
    const unsigned inherited = entry.directory ? (entry.mode & 03000) : 0;
    const bool beyond = (entry.mode & ~(*wanted | inherited) & 07777) != 0;
    const std::string open =
        beyond ? " is open to other users (mode " + Octal(entry.mode) + ") but" : "";
    if (entry.owner != *owner_) {
      const std::string whose = " belongs to another user (uid " + std::to_string(entry.owner) + ")";
      if (entry.directory) {
        left_.push_back(name + open + whose +
                        ": the programs do not use it as theirs, and it was neither looked into "
                        "nor changed; its owner or root can remove it.");
      } else if (beyond || alone_(entry.path)) {
        left_.push_back(name + open + whose +
                        (alone_(entry.path) ? " in a place that is the user's alone" : "") +
                        ": it was left as it is; its owner or root can remove it.");
      } else if (!outside_ && IsOwnersOnlyFile(entry.path)) {
        left_.push_back(name + whose +
                        ": the programs take it only when it is the installation's user's, and it "
                        "was left as it is; its owner or root can remove it, and the user can "
                        "put the installation's own in its place.");
      }
      return visit;
    }
    // Whatever its mode: the programs write no database, journal or log
    // that other names reach, so one in such a place fails its job.
    if (!entry.directory && entry.links > 1) {
      left_.push_back(name + open + " has other names (" + std::to_string(entry.links) +
                      " links), which may lie outside the installation: it was left as it is, "
                      "and no database, journal or log is written through such a name; remove "
                      "this name (the file keeps its others)" +
                      (beyond ? ", or give the file " + Octal(*wanted) +
                                    " when it is the installation's alone"
                              : std::string()) +
                      ".");
      return visit;
    }
    visit.descend = entry.directory;
    if (outside_) {
      // Not the installation's directory: only what it grants beyond its
      // mode is taken away; nothing is given.
      if (beyond) visit.mode = entry.mode & (*wanted | inherited);
      return visit;
    }
    // Without the sticky bit the group that may write in the installation
    // directory (or in one that holds history directories) may also rename
    // the user's files there.
    const bool unguarded =
        (*wanted & 01000) != 0 && (entry.mode & 020) != 0 && (entry.mode & 01000) == 0;
    if (beyond || unguarded) visit.mode = *wanted | inherited;
    return visit;
  }

  std::string display_;
  std::optional<uint32_t> owner_;
  std::function<std::optional<unsigned>(const std::string&, bool)> mode_;
  std::function<bool(const std::string&)> alone_;
  bool outside_;
  std::vector<platform::TreeModeChange> changes_;
  std::vector<std::string> left_;
};


}  // namespace

std::optional<unsigned> InstallationMode(const std::string& path, bool directory,
                                         const std::vector<std::string>& databases,
                                         const std::vector<std::string>& own) {
  if (path.empty()) return platform::kInstallationDirectoryMode;
  if (IsPrivatePlace(path, own)) {
    return directory ? platform::kOwnDirectoryMode : platform::kOwnFileMode;
  }
  const size_t slash = path.rfind('/');
  const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
  const auto holds_databases = [&](const std::string& dir) {
    if (dir.empty()) return true;
    const std::string top = dir.substr(0, dir.find('/'));
    if (top == kJobqSubdirectory) return true;
    return std::any_of(databases.begin(), databases.end(),
                       [&](const std::string& d) { return d == dir; });
  };
  if (directory) {
    // A database directory, or one on the way to one.
    const bool on_the_way = std::any_of(databases.begin(), databases.end(), [&](const std::string& d) {
      return d.size() > path.size() && d.compare(0, path.size(), path) == 0 && d[path.size()] == '/';
    });
    if (holds_databases(path)) return platform::kSharedDirectoryMode;
    // One that holds history directories: the sticky bit keeps the group,
    // which may add directories there, from renaming the user's.
    if (on_the_way) return platform::kSharedDirectoryMode | 01000;
    return std::nullopt;
  }
  if (!holds_databases(parent)) return std::nullopt;
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  const bool history = !parent.empty() && parent.substr(0, parent.find('/')) != kJobqSubdirectory;
  return history ? HistoryFileMode(name) : std::optional<unsigned>(DatabaseDirectoryFileMode(name));
}

std::vector<std::string> MendInstallationAccess(const std::string& directory,
                                                const InstallationPlaces& places,
                                                bool* mended_all) {
  *mended_all = true;
  std::vector<std::string> lines;
  // The places that lie in the installation, relative to it; the others
  // are walked on their own.
  std::vector<std::string> databases, own, own_outside;
  std::vector<HistoryPlace> databases_outside;
  SplitHistories(directory, places.histories, &databases, &databases_outside);
  SplitPlaces(directory, places.own, &own, &own_outside);
  PlaceWalk installation(
      directory, std::nullopt,
      [&](const std::string& path, bool dir) { return InstallationMode(path, dir, databases, own); },
      [&](const std::string& path) { return IsPrivatePlace(path, own); });
  if (!installation.Walk(directory)) {
    *mended_all = false;
    lines.push_back("The modes of " + directory + " could not be looked at: " +
                    std::strerror(errno) + ".");
    return lines;
  }
  installation.Lines(&lines, mended_all);
  // The places outside it are the installation's user's as much.
  const std::optional<uint32_t> owner = installation.owner();
  // `root`: the directory to walk, `place` when empty.
  const auto walk_outside = [&](const std::string& place, bool alone, const std::string& root) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(place, error);
    // One not there is made when a program first needs it.
    if (root.empty() && (error || !std::filesystem::exists(status))) return;
    if (root.empty() && std::filesystem::is_symlink(status) && alone) {
      // The programs use none reached through a link.
      *mended_all = false;
      lines.push_back(place + " is a symbolic link: the programs do not use it; its owner or "
                      "root can put a directory of the user's in its place.");
      return;
    }
    const std::filesystem::perms perms = status.permissions();
    if (root.empty() && alone && std::filesystem::is_directory(status) &&
        (perms & (std::filesystem::perms::others_write | std::filesystem::perms::sticky_bit)) !=
            std::filesystem::perms::none) {
      // A directory that everyone shares (/tmp, say) named by mistake: the
      // programs do not use it, and it is not closed here.
      *mended_all = false;
      lines.push_back(place + " is a directory that other users may add files to (mode " +
                      Octal(static_cast<unsigned>(perms) & 07777) +
                      "): the programs do not use it as the user's alone, and it was left as "
                      "it is; name a directory of the user's own instead.");
      return;
    }
    PlaceWalk walk(
        place, owner,
        [alone](const std::string& path, bool dir) -> std::optional<unsigned> {
          if (alone) return dir ? platform::kOwnDirectoryMode : platform::kOwnFileMode;
          if (dir) return path.empty() ? std::optional<unsigned>(platform::kSharedDirectoryMode)
                                       : std::nullopt;
          return HistoryFileMode(path.substr(path.rfind('/') + 1));
        },
        [alone](const std::string&) { return alone; }, true);
    if (!walk.Walk(root.empty() ? place : root)) {
      *mended_all = false;
      lines.push_back("The modes of " + place + " could not be looked at: " +
                      std::strerror(errno) + ".");
      return;
    }
    walk.Lines(&lines, mended_all);
  };
  for (const std::string& place : own_outside) walk_outside(place, true, "");
  for (const HistoryPlace& place : databases_outside) {
    walk_outside(place.display, false, place.root);
  }
  return lines;
}

}  // namespace orv::tools
