// Window timers (see timers.h).
#include "platform/gui/timers.h"

#include <QTimer>

#include <memory>

#include "platform/gui/wnd.h"

namespace orv::gui {
namespace {

// Keeps one timer per window and id and turns each expiry into a WM_TIMER message to the window's
// handle. CurrentTimerDriver prefers an installed driver to the QTimer one. The manual driver has
// its own clock, and its expiries happen only inside Advance.
class QtTimerDriver : public TimerDriver {
 public:
  void Start(HWND hwnd, UINT id, UINT elapse_millis) override {
    auto& slot = timers_[{hwnd, id}];
    // Assigning destroys an earlier QTimer of the same key, so a restart leaves no second
    // connection sending WM_TIMER.
    slot = std::make_unique<QTimer>();
    slot->setInterval(int(elapse_millis));
    QObject::connect(slot.get(), &QTimer::timeout,
                     [hwnd, id] { SendMessageToHandle(hwnd, WM_TIMER, id, 0); });
    slot->start();
  }
  bool Stop(HWND hwnd, UINT id) override { return timers_.erase({hwnd, id}) != 0; }
  void StopAll(HWND hwnd) override {
    for (auto it = timers_.begin(); it != timers_.end();) {
      it = it->first.first == hwnd ? timers_.erase(it) : std::next(it);
    }
  }

 private:
  std::map<std::pair<HWND, UINT>, std::unique_ptr<QTimer>> timers_;
};

TimerDriver* g_driver = nullptr;

}  // namespace

TimerDriver& CurrentTimerDriver() {
  // Made at first use and never destroyed: windows of a static application
  // object stop their timers after static destructors have run.
  static QtTimerDriver* const qt_driver = new QtTimerDriver;
  return g_driver != nullptr ? *g_driver : *qt_driver;
}

TimerDriver* SetTimerDriver(TimerDriver* driver) {
  TimerDriver* before = g_driver;
  // Timers already running stay with the driver that started them; none are moved across.
  g_driver = driver;
  return before;
}

void ManualTimerDriver::Start(HWND hwnd, UINT id, UINT elapse_millis) {
  // An interval of 0 becomes 1: with 0, the due time would never pass the end and Advance would
  // loop for ever.
  timers_[{hwnd, id}] = Timer{elapse_millis == 0 ? 1 : elapse_millis, now_ + (elapse_millis == 0 ? 1 : elapse_millis)};
}

bool ManualTimerDriver::Stop(HWND hwnd, UINT id) { return timers_.erase({hwnd, id}) != 0; }

void ManualTimerDriver::StopAll(HWND hwnd) {
  for (auto it = timers_.begin(); it != timers_.end();) {
    it = it->first.first == hwnd ? timers_.erase(it) : std::next(it);
  }
}

// With a 10 ms timer started at 0, Advance(25) sends at 10 and 20, then leaves the clock at 25 and
// the timer due at 30.
void ManualTimerDriver::Advance(uint64_t millis) {
  uint64_t end = now_ + millis;
  for (;;) {
    // The earliest expiry not past the end; handlers may start or stop timers.
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->second.due <= end && (next == timers_.end() || it->second.due < next->second.due)) {
        next = it;
      }
    }
    if (next == timers_.end()) break;
    now_ = next->second.due;
    // The key is copied and the next due time set before sending, because the handler may erase or
    // restart this entry.
    auto key = next->first;
    next->second.due += next->second.interval;
    SendMessageToHandle(key.first, WM_TIMER, key.second, 0);
  }
  now_ = end;
}

}  // namespace orv::gui
