#include "runtime/memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace orv {
namespace {

// Before a program installs its own handler, running out of memory ends the
// process: there is nothing to free and retrying would spin for ever.
void DefaultFailHandler() { std::abort(); }

void* MallocRequest(uint32_t size) { return std::malloc(size == 0 ? 1 : size); }

std::atomic<MemFailHandler> g_fail_handler{&DefaultFailHandler};
std::atomic<MemHeapRequest> g_heap_request{&MallocRequest};

}  // namespace

void* MEM_Alloc(uint32_t size) {
  void* block = g_heap_request.load(std::memory_order_relaxed)(size);
  while (block == nullptr) {
    MEM_CallFailHandler();
    block = g_heap_request.load(std::memory_order_relaxed)(size);
  }
  return block;
}

void* MEM_TryAlloc(uint32_t size) { return g_heap_request.load(std::memory_order_relaxed)(size); }

void* MEM_TryResize(void* block, uint32_t used, uint32_t size) {
  MemHeapRequest request = g_heap_request.load(std::memory_order_relaxed);
  // The heap itself can often grow a block in place (or remap a large one)
  // without copying; a test's heap request gets the plain copy.
  if (request == &MallocRequest) return std::realloc(block, size == 0 ? 1 : size);
  void* moved = request(size);
  if (moved == nullptr) return nullptr;
  if (block != nullptr) std::memcpy(moved, block, used < size ? used : size);
  std::free(block);
  return moved;
}

void MEM_Free(void* block) { std::free(block); }

MemFailHandler MEM_SetFailHandler(MemFailHandler handler) {
  return g_fail_handler.exchange(handler);
}

void MEM_CallFailHandler() {
  MemFailHandler handler = g_fail_handler.load(std::memory_order_relaxed);
  if (handler != nullptr) handler();
}

char* MEM_StrDup(const char* text) {
  uint32_t length = static_cast<uint32_t>(std::strlen(text));
  char* copy = static_cast<char*>(MEM_Alloc(length + 1));
  std::memcpy(copy, text, length + 1);
  return copy;
}

MemHeapRequest MEM_SetHeapRequest(MemHeapRequest request) {
  return g_heap_request.exchange(request != nullptr ? request : &MallocRequest);
}

}  // namespace orv
