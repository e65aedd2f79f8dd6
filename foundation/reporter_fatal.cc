/*
 * Reports a status and ends the process through std::exit, which, unlike std::_Exit, still runs
 * atexit handlers and static destructors.
 */
#include "foundation/reporter_fatal.h"

#include <cstdio>
#include <cstdlib>

#include "foundation/status_routing.h"
#include "runtime/status_reporter.h"

namespace orv {

uint32_t EHMGR_Fatal(StatusReporter* reporter, Status status) {
  if (!status) return 0;
  EH_ReportStatus(reporter, std::move(status));
  uint32_t code = reporter != nullptr ? reporter->exit_code : 0;
  std::fflush(nullptr);
  std::exit(code != 0 ? static_cast<int>(code) : 1);
}

}  // namespace orv
