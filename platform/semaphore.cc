#include "platform/semaphore.h"

#include <cerrno>
#include <chrono>
#include <system_error>

namespace orv::platform {

CountingSemaphore::WaitResult CountingSemaphore::Wait(int32_t milliseconds) {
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
