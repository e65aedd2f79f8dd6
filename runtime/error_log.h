// The shared text error log, log objects, and the directory where a
// reporting context keeps its temporary files (debug files of statuses, mail
// texts).
//
// An ErrorLog is one text file shared by every report of the process: the
// stream stays open while at least one user holds it, and reports written
// through successive opens follow one another (the file is opened for
// appending). The user count is not locked: one thread of a process reports
// at a time.
#pragma once

#include <cstdint>
#include <cstdio>

#include "runtime/path.h"
#include "runtime/status.h"

namespace orv {

struct ErrorLog {
  PathName* path;       // the log file
  std::FILE* stream;    // open stream, or null
  uint32_t users;       // open requests not yet closed
};

// Opens the log (or reuses its open stream) and counts one user. When the
// file cannot be opened, tries again up to 5 times, each after the clock's
// second has changed. Null when it stays closed (the caller writes nothing).
std::FILE* EH_OpenErrorLog(ErrorLog* log);

// Drops one user; the last one closes the stream.
void EH_CloseErrorLog(ErrorLog* log);

// A new log handle over the path (taken over), no stream open, no users.
ErrorLog* EH_OpenLogObject(PathName* path);

// Closes any open stream and frees the handle and its path.
void EH_CloseLogObject(ErrorLog* log);

// Sets `path` to a new empty temporary file of the reporting context.
Status EH_TempFilePath(StatusReporter* reporter, PathName* path);

// Sets `path` to the directory where the reporting context keeps temporary
// files: for now the host directory ORV_TMPDIR (else /tmp) in the system's
// notation, whatever the reporter. 0, or -1 when the path cannot hold it.
int DebugFileDirectory(StatusReporter* reporter, PathName* path);

}  // namespace orv
