// The files the target service of this computer leaves in a tree: the
// migration stubs it writes in place of migrated files, and the temporary
// files through which it puts a written data set into place.
//
// Both carry the service's own mark, the extended attribute
// "user.kestrali.tsa", given before the file has a name in the tree. Its value
// is the text "<kind> <inode> <name>": the kind "stub" or "temp", the
// file's own inode number and the temporary name under which the file was
// first named. A file is the service's only where the mark is there and
// names the file's own inode: a user's file never is, whatever its size and
// times, and neither is a copy a user's tool made of a stub or a temporary
// (it has another inode).
//
// A temporary is made unnamed where the file system allows (O_TMPFILE) and
// gets its name only when it is whole and marked, just before it is renamed
// over its data set; where the file system cannot make unnamed files it is
// named at once and marked in the next call. While its writer has it open it holds an open-file-description
// write lock on it. A temporary whose writer ended before the rename (a
// killed worker) is left over: it still has the name its mark records and
// no writer holds it. Scans never return a temporary of the service; they
// remove the left-over ones.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/tsa_state.h"

namespace orv::platform {

// The name of the mark; the service's own bookkeeping, never part of a data
// set's stream.
inline constexpr const char* kTsaOwnMark = "user.kestrali.tsa";
inline constexpr const char* kTsaTemporaryPrefix = ".orv-restore-";

enum class TsaOwnKind { kTemporary, kStub };

// The names the service gives its files beside the data set `leaf` of a
// directory: ".orv-restore-<16 hexadecimal digits>-<leaf>", the digits
// random (platform/unpredictable_name.h) so that no one can make the name
// first, even in a directory others may write in; without "-<leaf>" where
// that would make the name longer than NAME_MAX (or no leaf is given).
//
// A temporary of a data set that exists is renamed over it by trading
// names with it (RENAME_EXCHANGE), and a file the service removes goes
// under such a name for an instant (tsa_writer_hold.h): for that instant
// the user's file is under the name, without the service's mark. A worker
// killed then leaves it there, the only copy of the file's data (and of
// what a program wrote into it in that instant): an aside file. Its name
// carries its own name, so that it can be given back.
std::string TsaNewTemporaryName(const std::string& leaf);

// Whether `name` has the form above, or the earlier form
// ".orv-restore-<digits>-<digits>" that earlier versions gave (which
// carries no name); `own` (when given) receives the leaf it carries, empty
// when it carries none, and `earlier` whether it has the earlier form.
bool TsaParseAsideName(const std::string& name, std::string* own, bool* earlier = nullptr);

// What became of an aside file a walk met (TsaPutAsidesBack).
struct TsaAside {
  enum class State {
    kNone,          // no aside file: another file, or the service's own temporary
    kPutBack,       // it has its own name `own` again
    kOwnNameTaken,  // left: its own name holds something (`there` says what),
                    // which took the name after this file left it
    kOtherRecorded,  // left: its own name is free, but the service's last
                     // record under it (a backup's, or a removal's) is of
                     // another file
    kAnotherAside,  // left: another aside file of the same name is beside
                    // it, and neither is given the name
    kNameHistoryUnknown,  // left: what the service recorded cannot be read
    kOwnNameUnknown,      // left: its name does not carry its own name
                          // (`earlier_form`: an earlier version named it)
    kNotTheOwners,  // left: neither the volume's owner nor its directory's owns
                    // it (`owner_may_rename`: its owner may rename it there)
    kNotPutBack,    // left: the rename failed (`error`)
  };
  // What holds its own name (kOwnNameTaken).
  enum class There {
    kAnotherFile,  // a file (or anything) that is no stub of the service's
    kItsStub,      // the stub the service put in its place as it set it aside
    kAnotherStub,  // a stub the service wrote later, for another file
  };
  State state = State::kNone;
  std::string own;
  There there = There::kAnotherFile;
  bool earlier_form = false;
  uid_t file_owner = 0;
  uid_t directory_owner = 0;
  bool owner_may_rename = false;
  int error = 0;
};

// What the service last recorded under an aside file's own name: the file
// a backup marked there, or the file a removal (a migration's delete or
// stub) took from that name (platform/tsa_state.h).
struct TsaOwnNameRecord {
  bool known = false;     // the record could be read
  const TsaIdentity* recorded = nullptr;  // the file recorded, none when none was
};
using TsaOwnNameRecords = std::function<TsaOwnNameRecord(const std::string& own)>;

// Looks at the entries `names` of `dir` (files a listing found in the forms
// above; links are not followed), whose state is `directory`: each aside
// file (a regular file without the service's mark) is given its own name
// back when that name is free in `dir`, and only when:
//  - it belongs to `volume_owner` (the owner of the resource's root) or to
//    the owner of `dir`: a file another user made under such a name in a
//    directory shared with them (sticky) is never renamed for them;
//  - the service's last record under that name (`records`) is of no other
//    file: a newer file that had the name and went (a migration removed
//    it, say) leaves that record, and unrelated changes of the directory
//    say nothing of the name;
//  - it is the only aside file of that name there: of two, which went
//    aside last is not told by a clock, so neither gets the name.
// Each is decided on identities (inodes, the stub's mark), never on which
// of two times is the later. The rename never replaces anything
// (RENAME_NOREPLACE); a file swapped in between the look and the rename can
// only be one that the swapper could rename itself. One result per name, in
// the order given.
std::vector<TsaAside> TsaPutAsidesBack(int dir, const struct stat& directory, const std::vector<std::string>& names,
                                       uid_t volume_owner, const TsaOwnNameRecords& records);

// Why an aside file was left where it is and what its user does with it
// (a sentence), "" for the others.
std::string TsaAsideWhy(const TsaAside& aside);

// A temporary file being written in a directory. Its name, once it has one,
// is removed when the object ends, unless it was put into place.
class TsaTemporary {
 public:
  TsaTemporary() = default;
  ~TsaTemporary() { Discard(); }
  TsaTemporary(const TsaTemporary&) = delete;
  TsaTemporary& operator=(const TsaTemporary&) = delete;

  // Makes it, open for reading and writing, in the directory `dir` (which
  // the caller keeps open while this object lives), for the data set `leaf`
  // there (its name carries it). 0 or an errno; EEXIST when every name
  // tried was taken.
  int Create(int dir, const std::string& leaf);
  // Marks it as `kind` and names it in its directory, unless it is named
  // already (then only its mark is set). 0 or an errno.
  int Name(TsaOwnKind kind);

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }
  // It was renamed into place: its name is not its own any more.
  void Placed() { name_.clear(); }
  // Removes its name (when it has one of its own) and closes it.
  void Discard();

 private:
  int SetMark(TsaOwnKind kind);

  int dir_ = -1;  // borrowed
  int fd_ = -1;
  std::string leaf_;
  std::string name_;
  bool named_ = false;
};

// Whether the entry `leaf` of `dir`, a regular file in the state `st`, is a
// migration stub the service wrote (its mark names it).
bool TsaIsOwnStub(int dir, const std::string& leaf, const struct stat& st);

enum class TsaTemporaryState {
  kNotOurs,   // not a temporary of the service: a data set like any other
  kInUse,     // a temporary that a live writer holds
  kLeftOver,  // a temporary whose writer ended before it put it into place
};
// What the entry `name` of `dir` is.
TsaTemporaryState TsaTemporaryOf(int dir, const std::string& name);

// Looks at the entry `name` of `dir`: a left-over temporary of the service
// is removed. True when the entry is one of the service's temporaries (left
// over or in use): no scan returns it.
bool TsaPassOverTemporary(int dir, const std::string& name);

}  // namespace orv::platform
