// Counting semaphores with a maximum count and millisecond time-outs.
//
// The system's semaphore objects sit on this: any thread may wait and any
// thread may release. A release that would pass the maximum is refused and
// leaves the count as it was.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orv::platform {

class CountingSemaphore {
 public:
  enum class WaitResult { kAcquired, kTimedOut, kFailed };

  // Whether a semaphore with these counts can be made (the count may start
  // anywhere from 0 to the maximum, and the maximum is at least 1).
  static bool Acceptable(int32_t initial, int32_t maximum) {
    return maximum > 0 && initial >= 0 && initial <= maximum;
  }

  // The counts must be Acceptable().
  CountingSemaphore(int32_t initial, int32_t maximum) : count_(initial), maximum_(maximum) {}
  CountingSemaphore(const CountingSemaphore&) = delete;
  CountingSemaphore& operator=(const CountingSemaphore&) = delete;

  // Takes one count, waiting at most `milliseconds` (a negative value waits
  // without limit; 0 only tries). kFailed sets errno.
  WaitResult Wait(int32_t milliseconds);

  // Gives one count back and wakes one waiter. False when the count is
  // already at its maximum.
  bool Release();

 private:
  std::mutex mutex_;
  std::condition_variable available_;
  // Changed only under mutex_; read without it by a waiter that spins.
  std::atomic<int32_t> count_;
  // How long a waiter looks at the count before it sleeps (nanoseconds).
  std::atomic<int32_t> spin_ns_{4000};
  const int32_t maximum_;
};

}  // namespace orv::platform
