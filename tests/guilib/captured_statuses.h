// For the windowed tests: while alive, statuses reported through the
// process's reporter are recorded (their codes, chain order) instead of
// shown.
#pragma once

#include <vector>

#include "foundation/status_routing.h"
#include "runtime/status.h"
#include "runtime/status_reporter.h"

namespace orv::test {

class CapturedStatuses {
 public:
  CapturedStatuses() {
    codes().clear();
    before_router_ = EH_SetStatusRouter(&Capture);
    before_reporter_ = STATUS_GetReporter();
    STATUS_SetReporter(&reporter_);
  }
  ~CapturedStatuses() {
    STATUS_SetReporter(before_reporter_);
    EH_SetStatusRouter(before_router_);
  }
  CapturedStatuses(const CapturedStatuses&) = delete;
  CapturedStatuses& operator=(const CapturedStatuses&) = delete;

  static std::vector<StatusCode>& codes() {
    static std::vector<StatusCode> recorded;
    return recorded;
  }

 private:
  static uint32_t Capture(StatusReporter*, StatusObject* chain) {
    for (StatusObject* s = chain; s != nullptr; s = s->next) codes().push_back(s->code);
    return chain->code;
  }

  StatusReporter reporter_{};
  StatusReporter* before_reporter_ = nullptr;
  StatusRouter before_router_ = nullptr;
};

}  // namespace orv::test
