// Starting other programs.
//
// A program is named either by an absolute host path or by a bare file name,
// which is looked for in the directory of the running program's own file.
// The search path is never used, and a relative name with a directory part
// is refused, so that no name can reach outside that directory.
//
// The program starts without waiting for it, with the caller's environment,
// only the descriptors that are not close-on-exec (standard input, output and
// error), no blocked signals and default signal actions. Every child is
// reaped when it ends, so none remains as a zombie.
#pragma once

#include <string>

namespace orv::platform {

// The directory holding the running program's file, without a trailing
// separator. False with errno set when it cannot be found.
bool OwnProgramDirectory(std::string* directory);

// Starts `program` with the null-terminated argument list `argv`. False with
// errno set when it cannot be started: ENOENT when no such program exists
// (nothing is started then), EINVAL for an empty name or a relative name
// with a directory part, or the error of the start itself.
bool SpawnProgram(const char* program, const char* const* argv);

// Starts `program` as SpawnProgram does (it is reaped by itself) and gives
// `*end` a descriptor of its process (close-on-exec) that turns readable once
// the program has ended, or -1 where the system has none; the caller closes
// it with CloseProgramEnd. False with errno set, and *end -1, when the
// program cannot be started.
bool SpawnProgramWithEnd(const char* program, const char* const* argv, int* end);
// Whether the program whose end descriptor is `end` has ended; looks without
// waiting. False for -1.
bool ProgramEndSeen(int end);
// Closes an end descriptor (-1 is ignored).
void CloseProgramEnd(int end);

// A started program that its starter watches: it reads what the program
// writes on its standard output through `output` (the read end of a pipe,
// close-on-exec) and learns of its end with ProgramEnded. Such a child is
// not reaped by itself: the starter collects it with ProgramEnded.
struct WatchedProgram {
  int pid = -1;
  int output = -1;
  int end = -1;  // readable once the program has ended; -1 where the system has none
};

// Starts `program` as SpawnProgram does, its standard output a pipe. False
// with errno set when it cannot be started.
bool SpawnWatchedProgram(const char* program, const char* const* argv, WatchedProgram* child);

// True once the watched program has ended (reaping it), with its exit code,
// 128 + the signal's number for a program killed by a signal. Waits at most
// `timeout_ms` (0: only looks); the end wakes the wait at once.
bool ProgramEnded(WatchedProgram* child, int timeout_ms, int* exit_code);

// Sends `signal` (kSignalTerminate, say) to the watched program unless it has
// been collected; from the thread that collects it. False with errno set
// when it cannot be sent (ESRCH: the program has ended).
bool SignalProgram(WatchedProgram* child, int signal);

// Reads what the watched program wrote, waiting at most `timeout_ms` for it:
// the byte count, 0 once every writer has closed the pipe (its end and its
// children's), -1 when nothing came in time (errno EAGAIN) or on an error.
long ReadProgramOutput(WatchedProgram* child, char* buffer, unsigned long size, int timeout_ms);

// Closes the read end of the pipe.
void CloseProgramOutput(WatchedProgram* child);

}  // namespace orv::platform
