/*
 * Starts a program from a null-terminated argument list and turns a failed start into a status
 * built from errno. Both public functions go through Spawn, where a null `end` selects the start
 * without an end descriptor.
 */
#include "foundation/spawn.h"

#include "platform/errors.h"
#include "platform/spawn.h"
#include "runtime/memory.h"

namespace orv {

namespace {

Status Spawn(const char* program, const char* const* argv, int* end) {
  // The caller's list ends at its first null; the copy handed on is exactly
  // that long.
  uint32_t count = 0;
  while (argv[count] != nullptr) ++count;
  auto* copy = static_cast<const char**>(MEM_Alloc((count + 1) * sizeof(const char*)));
  for (uint32_t i = 0; i < count; ++i) copy[i] = argv[i];
  copy[count] = nullptr;

  // Cleared so that an errno left by an earlier call is not reported as this failure.
  platform::SetCurrentErrno(0);
  bool started = end != nullptr ? platform::SpawnProgramWithEnd(program, copy, end)
                                : platform::SpawnProgram(program, copy);
  // Read before MEM_Free, which might change errno.
  uint32_t error = started ? 0 : platform::CurrentErrno();
  MEM_Free(copy);
  if (!started) return STATUS_NewErrno(error);
  return Status();
}

}  // namespace

Status PROC_SpawnProgramV(const char* program, const char* const* argv) {
  return Spawn(program, argv, nullptr);
}

Status PROC_SpawnProgramWithEndV(const char* program, const char* const* argv, int* end) {
  *end = -1;
  return Spawn(program, argv, end);
}

}  // namespace orv
