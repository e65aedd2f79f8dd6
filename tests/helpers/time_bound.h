// A bound for test steps that block: a fault that makes them wait for ever
// fails the test within the bound instead of hanging it until the test
// runner's time-out.
#pragma once

#include <functional>

namespace orv::test {

inline constexpr int kDefaultBoundMillis = 30000;

// Runs `body` on a thread of its own and waits at most `timeout_ms` for it.
// When it has not ended by then, the test fails and the process ends at
// once with status 1 (the blocked step would otherwise keep it).
void RunWithin(const std::function<void()>& body, int timeout_ms = kDefaultBoundMillis);

}  // namespace orv::test
