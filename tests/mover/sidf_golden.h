// Hand-written media bytes shared by the SIDF tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/clock.h"

namespace orv::test {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// 2024-03-15 10:30:20 UTC.
inline constexpr int32_t kStampTime = 1710498620;

// A SIDF date-time field value of kStampTime read in UTC (zone word 0x1000).
inline Bytes StampUtcValue() {
  return {0x00, 0x10, 0xE8, 0x07, 0x03, 0x0F, 0x0A, 0x1E, 0x14, 0, 0, 0, 0, 0, 0, 0};
}

// A clock standing at kStampTime.
class StampClock : public platform::Clock {
 public:
  int64_t NowSeconds() override { return kStampTime; }
  uint64_t MonotonicMillis() override { return 0; }
  void SleepMillis(uint32_t) override {}
};

class ScopedStampClock {
 public:
  ScopedStampClock() { previous_ = platform::SetClock(&clock_); }
  ~ScopedStampClock() { platform::SetClock(previous_); }

 private:
  StampClock clock_;
  platform::Clock* previous_ = nullptr;
};

// A name buffer with the one name "A:B" of name space 2: one component
// starting at 0 with its separator at 1. 25 bytes.
inline Bytes OneNameBuffer() {
  return {25, 0, 23, 0, 1, 0,                     // size, in use, names, gap
          2,  0, 0,  0, 0, 0, 0, 0,               // name space 2, selection 0
          1,  0, 0,  1, 0, 3, 0, 'A', ':', 'B', 0};  // count, start, separator, length, name
}

// Its name fields: FID 17 type, FID 39 starts, FID 40 separators, FID 18.
inline Bytes OneNameFields() {
  return {0x11, 0x04, 2, 0, 0, 0, 0x27, 0x02, 0, 0, 0x28, 0x02, 1, 0, 0x12, 0x03, 'A', ':', 'B'};
}

}  // namespace orv::test
