// Window timers through a seam: the program's timers are QTimers; a test
// installs the manual driver and advances time itself, so timer-driven
// behaviour runs without waiting.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "platform/gui/win_types.h"

namespace orv::gui {

class TimerDriver {
 public:
  virtual ~TimerDriver() = default;
  // (Re)starts timer `id` of the window; each expiry sends WM_TIMER(id).
  virtual void Start(HWND hwnd, UINT id, UINT elapse_millis) = 0;
  virtual bool Stop(HWND hwnd, UINT id) = 0;
  // Stops every timer of a window that goes away.
  virtual void StopAll(HWND hwnd) = 0;
};

// The driver in force (the QTimer one unless a test installed another).
TimerDriver& CurrentTimerDriver();
// Installs a driver (null restores the QTimer one); returns the one before.
TimerDriver* SetTimerDriver(TimerDriver* driver);

// A driver for tests: time moves only by Advance.
class ManualTimerDriver : public TimerDriver {
 public:
  void Start(HWND hwnd, UINT id, UINT elapse_millis) override;
  bool Stop(HWND hwnd, UINT id) override;
  void StopAll(HWND hwnd) override;
  // Moves time forward, sending WM_TIMER for every expiry on the way, in
  // time order.
  void Advance(uint64_t millis);
  bool IsRunning(HWND hwnd, UINT id) const { return timers_.count({hwnd, id}) != 0; }

 private:
  struct Timer {
    UINT interval;
    uint64_t due;
  };
  std::map<std::pair<HWND, UINT>, Timer> timers_;
  uint64_t now_ = 0;
};

}  // namespace orv::gui
