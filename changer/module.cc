// The library's one piece of global state: its module handle, stored when
// the library is loaded.
#include "platform/dynamic_library.h"

namespace orv {
namespace {

void* module_handle = nullptr;

__attribute__((constructor)) void KeepModuleHandle() {
  module_handle = platform::ModuleHandleOf(reinterpret_cast<const void*>(&KeepModuleHandle));
}

}  // namespace
}  // namespace orv
