// Crash-test seam for whole programs: when the environment variable
// ORV_TEST_FAILPOINT names a point ("name", or "name:K" for its K-th pass),
// the process raises SIGKILL on itself when it reaches that point, leaving
// its files, media and peers exactly as a killed process would. The variable
// is read once, at the first use (programs call FailpointLoad at start-up);
// without it every point is a no-op. Only tests set it.
#pragma once

#include <cstdint>
#include <string_view>

namespace orv::platform {

// Reads ORV_TEST_FAILPOINT; later changes of the environment are not seen.
void FailpointLoad();

// Ends the process with SIGKILL when `name` is the configured point and this
// is its configured pass.
void FailpointReach(std::string_view name);

// Holds the process at a point until a test has acted there. The point's
// name is `point` followed by `subject`. When the environment variable
// ORV_TEST_PAUSE_DIR names a directory holding the FIFO "<name>.reached", the process writes one byte into it (so the test, reading
// it, knows the point is reached), then reads "<name>.go" until the test
// writes into it and closes it. Without the variable or the FIFO it returns
// at once. Only tests set it.
void FailpointPause(std::string_view point, std::string_view subject = {});

namespace detail {
extern const bool g_pauses_armed;
}  // namespace detail

// Whether ORV_TEST_PAUSE_DIR was set when the process started. Paths that run
// for every record test it before they make a pause's name, so that a
// program outside a test pays one test of a flag.
inline bool PausesArmed() { return detail::g_pauses_armed; }

// The running program's own name (its file's, without the directory), by
// which a pause point can tell the programs of a job apart.
std::string_view FailpointProgramName();

// FailpointPause with a number (a record's position, say) as the subject;
// one test of a flag when no test asked for pauses.
void FailpointPauseNumbered(std::string_view point, uint64_t number);
inline void FailpointPauseAt(std::string_view point, uint64_t number) {
  if (PausesArmed()) FailpointPauseNumbered(point, number);
}

}  // namespace orv::platform
