// A clock whose sleeps last a tenth of the time asked, for protocol loops
// that poll at fixed intervals; seconds and intervals are the machine's.
#pragma once

#include <chrono>
#include <thread>

#include "platform/clock.h"

namespace orv::test {

class FastClock : public platform::Clock {
 public:
  int64_t NowSeconds() override { return platform::SystemClock().NowSeconds(); }
  uint64_t MonotonicMillis() override { return platform::SystemClock().MonotonicMillis(); }
  void SleepMillis(uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds / 10 + 1));
  }
};

// Installs a FastClock for the life of the object.
class ScopedFastClock {
 public:
  ScopedFastClock() { previous_ = platform::SetClock(&clock_); }
  ~ScopedFastClock() { platform::SetClock(previous_); }

 private:
  FastClock clock_;
  platform::Clock* previous_ = nullptr;
};

}  // namespace orv::test
