// Prints the process's clock speed-up and how many machine milliseconds a
// sleep of 2000 ms through the clock in force took.
#include <cstdio>

#include "platform/clock.h"

int main() {
  using orv::platform::CurrentClock;
  using orv::platform::SystemClock;
  const uint64_t before = SystemClock().MonotonicMillis();
  CurrentClock().SleepMillis(500);
  const uint64_t took = SystemClock().MonotonicMillis() - before;
  std::printf("%u %llu\n", orv::platform::ClockSpeedup(), static_cast<unsigned long long>(took));
  return 0;
}
