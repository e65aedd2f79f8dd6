#include "platform/semaphore.h"

#include <cerrno>
#include <chrono>
#include <system_error>

namespace orv::platform {
namespace {

// A waiter looks at the count this long before it sleeps: a task queue's
// worker and its poster hand every block to each other, and a count given
// within microseconds is then taken without two trips through the kernel.
constexpr auto kSpinLimit = std::chrono::microseconds(30);

void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Whether `count` became positive within the spin limit.
bool SpinUntilPositive(const std::atomic<int32_t>& count) {
  const auto until = std::chrono::steady_clock::now() + kSpinLimit;
  for (uint32_t i = 1;; ++i) {
    if (count.load(std::memory_order_relaxed) > 0) return true;
    Relax();
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) return false;
  }
}

}  // namespace


CountingSemaphore::WaitResult CountingSemaphore::Wait(int32_t milliseconds) {
  if (milliseconds != 0) (void)SpinUntilPositive(count_);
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
