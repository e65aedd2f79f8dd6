// The check of an installation's volume history as orvcheck runs it, or the
// maintenance worker's work of a database maintenance request on that
// volume: one run of the history check, for the crash tests' child process
// and for the run again after it in the test's own process.
#pragma once

#include <string>

namespace orv::test {

// Runs on the installation at the host directory `installation`, on its
// first volume with a history: "check" runs the history check with the
// default backup rules, "maint" the maintenance request (DM). Starts the
// record engine and releases it after. 0 when the check ends clean or
// repaired (maint: the request succeeded), 1 otherwise (the statuses go to
// the standard error), 3 to 5 when the databases cannot be reached.
int RunHistoryCheck(const std::string& installation, const std::string& mode);

}  // namespace orv::test
