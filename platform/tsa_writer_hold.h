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
// lease only after that last look, inside one system call; and, where a
// writer came, one that opened the replacement in the instant it had the
// name. A file system that cannot trade two names has its replacement
// take the name outright, with no look after it.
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
    kRemoved,     // the name is gone, or is the replacement's
    kWriterCame,  // a writer came through the name: the name is the file's again
    kReplaced,    // another file was renamed over the name before it went
                  // from the held file: that file has the name, and the
                  // replacement, if any, its own name again
    kFailed,      // nothing changed (errno)
    kLeftAside,   // the held file is left under aside_name(): a writer came
                  // but another file has the name now (EEXIST), or it could
                  // not be removed (errno)
  };
  // Takes the name `leaf` of `dir` from the held regular file, which it
  // names: the name is removed, or given to the entry `replacement` of
  // `dir` when that is not empty. A writer that came through the name
  // before it went keeps the file under it, and the lease is given up at
  // once; otherwise the lease is held throughout.
  Removal RemoveName(int dir, const std::string& leaf, const std::string& replacement);
  // Where the file was when RemoveName left it aside.
  const std::string& aside_name() const { return aside_; }
  // The held file (-1 for anything but a regular file).
  int fd() const { return fd_; }
  void Release();

 private:
  int fd_ = -1;
  std::string aside_;
};

}  // namespace orv::platform
