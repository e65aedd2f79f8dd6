#include "tools/check/installation_access.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <optional>

#include "adminlib/job_queue.h"
#include "database/control/system_control_db.h"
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

// The directories below the installation that hold only what is the
// user's alone.
bool IsPrivatePlace(const std::string& path) {
  const std::string top = path.substr(0, path.find('/'));
  return top == "locks" || top == "vtl" || top == "tsa" || top == kStatusAttachDirectory;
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

}  // namespace

std::optional<unsigned> InstallationMode(const std::string& path, bool directory,
                                         const std::vector<std::string>& databases) {
  if (path.empty()) return platform::kInstallationDirectoryMode;
  if (IsPrivatePlace(path)) return directory ? platform::kOwnDirectoryMode : platform::kOwnFileMode;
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
    if (holds_databases(path) || on_the_way) return platform::kSharedDirectoryMode;
    return std::nullopt;
  }
  if (!holds_databases(parent)) return std::nullopt;
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  if (IsDatabaseFile(name)) return platform::kSharedFileMode;
  if (EndsWith(name, kRscExtension)) return 0640;
  return platform::kOwnFileMode;
}

std::vector<std::string> MendInstallationAccess(const std::string& directory,
                                                const std::vector<std::string>& histories,
                                                bool* mended_all) {
  *mended_all = true;
  std::vector<std::string> lines;
  // The history directories that lie in the installation, relative to it.
  std::error_code error;
  const std::filesystem::path base = std::filesystem::weakly_canonical(directory, error);
  std::vector<std::string> databases;
  for (const std::string& history : histories) {
    const std::filesystem::path at = std::filesystem::weakly_canonical(history, error);
    const std::filesystem::path relative = at.lexically_relative(base);
    const std::string text = relative.generic_string();
    if (!text.empty() && text != "." && text.rfind("..", 0) != 0) databases.push_back(text);
  }
  std::vector<platform::TreeModeChange> changes;
  // The installation is its directory's owner's: what another user owns in
  // it is not the programs' to use, and is not changed here (as root, a
  // mode given to a group member's file would be given for them); nor is a
  // file with other names, which may lie outside the installation (a
  // member may link a file of the user's into a directory it may write
  // in). Neither is looked into: a group member does not lead the walk.
  bool have_owner = false;
  uint32_t owner = 0;
  std::vector<std::string> left;
  const auto name_of = [&](const std::string& path) {
    return path.empty() ? directory : directory + "/" + path;
  };
  const bool walked = platform::MendTreeModes(
      directory,
      [&](const platform::TreeEntry& entry) {
        platform::TreeVisit visit;
        const std::optional<unsigned> wanted =
            InstallationMode(entry.path, entry.directory, databases);
        if (!wanted) return visit;
        if (entry.path.empty()) {
          have_owner = true;
          owner = entry.owner;
        }
        // A directory's set-group-ID bit only hands its group on to what
        // is made in it (the installation's group, to new databases): it
        // opens nothing, and stays.
        const unsigned inherited = entry.directory ? (entry.mode & 02000) : 0;
        const bool beyond = (entry.mode & ~(*wanted | inherited) & 07777) != 0;
        const std::string name = name_of(entry.path);
        const std::string open =
            beyond ? " is open to other users (mode " + Octal(entry.mode) + ") but" : "";
        if (have_owner && entry.owner != owner) {
          if (entry.directory) {
            left.push_back(name + open + " belongs to another user (uid " +
                           std::to_string(entry.owner) +
                           "): the programs do not use it as theirs, and it was neither looked "
                           "into nor changed; its owner or root can remove it.");
          } else if (beyond || IsPrivatePlace(entry.path)) {
            left.push_back(name + open + " belongs to another user (uid " +
                           std::to_string(entry.owner) + ")" +
                           (IsPrivatePlace(entry.path) ? " in a place that is the user's alone" : "") +
                           ": it was left as it is; its owner or root can remove it.");
          }
          return visit;
        }
        if (!entry.directory && entry.links > 1 && beyond) {
          left.push_back(name + open + " has other names (" + std::to_string(entry.links) +
                         " links), which may lie outside the installation: it was left as it "
                         "is; remove this name, or give the file " + Octal(*wanted) +
                         " when it is the installation's alone.");
          return visit;
        }
        visit.descend = entry.directory;
        // Without the sticky bit the group that may write in the
        // installation directory may also rename the user's files there.
        const bool unguarded = entry.path.empty() && (entry.mode & 020) != 0 &&
                               (entry.mode & 01000) == 0;
        if (beyond || unguarded) visit.mode = *wanted | inherited;
        return visit;
      },
      &changes);
  if (!walked) {
    *mended_all = false;
    lines.push_back("The modes of " + directory + " could not be looked at: " +
                    std::strerror(errno) + ".");
    return lines;
  }
  if (!left.empty()) *mended_all = false;
  for (const platform::TreeModeChange& change : changes) {
    const std::string name = name_of(change.path);
    if (change.unread) {
      *mended_all = false;
      lines.push_back(name + " could not be looked into: " + std::strerror(change.error) +
                      "; what it holds was not checked.");
      continue;
    }
    const bool open = (change.was & ~change.now & 07777) != 0;
    if (change.error == 0) {
      lines.push_back(name + " " +
                      (open ? "was open to other users"
                            : "let the installation's group rename the user's files in it") +
                      " (mode " + Octal(change.was) + "): it is now " + Octal(change.now) + ".");
    } else {
      *mended_all = false;
      lines.push_back(name + " " +
                      (open ? "is open to other users"
                            : "lets the installation's group rename the user's files in it") +
                      " (mode " + Octal(change.was) + ") and could not be given " +
                      Octal(change.now) + ": " + std::strerror(change.error) +
                      "; its owner or root can.");
    }
  }
  lines.insert(lines.end(), left.begin(), left.end());
  return lines;
}

}  // namespace orv::tools
