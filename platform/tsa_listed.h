// The directories a walk of the target service listed, kept so that its end
// can tell which of them changed while it ran.
//
// A walk lists a directory once and goes on; a data set renamed or moved
// into a directory already listed (from one not yet listed) is then under
// neither name among the data sets returned. Without a snapshot the walk
// cannot prevent that, but it can tell: each listed directory is kept with
// its identity and its change time as they were just before its listing
// (the state the walk took when it returned the directory, so the listing
// costs no further call). At the end one look per directory finds those
// whose change time moved; only these are listed again, and each holds
// something the walk missed when it holds a data set that the walk did not
// take (counted, one each).
//
// Kept compactly, one record a directory in the order of the listings (a
// directory's subdirectories follow it), with the name of its last
// component and the index of its parent.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace orv::platform {

class TsaListedDirectories {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  // The coarse clock the file system stamps change times with, read before a
  // directory's state is taken: a change time at or after it may hide a
  // change in the same tick, so the directory is looked into at the end.
  static struct timespec Now();

  // Notes a directory listed; `parent` is the index of the listed directory
  // holding it, kNone for the walk's base (its `name` is then unused), `st`
  // its state taken at or after `before`. Returns its index.
  uint32_t Add(uint32_t parent, const std::string& name, const struct stat& st,
               const struct timespec& before);

  size_t size() const { return listed_.size(); }

  // Whether an entry found now in a directory whose change time moved (its
  // path within the resource, its state, the directory holding it) is a
  // data set the walk did not take.
  using Unseen = std::function<bool(const std::vector<std::string>& components, const struct stat& st,
                                    int directory)>;

  struct Missed {
    std::vector<std::string> components;  // the directory's path within the resource
    uint32_t data_sets = 0;               // the data sets in it that the walk did not take
  };

  // The listed directories (their paths within the resource) that changed
  // while the walk ran, in the order of their listings. `base_parent` holds
  // the walk's base under `base_leaf` ("" when it is the base itself); the
  // base's path is `base_components`. A directory no longer where it was
  // listed is not looked into, nor is anything beneath it: its parent's
  // entries changed, and that parent is named when the walk missed
  // something there.
  std::vector<Missed> Changed(int base_parent, const std::string& base_leaf,
                                                const std::vector<std::string>& base_components,
                                                const Unseen& unseen) const;

 private:
  struct Listed {
    uint32_t parent;
    bool racy;  // its change time fell in the tick of its look
    int64_t ctime;
    uint32_t ctime_ns;
    uint64_t device;
    uint64_t inode;
    std::string name;
  };
  std::vector<std::string> PathOf(uint32_t index, const std::vector<std::string>& base_components) const;
  uint32_t CountUnseen(int dir, std::vector<std::string> components, const Unseen& unseen) const;

  std::vector<Listed> listed_;
};

}  // namespace orv::platform
