// The installation directory as orvinst makes it: held open once judged,
// and everything orvinst makes in it made new.
//
// An administrator may make the installation directory first, with the
// group that is to share the installation (root:GROUP 2770, say), and let
// orvinst fill it. Until orvinst has given it its sticky bit every member
// of that group may add, rename and remove names there, and afterwards may
// still add names that orvinst has not made yet: a file of the member's own
// under a name orvinst writes (which would stay the member's, whatever
// orvinst copied into it) or a link to a file or directory of the user's
// (which orvinst would write, re-mode or fill). So the directory is judged
// once (this user's own, holding nothing of anyone else's), given its mode
// on its descriptor, and every file and directory orvinst makes in it is
// made relative to that descriptor, exclusively (a name anything holds
// already fails the making), never through a link, its mode and group set
// on its own descriptor. A directory made here takes the installation
// directory's group, and its set-group-ID bit when it has one, so that what
// the jobs make in it later is the installation's group's as well.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orv::tools {

class InstallationDirectory {
 public:
  InstallationDirectory() = default;
  ~InstallationDirectory();
  InstallationDirectory(const InstallationDirectory&) = delete;
  InstallationDirectory& operator=(const InstallationDirectory&) = delete;

  // Makes the directory `path` (absolute, normal) with its missing parents
  // (0770), or opens the one that is there, and judges it: it must be this
  // user's own directory, reached through no link another user could make,
  // and hold nothing that is not this user's. Then gives it its mode
  // (01770, keeping a set-group-ID bit). False with `error` saying why and
  // what to do.
  bool Open(const std::string& path, std::string* error);

  const std::string& path() const { return path_; }

  // The installation's group (the directory's), and its set-group-ID bit
  // (S_ISGID or 0): what a directory made for the installation elsewhere
  // takes, so that the jobs find it the installation's own.
  gid_t group() const { return group_; }
  mode_t set_group() const { return set_group_; }

  // Whether the host path `host` (absolute) lies in the installation
  // directory: its part below it in *relative ("" for the directory
  // itself).
  bool Within(const std::string& host, std::string* relative) const;

  // Makes every directory of `relative` (components separated by '/')
  // that this run has not made yet, each new and exactly `mode` (with the
  // directory's set-group-ID bit) and the installation's group. A
  // component that something else holds fails it, with `error`.
  bool MakeDirectories(const std::string& relative, uint32_t mode, std::string* error);

  // A new file `relative` (its directory made by this run, or the
  // installation directory itself), write only, exactly `mode`: the
  // descriptor, or -1 with `error`.
  int CreateFile(const std::string& relative, uint32_t mode, std::string* error);

  // Copies the regular file `source` into the new file `name`, exactly
  // `mode`. False with `error`.
  bool CopyIn(const std::string& source, const std::string& name, uint32_t mode,
              std::string* error);

  // Takes back what this run made: everything of this user's that was not
  // in the directory before, removed through descriptors (what another
  // user put there meanwhile is left as it is, and a directory holding it
  // stays), then the directory itself and its parents when this run made
  // them and they are empty.
  void TakeBack();

 private:
  // The descriptor of the directory `relative` this run made ("" the
  // installation directory), or -1 with `error`.
  int OpenMade(const std::string& relative, std::string* error) const;
  std::string Taken(const std::string& relative) const;

  int fd_ = -1;
  std::string path_;
  gid_t group_ = 0;
  mode_t set_group_ = 0;
  std::vector<std::string> before_;         // entries there before this run
  std::vector<std::string> made_parents_;   // directories made for it, topmost first
  std::vector<std::string> made_;           // directories made in it (relative)
};

}  // namespace orv::tools
