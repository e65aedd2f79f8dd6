#include "platform/semaphore.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

namespace orv::platform {
namespace {

// A waiter may look at the count for a while before it sleeps: a task
// queue's worker and its poster hand every block to each other, and a count
// given within microseconds is then taken without two trips through the
// kernel. How long each semaphore's waiters look is learnt from how its
// waits went: a spin that saw the count come doubles the time (up to the
// limit), one that did not halves it (down to the floor), so a waiter that
// mostly sleeps long, as an idle worker does, costs the machine almost
// nothing beside busy threads.
constexpr int32_t kSpinLimitNs = 30000;
constexpr int32_t kSpinFloorNs = 1000;

void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Whether `count` became positive within `budget_ns`.
bool SpinUntilPositive(const std::atomic<int32_t>& count, int32_t budget_ns) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(budget_ns);
  for (uint32_t i = 1;; ++i) {
    if (count.load(std::memory_order_relaxed) > 0) return true;
    Relax();
    if (i % 16 == 0 && std::chrono::steady_clock::now() >= until) return false;
  }
}

}  // namespace

CountingSemaphore::WaitResult CountingSemaphore::Wait(int32_t milliseconds) {
  if (milliseconds != 0 && count_.load(std::memory_order_relaxed) <= 0) {
    // Updated without a lock: a lost update only shifts the next spin.
    const int32_t budget = spin_ns_.load(std::memory_order_relaxed);
    const int32_t next = SpinUntilPositive(count_, budget) ? std::min(budget * 2, kSpinLimitNs)
                                                           : std::max(budget / 2, kSpinFloorNs);
    spin_ns_.store(next, std::memory_order_relaxed);
  }
  try {
    std::unique_lock<std::mutex> lock(mutex_);
    auto available = [this] { return count_ > 0; };
    if (milliseconds < 0) {
      available_.wait(lock, available);
    } else if (!available_.wait_for(lock, std::chrono::milliseconds(milliseconds), available)) {
      // A real wait with a time limit: it measures the machine's steady
      // clock, unlike sleeps, which go through the clock seam.
      return WaitResult::kTimedOut;
    }
    --count_;
    return WaitResult::kAcquired;
  } catch (const std::system_error& error) {
    errno = error.code().value();
    return WaitResult::kFailed;
  }
}

bool CountingSemaphore::Release() {
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ >= maximum_) return false;
    ++count_;
    // Woken under the lock: a waiter that returns may destroy the
    // semaphore at once, so nothing here may touch it after the unlock.
    available_.notify_one();
  } catch (const std::system_error& error) {
    errno = error.code().value();
    return false;
  }
  return true;
}

}  // namespace orv::platform
