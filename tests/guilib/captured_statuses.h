// For the windowed tests: while alive, statuses reported through the
// process's reporter are recorded (their codes, chain order, and the text
// each would show with its advice) instead of shown.
#pragma once

#include <string>
#include <vector>

#include "foundation/error_report.h"
#include "foundation/status_routing.h"
#include "runtime/status.h"
#include "runtime/status_reporter.h"

namespace orv::test {

class CapturedStatuses {
 public:
  CapturedStatuses() {
    codes().clear();
    texts().clear();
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
  // Each status's message, then its advice when it has one.
  static std::vector<std::string>& texts() {
    static std::vector<std::string> recorded;
    return recorded;
  }

 private:
  static uint32_t Capture(StatusReporter*, StatusObject* chain) {
    for (StatusObject* s = chain; s != nullptr; s = s->next) {
      codes().push_back(s->code);
      char message[1024] = {};
      EH_FormattedMessage(s, message, sizeof(message));
      const std::string advice = EH_RecommendationText(s).value_or("");
      texts().push_back(advice.empty() ? std::string(message) : std::string(message) + " " + advice);
    }
    return chain->code;
  }

  StatusReporter reporter_{};
  StatusReporter* before_reporter_ = nullptr;
  StatusRouter before_router_ = nullptr;
};

}  // namespace orv::test
