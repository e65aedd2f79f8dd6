// Every test process makes its temporary files in a directory of its own.
//
// The suite's processes run side by side, and a name taken in a directory
// they share can be taken again by another of them between two looks: the
// system's temporary files take the lowest free "TMP%5.5d" name, so a file
// one test has just removed is soon there again, made by someone else. The
// test programs' main makes the directory before any other static object of
// the program and removes it with what is left in it at the end; the
// programs a test starts inherit it through TMPDIR and ORV_TMPDIR. So it is
// with the user's runtime directory (sockets and service registrations by
// fixed names).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace orv::test {

class ProcessTempDir {
 public:
  // Makes a fresh directory in the temporary directory the process was
  // given (TMPDIR, else /tmp) and points TMPDIR and ORV_TMPDIR at it, and
  // XDG_RUNTIME_DIR at its subdirectory "run". It can be entered and
  // written by anyone, as /tmp can: tests hand files to other users and run
  // parts of themselves as them.
  ProcessTempDir();
  // Removes it with its contents, only in the process that made it: a
  // forked child that exits leaves it to its parent.
  ~ProcessTempDir();
  ProcessTempDir(const ProcessTempDir&) = delete;
  ProcessTempDir& operator=(const ProcessTempDir&) = delete;

  const std::string& path() const { return path_; }
  // The system's temporary files ("TMP%5.5d", with or without an extension)
  // that are in it now, or in the directory of a process started from this
  // one that made its own: at the end of a test program, those a test or a
  // program it started did not remove.
  std::vector<std::string> SystemFilesLeft() const;
  // The directory it was made in, which the other processes of the suite
  // were given as well.
  const std::string& shared() const { return shared_; }

 private:
  std::string shared_;
  std::string path_;
  pid_t owner_;
};

// The process's own temporary directory; null in a program that made none.
const ProcessTempDir* CurrentProcessTempDir();

}  // namespace orv::test
