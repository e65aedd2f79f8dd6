#include "foundation/process_exit.h"

#include <cstdio>
#include <cstdlib>

#include "foundation/exit_handlers.h"
#include "runtime/memory.h"
#include "runtime/process_hooks.h"

namespace orv {

void EXIT_Process(uint32_t code) {
  EXIT_RunHandlers();
  PROC_ExitCleanup();
  PROC_ExitFinal();
  // The handlers have released everything; static destructors must not run
  // while other threads of the process may still be inside them.
  std::_Exit(static_cast<int>(code));
}

void EXIT_OutOfMemory() {
  std::fprintf(stderr, "%#x-%d : Out of Memory Exception.\n", 0x7c, 12);
  EXIT_Process(12);
}

void OBJ_DeleteBySlot0(SlotObject* object) {
  if (object == nullptr) return;
  object->operations[0](object);
  MEM_Free(object);
}

}  // namespace orv
