// A clock for tests: time moves only when someone sleeps on it, every sleep
// is recorded, and hooks run around each one. Header-only, so that child
// programs can use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/clock.h"

namespace orv::test {

class FakeClock : public platform::Clock {
 public:
  // The wall clock starts at `epoch_seconds`, the monotonic count at 0.
  explicit FakeClock(int64_t epoch_seconds = 0) : epoch_(epoch_seconds) {}

  int64_t NowSeconds() override {
    if (real_time) return platform::SystemClock().NowSeconds();
    return epoch_ + static_cast<int64_t>(millis_ / 1000);
  }
  uint64_t MonotonicMillis() override {
    return real_time ? platform::SystemClock().MonotonicMillis() : millis_;
  }
  void SleepMillis(uint32_t milliseconds) override {
    sleeps.push_back(milliseconds);
    if (before_sleep) before_sleep(sleeps.size(), milliseconds);
    if (real_time) {
      platform::SystemClock().SleepMillis(milliseconds);
    } else {
      millis_ += milliseconds;
    }
    if (on_sleep) on_sleep(sleeps.size());
  }

  // Without real time, a wait for a socket that finds nothing to read lets
  // its whole time pass at once; every wait is recorded.
  int WaitReadable(int socket, uint32_t milliseconds, bool* readable) override {
    waits.push_back(milliseconds);
    if (real_time) return platform::Clock::WaitReadable(socket, milliseconds, readable);
    const int result = platform::Clock::WaitReadable(socket, 0, readable);
    if (result == 0 && !*readable) millis_ += milliseconds;
    return result;
  }

  // Moves the wall clock alone (the monotonic count stays).
  void SetSeconds(int64_t seconds) { epoch_ = seconds - static_cast<int64_t>(millis_ / 1000); }
  void AdvanceSeconds(int64_t seconds) { epoch_ += seconds; }

  // Every sleep asked for, in order.
  std::vector<uint32_t> sleeps;
  // Every socket wait asked for (WaitReadable), in order.
  std::vector<uint32_t> waits;
  // Runs before each sleep with the number of sleeps so far and its length.
  std::function<void(size_t, uint32_t)> before_sleep;
  // Runs after each sleep with the number of sleeps so far.
  std::function<void(size_t)> on_sleep;
  // When set, the clock tells the machine's time and really sleeps (the
  // sleeps are still recorded and hooked).
  bool real_time = false;

 private:
  int64_t epoch_;
  uint64_t millis_ = 0;
};

// Installs a clock for the life of the object and restores the one before.
// A wall clock standing at one second; intervals, sleeps and socket waits
// stay the machine's, so that waits for peers are really waited for.
class PinnedWallClock : public platform::Clock {
 public:
  explicit PinnedWallClock(int64_t epoch_seconds) : epoch_(epoch_seconds) {}
  int64_t NowSeconds() override { return epoch_; }
  uint64_t MonotonicMillis() override { return platform::SystemClock().MonotonicMillis(); }
  void SleepMillis(uint32_t milliseconds) override { platform::SystemClock().SleepMillis(milliseconds); }
  int WaitReadable(int socket, uint32_t milliseconds, bool* readable) override {
    return platform::SystemClock().WaitReadable(socket, milliseconds, readable);
  }

 private:
  int64_t epoch_;
};

class ScopedClock {
 public:
  explicit ScopedClock(platform::Clock* clock) : before_(platform::SetClock(clock)) {}
  ~ScopedClock() { platform::SetClock(before_ == &platform::SystemClock() ? nullptr : before_); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  platform::Clock* before_;
};

}  // namespace orv::test
