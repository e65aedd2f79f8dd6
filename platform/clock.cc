/*
 * Supplies the process's time, sleeps and waits through a replaceable Clock. CurrentClock returns
 * the installed clock from g_clock, or, when that is null, the machine's clock or its sped-up
 * variant as the environment chose. The base class builds its waits on SleepMillis so that a
 * substitute clock controls the passing time, while the two clocks here override the multi-socket
 * and condition waits to end early.
 */
#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/sockets.h"

namespace orv::platform {

int Clock::WaitReadable(int socket, uint32_t milliseconds, bool* readable) {
  bool exception = false;
  // Clamped because a larger count would turn negative as an int.
  const int wait = milliseconds > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(milliseconds);
  const int result = SocketWait(socket, wait, readable, &exception);
  if (result == 0 && exception) *readable = true;  // the reader meets the condition
  return result;
}

int Clock::WaitAnyReadable(const int* sockets, size_t count, uint32_t milliseconds,
                           bool* readable) {
  const int result = SocketWaitAny(sockets, count, 0, readable);
  // The sleep is not followed by a second look: data arriving during it leaves *readable false and
  // is found at the caller's next step.
  if (result == 0 && !*readable && milliseconds > 0) SleepMillis(milliseconds);
  return result;
}

bool Clock::WaitUntil(const std::function<bool()>& ready, uint32_t milliseconds) {
  SleepMillis(milliseconds);
  return ready();
}

namespace {

// Looks at `ready` every millisecond of the machine's time until it holds
// or `milliseconds` have passed.
bool LookUntil(const std::function<bool()>& ready, uint64_t milliseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    // Tested before the deadline, so a limit of 0 still looks once, and a condition that comes
    // true during the last sleep is still seen.
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int PollAny(const int* sockets, size_t count, uint64_t milliseconds, bool* readable) {
  return SocketWaitAny(sockets, count, static_cast<int>(std::min<uint64_t>(milliseconds, 0x7FFFFFFF)),
                       readable);
}

class MachineClock final : public Clock {
 public:
  int64_t NowSeconds() override {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  uint64_t MonotonicMillis() override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  void SleepMillis(uint32_t milliseconds) override {
    if (milliseconds == 0) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
  }
  int WaitAnyReadable(const int* sockets, size_t count, uint32_t milliseconds,
                      bool* readable) override {
    return PollAny(sockets, count, milliseconds, readable);
  }
  bool WaitUntil(const std::function<bool()>& ready, uint32_t milliseconds) override {
    return LookUntil(ready, milliseconds);
  }
};

// The machine's clock with sleeps shortened by the process's speed-up.
class SpedClock final : public Clock {
 public:
  explicit SpedClock(uint32_t factor) : factor_(factor) {}
  int64_t NowSeconds() override { return SystemClock().NowSeconds(); }
  uint64_t MonotonicMillis() override { return SystemClock().MonotonicMillis(); }
  void SleepMillis(uint32_t milliseconds) override {
    // Passed on as a yield; the one-microsecond minimum below would otherwise turn it into a real
    // sleep.
    if (milliseconds == 0) {
      SystemClock().SleepMillis(0);
      return;
    }
    // Widened to 64 bits because the product can exceed 32. Working in microseconds keeps short
    // sleeps in proportion: 30 ms at factor 100 becomes 300 microseconds.
    const uint64_t micros = uint64_t{milliseconds} * 1000 / factor_;
    std::this_thread::sleep_for(std::chrono::microseconds(micros > 0 ? micros : 1));
  }
  int WaitAnyReadable(const int* sockets, size_t count, uint32_t milliseconds,
                      bool* readable) override {
    return PollAny(sockets, count, Shortened(milliseconds), readable);
  }
  bool WaitUntil(const std::function<bool()>& ready, uint32_t milliseconds) override {
    return LookUntil(ready, Shortened(milliseconds));
  }

 private:
  uint64_t Shortened(uint32_t milliseconds) const {
    // A nonzero wait stays at least 1 ms, since 0 would only look: 30 ms at factor 100 divides to
    // 0 and is raised to 1, while 250 ms becomes 2.
    return milliseconds == 0 ? 0 : std::max<uint64_t>(1, milliseconds / factor_);
  }

  uint32_t factor_;
};

std::atomic<Clock*> g_clock{nullptr};

uint32_t ReadSpeedup() {
  const char* text = std::getenv(kClockSpeedupSetting);
  if (text == nullptr) return 1;
  uint32_t value = 0;
  const char* end = text + std::strlen(text);
  auto [rest, error] = std::from_chars(text, end, value);
  // The whole text must be a number in range: "10x" stops before the end, and "1" and "1001" fall
  // outside, so each gives factor 1.
  if (error != std::errc() || rest != end || value < 2 || value > kMaxClockSpeedup) return 1;
  return value;
}

// The clocks are never destroyed: threads may still sleep on them while the
// process runs its exit handlers.
Clock& DefaultClock() {
  static SpedClock& sped = *new SpedClock(ClockSpeedup());
  return ClockSpeedup() > 1 ? static_cast<Clock&>(sped) : SystemClock();
}

}  // namespace

Clock& SystemClock() {
  static MachineClock& clock = *new MachineClock;
  return clock;
}

Clock& CurrentClock() {
  Clock* clock = g_clock.load(std::memory_order_acquire);
  return clock != nullptr ? *clock : DefaultClock();
}

uint32_t ClockSpeedup() {
  static const uint32_t factor = ReadSpeedup();
  return factor;
}

Clock* SetClock(Clock* clock) {
  // The exchange is atomic, so concurrent callers each get the clock they replaced. A null
  // predecessor is returned as the default clock, so the result is never null.
  Clock* before = g_clock.exchange(clock, std::memory_order_acq_rel);
  return before != nullptr ? before : &DefaultClock();
}

void PinLocalTimeZone() {
  // ":" names a zone file; the same name on each conversion lets the C
  // library keep the zone it read.
  if (std::getenv("TZ") == nullptr) ::setenv("TZ", ":/etc/localtime", 0);
  ::tzset();
}

}  // namespace orv::platform
