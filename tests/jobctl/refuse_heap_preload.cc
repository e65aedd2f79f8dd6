// Preloaded into a program under test (LD_PRELOAD): once the program gets
// SIGUSR1, the next heap request of the system's allocator is refused, so
// that the program's out-of-memory end can be watched from outside. Later
// requests are served again, so the clean-up can run.
#include <csignal>
#include <cstdlib>

#include <atomic>

#include "runtime/memory.h"

namespace {

std::atomic<int> g_armed{0};

void* RefuseOnce(uint32_t size) {
  int armed = 1;
  if (g_armed.compare_exchange_strong(armed, 2)) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void Arm(int) { g_armed.store(1); }

__attribute__((constructor)) void Install() {
  orv::MEM_SetHeapRequest(RefuseOnce);
  std::signal(SIGUSR1, Arm);
}

}  // namespace
