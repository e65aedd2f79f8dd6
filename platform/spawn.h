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

}  // namespace orv::platform
