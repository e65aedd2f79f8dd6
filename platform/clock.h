// The clock and sleeper seam.
//
// Every wait and sleep of the system goes through the current Clock, so that
// tests can run minutes of protocol time in milliseconds while the programs
// keep their production intervals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace orv::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since 1970-01-01 00:00 UTC.
  virtual int64_t NowSeconds() = 0;
  // A monotonic millisecond count for measuring intervals.
  virtual uint64_t MonotonicMillis() = 0;
  // Suspends the calling thread (0 only yields).
  virtual void SleepMillis(uint32_t milliseconds) = 0;
  // Blocks until the socket becomes readable or `milliseconds` have passed
  // (0 only looks); 0 with *readable set, else a system error number. The
  // machine's clock waits in poll; a test clock may let the time pass.
  virtual int WaitReadable(int socket, uint32_t milliseconds, bool* readable);
  // A step of a waiting loop that has sockets to watch: blocks until one of
  // `count` sockets is readable (a message, a connection, a peer's end) or
  // `milliseconds` have passed; *readable tells whether one is. The machine's
  // clock waits in poll (shortened by ORV_CLOCK_SPEEDUP like its sleeps);
  // any other clock looks once and, finding nothing, sleeps the whole step.
  virtual int WaitAnyReadable(const int* sockets, size_t count, uint32_t milliseconds,
                              bool* readable);
  // Waits until `ready` holds or `milliseconds` have passed, and tells
  // whether it holds. The machine's clock looks every millisecond (its
  // bound shortened by ORV_CLOCK_SPEEDUP); any other clock sleeps the whole
  // time and then looks once.
  virtual bool WaitUntil(const std::function<bool()>& ready, uint32_t milliseconds);
};

// The clock of the machine.
Clock& SystemClock();

// The clock in force; the machine's unless a test installed another. For
// test runs of whole programs, the environment variable ORV_CLOCK_SPEEDUP (a
// whole number from 2 to 1000) makes the machine's clock in force for the
// process sleep that many times shorter; seconds and intervals stay real.
Clock& CurrentClock();

inline constexpr const char* kClockSpeedupSetting = "ORV_CLOCK_SPEEDUP";
inline constexpr uint32_t kMaxClockSpeedup = 1000;
// The factor from the environment, read once; 1 when unset or invalid.
uint32_t ClockSpeedup();

// Installs a clock (null restores the machine's) and returns the one before.
Clock* SetClock(Clock* clock);

// Reads the local time zone once for the rest of the process. Without TZ the
// C library looks at the system's zone file again on every local-time
// conversion; a worker converting times for each data set pins it at start.
// A TZ already set is left as it is.
void PinLocalTimeZone();

}  // namespace orv::platform
