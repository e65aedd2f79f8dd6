// Ending the process in order, and the out-of-memory end of the workers.
#pragma once

#include <cstdint>

namespace orv {

// Runs the exit handlers newest first, then the run-time library's two
// exit calls, then ends the process with `code`.
[[noreturn]] void EXIT_Process(uint32_t code);

// The workers' memory fail handler: prints
// "0x7c-12 : Out of Memory Exception." on standard error and ends the
// process through EXIT_Process with code 12.
[[noreturn]] void EXIT_OutOfMemory();

// An object whose first word is its operation table, slot 0 destroying it.
struct SlotObject {
  void (*const* operations)(SlotObject* object);
};

// Calls the object's slot 0 (destroy) and frees the object. Null is ignored.
void OBJ_DeleteBySlot0(SlotObject* object);

}  // namespace orv
