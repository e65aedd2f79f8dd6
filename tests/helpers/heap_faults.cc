/*
 * Swaps the process's heap request function for one that answers null once for the chosen size and
 * passes everything else to malloc.
 */
#include "tests/helpers/heap_faults.h"

#include <atomic>
#include <cstdlib>

namespace orv::test {
namespace {

std::atomic<uint32_t> g_size{0};
std::atomic<bool> g_refused{false};

void* RefusingRequest(uint32_t size) {
  bool expected = false;
  if (size == g_size.load() && g_refused.compare_exchange_strong(expected, true)) return nullptr;
  // A zero-size malloc may return null, which would look like a refusal.
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

RefuseNextOfSize::RefuseNextOfSize(uint32_t size) {
  g_size = size;
  g_refused = false;
  before_ = MEM_SetHeapRequest(&RefusingRequest);
}

RefuseNextOfSize::~RefuseNextOfSize() { MEM_SetHeapRequest(before_); }

bool RefuseNextOfSize::refused() const { return g_refused.load(); }

}  // namespace orv::test
