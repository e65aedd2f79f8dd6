// Starting another program without waiting for it.
//
// The program is a bare file name, found in the directory of the running
// program's own file, or an absolute path; the search path is never used and
// a relative name with a directory part is refused. The started program gets
// the argument list as given (argument 0 first) and the process does not
// keep its handle; it is reaped when it ends.
#pragma once

#include <type_traits>

#include "runtime/status.h"

namespace orv {

// Starts `program` with the arguments in `argv` up to its first null. A
// failure is 0x7C0000 | errno with an empty argument format: ENOENT (2) when
// the program is not found (nothing is started), EINVAL (22) for a name that
// is refused.
Status PROC_SpawnProgramV(const char* program, const char* const* argv);
// The same; `*end` becomes a descriptor that turns readable once the started
// program has ended (-1 where the system has none, or when nothing was
// started). The caller closes it (platform::CloseProgramEnd).
Status PROC_SpawnProgramWithEndV(const char* program, const char* const* argv, int* end);

// PROC_SpawnProgram(program, argument0, argument1, ..., nullptr): the
// arguments up to the terminating null are the new program's argument list.
template <class... Args>
Status PROC_SpawnProgram(const char* program, Args... args) {
  static_assert((... && (std::is_convertible_v<Args, const char*>)),
                "program arguments are texts");
  const char* const argv[] = {static_cast<const char*>(args)..., nullptr};
  return PROC_SpawnProgramV(program, argv);
}

}  // namespace orv
