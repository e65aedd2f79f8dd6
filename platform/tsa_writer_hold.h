// Holding a file against writers while the target service removes it or
// puts a stub in its place.
//
// A process that holds a file open for writing (a log held open with
// O_APPEND, say) writes on into the file after its name is removed or
// replaced: into a file that no name reaches, whose every later byte is
// lost. So the service removes or replaces a regular file only under a read
// lease (F_SETLEASE F_RDLCK): the kernel grants it only while no process
// has the file open for writing, and while it is held a process that opens
// the file for writing waits for its release (at most the kernel's
// lease-break time) and the holder can see that one waits.
//
// Removing the name does not end the lease: a writer whose open reached the
// lease after the last look for one, but before the name went, would open
// the removed file once the lease is given up. So the name is taken from
// the file in a way that can be undone: the file goes aside under a name of
// the service's (or trades places with its replacement), and only then does
// the holder look for a waiting writer. A writer that came through the name
// gets the name back, and the lease is given up at once so that it need
// not wait; only when none came is the aside name removed. What remains is
// a writer whose open looked the name up before it went and reaches the
// lease only after that last look, inside one system call (and the same
// for a program that looked the replacement up in the instant it had the
// name, below). A file system that cannot trade two names, or rename one
// without replacing another, gives no such step to undo: there nothing is
// removed or replaced (kCannotTrade), and the file stays as it is.
//
// The replacement has the name for an instant before a writer that came
// gets it back, and a program may open the name then and write into the
// replacement (a save that truncates and writes, an append). What it wrote
// is never traded away from the name to be discarded: the name goes back
// only while the replacement is just as it was placed (its size, stamps and
// change time, read from its own descriptor) and no other process has it
// open, and it is held under a lease from that look until the caller
// discards it, so that a program that opens it meanwhile waits and is seen
// to. Otherwise the replacement keeps the name and the held file stays
// aside for the writer that came, both named.
//
// A lease keeps writers out, not renames: a program that saves a file by
// renaming a new version over its name (as editors do) may do so at any
// instant. So nothing is removed by name without a look at what the name
// holds: what went aside is removed only when it is the held file; a file
// renamed over the name before it went is given the name back; a file
// renamed over the replacement keeps the name, and the held file then stays
// aside for the writer that came, rather than be traded back over it.
//
// A lease needs the file's owner or the capability CAP_LEASE. A process
// that may not take one cannot tell whether the file is being written, and
// keeps it (kCannotTell), as it keeps a file being written.
#pragma once

#include <sys/stat.h>

#include <string>

namespace orv::platform {

class TsaWriterHold {
 public:
  enum class Result {
    kHeld,        // no process has it open for writing; held until Release
    kWriting,     // a process has it open for writing
    kCannotTell,  // no lease may be taken on it here
    kFailed,      // it could not be opened or looked at (errno)
  };

  TsaWriterHold() = default;
  ~TsaWriterHold() { Release(); }
  TsaWriterHold(const TsaWriterHold&) = delete;
  TsaWriterHold& operator=(const TsaWriterHold&) = delete;

  // Holds the entry `leaf` of `dir`, which the caller found in the state
  // `named` (not following a link). Only a regular file is opened and
  // leased; anything else is held as it is (no process writes into it
  // through an open). `st` receives the state of what was held.
  Result Take(int dir, const std::string& leaf, const struct stat& named, struct stat* st);
  // Whether a process began to open the held file for writing since Take.
  bool WriterWaiting() const;

  enum class Removal {
    kRemoved,      // the name is gone, or is the replacement's
    kWriterCame,   // a writer came through the name: the name is the file's
                   // again, and the replacement, if any, its own (leased)
    kReplaced,     // another file was renamed over the name before it went
                   // from the held file: that file has the name, and the
                   // replacement, if any, its own name again (leased)
    kFailed,       // nothing changed (errno)
    kCannotTrade,  // nothing changed: the file system cannot trade two names
                   // or rename one without replacing another
    kLeftAside,    // a file is left under aside_name(), for aside_why()
  };
  // Why RemoveName left a file under aside_name().
  enum class AsideWhy {
    kNone,
    // A writer came for the held file, which stays aside with what it
    // writes, while the name holds another file: one renamed over it
    // (kWriterNameTaken), or the replacement, which a program opened to
    // write into it (kWriterReplacementOpened).
    kWriterNameTaken,
    kWriterReplacementOpened,
    // A file renamed over the name after the last look went aside in the
    // held file's place (the held file is gone), and stays aside because
    // the name holds another file: a newer one renamed over it
    // (kSavedNameTaken), or the replacement, which a program opened to
    // write into it (kSavedReplacementOpened).
    kSavedNameTaken,
    kSavedReplacementOpened,
    // The replacement, which a program came to open for writing, could
    // not be given the name again: it stays aside, no longer marked as the
    // service's, and the held file has the name.
    kReplacementAside,
    // The held file's aside name could not be removed (error()).
    kNotRemoved,
  };
  // Takes the name `leaf` of `dir` from the held regular file, which it
  // names: the name is removed, or given to the entry `replacement` of
  // `dir` when that is not empty (`replacement_fd`: open on it when it is
  // a regular file, -1 otherwise). A writer that came through the name
  // before it went keeps the file under it, and the lease is given up at
  // once; otherwise the lease is held throughout. Where the replacement
  // gets its own name back (kWriterCame, kReplaced) it stays held under a
  // lease of `replacement_fd`: the caller removes it, then closes that.
  Removal RemoveName(int dir, const std::string& leaf, const std::string& replacement, int replacement_fd = -1);
  // Where a file was when RemoveName left it aside, and why.
  const std::string& aside_name() const { return aside_; }
  AsideWhy aside_why() const { return why_; }
  int error() const { return error_; }
  // The held file (-1 for anything but a regular file).
  int fd() const { return fd_; }
  void Release();

 private:
  // The replacement as RemoveName placed it.
  struct Placed {
    int fd = -1;
    struct stat named = {};   // its entry before the trade
    struct stat before = {};  // from its descriptor, before the trade
    struct stat after = {};   // the same after the trade (which stamps its change time)
    bool leased = false;
  };
  enum class GiveBack { kBack, kNameTaken, kReplacementOpened, kReplacementAside };
  GiveBack TradeBack(int dir, const std::string& leaf, const std::string& aside, Placed* placed);

  int fd_ = -1;
  std::string aside_;
  AsideWhy why_ = AsideWhy::kNone;
  int error_ = 0;
};

}  // namespace orv::platform
